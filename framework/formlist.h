#pragma once
// Base of the small editable lists inside editor forms: a tree view on the
// left and a column of tool buttons ("add" and "delete" by default) on the
// right. The subclass makes the model (lazily, on first use or right after
// construction) and names the list; the view keeps its header layout under
// "<parent's object name>-<listName()>/header".
#include <QWidget>
#include <functional>
#include <memory>

class MTreeView;
class QAbstractItemModel;
class QAction;
class QToolButton;

namespace Ui {
class Formlist;
}

class Formlist : public QWidget
{
    Q_OBJECT
public:
    explicit Formlist(QWidget *parent = nullptr);
    // Saves the view's header layout.
    ~Formlist() override;

    // The model, made first when there is none yet. Not before the subclass
    // is constructed: createModel() is the subclass's.
    QAbstractItemModel *model();
    // Adds a tool button below the existing ones.
    void addButton(QToolButton *button);
    // Adds any widget below the existing buttons.
    void addWidget(QWidget *widget);
    // A new tool button for the action, below the others; the action runs
    // slot and is offered in the view's context menu too.
    void addActionButton(QAction *action, const std::function<void()> &slot);
    void resizeColumnsToContents();

    MTreeView *view() const;
    QToolButton *addToolButton() const;
    QToolButton *deleteToolButton() const;
    QAction *addItemAction() const { return m_addAction; }
    QAction *deleteItemAction() const { return m_delAction; }

protected:
    // Hands the focus to the add button.
    void focusInEvent(QFocusEvent *event) override;
    // The suffix of the view's object name, e.g. "formlist_dates".
    virtual QString listName() const = 0;
    // Makes the list's model, a child of the list.
    virtual QAbstractItemModel *createModel() = 0;

protected slots:
    // Inserts an empty first row and starts editing it.
    virtual void slotAdd();
    // Removes every row that has a selected cell.
    virtual void slotDel();

private slots:
    virtual void slotCreateModel();

private:
    QWidget *const m_parent;
    const std::unique_ptr<Ui::Formlist> m_ui;
    QAction *m_delAction = nullptr;
    QAction *m_addAction = nullptr;
    QAbstractItemModel *m_model = nullptr;
};
