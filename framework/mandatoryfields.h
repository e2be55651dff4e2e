#pragma once
// Watches the required input widgets of a form: paints each empty one yellow,
// knows whether all are filled, reports when that flips, and can keep a
// target widget (a save button) enabled only while all are filled.
// Watched: line edits (any text, blanks too, fills), combo boxes (a current
// text fills) and check boxes (only the partial state is empty). Any other
// widget is kept in the list but counts as filled and is never styled.
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

class MandatoryFields : public QObject
{
    Q_OBJECT
public:
    explicit MandatoryFields(QObject *parent = nullptr);

    // Registers a field once and judges all fields at once.
    void add(QWidget *field);
    // The widget enabled only while all fields are filled; the previous
    // target is enabled again. nullptr: no target.
    void setTarget(QWidget *target);
    // Judges all fields again (needed after a combo box or check box was set
    // in code, which emits none of the watched signals).
    void check();
    // The state of the last judgement; true with no fields.
    bool allFilled() const { return m_allFilled; }

signals:
    void changed(bool allFilled);

private slots:
    void slotChanged();

private:
    QList<QPointer<QWidget>> m_fields;
    QPointer<QWidget> m_target;
    bool m_allFilled = true;
};
