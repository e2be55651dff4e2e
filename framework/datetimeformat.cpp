/*
 * Maps format-type numbers to Qt date and time patterns and to duration texts, and reads typed
 * dates by trying those patterns. readDateTime joins dateFormat and timeFormat into whole
 * patterns, shortens each one until it reads the text, and then corrects the years that a short
 * pattern misread.
 */
#include "framework/datetimeformat.h"

#include <QDateTime>
#include <QLocale>
#include <QTime>

#include "core/utils.h"

QString dateFormat(int type)
{
    switch (type) {
    case 0: return Utils::datePattern();
    case 1: return QStringLiteral("d.M.yyyy");
    case 2: return QStringLiteral("M/d/yyyy");
    case 3:
    case 4: return QStringLiteral("yyyy-MM-dd");
    default: return QString();
    }
}

QString timeFormat(int type)
{
    switch (type) {
    // Types 1 and 2 share the locale's short time format; type 0 takes the program's own pattern.
    case 0: return QLatin1Char(' ') + Utils::timePattern();
    case 1:
    case 2: return QLatin1Char(' ') + QLocale().timeFormat(QLocale::ShortFormat);
    case 3: return QStringLiteral("THH:mm:ss");
    case 4: return QStringLiteral(" HH:mm:ss");
    default: return QStringLiteral(" ");
    }
}

QString durationText(double hours, int type, int decimals)
{
    // addSecs wraps around midnight in both directions.
    const QTime t = QTime(0, 0).addSecs(qint64(hours * 3600));
    // Example: hours 25.5 gives t 01:30 and days 1, so type 3 shows "25:30" and type 4 shows "1d
    // 1:30".
    const qint64 days = qint64(hours / 24);
    switch (type) {
    // Example: 1.5 hours with 0 decimals gives "90" for type 0 and "2" for type 1.
    case 0: return QString::number(hours * 60, 'f', decimals);
    case 1: return QString::number(hours, 'f', decimals);
    case 2: return QString::number(hours / 24, 'f', decimals);
    case 3:
        return QStringLiteral("%1:%2").arg(days * 24 + t.hour()).arg(t.minute(), 2, 10, QLatin1Char('0'));
    case 4: return QStringLiteral("%1d %2").arg(days).arg(t.toString(QStringLiteral("H:m")));
    case 5: return QStringLiteral("%1d %2").arg(days).arg(t.toString(QStringLiteral("H:m:s")));
    default: return QString();
    }
}

namespace {

// QDateTime::fromString with the pattern cut back one character at a time,
// so a text without a time, or with a shorter one, is still read.
QDateTime readShortening(const QString &text, QString pattern)
{
    QDateTime result = QDateTime::fromString(text, pattern);
    while (!result.isValid() && !pattern.isEmpty()) {
        pattern.chop(1);
        result = QDateTime::fromString(text, pattern);
    }
    return result;
}

} // namespace

QDateTime readDateTime(const QString &text, int type, int currentYear)
{
    if (text.isEmpty())
        return QDateTime();
    QDateTime result = readShortening(text, dateFormat(type) + timeFormat(type));
    // The fallback pairs date types 0 to 4 with time types 2 to 4; time type 1 is the same as type
    // 2, so the locale pattern is still covered.
    for (int i = 0; i <= 4 && !result.isValid(); ++i) {
        for (int j = 2; j <= 4 && !result.isValid(); ++j)
            result = readShortening(text, dateFormat(i) + timeFormat(j));
    }
    if (!result.isValid())
        return QDateTime();

    const int year = result.date().year();
    // If the year's digits appear in the text, the year was typed in full and is kept as read.
    if (text.contains(QString::number(year)))
        return result;
    // A pattern without a year reads 1900; a two-digit year reads 19xx.
    if (year == 1900)
        return result.addYears(currentYear - 1900);
    // Example: "5.3.24" reads as 1924; the text holds no "1924" but holds "24", so 100 years are
    // added, giving 2024.
    if (text.contains(QString::number(year - 1900)))
        return result.addYears(100);
    return result;
}
