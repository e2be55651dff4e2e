#pragma once
// Base of the record forms that sit in an editor window (DocumentWidget):
// a form fills its widgets from the record with an id, stores its record and
// returns the id, names the window title and declares its required fields.
// It reaches the window's checker, shortcuts and buttons through the window
// it was constructed with.
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

class DocumentWidget;
class QPushButton;
class QTabWidget;

class DocumentForm : public QWidget
{
    Q_OBJECT
public:
    // parent must be the editor window that installs the form.
    explicit DocumentForm(QWidget *parent);

    // Stores the record; returns its id, or an invalid id when nothing was
    // stored (the window then stays open and shows saveError()).
    virtual QVariant save() = 0;
    // Fills the form from the record with that id.
    virtual void load(const QVariant &id) = 0;
    virtual void setStringList(const QStringList &list);
    // The window title; "Stilmar" by default.
    virtual QString title();
    virtual void setParentDocument(const QByteArray &id, const QByteArray &doctype);
    // The widget focused after a load; by default the first enabled input
    // field (line, text, spin or combo box) in tab order on the page shown.
    virtual QWidget *firstField();
    // Why the last save() stored nothing, shown under the window's message;
    // empty by default (the data store reports its own failures).
    virtual QString saveError() const;
    // What names the record to the user beside the title (its name, its
    // number); empty by default.
    virtual QString label() const;
    // Whether anything the form holds differs from what it was loaded with:
    // its input fields, choices and the cells of its lists (dates,
    // certificates).
    virtual bool isModified() const;
    // What the form holds now counts as unmodified (after a load).
    void markUnmodified();
    // The same for one field, whose choices the form refilled without the
    // user changing anything; and whether that field differs from its state.
    void markFieldUnmodified(QWidget *field);
    bool isFieldModified(QWidget *field) const;

    // Enables or disables the form together with the whole window.
    void setEnabled(bool enable);
    void addMandatory(QWidget *field);
    // keys become the field's tool tip and a window shortcut to it.
    void addFocusShortcut(const QString &keys, QWidget *field);
    void connectTabWidget(QTabWidget *tabs);
    void focusFirstField();
    // Storno of the window.
    void cancel();
    // The window's record id; invalid for a record not yet stored.
    QVariant documentId() const;
    QPushButton *saveButton() const;
    // Adds "parentid" and "parentdoctype" when both were set.
    void addParentKeys(QVariantMap &map) const;

protected:
    DocumentWidget *documentWidget() const;
    QStringList stringList() const { return m_stringList; }
    void dragEnterEvent(QDragEnterEvent *event) override;
    // Each form decides what a drop does.
    void dropEvent(QDropEvent *event) override = 0;

protected slots:
    void slotCurrentTabChanged(int index);

private:
    // What an input field, choice or list holds, in a form that compares
    // equal when nothing changed; empty for any other widget.
    static QByteArray contents(QWidget *field);

    // What each field held when the form was last marked unmodified. Kept
    // field by field, so a field that Qt moves (a tab page raised when it is
    // shown) or renames (a list named once its model exists) is no change.
    QList<std::pair<QPointer<QWidget>, QByteArray>> m_unmodified;
    QVariant m_parentId;
    QByteArray m_parentDoctype;
    QStringList m_stringList;
    QWidget *m_window;
};

// Whether the widget sits inside an item view below top: a cell editor, which
// commits its value to the cell when the focus leaves it.
bool isInCell(const QWidget *widget, const QWidget *top);
