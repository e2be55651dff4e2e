#include "delivery/smtpsender.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <cerrno>

#include "core/msettings.h"
#include "core/settingkeys.h"
#include "delivery/mail/emailaddress.h"
#include "delivery/mail/mimefile.h"
#include "delivery/mail/mimemessage.h"
#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/mimetext.h"
#include "delivery/networkerror.h"
#include "platform/dataprotection.h"
#include "platform/systemerror.h"

namespace {
// Shown in a message; a line break would split it.
QString printable(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

// Qt's own TLS texts come in Czech with its catalogue; OpenSSL's reasons
// ("error:0A00010B:SSL routines::wrong version number") stay English, so a
// text carrying one is left out and the Czech hint stands alone.
QString tlsReason(const QString &text)
{
    static const QRegularExpression openSsl(QStringLiteral("error:[0-9A-Fa-f]{8}:"));
    return openSsl.match(text).hasMatch() ? QString() : text;
}

// The whole message reached the server and no valid answer came back:
// sending again may give the office a second copy.
QString mayHaveArrivedText()
{
    return QCoreApplication::translate("SMTP", "Zpráva byla odeslána celá, ale platné potvrzení serveru nepřišlo, e-mail "
                                               "tedy mohl být doručen. Před dalším odesláním ověřte u příjemce, zda "
                                               "e-mail dostal.");
}

// A negative time-out would mean waiting for ever: it counts as the default.
int timeout(const PreferenceKeys::IntKey &key)
{
    const int value = MSettings::read(key.key, key.defaultValue).toInt();
    return value < 0 ? key.defaultValue : value;
}
} // namespace

SMTP::SMTP(QObject *parent)
    : QObject(parent),
      client(nullptr),
      message(nullptr),
      text(nullptr),
      footer(nullptr),
      footerAdded(false),
      sender(nullptr),
      to(nullptr),
      bcc(nullptr),
      content(nullptr),
      authMethod(SmtpClient::AuthPlain)
{
    // Read as the preferences read them (in this thread), so that a value
    // written by hand with a comma is not taken for an empty one: a user name
    // lost that way would send the mail without a login.
    const QString host = MSettings::read(PreferenceKeys::SmtpHost.key).toString();
    const int port = MSettings::read(PreferenceKeys::SmtpPort.key, PreferenceKeys::SmtpPort.defaultValue).toInt();
    user = MSettings::read(PreferenceKeys::SmtpUser.key).toString();
    // Stored protected by the preferences; a plain value from older versions
    // is taken as it stands.
    password = Platform::DataProtection::unprotect(MSettings::read(PreferenceKeys::SmtpPassword).toString());
    const QString method = MSettings::read(PreferenceKeys::SmtpAuthMethod.key).toString();
    const QVariant storedConnection = MSettings::read(PreferenceKeys::SmtpConnection.key);
    connection = PreferenceKeys::smtpConnection(storedConnection);
    connectionSetting = storedConnection.toString();
    webUrl = MSettings::read(QStringLiteral("service/web-url")).toString().trimmed();
    authMethod = method == QLatin1String("LOGIN") ? SmtpClient::AuthLogin : SmtpClient::AuthPlain;

    client = new SmtpClient(QStringLiteral("localhost"), 25, SmtpClient::TcpConnection);
    // An unknown value stays at TLS here; send() refuses it before connecting.
    client->setConnectionType(connection == QLatin1String("SSL")     ? SmtpClient::SslConnection
                              : connection == QLatin1String("PLAIN") ? SmtpClient::TcpConnection
                                                                     : SmtpClient::TlsConnection);
    client->setName(QStringLiteral("stilmar"));
    client->setHost(host);
    client->setPort(port);
    client->setUser(user);
    client->setPassword(password);
    client->setAuthMethod(authMethod);
    client->setConnectionTimeout(timeout(PreferenceKeys::SmtpConnectionTimeout));
    client->setResponseTimeout(timeout(PreferenceKeys::SmtpResponseTimeout));
    client->setResponseTimeoutCRLF(timeout(PreferenceKeys::SmtpResponseTimeoutCRLF));
    client->setSendMessageTimeout(timeout(PreferenceKeys::SmtpSendMessageTimeout));

    message = new MimeMessage(false);
    text = new MimeText(QString());
    footer = new MimeText(QString());
    sender = new EmailAddress(QString(), QString());
    to = new EmailAddress(QString(), QString());
    bcc = new EmailAddress(QString(), QString());
    connect(client, &SmtpClient::smtpError, this, &SMTP::slotError);
    content = new MimeMultiPart(MimeMultiPart::Mixed);
    message->setContent(content);
}

SMTP::~SMTP()
{
    delete client;
    delete message;
    delete content;
    delete text;
    delete footer;
    qDeleteAll(attachments);
    delete sender;
    delete to;
    delete bcc;
    qDebug() << "SMTP::~SMTP()";
}

QString SMTP::footerText(const QString &webUrl)
{
    return webUrl.isEmpty() ? tr("Pošta odeslaná z aplikace Stilmar.")
                            : tr("Pošta odeslaná z aplikace Stilmar: %1").arg(webUrl);
}

void SMTP::setSubject(const QString &subject)
{
    message->setSubject(subject);
}

void SMTP::setSender(const QString &address, const QString &name)
{
    sender->setAddress(address);
    sender->setName(name);
    message->setSender(sender);
}

void SMTP::addTo(const QString &address, const QString &name)
{
    to->setAddress(address);
    to->setName(name);
    message->addTo(to);
}

void SMTP::addBcc(const QString &address, const QString &name)
{
    bcc->setAddress(address);
    bcc->setName(name);
    message->addBcc(bcc);
}

void SMTP::setText(const QString &body)
{
    text->setText(body);
    message->addPart(text);
    addFooter();
}

void SMTP::addFooter()
{
    if (footerAdded)
        return;
    footer->setText(QStringLiteral("\r\n\r\n\r\n") + footerText(webUrl));
    message->addPart(footer);
    footerAdded = true;
}

void SMTP::addAttachment(const QString &path)
{
    addFooter();
    auto *attachment = new MimeAttachment(new QFile(path));
    attachments.append(attachment);
    attachmentPaths.append(path);
    // The type follows the file: the e-mail step attaches a ZIP archive or
    // the request PDF.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    attachment->setContentType(type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream"));
    message->addPart(attachment);
}

void SMTP::emitMessage(int type, const QString &title, const QString &detail)
{
    // Our hints and the server's own words, never markup: a reply such as
    // "550 <kp@example.cz>: rejected" is shown as it came.
    WorkerMessage message(type, title, detail, QString());
    message.detailIsPlain = true;
    emit sigMessage(message);
}

bool SMTP::checkHeaders()
{
    QList<const EmailAddress *> addresses;
    if (message->hasSender())
        addresses.append(&message->getSender());
    for (auto type : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *address : message->getRecipients(type))
            addresses.append(address);
    }
    for (const EmailAddress *address : std::as_const(addresses)) {
        if (!EmailAddress::isSafeAddress(address->getAddress())) {
            emitMessage(WorkerMessage::Error, tr("Neplatná e-mailová adresa: %1").arg(printable(address->getAddress())),
                        tr("Adresa nesmí obsahovat konec řádku ani znaky \"<\" a \">\". Opravte adresu odesílatele nebo příjemce."));
            return false;
        }
        if (!EmailAddress::isSafeHeaderText(address->getName())) {
            emitMessage(WorkerMessage::Error, tr("Neplatné jméno u e-mailové adresy: %1").arg(printable(address->getName())),
                        tr("Jméno odesílatele nebo příjemce nesmí obsahovat konec řádku."));
            return false;
        }
    }
    if (!EmailAddress::isSafeHeaderText(message->getSubject())) {
        emitMessage(WorkerMessage::Error, tr("Předmět e-mailu obsahuje konec řádku."),
                    tr("Upravte předmět zprávy tak, aby byl na jednom řádku."));
        return false;
    }
    return true;
}

