#include "delivery/mail/mimemessage.h"

#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/quotedprintable.h"

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

QString base64Word(const QString &text)
{
    return QLatin1String("=?utf-8?B?") + QString::fromLatin1(text.toUtf8().toBase64()) + QLatin1String("?=");
}

QString quotedPrintableWord(const QString &text)
{
    QString encoded = QuotedPrintable::encode(text.toUtf8());
    encoded.replace(QLatin1Char(' '), QLatin1Char('_'));
    encoded.replace(QLatin1Char(':'), QLatin1String("=3A"));
    return QLatin1String("=?utf-8?Q?") + encoded + QLatin1String("?=");
}

const EmailAddress &noSender()
{
    static const EmailAddress empty;
    return empty;
}

} // namespace

MimeMessage::MimeMessage(bool createAutoMimeContent)
    : sender(nullptr),
      content(createAutoMimeContent ? new MimeMultiPart(MimeMultiPart::Related) : nullptr),
      autoMimeContentCreated(createAutoMimeContent),
      hEncoding(MimePart::Enc8Bit)
{
}

MimeMessage::~MimeMessage()
{
    if (autoMimeContentCreated)
        delete content;
}

void MimeMessage::setSender(EmailAddress *s) { sender = s; }

void MimeMessage::addRecipient(EmailAddress *recipient, RecipientType type)
{
    switch (type) {
    case To: recipientsTo.append(recipient); break;
    case Cc: recipientsCc.append(recipient); break;
    case Bcc: recipientsBcc.append(recipient); break;
    }
}

void MimeMessage::addTo(EmailAddress *recipient) { recipientsTo.append(recipient); }
void MimeMessage::addCc(EmailAddress *recipient) { recipientsCc.append(recipient); }
void MimeMessage::addBcc(EmailAddress *recipient) { recipientsBcc.append(recipient); }
void MimeMessage::setSubject(const QString &s) { subject = s; }

void MimeMessage::addPart(MimePart *part)
{
    if (content && content->metaObject() == &MimeMultiPart::staticMetaObject)
        static_cast<MimeMultiPart *>(content)->addPart(part);
}

void MimeMessage::setContent(MimePart *c)
{
    if (autoMimeContentCreated) {
        autoMimeContentCreated = false;
        delete content;
    }
    content = c;
}

void MimeMessage::setHeaderEncoding(MimePart::Encoding encoding) { hEncoding = encoding; }

const EmailAddress &MimeMessage::getSender() const { return sender ? *sender : noSender(); }
bool MimeMessage::hasSender() const { return sender != nullptr; }

const QList<EmailAddress *> &MimeMessage::getRecipients(RecipientType type) const
{
    switch (type) {
    case Cc: return recipientsCc;
    case Bcc: return recipientsBcc;
    default: return recipientsTo;
    }
}

const QString &MimeMessage::getSubject() const { return subject; }

const QList<MimePart *> &MimeMessage::getParts() const
{
    if (auto *multi = qobject_cast<MimeMultiPart *>(content))
        return multi->getParts();
    partsCache.clear();
    if (content)
        partsCache.append(content);
    return partsCache;
}

MimePart &MimeMessage::getContent() { return *content; }

// Raw 8-bit header text arrives garbled at many servers and mail clients, so
// a name or subject with characters outside ASCII always goes out as an
// encoded word; ASCII text keeps the plain form.
QString MimeMessage::namePart(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    switch (hEncoding) {
    case MimePart::EncBase64: return QLatin1Char(' ') + base64Word(name);
    case MimePart::EncQuotedPrintable: return QLatin1Char(' ') + quotedPrintableWord(name);
    default: return QLatin1Char(' ') + (isAscii(name) ? name : base64Word(name));
    }
}

QString MimeMessage::subjectPart() const
{
    switch (hEncoding) {
    case MimePart::EncBase64: return base64Word(subject);
    case MimePart::EncQuotedPrintable: return quotedPrintableWord(subject);
    default: return isAscii(subject) ? subject : base64Word(subject);
    }
}

QByteArray MimeMessage::headerBytes() const
{
    const EmailAddress &from = getSender();
    QString text = QLatin1String("From:") + namePart(from.getName()) + QLatin1String(" <") + from.getAddress() + QLatin1String(">\r\n");

    auto recipientLine = [this](const QList<EmailAddress *> &list) {
        QString line;
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                line += QLatin1Char(',');
            line += namePart(list.at(i)->getName()) + QLatin1String(" <") + list.at(i)->getAddress() + QLatin1Char('>');
        }
        return line;
    };
    text += QLatin1String("To:") + recipientLine(recipientsTo) + QLatin1String("\r\n");
    if (!recipientsCc.isEmpty())
        text += QLatin1String("Cc:") + recipientLine(recipientsCc) + QLatin1String("\r\n");
    text += QLatin1String("Subject: ") + subjectPart() + QLatin1String("\r\n");
    text += QLatin1String("MIME-Version: 1.0\r\n");
    return text.toUtf8();
}

QByteArray MimeMessage::contentBytes()
{
    return content ? content->toBytes() : QByteArray();
}

QString MimeMessage::toString()
{
    return QString::fromUtf8(headerBytes() + contentBytes());
}
