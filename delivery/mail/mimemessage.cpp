/*
 * Assembles an e-mail message from a sender, recipient lists, a subject and one content part. By
 * default that part is a multipart/related container the message creates and deletes itself.
 * headerBytes() writes From, To, Cc, Subject, Date, Message-ID and MIME-Version as folded lines,
 * with names and subject encoded by the header encoding; Bcc recipients are left out of the text.
 * contentBytes() returns the content part's prepared text, and toString() joins the two.
 */
#include "delivery/mail/mimemessage.h"

#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/mimeheader.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// RFC 5322 date: English names whatever the locale, the offset as +hhmm.
QString rfc5322Date(const QDateTime &time)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = time.date();
    // The offset in whole minutes: -330 gives "-" followed by 330 / 60 = 05 and 330 % 60 = 30, so
    // "-0530"; +120 gives "+0200".
    const int offset = time.offsetFromUtc() / 60;
    return QStringLiteral("%1, %2 %3 %4 %5 %6%7%8")
        .arg(QLatin1String(days[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year())
        .arg(time.toString(QStringLiteral("HH:mm:ss")))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
        .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
}

// The right side of a Message-ID: the sender's domain when it is a plain
// host name, so the identifier stays unique and well formed.
QString messageIdDomain(const QString &address)
{
    // Takes the text after the last '@'. A domain holding anything but letters, digits, dots and
    // hyphens, or starting or ending with a dot or hyphen, falls back to the fixed name below.
    const QString domain = address.section(QLatin1Char('@'), -1);
    static const QRegularExpression host(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?")));
    if (address.contains(QLatin1Char('@')) && host.match(domain).hasMatch())
        return domain;
    return QStringLiteral("localhost.localdomain");
}

// getSender() returns a reference, so without a sender it hands out this shared empty address,
// which gives an empty name and address.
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
    // Only the container the constructor made is deleted; content passed to setContent stays the
    // caller's.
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
    // The exact metaObject is compared, so parts are added only when the content is a
    // MimeMultiPart itself; for any other content the call does nothing.
    if (content && content->metaObject() == &MimeMultiPart::staticMetaObject)
        static_cast<MimeMultiPart *>(content)->addPart(part);
}

void MimeMessage::setContent(MimePart *c)
{
    // Replacing the automatic container deletes it and its list of parts; from then on the
    // destructor deletes nothing.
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
    // For single-part content the list is rebuilt on each call, so a reference taken earlier
    // changes with the next call.
    partsCache.clear();
    if (content)
        partsCache.append(content);
    return partsCache;
}

// The content must be set; with none this dereferences a null pointer.
MimePart &MimeMessage::getContent() { return *content; }

// Raw 8-bit header text arrives garbled at many servers and mail clients, so
// a name or subject with characters outside ASCII always goes out as encoded
// words; ASCII text keeps the plain form, names quoted where needed, unless
// it holds a run without blanks too long to fold (a line over 998 octets is
// refused by servers), which goes out as encoded words too.
QString MimeMessage::namePart(const QString &name) const
{
    // An empty name gives no text at all, so the line reads "From: <address>".
    if (name.isEmpty())
        return QString();
    switch (hEncoding) {
    case MimePart::EncBase64:
    case MimePart::EncQuotedPrintable:
        // A forced header encoding writes every name as encoded words, whatever characters it
        // holds; the leading blank separates the name from the field name or the comma before it.
        return QLatin1Char(' ') + MimeHeader::encodedWords(name, hEncoding, 75, MimeHeader::FirstHeaderWord);
    default: return QLatin1Char(' ') + MimeHeader::phrase(name);
    }
}

QString MimeMessage::subjectPart() const
{
    switch (hEncoding) {
    case MimePart::EncBase64:
    case MimePart::EncQuotedPrintable: return MimeHeader::encodedWords(subject, hEncoding, 75, MimeHeader::FirstHeaderWord);
    default: return MimeHeader::headerText(subject);
    }
}

// Date and Message-ID are fixed on first use, so the text measured before
// sending is the text sent.
QByteArray MimeMessage::headerBytes() const
{
    // date and messageId are mutable members, so this const method fixes them once and later calls
    // rebuild the same lines.
    if (date.isNull())
        date = QDateTime::currentDateTime();
    if (messageId.isEmpty()) {
        // The identifier is two random 64-bit numbers in hex, a dot, the date in seconds since the
        // epoch, '@' and the sender's domain.
        const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                  + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        messageId = QLatin1Char('<') + QString::fromLatin1(random) + QLatin1Char('.')
                    + QString::number(date.toSecsSinceEpoch()) + QLatin1Char('@')
                    + messageIdDomain(getSender().getAddress()) + QLatin1Char('>');
    }
    const EmailAddress &from = getSender();
    auto line = [](const QString &text) { return MimeHeader::fold(text) + QLatin1String("\r\n"); };
    // Each header line is folded at blanks before its CR LF is added, so the fold never splits the
    // line ending.
    QString text = line(QLatin1String("From:") + namePart(from.getName()) + QLatin1String(" <") + from.getAddress() + QLatin1Char('>'));

    auto recipientLine = [this](const QList<EmailAddress *> &list) {
        QString line;
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                line += QLatin1Char(',');
            line += namePart(list.at(i)->getName()) + QLatin1String(" <") + list.at(i)->getAddress() + QLatin1Char('>');
        }
        return line;
    };
    // A To line is written even when the list is empty, while Cc appears only with at least one
    // recipient.
    text += line(QLatin1String("To:") + recipientLine(recipientsTo));
    if (!recipientsCc.isEmpty())
        text += line(QLatin1String("Cc:") + recipientLine(recipientsCc));
    text += line(QLatin1String("Subject: ") + subjectPart());
    text += line(QLatin1String("Date: ") + rfc5322Date(date));
    text += line(QLatin1String("Message-ID: ") + messageId);
    text += QLatin1String("MIME-Version: 1.0\r\n");
    // UTF-8 here matters only for unencoded text, which is ASCII unless the header encoding is
    // 8-bit and a name is not.
    return text.toUtf8();
}

QByteArray MimeMessage::contentBytes()
{
    return content ? content->toBytes() : QByteArray();
}

QString MimeMessage::toString()
{
    // Both blocks are UTF-8, so decoding their join gives the message as text.
    return QString::fromUtf8(headerBytes() + contentBytes());
}
