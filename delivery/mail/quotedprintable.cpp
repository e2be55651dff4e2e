/*
 * Quoted-printable conversion. encode escapes byte by byte with no line folding, encodeText builds
 * a body with CR LF line ends and soft breaks, and decode turns only "=XX" escapes back into
 * bytes.
 */
#include "delivery/mail/quotedprintable.h"

QString QuotedPrintable::encode(const QByteArray &input)
{
    static const char hex[] = "0123456789ABCDEF";
    QString output;
    // A byte grows to at most three characters, so this reserve avoids regrowth; 0xC3 becomes
    // "=C3".
    output.reserve(input.size() * 3);
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte <= 0x7E && byte != '=') {
            output.append(QLatin1Char(ch));
        } else {
            output.append(QLatin1Char('='));
            output.append(QLatin1Char(hex[byte >> 4]));
            output.append(QLatin1Char(hex[byte & 0x0F]));
        }
    }
    return output;
}

QByteArray QuotedPrintable::encodeText(const QByteArray &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() + text.size() / 4 + 16);
    int column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text.at(i));
        if (byte == '\r' || byte == '\n') {
            // A CR LF pair is one break: its LF is skipped so it does not give a second, empty
            // line.
            if (byte == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        // A blank is literal only if another character follows on its line, so a trailing space
        // becomes "=20".
        const bool lineEnds = i + 1 == text.size() || text.at(i + 1) == '\r' || text.at(i + 1) == '\n';
        const bool literal = (byte >= 0x21 && byte <= 0x7E && byte != '=') || ((byte == ' ' || byte == '\t') && !lineEnds);
        const int width = literal ? 1 : 3;
        // 75 characters and the "=" of a soft break.
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += char(byte);
        } else {
            out += '=';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
        column += width;
    }
    return out;
}

static int hexDigitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // The characters between "9" and "A" count as 0; lower-case digits and
    // anything else are read the same way.
    return 0;
}

QByteArray QuotedPrintable::decode(const QString &input)
{
    QByteArray output;
    output.reserve(input.size());
    for (int i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c == QLatin1Char('=')) {
            // A truncated escape at the end of the text reads its missing digits as 0.
            const int high = i + 1 < input.size() ? hexDigitValue(input.at(i + 1)) : 0;
            const int low = i + 2 < input.size() ? hexDigitValue(input.at(i + 2)) : 0;
            output.append(static_cast<char>((high << 4) | low));
            // Past missing digits this skip ends the loop.
            i += 2;
        } else if (c.unicode() <= 0xFF) {
            output.append(static_cast<char>(c.unicode()));
        } else {
            // A character beyond Latin-1 cannot be one byte and gives a zero byte instead.
            output.append('\0');
        }
    }
    return output;
}
