/*
 * Formatting and small system helpers that keep no shared state: each function works only from its
 * arguments and Qt. The text helpers build HTML for display, with mail and web addresses made into
 * links, and produce Czech user sentences. The file helpers give native absolute paths and free
 * temporary names.
 */
#include "core/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextDocument>

#include "core/log.h"

namespace Utils {

QString datePattern()
{
    return QStringLiteral("d.M.yyyy");
}

QString timePattern()
{
    return QStringLiteral("H:mm");
}

QString dateTimeText(const QDateTime &dateTime)
{
    // Day and month without a leading zero, hour without one, minutes with two digits, separated
    // by one space.
    return dateTime.toString(datePattern() + QLatin1Char(' ') + timePattern());
}

// Group 1 of before is the text in front of an address; \1 puts it back, so only the address
// itself becomes a link.
static QString linkAddresses(QString text, const QString &before)
{
    static const QString mailLink = QStringLiteral("\\1<a href=\"mailto:\\2\">\\2</a>");
    static const QString webLink = QStringLiteral("\\1<a href=\"\\2\">\\2</a>");
    text.replace(QRegularExpression(before + QStringLiteral("([a-zA-Z\\d]+@[a-zA-Z\\d]+\\.[a-zA-Z]+)")),
                 mailLink);
    text.replace(QRegularExpression(before + QStringLiteral("((?:https?|ftp|file)://[^\\s'\"<>]+)")),
                 webLink);
    return text;
}

QString textToHtml(const QString &text)
{
    // Text starting with '<' is taken as HTML already and is only linked. Addresses count after
    // whitespace or after a tag whose name does not start with 'a', so existing links are not
    // wrapped again.
    if (!text.isEmpty() && text.startsWith(QLatin1Char('<')))
        return linkAddresses(text, QStringLiteral("(<[^a][^>]+>(?:<span[^>]+>)?|\\s)"));

    QString html;
    html.reserve(text.size() + 16);
    // A space after a space, CR or LF becomes a non-breaking space, so "a  b" becomes "a &nbsp;b"
    // and runs of spaces keep their width; U+2044 becomes a plain slash.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') && i > 0
            && (text.at(i - 1) == QLatin1Char(' ') || text.at(i - 1) == QLatin1Char('\r')
                || text.at(i - 1) == QLatin1Char('\n')))
            html += QStringLiteral("&nbsp;");
        else if (c == QChar(0x2044))
            html += QLatin1Char('/');
        else
            html += c;
    }
    // Runs after the space pass, so a CR before an LF goes with it into one <br />.
    html.replace(QRegularExpression(QStringLiteral("\\r?\\n")), QStringLiteral("<br />"));
    return linkAddresses(html, QStringLiteral("(^|\\s)"));
}

QString hash(const QString &text)
{
    // Multiplies by 65599 and adds each UTF-16 unit, wrapping modulo 2^32.
    quint32 h = 0;
    for (const QChar c : text)
        h = h * 65599u + c.unicode();
    // The 32 bits are read as signed and raised by 2^32, so the number is always positive: an
    // empty text gives 4294967296, written "1Z141Z4".
    const qint64 value = qint64(qint32(h)) + (qint64(1) << 32);
    return QString::number(value, 36).toUpper();
}

QString regexpCapture(const QString &text, const QString &pattern)
{
    const QRegularExpression re(pattern);
    const QRegularExpressionMatch match = re.match(text);
    // No match gives a null string; a match with no capture group gives an empty, non-null one, so
    // callers can tell the two apart.
    if (!match.hasMatch())
        return QString();
    if (re.captureCount() < 1)
        return QStringLiteral("");
    return match.captured(1);
}

QString czechCount(qint64 count, const QString &one, const QString &few, const QString &many)
{
    // The sign is ignored only when choosing the word: -3 gives "-3" with few, and 0, 5 or 22 take
    // many.
    const qint64 n = count < 0 ? -count : count;
    const QString &word = n == 1 ? one : (n >= 2 && n <= 4 ? few : many);
    return QString::number(count) + QLatin1Char(' ') + word;
}

QString processErrorText(QProcess::ProcessError error)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("Utils", text); };
    switch (error) {
    case QProcess::FailedToStart:
        return tr("Program se nepodařilo spustit: chybí, nebo k jeho spuštění nemáte oprávnění.");
    case QProcess::Crashed: return tr("Program po spuštění havaroval.");
    case QProcess::Timedout: return tr("Program neodpověděl včas.");
    case QProcess::ReadError: return tr("Z programu se nepodařilo číst, možná už neběží.");
    case QProcess::WriteError:
        return tr("Do programu se nepodařilo zapisovat, možná už neběží nebo nepřijímá vstup.");
    // UnknownError and any value not listed fall through to the general sentence.
    case QProcess::UnknownError: break;
    }
    return tr("Při běhu programu došlo k neznámé chybě.");
}

QString nativeAbsolutePath(const QDir &dir)
{
    // A relative directory is resolved against the current directory.
    return QDir::toNativeSeparators(dir.absolutePath());
}

QString nativeAbsoluteFilePath(const QFile &file)
{
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
}

void blockSignalsRecursive(QObject *object)
{
    if (!object)
        return;
    // Blocks depth-first through the whole subtree; nothing here unblocks them again.
    object->blockSignals(true);
    for (QObject *child : object->children())
        blockSignalsRecursive(child);
}

QString htmlToPlainText(const QString &html)
{
    // Parsed by QTextDocument, so entities are decoded and tags dropped as its rich-text reader
    // does it.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QString tempPathInstance(const QString &templateName)
{
    QTemporaryFile file(templateName);
    if (!file.open())
        qDebug().noquote() << STILMAR_FUNC << "Could not open temporary file";
    file.close();
    const QString name = file.fileName();
    if (QDir::isRelativePath(name))
        qDebug().noquote() << STILMAR_FUNC << QStringLiteral("Not absolute path: %1").arg(name);
    // The file is deleted after closing, so only its unique name is handed back.
    if (!name.isEmpty())
        file.remove();
    return name;
}

} // namespace Utils
