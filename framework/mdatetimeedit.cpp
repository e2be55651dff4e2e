/*
 * A line edit for dates. It shows a value set from code in the format chosen by the shared format
 * type, and reads the typed text back through readDateTime(). On every text change it turns the
 * text red while dateTime() is null. It remembers the last value set from code, so that exact text
 * gives back that value rather than a newly parsed one.
 */
#include "framework/mdatetimeedit.h"

#include <QApplication>

#include "core/msettings.h"
#include "framework/datetimeformat.h"

int MDateTimeEdit::s_formatType = 0;

MDateTimeEdit::MDateTimeEdit(QWidget *parent) : QLineEdit(parent)
{
    // Every editor constructed rereads the setting into the one static value, so a later
    // construction changes the format used by every existing editor too.
    s_formatType = MSettings::instance()->value(QStringLiteral("general/datetimeformat"), 0).toInt();
    connect(this, &QLineEdit::textChanged, this, &MDateTimeEdit::slotValidate);
}

int MDateTimeEdit::formatType()
{
    return s_formatType;
}

void MDateTimeEdit::setDateTime(const QDateTime &dateTime)
{
    QString text = dateTime.date().toString(dateFormat(s_formatType));
    // A midnight time is not shown: 00:00 produces the date alone, and any other time is appended
    // in the time format.
    if (dateTime.time() != QTime(0, 0))
        text += dateTime.time().toString(timeFormat(s_formatType));
    setText(text);
    m_value = dateTime;
}

void MDateTimeEdit::setValue(const QDate &date)
{
    setDate(date);
}

void MDateTimeEdit::setDate(const QDate &date)
{
    setText(date.toString(dateFormat(s_formatType)));
    // A date alone is stored as the start of that day, so it formats and compares like a midnight
    // date-time.
    m_value = date.startOfDay();
}

QDate MDateTimeEdit::date()
{
    const QDateTime value = dateTime();
    return value.isValid() ? value.date() : QDate();
}

QDateTime MDateTimeEdit::dateTime()
{
    const QDateTime result = readDateTime(text(), s_formatType, QDate::currentDate().year());
    // The text of a value set from code reads back as that value, time included.
    if (result.isValid() && m_value.isValid()) {
        QString shown = m_value.date().toString(dateFormat(s_formatType));
        if (m_value.time() != QTime(0, 0))
            shown += m_value.time().toString(timeFormat(s_formatType));
        // When the text is still exactly what the stored value formats to, the stored value is
        // returned rather than the parsed one.
        if (shown == text())
            return m_value;
    }
    return result;
}

QString MDateTimeEdit::typedText()
{
    return text();
}

void MDateTimeEdit::setTypedText(const QString &text)
{
    setText(text);
}

void MDateTimeEdit::slotValidate()
{
    if (dateTime().isNull()) {
        QPalette red = palette();
        // Text and highlighted text are painted red in every colour group, so the warning shows
        // whether the editor is active, inactive or disabled, and inside a selection.
        for (int g = 0; g < QPalette::NColorGroups; ++g) {
            red.setBrush(QPalette::ColorGroup(g), QPalette::Text, QBrush(Qt::red));
            red.setBrush(QPalette::ColorGroup(g), QPalette::HighlightedText, QBrush(Qt::red));
        }
        setPalette(red);
    } else {
        // Once the text reads again, the application palette replaces the red one.
        setPalette(QApplication::palette());
    }
}
