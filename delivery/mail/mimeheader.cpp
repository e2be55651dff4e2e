#include "delivery/mail/mimeheader.h"

#include <QStringList>

#include <cstring>

namespace MimeHeader {

namespace {

// "=?utf-8?B?" and "?=" take 12 characters of an encoded word.
constexpr int WordFrame = 12;
constexpr int FoldAt = 78;
// The longest run without a blank a header line keeps as it is, well below
// the 998 octets servers allow, with room for the field name and quotes.
constexpr int MaxPlainRun = 900;

// One character of the text, kept whole (a surrogate pair is one character).
qsizetype characterLength(const QString &text, qsizetype at)
{
    return at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
}

// Only the characters a Q word may hold in any header stay as they are.
QString qText(const QByteArray &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || (byte && std::strchr("!*+-/", ch))) {
            encoded.append(QLatin1Char(ch));
        } else if (byte == ' ') {
            encoded.append(QLatin1Char('_'));
        } else {
            encoded.append(QLatin1Char('='));
            encoded.append(QLatin1Char(hex[byte >> 4]));
            encoded.append(QLatin1Char(hex[byte & 0x0F]));
        }
    }
    return encoded;
}

QString encodedText(const QByteArray &utf8, bool base64)
{
    return base64 ? QString::fromLatin1(utf8.toBase64()) : qText(utf8);
}

QString word(const QByteArray &utf8, bool base64)
{
    return (base64 ? QLatin1String("=?utf-8?B?") : QLatin1String("=?utf-8?Q?")) + encodedText(utf8, base64)
           + QLatin1String("?=");
}

bool needsQuotes(const QString &name)
{
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    for (const QChar c : name) {
        if (specials.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    // Blanks at either end or in a row would be lost when the name is read.
    return name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' ')) || name.contains(QLatin1String("  "));
}

} // namespace

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

QString encodedWords(const QString &text, MimePart::Encoding encoding, int maxWord, int firstMaxWord)
{
    int wordText = (firstMaxWord > 0 ? firstMaxWord : maxWord) - WordFrame;
    const bool base64 = encoding != MimePart::EncQuotedPrintable;
    QStringList words;
    QByteArray current;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = characterLength(text, i);
        const QByteArray next = current + text.mid(i, length).toUtf8();
        if (!current.isEmpty() && encodedText(next, base64).size() > wordText) {
            words.append(word(current, base64));
            current.clear();
            wordText = maxWord - WordFrame;
            continue;
        }
        current = next;
        i += length;
    }
    if (!current.isEmpty() || words.isEmpty())
        words.append(word(current, base64));
    return words.join(QLatin1Char(' '));
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

qsizetype longestRun(const QString &text)
{
    qsizetype run = 0, longest = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char(' ') ? 0 : run + 1;
        longest = qMax(longest, run);
    }
    return longest;
}

QString headerText(const QString &text)
{
    if (!isAscii(text))
        return encodedWords(text, MimePart::EncBase64, 75, FirstHeaderWord);
    if (longestRun(text) > FirstHeaderWord)
        return encodedWords(text, MimePart::EncQuotedPrintable, 75, FirstHeaderWord);
    return text;
}

QString phrase(const QString &name)
{
    if (!isAscii(name))
        return encodedWords(name, MimePart::EncBase64, 75, FirstHeaderWord);
    // Some parsers put blanks between the encoded words of a name, so an
    // ASCII name is split into them only when a line could not hold it.
    if (longestRun(name) > MaxPlainRun)
        return encodedWords(name, MimePart::EncQuotedPrintable, 75, FirstHeaderWord);
    return needsQuotes(name) ? quoted(name) : name;
}

QString nameParameter(const QString &attribute, const QString &value)
{
    if (isAscii(value))
        return QLatin1String("; ") + attribute + QLatin1Char('=') + quoted(value);
    // Shorter words, so that a folded line with the attribute and the quotes
    // still fits 78 characters.
    return QLatin1String("; ") + attribute + QLatin1String("=\"")
           + encodedWords(value, MimePart::EncBase64, FoldAt - int(attribute.size()) - 5) + QLatin1Char('"');
}

QString fileNameParameter(const QString &attribute, const QString &value)
{
    if (isAscii(value))
        return QLatin1String("; ") + attribute + QLatin1Char('=') + quoted(value);
    // RFC 2231: percent-encoded UTF-8, in numbered pieces short enough for
    // a folded line each; a piece never splits a "%XX".
    const QByteArray encoded = value.toUtf8().toPercentEncoding("!#$&+-.^_`|~");
    // With "; filename*0*=UTF-8''" in front, a piece fits a 78-character line.
    constexpr int Piece = 50;
    QStringList pieces;
    qsizetype at = 0;
    while (at < encoded.size()) {
        qsizetype end = qMin<qsizetype>(at + Piece, encoded.size());
        if (end < encoded.size()) {
            if (encoded.at(end - 1) == '%')
                end -= 1;
            else if (end >= 2 && encoded.at(end - 2) == '%')
                end -= 2;
        }
        pieces.append(QString::fromLatin1(encoded.mid(at, end - at)));
        at = end;
    }
    if (pieces.size() == 1)
        return QLatin1String("; ") + attribute + QLatin1String("*=UTF-8''") + pieces.first();
    QString out;
    for (int i = 0; i < pieces.size(); ++i) {
        out += QLatin1String("; ") + attribute + QLatin1Char('*') + QString::number(i) + QLatin1String("*=")
               + (i == 0 ? QLatin1String("UTF-8''") : QLatin1String("")) + pieces.at(i);
    }
    return out;
}

QString fold(const QString &line)
{
    QString out;
    qsizetype lineStart = 0; // in out
    qsizetype lastBlank = -1; // in out, a blank that may become a fold
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The blank after the field name stays: some parsers would keep a
        // fold there as part of the value.
        if (c == QLatin1Char(' ') && out.size() > lineStart && !out.endsWith(QLatin1Char(':')))
            lastBlank = out.size();
        out.append(c);
        if (out.size() - lineStart > FoldAt && lastBlank > lineStart) {
            out.insert(lastBlank, QLatin1String("\r\n"));
            lineStart = lastBlank + 2;
            lastBlank = -1;
        }
    }
    return out;
}

} // namespace MimeHeader