bool SMTP::checkAttachment()
{
    for (const QString &attachmentPath : std::as_const(attachmentPaths)) {
        QFile file(attachmentPath);
        QString reason;
        int error = 0;
        if (!openFileForReading(file, &reason, &error)) {
            // A share that failed the open of a file that is there (EIO after
            // a stall, a dropped connection) must not be told as a missing file.
            const bool missing = error == 0 || error == ENOENT || error == ENOTDIR;
            emitMessage(WorkerMessage::Error, tr("Nelze načíst přílohu e-mailu: %1").arg(QDir::toNativeSeparators(attachmentPath)),
                        missing ? tr("Soubor neexistuje nebo jej nelze přečíst. E-mail nebyl odeslán.")
                                : tr("%1 E-mail nebyl odeslán.").arg(reason));
            return false;
        }
    }
    return true;
}

bool SMTP::send()
{
    addFooter();
    const QString host = client->getHost();
    const QString port = QString::number(client->getPort());
    if (host.isEmpty()) {
        emitMessage(WorkerMessage::Error, tr("Nebyla nastavena adresa (hostname) SMTP serveru."),
                    tr("Nastavte hostname serveru pro odeslání pošty."));
        return false;
    }
    // A port past 65535 would be taken modulo 65536: another port, maybe
    // another server, would get the login.
    if (client->getPort() < 1 || client->getPort() > 65535) {
        emitMessage(WorkerMessage::Error, tr("Neplatné číslo portu SMTP serveru: %1").arg(port),
                    tr("Číslo portu musí být od 1 do 65535. Opravte je v nastavení pošty."));
        return false;
    }
    if (connection.isNull()) {
        emitMessage(WorkerMessage::Error,
                    tr("Neznámý způsob připojení k SMTP serveru: „%1“").arg(printable(connectionSetting)),
                    tr("V okně „Nastavení“ na záložce „Obecné“ zvolte v části „Pošta“ „Způsob připojení“ (Bez "
                       "šifrování, SSL nebo TLS) a nastavení uložte. E-mail nebyl odeslán."));
        return false;
    }
    if (!checkHeaders() || !checkAttachment())
        return false;

    emitMessage(WorkerMessage::Info, tr("Připojuji se k serveru %1:%2 pro odeslání pošty.").arg(host, port));
    if (!client->connectToHost()) {
        // Once the server was reached, its host and port were right: the
        // client's own message names what failed after.
        if (!client->connectionMade())
            emitMessage(WorkerMessage::Error, tr("Nezdařilo se připojení na SMTP server: %1:%2").arg(host, port),
                        tr("Ověřte, zda jste správně zadali název počítače a číslo portu."));
        return false;
    }
    // Without a user name the server is used without login (AUTH is not sent).
    if (!user.isEmpty() && !client->login(user, password, authMethod)) {
        emitMessage(WorkerMessage::Error, tr("Nezdařil se login na SMTP server: %1").arg(host),
                    tr("Ověřte své přihlašovací údaje, především jméno a heslo. Pokud se přihlašujete na Google mail, zkontrolujte i nastavení víceúrovňového přihlašování. "));
        return false;
    }

    const qint64 size = message->headerBytes().size() + message->contentBytes().size();
    for (int i = 0; i < attachments.size(); ++i) {
        if (!attachments.at(i)->readOk()) {
            emitMessage(WorkerMessage::Error, tr("Nelze načíst přílohu e-mailu: %1").arg(QDir::toNativeSeparators(attachmentPaths.at(i))),
                        tr("Čtení souboru selhalo: %1. E-mail nebyl odeslán.").arg(attachments.at(i)->readError()));
            return false;
        }
    }
    emitMessage(WorkerMessage::Info, tr("Odesílám e-mail. Velikost: %1 bajtů").arg(size));

    if (!client->sendMail(*message)) {
        if (user.isEmpty() && client->getResponseCode() == 530) {
            emitMessage(WorkerMessage::Error, tr("SMTP server %1 vyžaduje přihlášení.").arg(host),
                        tr("Zadejte v nastavení pošty uživatelské jméno a heslo."));
            return false;
        }
        if (mayHaveArrived()) {
            emitMessage(WorkerMessage::Error,
                        tr("E-mail byl odeslán celý, ale server jeho přijetí nepotvrdil, takže mohl být doručen."),
                        mayHaveArrivedText());
            return false;
        }
        const QString check = tr("Zkontrolujte adresu příjemce, adresu odesilatele a velikost zprávy, nebo se pokuste odeslat mail ručně.");
        emitMessage(WorkerMessage::Error, tr("Nepodařilo se odeslat poštu na SMTP server: %1").arg(host),
                    user.isEmpty() ? tr("Při komunikaci s poštovním serverem došlo k chybě. ") + check
                                   : tr("Přihlášení se zdařilo, ale při další komunikaci s poštovním serverem došlo k chybě. ") + check);
        return false;
    }
    client->quit();
    emitMessage(WorkerMessage::Info, tr("E-mail byl odeslán."));
    return true;
}

