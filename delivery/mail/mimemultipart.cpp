/*
 * Builds a multipart body. prepare() prepares every child and joins their texts with boundary
 * delimiter lines and a closing delimiter into content. MimePart then builds the header and body
 * from that content as 8-bit text.
 */
#include "delivery/mail/mimemultipart.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {
const QString multiPartTypes[] = {
    QStringLiteral("multipart/mixed"),
    QStringLiteral("multipart/digest"),
    QStringLiteral("multipart/alternative"),
    QStringLiteral("multipart/related"),
    QStringLiteral("multipart/report"),
    QStringLiteral("multipart/signed"),
    QStringLiteral("multipart/encrypted"),
};
}

MimeMultiPart::MimeMultiPart(MultiPartType t)
{
    setMimeType(t);
    cEncoding = Enc8Bit;
    // The boundary is the 32-character hex MD5 digest of a single random byte.
    const char seed = char(QRandomGenerator::global()->generate() & 0xFF);
    setBoundary(QString::fromLatin1(QCryptographicHash::hash(QByteArray(1, seed), QCryptographicHash::Md5).toHex()));
}

MimeMultiPart::~MimeMultiPart() = default;

void MimeMultiPart::setMimeType(MultiPartType t)
{
    type = t;
    const int index = int(t);
    // A value outside the seven types leaves the content type empty.
    cType = index >= 0 && index < 7 ? multiPartTypes[index] : QString();
}

MimeMultiPart::MultiPartType MimeMultiPart::getMimeType() const { return type; }
const QList<MimePart *> &MimeMultiPart::getParts() const { return parts; }
void MimeMultiPart::addPart(MimePart *part) { parts.append(part); }

void MimeMultiPart::prepare()
{
    const QByteArray delimiter = "--" + boundary().toLatin1();
    QList<const QByteArray *> texts;
    // The reservation holds the closing delimiter with "--" CR LF, plus a delimiter, a CR LF and
    // the text for each part. With a 34-byte delimiter and parts of 100 and 200 bytes that is 38 +
    // 36 + 36 + 300 = 410.
    qsizetype total = delimiter.size() + 4;
    for (MimePart *part : std::as_const(parts)) {
        // Every child is prepared again, even if it was prepared before, so changes made since
        // then show up.
        part->prepare();
        // The pointers refer to each child's stored text, which stays put until that child is
        // prepared again.
        texts.append(&part->toBytes());
        total += delimiter.size() + 2 + texts.last()->size();
    }
    QByteArray built;
    built.reserve(total);
    for (const QByteArray *text : std::as_const(texts)) {
        built += delimiter;
        built += "\r\n";
        built += *text;
    }
    built += delimiter;
    built += "--\r\n";
    content = built;
    built = QByteArray();
    // The joined children already carry their own encodings, so the container passes them through
    // as 8-bit.
    cEncoding = Enc8Bit;
    MimePart::prepare();
}
