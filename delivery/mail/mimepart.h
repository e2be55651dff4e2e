#pragma once
// One body part of a message and the text it becomes on the wire.
#include <QByteArray>
#include <QObject>
#include <QString>

#include "delivery/mail/mimecontentformatter.h"

class MimePart : public QObject
{
    Q_OBJECT
public:
    enum Encoding { Enc7Bit = 0, Enc8Bit = 1, EncBase64 = 2, EncQuotedPrintable = 3 };
    Q_ENUM(Encoding)

    MimePart();
    ~MimePart() override;

    const QString &getHeader() const;
    void setHeader(const QString &header);
    // Appends the line and CR LF; these lines follow the standard ones.
    void addHeaderLine(const QString &line);

    const QByteArray &getContent() const;
    void setContent(const QByteArray &content);
    const QString &getContentId() const;
    void setContentId(const QString &id);
    const QString &getContentName() const;
    void setContentName(const QString &name);
    const QString &getContentType() const;
    void setContentType(const QString &type);
    const QString &getCharset() const;
    void setCharset(const QString &charset);
    Encoding getEncoding() const;
    void setEncoding(Encoding encoding);
    MimeContentFormatter &getContentFormatter();

    // Prepares the part on first use; later changes do not show.
    virtual QString toString();
    // The same text as UTF-8 bytes, without a round trip through QString:
    // a large attachment is held once in its encoded form.
    const QByteArray &toBytes();
    virtual void prepare();

protected:
    // The part text in front of and behind the content.
    void appendHeader(QByteArray &out) const;
    // The content as the encoding writes it.
    virtual void appendBody(QByteArray &out);
    // Builds the prepared text from the header, the body and the final CR LF.
    void prepareText();
    void setBoundary(const QString &boundary);
    const QString &boundary() const;

    // Base64 of the bytes folded by the formatter's length, continuing a line
    // begun by an earlier call (column holds the characters on it).
    static void appendBase64Folded(QByteArray &out, const QByteArray &bytes, int maxLength, int &column);

    QString header;
    QByteArray content;
    QString cId;
    QString cName;
    QString cType;
    QString cCharset;
    QString cBoundary;
    Encoding cEncoding;
    QByteArray mimeString;
    bool prepared;
    MimeContentFormatter formatter;
};
