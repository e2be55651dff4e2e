/*
 * Builds the text of one MIME part. appendHeader writes Content-Type with its parameters, the
 * transfer encoding, the Content-ID and any added lines; appendBody writes the content in the
 * chosen encoding; prepareText joins them into mimeString. toBytes prepares on first use and
 * returns the stored text afterwards. appendBase64Folded keeps its column in the caller's
 * variable, so base64 written over several calls folds as one text.
 */
#include "delivery/mail/mimepart.h"

#include "delivery/mail/mimeheader.h"
#include "delivery/mail/quotedprintable.h"

namespace {

// Strict UTF-8 check; valid input survives a trip through QString unchanged,
// so large ASCII or UTF-8 contents need not make that trip.
bool isValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint cp;
        // Lead bytes C0, C1 and F5 to FF are rejected outright, since they could only start
        // overlong or out-of-range sequences. For example C3 A9 gives cp = (0x03 << 6) | 0x29 =
        // 0xE9.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        // A lead byte needs extra more bytes after it; fewer remaining means the sequence is cut
        // off.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong three- and four-byte forms, UTF-16 surrogates and values above 0x10FFFF are
        // refused.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

QByteArray upToZero(const QByteArray &bytes)
{
    // Text encodings stop at the first NUL byte, so anything after it is left out of the body.
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

} // namespace

MimePart::MimePart()
    : cEncoding(Enc7Bit), prepared(false), formatter(76)
{
}

MimePart::~MimePart() = default;

const QString &MimePart::getHeader() const { return header; }
void MimePart::setHeader(const QString &h) { header = h; }
void MimePart::addHeaderLine(const QString &line) { header += line + QLatin1String("\r\n"); }
const QByteArray &MimePart::getContent() const { return content; }
void MimePart::setContent(const QByteArray &c) { content = c; }
const QString &MimePart::getContentId() const { return cId; }
void MimePart::setContentId(const QString &id) { cId = id; }
const QString &MimePart::getContentName() const { return cName; }
void MimePart::setContentName(const QString &name) { cName = name; }
const QString &MimePart::getContentType() const { return cType; }
void MimePart::setContentType(const QString &type) { cType = type; }
const QString &MimePart::getCharset() const { return cCharset; }
void MimePart::setCharset(const QString &charset) { cCharset = charset; }
MimePart::Encoding MimePart::getEncoding() const { return cEncoding; }
void MimePart::setEncoding(Encoding encoding) { cEncoding = encoding; }
MimeContentFormatter &MimePart::getContentFormatter() { return formatter; }
void MimePart::setBoundary(const QString &b) { cBoundary = b; }
const QString &MimePart::boundary() const { return cBoundary; }

QString MimePart::toString()
{
    return QString::fromUtf8(toBytes());
}

const QByteArray &MimePart::toBytes()
{
    // The flag is never cleared by the setters, so a change made after the first call shows only
    // after prepare() is called again.
    if (!prepared)
        prepare();
    return mimeString;
}

void MimePart::prepare()
{
    prepareText();
}

void MimePart::appendHeader(QByteArray &out) const
{
    QString type = QLatin1String("Content-Type: ") + cType;
    if (!cName.isEmpty())
        type += MimeHeader::nameParameter(QStringLiteral("name"), cName);
    if (!cCharset.isEmpty())
        type += QLatin1String("; charset=") + cCharset;
    if (!cBoundary.isEmpty())
        type += QLatin1String("; boundary=") + cBoundary;
    QString h = MimeHeader::fold(type) + QLatin1String("\r\n");
    switch (cEncoding) {
    case Enc7Bit: h += QLatin1String("Content-Transfer-Encoding: 7bit\r\n"); break;
    case Enc8Bit: h += QLatin1String("Content-Transfer-Encoding: 8bit\r\n"); break;
    case EncBase64: h += QLatin1String("Content-Transfer-Encoding: base64\r\n"); break;
    case EncQuotedPrintable: h += QLatin1String("Content-Transfer-Encoding: quoted-printable\r\n"); break;
    }
    if (!cId.isEmpty())
        h += QLatin1String("Content-ID: <") + cId + QLatin1String(">\r\n");
    // Lines added with addHeaderLine follow the generated ones, and an empty line ends the header.
    h += header;
    h += QLatin1String("\r\n");
    out += h.toUtf8();
}

void MimePart::appendBody(QByteArray &out)
{
    switch (cEncoding) {
    case Enc8Bit: {
        const QByteArray text = upToZero(content);
        // Valid UTF-8 is copied as it is; any other text goes through QString, which replaces
        // invalid sequences with U+FFFD.
        out += isValidUtf8(text.constData(), text.size()) ? text : QString::fromUtf8(text).toUtf8();
        break;
    }
    case Enc7Bit:
        // The content is decoded as UTF-8 and narrowed to Latin-1, where Qt writes characters it
        // cannot hold as '?', then stored back as UTF-8.
        out += QString::fromLatin1(QString::fromUtf8(upToZero(content)).toLatin1()).toUtf8();
        break;
    case EncBase64: {
        int column = 0;
        // The column starts at zero, so a part's base64 body folds independently of any other
        // text.
        appendBase64Folded(out, content, formatter.getMaxLength(), column);
        break;
    }
    case EncQuotedPrintable:
        // Text keeps its line breaks; other content is encoded byte for byte.
        if (cType.startsWith(QLatin1String("text/")))
            out += ::QuotedPrintable::encodeText(upToZero(content));
        else
            out += formatter.format(::QuotedPrintable::encode(content), true).toUtf8();
        break;
    }
}

void MimePart::prepareText()
{
    QByteArray out;
    out.reserve(content.size() + header.size() * 3 + 512);
    appendHeader(out);
    appendBody(out);
    // Every part ends with a CR LF, which a following boundary line needs to start on a line of
    // its own.
    out += "\r\n";
    mimeString = out;
    prepared = true;
}

void MimePart::appendBase64Folded(QByteArray &out, const QByteArray &bytes, int maxLength, int &column)
{
    const QByteArray encoded = bytes.toBase64();
    const int length = maxLength > 0 ? maxLength : 1;
    out.reserve(out.size() + encoded.size() + (encoded.size() / length + 1) * 2);
    qsizetype pos = 0;
    while (pos < encoded.size()) {
        // A break is written only before more text, so the output never ends in CR LF. With
        // maxLength 76, column 70 and 12 new characters: 6 fill the line, CR LF follows, 6 start
        // the next and column ends at 6.
        if (column >= length) {
            out += "\r\n";
            column = 0;
        }
        const qsizetype take = qMin<qsizetype>(length - column, encoded.size() - pos);
        out.append(encoded.constData() + pos, take);
        pos += take;
        column += int(take);
    }
}
