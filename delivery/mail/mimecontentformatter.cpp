/*
 * Folds already-encoded text into lines of at most max_length characters. Plain mode cuts every
 * max_length characters with a bare CR LF. Quoted-printable mode ends a line early with a soft
 * break "=" CR LF, and restarts the count at each line feed in the text.
 */
#include "delivery/mail/mimecontentformatter.h"

MimeContentFormatter::MimeContentFormatter(int maxLength) : max_length(maxLength) {}

void MimeContentFormatter::setMaxLength(int length) { max_length = length; }
int MimeContentFormatter::getMaxLength() const { return max_length; }

QString MimeContentFormatter::format(const QString &content, bool quotedPrintable) const
{
    QString out;
    // lineLength only sizes the reservation, with room for one three-character break per line; the
    // loops below compare against max_length itself.
    const int lineLength = max_length > 0 ? max_length : 1;
    out.reserve(content.size() + (content.size() / lineLength + 1) * 3);
    int chars = 0;
    for (const QChar c : content) {
        ++chars;
        if (!quotedPrintable) {
            if (chars > max_length) {
                out.append(QLatin1String("\r\n"));
                chars = 1;
            }
            out.append(c);
        } else {
            // A line feed already in the text ends the line, so the count starts again from zero.
            if (c == QLatin1Char('\n')) {
                out.append(c);
                chars = 0;
            } else if (chars < max_length && (c != QLatin1Char('=') || chars < max_length - 2)) {
                out.append(c);
            } else {
                out.append(QLatin1String("=\r\n"));
                chars = 1;
                out.append(c);
            }
        }
    }
    return out;
}
