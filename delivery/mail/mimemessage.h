#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

#include "delivery/mail/emailaddress.h"
#include "delivery/mail/mimepart.h"

// One e-mail message: envelope addresses, subject and a content part. The
// message never owns the addresses or the parts added to it.
class MimeMessage : public QObject
{
public:
    enum RecipientType { To = 0, Cc = 1, Bcc = 2 };

    explicit MimeMessage(bool createAutoMimeContent = true);
    ~MimeMessage() override;

    void setSender(EmailAddress *sender);
    void addRecipient(EmailAddress *recipient, RecipientType type = To);
    void addTo(EmailAddress *recipient);
    void addCc(EmailAddress *recipient);
    void addBcc(EmailAddress *recipient);
    void setSubject(const QString &subject);
    void addPart(MimePart *part);
    void setContent(MimePart *content);
    void setHeaderEncoding(MimePart::Encoding encoding);

    const EmailAddress &getSender() const;
    const QList<EmailAddress *> &getRecipients(RecipientType type = To) const;
    const QString &getSubject() const;
    const QList<MimePart *> &getParts() const;
    MimePart &getContent();
    bool hasSender() const;

    // The whole message text.
    virtual QString toString();

    // The same text in UTF-8 as two blocks, so that a large message can be
    // measured and written without joining them: the header lines, built
    // anew on every call, and the content's prepared text.
    QByteArray headerBytes() const;
    QByteArray contentBytes();

private:
    QString namePart(const QString &name) const;
    QString subjectPart() const;

    EmailAddress *sender;
    QList<EmailAddress *> recipientsTo, recipientsCc, recipientsBcc;
    QString subject;
    MimePart *content;
    bool autoMimeContentCreated;
    MimePart::Encoding hEncoding;
    mutable QList<MimePart *> partsCache;
    mutable QDateTime date;
    mutable QString messageId;
};
