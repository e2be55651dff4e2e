#pragma once
// The program's e-mail sender for one message: server, login and time-outs
// come from the settings, the e-mail step fills in the rest.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/workermessage.h"
#include "delivery/mail/smtpclient.h"

class EmailAddress;
class MimeAttachment;
class MimeMessage;
class MimeMultiPart;
class MimeText;

class SMTP : public QObject
{
    Q_OBJECT
public:
    explicit SMTP(QObject *parent = nullptr);
    ~SMTP() override;

    void setSubject(const QString &subject);
    void setSender(const QString &address, const QString &name);
    void addTo(const QString &address, const QString &name);
    void addBcc(const QString &address, const QString &name);
    void setText(const QString &text);
    // Adds one more attachment; each call adds a part.
    void addAttachment(const QString &path);
    bool send();
    // After a failed send(): the whole message went out and no reply said
    // whether the server took it, so the office may have it.
    bool mayHaveArrived() const;

    // The text that ends every message, after three line breaks: the
    // program's name and the web address of "service/web-url" when one is set.
    static QString footerText(const QString &webUrl);

signals:
    void sigMessage(WorkerMessage message);

private slots:
    void slotError(SmtpClient::SmtpError e);

private:
    void addFooter();
    void emitMessage(int type, const QString &title, const QString &detail = QString());
    // The reason of the last failed connection, in words.
    QString connectionFailure() const;
    bool checkHeaders();
    bool checkAttachment();

    SmtpClient *client;
    MimeMessage *message;
    MimeText *text;
    MimeText *footer;
    bool footerAdded;
    EmailAddress *sender;
    EmailAddress *to;
    EmailAddress *bcc;
    // Every attachment added, in order; the message lists them and they
    // live as long as the sender.
    QList<MimeAttachment *> attachments;
    QStringList attachmentPaths;
    MimeMultiPart *content;
    QString user;
    QString password;
    QString webUrl;
    // "PLAIN", "SSL" or "TLS"; null when the setting names none of them,
    // which connectionSetting then holds as written.
    QString connection;
    QString connectionSetting;
    SmtpClient::AuthMethod authMethod;
};
