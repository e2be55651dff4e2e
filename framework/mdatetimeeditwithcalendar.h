#pragma once
// A date editor with a calendar button beside it. A date picked in the
// calendar goes into the editor and, when a model index is set and editable,
// straight into the model (the list delegate edits cells this way).
#include <QModelIndex>
#include <QWidget>

#include "framework/mdatetimeedit.h"

class QToolButton;

class MDateTimeEditWithCalendar : public QWidget, public MDateTimeEditWidget
{
    Q_OBJECT
public:
    // editor must be a QWidget as well; it becomes a child of this widget.
    // Reads "general/datetimeweekstartsunday" again (shared by all).
    MDateTimeEditWithCalendar(MDateTimeEditWidget *editor, QWidget *parent = nullptr);

    void setDateTime(const QDateTime &dateTime) override;
    void setValue(const QDate &date) override;
    void setDate(const QDate &date) override;
    QDate date() override;
    QDateTime dateTime() override;
    QString typedText() override;
    void setTypedText(const QString &text) override;

    void setModelIndex(const QModelIndex &index);
    MDateTimeEditWidget *editor() const { return m_editor; }

public slots:
    // Opens the calendar popup below the button, modally.
    void slotShowCalendar();
    void slotDateChosen(const QDate &d);

protected:
    void focusInEvent(QFocusEvent *event) override;
    // The inner field's focus leaving this widget, and its Tab and Backtab,
    // are passed on as this widget's own: a list delegate watches this
    // widget, not the field, to commit the cell.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MDateTimeEditWidget *m_editor;
    QPersistentModelIndex m_index;
    QToolButton *m_button;
    static bool s_weekStartsSunday;
};

// The calendar wrapper around a quick-choice box.
class MDateTimeEditWithCalendarBox : public MDateTimeEditWithCalendar
{
    Q_OBJECT
public:
    explicit MDateTimeEditWithCalendarBox(QWidget *parent = nullptr);
};

// The calendar wrapper around a plain line editor.
class MDateTimeEditWithCalendarPlain : public MDateTimeEditWithCalendar
{
    Q_OBJECT
public:
    explicit MDateTimeEditWithCalendarPlain(QWidget *parent = nullptr);
};
