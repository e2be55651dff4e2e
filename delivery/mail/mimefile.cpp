/*
 * Turns a file, or a byte array held in memory, into a MIME part. For encodings other than base64,
 * prepare() reads the whole file into content. A base64 file is instead opened, encoded block by
 * block and closed inside appendBody(), which MimePart::prepare() reaches through prepareText().
 * Each prepare() clears the read error first, so readOk() reports only the latest run. The
 * attachment and inline variants add their Content-Disposition line before handing on to
 * MimeFile::prepare().
 */
#include "delivery/mail/mimefile.h"

#include "delivery/mail/mimeheader.h"
#include "platform/systemerror.h"

#include <QFileInfo>

#include <cerrno>

MimeFile::MimeFile(QFile *f)
    : file(f)
{
    cType = QStringLiteral("application/octet-stream");
    // Only the last path component names the part; a null file gives no name.
    cName = f ? QFileInfo(f->fileName()).fileName() : QString();
    cEncoding = EncBase64;
}

MimeFile::MimeFile(const QByteArray &stream, const QString &fileName)
    : file(nullptr)
{
    cType = QStringLiteral("application/octet-stream");
    cName = fileName;
    cEncoding = EncBase64;
    content = stream;
}

MimeFile::~MimeFile()
{
    delete file;
}

bool MimeFile::readOk() const { return !readFailed; }
QString MimeFile::readError() const { return readErrorText; }

void MimeFile::prepare()
{
    readFailed = false;
    readErrorText.clear();
    // Base64 files are streamed later in appendBody, so only other encodings load the file here;
    // if reading fails, the part is built from whatever content then holds.
    if (file && cEncoding != EncBase64) {
        content.clear();
        const QString name = file->fileName();
        QString reason;
        if (!openFileForReading(*file, &reason) || !readWholeFile(*file, &content, &reason)) {
            readFailed = true;
            readErrorText = reason;
        }
        file->close();
        // Closing and setting the same name again leaves the object ready to be opened by a later
        // prepare().
        file->setFileName(name);
    }
    MimePart::prepare();
}

void MimeFile::appendBody(QByteArray &out)
{
    // In-memory streams and non-base64 files go through the generic encoder working on content.
    if (!file || cEncoding != EncBase64) {
        MimePart::appendBody(out);
        return;
    }
    content.clear();
    const QString name = file->fileName();
    QString reason;
    // When the file cannot be opened, the header already written stays in out with an empty body,
    // and the error is recorded.
    if (!openFileForReading(*file, &reason)) {
        file->setFileName(name);
        readFailed = true;
        readErrorText = reason;
        return;
    }
    const int maxLength = formatter.getMaxLength();
    const qint64 size = file->size();
    if (size > 0) {
        // The reservation covers the base64 text, one CR LF per folded line and some slack. A
        // 300-byte file gives 400 characters; with maxLength 76 that is 400 / 76 + 1 = 6 breaks,
        // 12 bytes.
        const qint64 encoded = (size + 2) / 3 * 4;
        out.reserve(out.size() + encoded + (encoded / qMax(1, maxLength) + 1) * 2 + 1024);
    }
    // A multiple of 3 bytes encodes without padding, so the blocks join up
    // to the encoding of the whole file.
    constexpr qint64 chunk = 3 * 256 * 1024;
    // column is the position within the current output line, kept across blocks so folding
    // continues where the previous block stopped.
    int column = 0;
    while (true) {
        // errno is cleared before the read and copied right after it, because later calls may
        // overwrite it.
        errno = 0;
        const QByteArray block = file->read(chunk);
        const int error = errno;
        if (block.isEmpty()) {
            // An empty read is a normal end only when the device reports no error and is at its
            // end. Otherwise the saved errno, or EIO when none was set, becomes the message. An
            // empty file ends here without error.
            if (file->error() != QFileDevice::NoError || !file->atEnd()) {
                readFailed = true;
                readErrorText = systemErrorText(error ? error : EIO);
            }
            break;
        }
        appendBase64Folded(out, block, maxLength, column);
        if (block.size() % 3 != 0 && !file->atEnd()) {
            // A short read in the middle would put padding into the text.
            readFailed = true;
            readErrorText = systemErrorText(EIO);
            break;
        }
    }
    file->close();
    file->setFileName(name);
}

MimeAttachment::MimeAttachment(QFile *f) : MimeFile(f) {}
MimeAttachment::MimeAttachment(const QByteArray &stream, const QString &fileName) : MimeFile(stream, fileName) {}
MimeAttachment::~MimeAttachment() = default;

void MimeAttachment::prepare()
{
    // Preparing again would repeat the line.
    if (!header.contains(QLatin1String("Content-Disposition: attachment")))
        addHeaderLine(MimeHeader::fold(QLatin1String("Content-Disposition: attachment")
                                       + MimeHeader::fileNameParameter(QStringLiteral("filename"), cName)));
    MimeFile::prepare();
}

MimeInlineFile::MimeInlineFile(QFile *f) : MimeFile(f) {}
MimeInlineFile::~MimeInlineFile() = default;

void MimeInlineFile::prepare()
{
    // The test includes the CR LF, so only a complete "inline" line counts as already present.
    if (!header.contains(QLatin1String("Content-Disposition: inline\r\n")))
        addHeaderLine(QStringLiteral("Content-Disposition: inline"));
    MimeFile::prepare();
}
