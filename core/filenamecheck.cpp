/*
 * Scans only the last path component, copying each allowed character and replacing each forbidden
 * one by its code while remembering the first such code. A name without any yields a null string;
 * otherwise it yields a translated refusal that shows the marked name and the first code.
 */
#include "core/filenamecheck.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

bool isForbidden(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

QString codePoint(QChar c)
{
    // The code is padded to four hex digits and upper-cased, so a line feed shows as "U+000A".
    return QStringLiteral("U+%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace FileNameCheck {

QString forbiddenCharacterText(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QString first;
    QString shown;
    for (const QChar c : name) {
        if (!isForbidden(c)) {
            shown += c;
            continue;
        }
        if (first.isEmpty())
            first = codePoint(c);
        shown += codePoint(c);
    }
    if (first.isEmpty())
        return QString();
    return QCoreApplication::translate("FileNameCheck",
                                       "Název souboru %1 obsahuje nepovolený znak %2; takový název nelze zapsat do "
                                       "souboru „Overeni_UOZI.txt“. Přejmenujte soubor nebo ho z projektu odeberte.")
        .arg(shown, first);
}

} // namespace FileNameCheck
