#pragma once
#include <QFile>

#include "delivery/mail/mimepart.h"

// A file part: "application/octet-stream", base64, named after the file.
class MimeFile : public MimePart
{
    Q_OBJECT
public:
    // Takes ownership of the file object; it is opened only when the part
    // is prepared.
    explicit MimeFile(QFile *file);
    MimeFile(const QByteArray &stream, const QString &fileName);
    ~MimeFile() override;

    void prepare() override;

    // False when the file could not be opened or read completely the last
    // time the part was prepared; the part then holds what was read.
    bool readOk() const;
    QString readError() const;

protected:
    // A file in base64 is read and encoded block by block straight into the
    // part text, so its bytes are never held whole next to their encoding;
    // the content member then stays empty.
    void appendBody(QByteArray &out) override;

    QFile *file;

private:
    bool readFailed = false;
    QString readErrorText;
};

// A file part marked as attachment.
class MimeAttachment : public MimeFile
{
    Q_OBJECT
public:
    explicit MimeAttachment(QFile *file);
    MimeAttachment(const QByteArray &stream, const QString &fileName);
    ~MimeAttachment() override;

    void prepare() override;
};

// A file part marked as inline.
class MimeInlineFile : public MimeFile
{
public:
    explicit MimeInlineFile(QFile *file);
    ~MimeInlineFile() override;

    void prepare() override;
};