bool SMTP::mayHaveArrived() const
{
    return client->endOfData() == SmtpClient::EndOfData::Unconfirmed;
}

QString SMTP::connectionFailure() const
{
    return NetworkError::name(client->connectionError());
}

void SMTP::slotError(SmtpClient::SmtpError e)
{
    const QString timeoutHint = tr("Zkontrolujte připojení k internetu. Zkontrolujte, zda běží poštovní server.");
    const QString reply = client->getResponseText().trimmed();
    const QString replyDetail =
        client->getResponseCode() >= 400 ? tr("Odpověď serveru: %1").arg(printable(reply)) : QString();
    QString title;
    QString detail;
    switch (e) {
    case SmtpClient::ConnectionTimeoutError:
    case SmtpClient::ConnectionFailedError:
        title = tr("Nelze se připojit k serveru %1:%2: %3").arg(client->getHost()).arg(client->getPort()).arg(connectionFailure());
        // An earlier version's profile without a connection line is SSL now,
        // and its plain server fails the handshake: the hint names the setting.
        detail = client->connectionError() == QAbstractSocket::SslHandshakeFailedError
                     ? (tr("Ověřte, že server má platný certifikát pro zadaný název. Zkontrolujte také v okně "
                           "„Nastavení“ na záložce „Obecné“ v části „Pošta“ „Způsob připojení“: pro server bez "
                           "šifrování zvolte „Bez šifrování“. %1")
                            .arg(tlsReason(client->connectionErrorString())))
                           .trimmed()
                     : tr("Zkontrolujte připojení k internetu.\nZkontrolujte, zda běží poštovní server.");
        break;
    case SmtpClient::ResponseTimeoutError:
        title = tr("Chyba SMTP: server neodpověděl včas");
        detail = timeoutHint;
        break;
    case SmtpClient::ConnectionClosedError:
        title = tr("Chyba SMTP: server ukončil spojení");
        detail = timeoutHint;
        break;
    case SmtpClient::UnreadableReplyError:
        title = tr("Chyba SMTP: odpovědi serveru nelze porozumět");
        detail = tr("Odpověď serveru: %1\nOdpověď poštovního serveru má začínat trojmístným kódem, tato jím nezačíná. "
                    "Spojení bylo ukončeno; zkontrolujte, zda je v nastavení pošty zadán správný server a port.")
                     .arg(printable(reply));
        break;
    case SmtpClient::ReplyTooLongError:
        title = tr("Chyba SMTP: server poslal příliš dlouhou odpověď");
        detail = tr("Řádek odpovědi smí mít nejvýše %1 bajtů a celá odpověď nejvýše %2 bajtů. Spojení bylo "
                    "ukončeno; zkontrolujte, zda je v nastavení pošty zadán správný server a port.")
                     .arg(SmtpClient::MaxReplyLine)
                     .arg(SmtpClient::MaxReply);
        break;
    case SmtpClient::EarlyReplyError:
        title = tr("Chyba SMTP: server odpověděl dřív, než byla odeslána celá zpráva");
        detail = tr("Spojení bylo ukončeno; e-mail nebyl odeslán.");
        break;
    case SmtpClient::SendDataTimeoutError:
        title = tr("Chyba SMTP: data se nepodařilo odeslat včas");
        detail = timeoutHint;
        break;
    case SmtpClient::AuthenticationFailedError:
        title = tr("Chyba SMTP: přihlášení se nezdařilo");
        detail = tr("Zkontrolujte své přihlašovací údaje - jméno a heslo");
        break;
    case SmtpClient::ServerError:
        title = tr("Chyba SMTP: 4xx - chyba serveru");
        detail = replyDetail;
        break;
    case SmtpClient::ClientError:
        title = tr("Chyba SMTP: 5xx - chyba klienta");
        detail = replyDetail;
        break;
    }
    // Signalled while the reply to the end of the data is read: a 4xx or 5xx
    // is the server's clear refusal, anything else leaves the message maybe
    // taken, which matters more than the cause.
    if (mayHaveArrived() && e != SmtpClient::ServerError && e != SmtpClient::ClientError)
        detail = mayHaveArrivedText() + QLatin1Char('\n') + detail;
    emitMessage(WorkerMessage::Error, title, detail);
}
