/*
 * An editable combo box whose line edit is an MDateTimeEdit; every date call forwards to that
 * editor. Its items are quick choices, each carrying a code as item data. Picking one makes
 * quickChoice() turn the code and today into a date, which is written into the editor. Escape,
 * Return and Enter are consumed by the box.
 */
#include "framework/mdatetimeeditbox.h"

#include <QKeyEvent>

MDateTimeEditBox::MDateTimeEditBox(QWidget *parent) : QComboBox(parent), m_edit(new MDateTimeEdit(this))
{
    setEditable(true);
    setLineEdit(m_edit);
    // Codes follow computation, not display order: "Konec měsíce" (11) is listed between codes 6
    // and 7.
    const struct {
        const char *text;
        int code;
    } choices[] = {
        {QT_TR_NOOP("Dnes"), 0},          {QT_TR_NOOP("Zítra"), 1},         {QT_TR_NOOP("Tento pátek"), 2},
        {QT_TR_NOOP("Příští pátek"), 3},  {QT_TR_NOOP("Za týden"), 4},      {QT_TR_NOOP("Za 2 týdny"), 5},
        {QT_TR_NOOP("Za 3 týdny"), 6},    {QT_TR_NOOP("Konec měsíce"), 11}, {QT_TR_NOOP("Za měsíc"), 7},
        {QT_TR_NOOP("Za 2 měsíce"), 8},   {QT_TR_NOOP("Za 3 měsíce"), 9},   {QT_TR_NOOP("Za 6 měsíců"), 10},
        {QT_TR_NOOP("Konec roku"), 12},   {QT_TR_NOOP("Za rok"), 13},
    };
    for (const auto &choice : choices)
        addItem(QIcon(), tr(choice.text), choice.code);
    // An editable box shows its first item; an empty date must not read
    // "Dnes" while it stores nothing.
    setCurrentIndex(-1);
    // Clearing after the index reset keeps the editor's text empty.
    m_edit->clear();
    // activated fires only on the user's choice, not on setCurrentIndex() from code, so the reset
    // above sets no date.
    connect(this, qOverload<int>(&QComboBox::activated), this, &MDateTimeEditBox::slotIndexChanged);
}

void MDateTimeEditBox::setDateTime(const QDateTime &dateTime)
{
    m_edit->setDateTime(dateTime);
}

void MDateTimeEditBox::setValue(const QDate &date)
{
    m_edit->setDate(date);
}

void MDateTimeEditBox::setDate(const QDate &date)
{
    m_edit->setDate(date);
}

QDate MDateTimeEditBox::date()
{
    return m_edit->date();
}

QDateTime MDateTimeEditBox::dateTime()
{
    return m_edit->dateTime();
}

QString MDateTimeEditBox::typedText()
{
    return m_edit->typedText();
}

void MDateTimeEditBox::setTypedText(const QString &text)
{
    m_edit->setTypedText(text);
}

QDate MDateTimeEditBox::quickChoice(int code, const QDate &today)
{
    // Qt numbers days Monday 1 to Sunday 7. For code 2 a Wednesday (3) gets +2 and a Friday gets
    // +0, while a Saturday (6) gets +6, which is the next Friday. For code 3 a Friday gets +7 and
    // a Sunday (7) gets +5.
    const int w = today.dayOfWeek();
    switch (code) {
    case 0: return today;
    case 1: return today.addDays(1);
    case 2: return today.addDays(w <= 5 ? 5 - w : 12 - w);
    case 3: return today.addDays(12 - w);
    case 4: return today.addDays(7);
    case 5: return today.addDays(14);
    case 6: return today.addDays(21);
    // Months and years are fixed day counts here (30, 60, 90, 180 and 365 days), not calendar
    // steps.
    case 7: return today.addDays(30);
    case 8: return today.addDays(60);
    case 9: return today.addDays(90);
    case 10: return today.addDays(180);
    // The last day of today's month; code 12 is the last day of the year.
    case 11: return QDate(today.year(), today.month(), today.daysInMonth());
    case 12: return QDate(today.year(), 12, 31);
    case 13: return today.addDays(365);
    // An unknown code gives an invalid date, which slotIndexChanged() ignores.
    default: return QDate();
    }
}

void MDateTimeEditBox::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepting these keys stops them here, so neither the combo box nor any parent widget
        // acts on them.
        event->accept();
        return;
    default:
        QComboBox::keyPressEvent(event);
    }
}

void MDateTimeEditBox::slotIndexChanged(int index)
{
    // The code stored with addItem() is read back from Qt::UserRole and resolved against today's
    // date.
    const QDate date = quickChoice(itemData(index, Qt::UserRole).toInt(), QDate::currentDate());
    if (date.isValid())
        setDate(date);
}
