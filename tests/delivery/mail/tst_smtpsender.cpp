// The program's sender against a real SMTP server (aiosmtpd on 127.0.0.1):
// every connection type and login method, what the office receives, and
// each failure ending with its message and false within the time-outs.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <sys/stat.h>

#include "core/msettings.h"
#include "delivery/smtpsender.h"
#include "platform/dataprotection.h"
#include "platform/systemerror.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testfiles.h"
#include "tests/fixtures/testsmtp.h"
#include "scriptedserver.h"
#include "tests/fixtures/pythonserver.h"

namespace {

// These values are shared by most rows. The names and subject carry Czech letters, so they must
// arrive encoded in ASCII headers. The body uses lone line feeds and has a line that holds only
// ".", which SMTP would read as the end of the data unless the sender dot-stuffs it. delivers()
// checks that the body arrives whole.
const QString SenderAddress = "uozi@example.test";
const QString SenderName = "Ing. Jiří Novák";
const QString OfficeAddress = "kp.praha@example.test";
const QString OfficeName = "Katastrální pracoviště Praha";
const QString Subject = "Žádost o potvrzení GP č. 123/2026";
const QString Body = "Dobrý den,\nv příloze zasílám výsledky ověření.\n.\nS pozdravem";

using Settings = QMap<QString, QVariant>;

// Holds everything one send() produced: the result, the sender's own may-have-arrived flag, every
// sigMessage in the order it was emitted (full and as titles only), and the milliseconds spent
// inside send() alone.
struct Outcome {
    bool ok = false;
    bool mayHaveArrived = false;
    QStringList titles;
    QList<WorkerMessage> messages;
    qint64 elapsed = 0;
};

// "*" in an expected title stands for any text.
bool matches(const QString &title, const QString &pattern)
{
    // The pattern is split on '*'. Without a star the title must be equal. Otherwise the first
    // block must be a prefix, the last a suffix, and each middle block must be found in order
    // after the previous one.
    const QStringList blocks = pattern.split('*');
    if (blocks.size() == 1)
        return title == pattern;
    if (!title.startsWith(blocks.first()) || !title.endsWith(blocks.last()))
        return false;
    // The search starts right after the prefix. For "a*b*c" against "axbyc", "b" is looked up from
    // index 1, is found at 2, and at becomes 3.
    qsizetype at = blocks.first().size();
    for (int i = 1; i < blocks.size() - 1; ++i) {
        at = title.indexOf(blocks.at(i), at);
        if (at < 0)
            return false;
        at += blocks.at(i).size();
    }
    // Keeps the prefix, the middle blocks and the suffix from sharing characters. Title "ab" with
    // pattern "ab*b" passes both the startsWith and the endsWith checks, but at = 2 is more than 2
    // - 1 = 1, so it fails.
    return at <= title.size() - blocks.last().size();
}

using PythonServer::freePort;
} // namespace

// QtTest runs initTestCase once, init before every test function and data row, and cleanupTestCase
// at the end. The temporary folder, the PKI and the shared SMTP server therefore live across all
// rows, while settings and stored mail are reset for each row.
class TestSmtpSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void delivers_data();
    void delivers();
    void sendsOnlyTheFooterWithoutText_data();
    void sendsOnlyTheFooterWithoutText();
    void readableByEveryParser();
    void longSubjects_data();
    void longSubjects();
    void withoutLogin_data();
    void withoutLogin();
    void handWrittenSettingsReadWhole_data();
    void handWrittenSettingsReadWhole();
    void fails_data();
    void fails();
    void scriptedServer_data();
    void scriptedServer();
    void tlsFailureHintIsCzech();
    void mayHaveArrived_data();
    void mayHaveArrived();
    void unreadableAttachment_data();
    void unreadableAttachment();

private:
    Outcome send(const Settings &settings, const std::function<void(SMTP &)> &fill);
    void fillDefault(SMTP &smtp, const QString &attachment, bool copyToMe);
    QList<QJsonObject> stored();
    QString writeFile(const QString &name, qint64 size);

    // Lives as long as the test object, so the key file, the PKI, the server's files and every
    // attachment written by writeFile stay in one place until the run ends.
    QTemporaryDir dir;
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<TestSmtp> smtp;
    // The test CA's only certificate. init() hands it to the client before each row, so the server
    // certificates it signed are accepted.
    QList<QSslCertificate> ca;
    // Read once from the shared server. Each port speaks one connection kind, wrongPort presents a
    // certificate for another host name, and noAuthPort offers no login.
    quint16 plainPort = 0, starttlsPort = 0, smtpsPort = 0, wrongPort = 0, noAuthPort = 0;
};

void TestSmtpSender::initTestCase()
{
    // QSettings() without arguments takes its file from these names. Every QSettings in this test,
    // and the file that handWrittenSettingsReadWhole overwrites, is therefore the same one.
    QCoreApplication::setOrganizationName("Stilmar");
    QCoreApplication::setOrganizationDomain("Stilmar");
    QCoreApplication::setApplicationName("varnel");
    // The key file is set before any protect() call, so the protected passwords in delivers() are
    // made and read with a key that belongs to this run's temporary folder.
    Platform::DataProtection::setKeyFilePathForTesting(dir.filePath("stilmar.key"));

    // The PKI must exist before the server, because TestSmtp is built from it.
    pki = std::make_unique<TestPki>(dir.filePath("pki"));
    QString error;
    QVERIFY2(pki->create(&error), qPrintable(error));
    // The CA file must hold exactly one certificate: the one handed to the client as an extra
    // trusted CA.
    ca = QSslCertificate::fromPath(pki->caCertificate());
    QCOMPARE(ca.size(), 1);

    // One server process for the whole run. Each of its ports is read once below and then used by
    // every row.
    smtp = std::make_unique<TestSmtp>(*pki, dir.filePath("smtp"));
    QVERIFY2(smtp->start(&error), qPrintable(error));
    plainPort = smtp->plainPort();
    starttlsPort = smtp->starttlsPort();
    smtpsPort = smtp->smtpsPort();
    wrongPort = smtp->wrongNamePort();
    noAuthPort = smtp->noAuthPort();
}

void TestSmtpSender::cleanupTestCase()
{
    // Stops the shared server started in initTestCase.
    smtp->stop();
}

void TestSmtpSender::init()
{
    // Clearing the settings keeps one row's keys, such as a connection line or a web address, out
    // of the next row. Clearing the server makes stored() and raw(1) refer to this row's mail
    // only. The CA list is set again because the "untrusted" rows of fails() empty it.
    QSettings().clear();
    smtp->clear();
    SmtpClient::setExtraCaCertificatesForTesting(ca);
}

// Writes size pseudo-random bytes, so attachments of different sizes hash differently and do not
// compress. An empty string comes back if the file cannot be opened, and an existing file of the
// same name is written again.
QString TestSmtpSender::writeFile(const QString &name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // This is a xorshift generator seeded from the size. The "| 1" keeps the seed odd and so never
    // zero, a state in which the shifts would only ever give zero.
    quint32 x = quint32(size) | 1;
    // Writes in 64 KiB blocks and trims the last one. For 100001 bytes the file gets one full
    // block of 65536 bytes, then 34465 bytes of the second block.
    for (qint64 written = 0; written < size; written += block.size()) {
        for (char &c : block) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            c = char(x);
        }
        file.write(block.constData(), qMin<qint64>(block.size(), size - written));
    }
    return path;
}

// The row's settings are written and synced before the SMTP object is built or sent, so what the
// sender reads is the row's and nothing else. Keys are stored as given, for example "smtp/port" as
// port in the [smtp] group.
Outcome TestSmtpSender::send(const Settings &settings, const std::function<void(SMTP &)> &fill)
{
    QSettings store;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        store.setValue(it.key(), it.value());
    store.sync();

    Outcome outcome;
    SMTP smtp;
    // Connected before fill() and send(), so no message is missed. Capturing outcome by reference
    // holds because smtp is destroyed when this function returns.
    connect(&smtp, &SMTP::sigMessage, [&outcome](const WorkerMessage &m) {
        outcome.messages.append(m);
        outcome.titles.append(m.title);
    });
    fill(smtp);
    // The timer covers send() alone, which is what the time-out bounds in fails() and
    // mayHaveArrived() check.
    QElapsedTimer timer;
    timer.start();
    outcome.ok = smtp.send();
    outcome.elapsed = timer.elapsed();
    outcome.mayHaveArrived = smtp.mayHaveArrived();
    return outcome;
}

// With copyToMe the sender's own address is added as Bcc. delivers() expects it among the envelope
// recipients, after the office, and never as a header.
void TestSmtpSender::fillDefault(SMTP &smtp, const QString &attachment, bool copyToMe)
{
    smtp.setSender(SenderAddress, SenderName);
    smtp.addTo(OfficeAddress, OfficeName);
    smtp.setSubject(Subject);
    smtp.setText(Body);
    smtp.addAttachment(attachment);
    if (copyToMe)
        smtp.addBcc(SenderAddress, SenderName);
}

// The messages the shared server has stored since init() last cleared it.
QList<QJsonObject> TestSmtpSender::stored()
{
    return smtp->messages();
}

void TestSmtpSender::delivers_data()
{
    // An invalid QVariant means that delivers() writes no smtp/connection key at all.
    QTest::addColumn<QVariant>("connection"); // as stored; invalid: no line
    QTest::addColumn<QString>("kind");        // what the server must see
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("protectedPassword");
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("copyToMe");
    QTest::addColumn<int>("size");

    // 100001 bytes is just over 100 kB. The 3 MiB rows send a larger body through both encrypted
    // kinds.
    const int small = 100 * 1000 + 1;
    // Short names for the two encrypted connection values as the settings store them.
    const QVariant S = QVariant("SSL"), T = QVariant("TLS");
    QTest::newRow("plain, PLAIN, zip, copy to me") << QVariant("PLAIN") << "PLAIN" << "" << true << "vystup.zip" << "application/zip" << true << small;
    // The only row that stores the password in clear text. The others store it through
    // DataProtection::protect.
    QTest::newRow("plain, LOGIN, stored password in clear") << QVariant("PLAIN") << "PLAIN" << "LOGIN" << false << "vystup.zip" << "application/zip" << false << small;
    QTest::newRow("STARTTLS, PLAIN, pdf") << T << "TLS" << "PLAIN" << true << "Žádost.pdf" << "application/pdf" << true << small;
    QTest::newRow("STARTTLS, LOGIN, 3 MB") << T << "TLS" << "LOGIN" << true << "vystup.zip" << "application/zip" << false << 3 * 1024 * 1024;
    QTest::newRow("SSL, PLAIN") << S << "SSL" << "PLAIN" << true << "vystup.zip" << "application/zip" << true << small;
    QTest::newRow("SSL, LOGIN, pdf, 3 MB") << S << "SSL" << "LOGIN" << true << "Žádost.pdf" << "application/pdf" << false << 3 * 1024 * 1024;
    // Written by hand, or never written: what "Nastavení" shows is what is used.
    QTest::newRow("no connection line is SSL") << QVariant() << "SSL" << "PLAIN" << true << "vystup.zip" << "application/zip" << false << small;
    // These rows store the connection in other spellings, or not at all. The kind column holds
    // what the server must see, so each row passes only if the sender maps the spelling to that
    // kind.
    QTest::newRow("ssl in lower case is SSL") << QVariant("ssl") << "SSL" << "LOGIN" << true << "vystup.zip" << "application/zip" << false << small;
    QTest::newRow("tls in lower case is STARTTLS") << QVariant("tls") << "TLS" << "PLAIN" << true << "vystup.zip" << "application/zip" << false << small;
    QTest::newRow("STARTTLS by name") << QVariant("STARTTLS") << "TLS" << "LOGIN" << true << "vystup.zip" << "application/zip" << false << small;
    QTest::newRow("Plain in mixed case") << QVariant("Plain") << "PLAIN" << "PLAIN" << true << "vystup.zip" << "application/zip" << false << small;
}

void TestSmtpSender::delivers()
{
    QFETCH(QVariant, connection);
    QFETCH(QString, kind);
    QFETCH(QString, method);
    QFETCH(bool, protectedPassword);
    QFETCH(QString, attachment);
    QFETCH(QString, contentType);
    QFETCH(bool, copyToMe);
    QFETCH(int, size);

    // Each port speaks one kind only: a message that arrives went the way asked.
    const quint16 port = kind == "TLS" ? starttlsPort : kind == "SSL" ? smtpsPort : plainPort;
    const QString path = writeFile(attachment, size);
    // The encrypted kinds connect by the name "localhost", the name the certificate is checked
    // against. The row "certificate for another host" in fails() shows that a mismatch refuses the
    // connection.
    const QString host = kind == "PLAIN" ? "127.0.0.1" : "localhost";
    Settings settings{{"smtp/host", host}, {"smtp/port", port}, {"smtp/user", "alice"},
                      {"smtp/password", protectedPassword ? Platform::DataProtection::protect(QString("secret")) : "secret"},
                      {"smtp/authmethod", method}};
    // Without a valid value the key is left out, so the sender sees no connection line at all.
    if (connection.isValid())
        settings["smtp/connection"] = connection;
    const Outcome outcome = send(settings, [&](SMTP &smtp) { fillDefault(smtp, path, copyToMe); });
    QVERIFY2(outcome.ok, qPrintable(outcome.titles.join(" | ")));
    // A success emits exactly three titles: connecting, sending with the size, and sent.
    QCOMPARE(outcome.titles.size(), 3);
    QCOMPARE(outcome.titles.at(0), QString("Připojuji se k serveru %1:%2 pro odeslání pošty.").arg(host).arg(port));
    QVERIFY(outcome.titles.at(1).startsWith("Odesílám e-mail. Velikost: "));
    QCOMPARE(outcome.titles.at(2), QString("E-mail byl odeslán."));

    const QList<QJsonObject> mails = stored();
    QCOMPARE(mails.size(), 1);
    const QJsonObject mail = mails.first();
    // The server records the user it accepted, which shows that the login took place with the
    // stored password, protected or not.
    QCOMPARE(mail["auth_user"].toString(), QString("alice"));
    QCOMPARE(mail["mail_from"].toString(), SenderAddress);
    QStringList recipients{OfficeAddress};
    if (copyToMe)
        recipients.append(SenderAddress);
    // The office comes first and the Bcc copy second, as they were added.
    QCOMPARE(mail["rcpt_tos"].toVariant().toStringList(), recipients);

    const QJsonObject message = mail["message"].toObject();
    // The header block must be pure ASCII, so the Czech names and subject are checked as encoded
    // words that decode back to the originals below.
    QVERIFY(message["headers_ascii"].toBool());
    QCOMPARE(message["defects"].toArray().size(), 0);
    QCOMPARE(message["subject"].toString(), Subject);
    QCOMPARE(message["from"].toVariant(), QVariant(QVariantList{QVariantList{SenderName, SenderAddress}}));
    QCOMPARE(message["to"].toVariant(), QVariant(QVariantList{QVariantList{OfficeName, OfficeAddress}}));
    // The Bcc address reaches the envelope only. No header of any case may name it.
    QVERIFY(!message["header_names"].toVariant().toStringList().contains("Bcc", Qt::CaseInsensitive));

    const QJsonArray parts = message["parts"].toArray();
    // Three parts: the text, the footer and the one attachment.
    QCOMPARE(parts.size(), 3);
    // The CR LF in front of a delimiter belongs to the delimiter.
    QCOMPARE(parts[0].toObject()["text"].toString(), QString(Body).replace("\n", "\r\n"));
    // The footer part is its own text part. Three CR LF come first, then footerText for an empty
    // string.
    QCOMPARE(parts[1].toObject()["text"].toString(), "\r\n\r\n\r\n" + SMTP::footerText(QString()));
    const QJsonObject file = parts[2].toObject();
    QCOMPARE(file["content_type"].toString(), contentType);
    QCOMPARE(file["disposition"].toString(), QString("attachment"));
    QCOMPARE(file["filename"].toString(), attachment);
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The attachment must be byte-for-byte the file on disk, compared as a lower-case hex SHA-256.
    QCOMPARE(file["sha256"].toString().toLatin1(), QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha256).toHex());

    // The size reported is the message text in UTF-8 bytes: the server also
    // keeps the CR LF that ends the data (the text part already turned the
    // body's lone line feeds into CR LF).
    QCOMPARE(stored().size(), 1);
    // The fourth word of the sending title is the size. In "Odesílám e-mail. Velikost: 123456 ..."
    // the words 0 to 2 come first and section(' ', 3, 3) gives "123456".
    const qint64 received = smtp->raw(1).size();
    const qint64 reported = outcome.titles.at(1).section(' ', 3, 3).toLongLong();
    QCOMPARE(reported + 2, received);
}

// What servers refuse and older parsers garble: a paragraph longer than a
// mail line may be, a long Czech subject and attachment name, an ASCII name
// with a comma, and two attachments added one after the other.
void TestSmtpSender::readableByEveryParser()
{
    // The sentence is repeated until the paragraph has at least 2000 characters. This makes one
    // line far over the 998-octet line limit of mail, and the sender has to encode it.
    const QString sentence = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy o vytyčení hranic pozemku. ");
    QString paragraph;
    while (paragraph.size() < 2000)
        paragraph += sentence;
    const QString body = "Dobrý den,\r\n" + paragraph + "\r\nS pozdravem";
    const QString subject = "Žádost o potvrzení geometrického plánu č. 1234-56/2026 pro katastrální území Žďár nad Sázavou, "
                            "parcely 123/4 a 123/5";
    // An ASCII display name with a comma. Unquoted, a comma would separate two addresses in a From
    // header.
    const QString name = "Ing. Jan Hrubes, Ph.D.";
    // Both attachment sizes are set so that the parts can be told apart by their decoded size
    // below.
    const QString czech = writeFile("Žádost o ověření výsledků zeměměřických činností č. 1234 – Žďár nad Sázavou.pdf", 5000);
    const QString zip = writeFile("vystup.zip", 3000);
    Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "PLAIN"}, {"smtp/user", "alice"},
                      {"smtp/password", "secret"}, {"smtp/responseTimeout", -1}};
    const Outcome outcome = send(settings, [&](SMTP &smtp) {
        smtp.setSender(SenderAddress, name);
        smtp.addTo(OfficeAddress, OfficeName);
        smtp.setSubject(subject);
        smtp.setText(body);
        smtp.addAttachment(czech);
        smtp.addAttachment(zip);
    });
    QVERIFY2(outcome.ok, qPrintable(outcome.titles.join(" | ")));
    const QList<QJsonObject> mails = stored();
    QCOMPARE(mails.size(), 1);
    const QJsonObject message = mails.first()["message"].toObject();
    // The whole message, not only its header, must be ASCII, so the Czech body and attachment name
    // are transfer-encoded.
    QVERIFY(message["ascii"].toBool());
    QVERIFY2(message["longest_line"].toInt() <= 998, qPrintable(QString::number(message["longest_line"].toInt())));
    QCOMPARE(message["defects"].toArray().size(), 0);
    const QStringList headers = message["header_names"].toVariant().toStringList();
    // The sender must add Date and Message-ID itself, since the test sets neither.
    QVERIFY(headers.contains("Date") && headers.contains("Message-ID"));

    // The message is read the same way by both parsers the server reports, its default view and
    // its compat32 view.
    for (const QJsonObject &parsed : {message, message["compat32"].toObject()}) {
        QCOMPARE(parsed["subject"].toString(), subject);
        QCOMPARE(parsed["from"].toVariant(), QVariant(QVariantList{QVariantList{name, SenderAddress}}));
        QCOMPARE(parsed["to"].toVariant(), QVariant(QVariantList{QVariantList{OfficeName, OfficeAddress}}));
        const QJsonArray parts = parsed["parts"].toArray();
        QCOMPARE(parts.size(), 4);
        // The body comes back exactly as given, with its CR LF, so any line wrapping done for the
        // 998 limit is undone by decoding.
        QCOMPARE(parts[0].toObject()["text"].toString(), body);
        QCOMPARE(parts[1].toObject()["text"].toString(), "\r\n\r\n\r\n" + SMTP::footerText(QString()));
        QCOMPARE(parts[2].toObject()["filename"].toString(), QFileInfo(czech).fileName());
        // Decoded sizes prove that both files, added one after the other, arrived whole and in the
        // order they were added.
        QCOMPARE(parts[2].toObject()["size"].toInt(), 5000);
        QCOMPARE(parts[3].toObject()["filename"].toString(), QString("vystup.zip"));
        QCOMPARE(parts[3].toObject()["size"].toInt(), 3000);
    }
}

// The footer names the program, and a web address only when one is set:
// none is built in.
void TestSmtpSender::sendsOnlyTheFooterWithoutText_data()
{
    // A null webUrl means the key is not written. The set value has blanks around it, and the
    // expected footer shows it trimmed.
    QTest::addColumn<QString>("webUrl");
    QTest::addColumn<QString>("footer");
    QTest::newRow("no address set") << QString() << "Pošta odeslaná z aplikace Stilmar.";
    QTest::newRow("address set") << " https://example.test/ " << "Pošta odeslaná z aplikace Stilmar: https://example.test/";
}

void TestSmtpSender::sendsOnlyTheFooterWithoutText()
{
    QFETCH(QString, webUrl);
    QFETCH(QString, footer);
    Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "PLAIN"}, {"smtp/user", "alice"},
                      {"smtp/password", "secret"}};
    // Only a null QString leaves the key out. An empty but non-null value would still be written.
    if (!webUrl.isNull())
        settings["service/web-url"] = webUrl;
    // No text and no attachment, with empty display names: the message must still carry the
    // footer.
    const Outcome outcome = send(settings, [](SMTP &smtp) {
        smtp.setSender(SenderAddress, QString());
        smtp.addTo(OfficeAddress, QString());
        smtp.setSubject("Test");
    });
    QVERIFY(outcome.ok);
    const QJsonArray parts = stored().value(0)["message"].toObject()["parts"].toArray();
    // The footer becomes the only part, because there is no body part and no attachment.
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts[0].toObject()["text"].toString(), "\r\n\r\n\r\n" + footer);
    // The raw bytes are checked as well, so the string is absent from the headers and encodings
    // too, not only from the decoded part.
    QVERIFY(!smtp->raw(1).contains("stilmar.cz"));
}

void TestSmtpSender::fails_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("titles");

    // The short time-outs of 3000 and 1500 ms keep every network row of fails() well inside its
    // 8-second bound.
    const Settings plain{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "PLAIN"}, {"smtp/user", "alice"},
                         {"smtp/password", "secret"}, {"smtp/connectionTimeout", 3000}, {"smtp/responseTimeout", 1500}};
    // Takes s by value, so each row gets a changed copy and plain itself stays as it is.
    auto with = [](Settings s, const QString &key, const QVariant &value) {
        s[key] = value;
        return s;
    };
    const QString connecting = "Připojuji se k serveru %1:%2 pro odeslání pošty.";
    const QString noConnection = "Nezdařilo se připojení na SMTP server: %1:%2";
    // A port the test server does not use. The "connection refused" row expects that nothing
    // answers there.
    const quint16 closed = freePort();
    // The encrypted variants connect by "localhost" on their own ports, so the certificate name
    // matches unless a row changes the trust or the port.
    Settings tls = with(with(plain, "smtp/host", "localhost"), "smtp/connection", "TLS");
    tls["smtp/port"] = starttlsPort;
    Settings ssl = with(with(plain, "smtp/host", "localhost"), "smtp/connection", "SSL");
    ssl["smtp/port"] = smtpsPort;

    // With no host set the sender stops before any connection. One title is emitted and no
    // "Připojuji se" title comes before it.
    QTest::newRow("no settings at all") << Settings{} << "small.zip" << OfficeAddress << Subject
                                        << QStringList{"Nebyla nastavena adresa (hostname) SMTP serveru."};
    const QString cannotConnect = "Nelze se připojit k serveru %1:%2: %3";
    // The ".invalid" top-level domain is reserved and never resolves, so the lookup fails whatever
    // the network.
    QTest::newRow("unknown host") << with(plain, "smtp/host", "no-such-host.invalid") << "small.zip" << OfficeAddress << Subject
                                  << QStringList{connecting.arg("no-such-host.invalid").arg(plainPort),
                                                 cannotConnect.arg("no-such-host.invalid").arg(plainPort).arg("server nebyl nalezen"),
                                                 noConnection.arg("no-such-host.invalid").arg(plainPort)};
    // Taken modulo 65536 it would reach the test's server, which would get the login.
    QTest::newRow("port past 65535") << with(plain, "smtp/port", plainPort + 65536) << "small.zip" << OfficeAddress << Subject
                                     << QStringList{QString("Neplatné číslo portu SMTP serveru: %1").arg(plainPort + 65536)};
    QTest::newRow("connection refused") << with(plain, "smtp/port", closed) << "small.zip" << OfficeAddress << Subject
                                        << QStringList{connecting.arg("127.0.0.1").arg(closed),
                                                       cannotConnect.arg("127.0.0.1").arg(closed).arg("spojení odmítnuto"),
                                                       noConnection.arg("127.0.0.1").arg(closed)};
    // An empty user means no login. The server refuses at the mail stage, after the sending title,
    // and the last title names the missing login.
    QTest::newRow("no user name, server wants a login")
        << with(with(plain, "smtp/user", ""), "smtp/password", "") << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("127.0.0.1").arg(plainPort), "Odesílám e-mail. Velikost: *", "Chyba SMTP: 5xx - chyba klienta",
                       "SMTP server 127.0.0.1 vyžaduje přihlášení."};
    // A wrong password fails before any data: the 5xx is followed by the login error, with no
    // sending title.
    QTest::newRow("wrong password") << with(plain, "smtp/password", "wrong") << "small.zip" << OfficeAddress << Subject
                                    << QStringList{connecting.arg("127.0.0.1").arg(plainPort), "Chyba SMTP: 5xx - chyba klienta",
                                                   "Chyba SMTP: přihlášení se nezdařilo", "Nezdařil se login na SMTP server: 127.0.0.1"};
    // A lower-case method with a wrong password must end with the same titles as the
    // wrong-password row.
    QTest::newRow("lower-case login method is PLAIN")
        << with(with(plain, "smtp/authmethod", "login"), "smtp/password", "wrong") << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("127.0.0.1").arg(plainPort), "Chyba SMTP: 5xx - chyba klienta",
                       "Chyba SMTP: přihlášení se nezdařilo", "Nezdařil se login na SMTP server: 127.0.0.1"};
    const QString noTls = "zabezpečené spojení (SSL/TLS) se nepodařilo navázat";
    // Never the clear text a plain port would take: the password stays unsent.
    QTest::newRow("lower-case ssl at a plain port is SSL")
        << with(plain, "smtp/connection", "ssl") << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("127.0.0.1").arg(plainPort), cannotConnect.arg("127.0.0.1").arg(plainPort).arg(noTls)};
    // The same settings without a connection line. It must fail like the lower-case "ssl" row
    // above it.
    Settings noLine = plain;
    noLine.remove("smtp/connection");
    QTest::newRow("no connection line at a plain port is SSL")
        << noLine << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("127.0.0.1").arg(plainPort), cannotConnect.arg("127.0.0.1").arg(plainPort).arg(noTls)};
    const QString unknown = "Neznámý způsob připojení k SMTP serveru: „%1“";
    // Refused before any connection: no "Připojuji se" and nothing received.
    const struct {
        const char *row;
        QString stored;
        QString shown;
    } unknownValues[] = {
        {"unknown connection SSLv3", "SSLv3", "SSLv3"},
        {"unknown connection NONE", "NONE", "NONE"},
        {"blank connection", "", ""},
        {"connection with a leading blank", " SSL", " SSL"},
        {"PLAIN with a dotless i", QString("PLA") + QChar(0x0131) + "N", QString("PLA") + QChar(0x0131) + "N"},
        {"PLAIN and another line", "PLAIN\nx", "PLAIN\\nx"},
    };
    for (const auto &u : unknownValues)
        QTest::newRow(u.row) << with(plain, "smtp/connection", u.stored) << "small.zip" << OfficeAddress << Subject
                             << QStringList{unknown.arg(u.shown)};
    // "untrusted" is not a setting. fails() takes it out before storing and empties the extra CA
    // list, so the server's certificate has no trusted issuer.
    QTest::newRow("untrusted certificate, STARTTLS")
        << with(tls, "untrusted", true) << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("localhost").arg(starttlsPort), cannotConnect.arg("localhost").arg(starttlsPort).arg(noTls)};
    QTest::newRow("untrusted certificate, SSL")
        << with(ssl, "untrusted", true) << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("localhost").arg(smtpsPort), cannotConnect.arg("localhost").arg(smtpsPort).arg(noTls)};
    // The SSL settings with the port whose certificate names another host.
    QTest::newRow("certificate for another host")
        << with(ssl, "smtp/port", wrongPort) << "small.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("localhost").arg(wrongPort), cannotConnect.arg("localhost").arg(wrongPort).arg(noTls)};
    // fails() writes big.zip at 10 MiB. The server's 5xx comes after sending has begun and ends in
    // the general send failure.
    QTest::newRow("message over the server's limit")
        << plain << "big.zip" << OfficeAddress << Subject
        << QStringList{connecting.arg("127.0.0.1").arg(plainPort), "Odesílám e-mail. Velikost: *", "Chyba SMTP: 5xx - chyba klienta",
                       "Nepodařilo se odeslat poštu na SMTP server: 127.0.0.1"};
    // The file is never written. The star stands for the temporary folder in front of the name.
    QTest::newRow("attachment missing") << plain << "missing.zip" << OfficeAddress << Subject
                                        << QStringList{"Nelze načíst přílohu e-mailu: *missing.zip"};
    // An empty attachment column leaves path null, and the title then ends right after the colon.
    QTest::newRow("attachment path null") << plain << "" << OfficeAddress << Subject << QStringList{"Nelze načíst přílohu e-mailu: "};
    // A recipient with CR LF and a second RCPT command is refused before connecting. One title is
    // emitted and the server stores nothing.
    QTest::newRow("address adding a command") << plain << "small.zip" << "kp@example.test>\r\nRCPT TO: <x@example.test" << Subject
                                              << QStringList{"Neplatná e-mailová adresa: *"};
    QTest::newRow("address with brackets") << plain << "small.zip" << "<kp@example.test>" << Subject
                                           << QStringList{"Neplatná e-mailová adresa: <kp@example.test>"};
    // A CR LF in the subject would start a new header. It is refused before any connection.
    QTest::newRow("subject adding a header") << plain << "small.zip" << OfficeAddress << "GP\r\nBcc: x@example.test"
                                             << QStringList{"Předmět e-mailu obsahuje konec řádku."};
}

void TestSmtpSender::fails()
{
    QFETCH(Settings, settings);
    QFETCH(QString, attachment);
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QStringList, titles);

    // take() removes the marker, so it is never written as a setting. init() restores the CA list
    // for the next row.
    if (settings.take("untrusted").toBool())
        SmtpClient::setExtraCaCertificatesForTesting({});
    QString path;
    // Only the two known names are written, with sizes of 10 MiB and 1000 bytes. Any other
    // non-empty name is a path in the temporary folder that stays absent.
    if (attachment == "big.zip")
        path = writeFile(attachment, 10 * 1024 * 1024);
    else if (attachment == "small.zip")
        path = writeFile(attachment, 1000);
    else if (!attachment.isEmpty())
        path = dir.filePath(attachment);

    const Outcome outcome = send(settings, [&](SMTP &smtp) {
        smtp.setSender(SenderAddress, SenderName);
        smtp.addTo(to, OfficeName);
        smtp.setSubject(subject);
        smtp.setText(Body);
        smtp.addAttachment(path);
    });
    QVERIFY(!outcome.ok);
    // The unknown-connection rows also check the detail, which tells the user where in the
    // settings to pick the connection type.
    if (titles.first().startsWith("Neznámý způsob připojení"))
        QCOMPARE(outcome.messages.first().detail,
                 QString("V okně „Nastavení“ na záložce „Obecné“ zvolte v části „Pošta“ „Způsob připojení“ (Bez šifrování, SSL "
                         "nebo TLS) a nastavení uložte. E-mail nebyl odeslán."));
    QCOMPARE(outcome.titles.size(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        QVERIFY2(matches(outcome.titles.at(i), titles.at(i)), qPrintable(outcome.titles.at(i) + " != " + titles.at(i)));
    // No failure message names a file. Every error title (Nezdařil, Chyba, Nelze, Neplatn) must
    // have message type 2.
    for (const WorkerMessage &m : outcome.messages) {
        QVERIFY(m.file.isEmpty());
        if (m.title.startsWith("Nezdařil") || m.title.startsWith("Chyba") || m.title.startsWith("Nelze") || m.title.startsWith("Neplatn"))
            QCOMPARE(m.type, 2);
    }
    // Bounds the whole send, whatever the row, against the short time-outs in plain.
    QVERIFY2(outcome.elapsed < 8000, "never past the time-outs");
    // Every row, including those refused before connecting, must leave the server with nothing
    // stored.
    QCOMPARE(stored().size(), 0);
}

// A greeting that refuses or never comes: one message names the cause, and
// nothing after the greeting is sent.
void TestSmtpSender::scriptedServer_data()
{
    // The replies list is what ScriptedServer is given for the row. The tokens in angle brackets
    // are its directives and stand as the row names describe them.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::newRow("silent") << QByteArrayList{"<stall>"} << "Chyba SMTP: server neodpověděl včas"
                            << "Zkontrolujte připojení k internetu. Zkontrolujte, zda běží poštovní server.";
    QTest::newRow("closed") << QByteArrayList{"<drop>"} << "Chyba SMTP: server ukončil spojení"
                            << "Zkontrolujte připojení k internetu. Zkontrolujte, zda běží poštovní server.";
    QTest::newRow("greeting without a code")
        << QByteArrayList{"ESMTP ready"} << "Chyba SMTP: odpovědi serveru nelze porozumět"
        << "Odpověď serveru: ESMTP ready\nOdpověď poštovního serveru má začínat trojmístným kódem, tato jím nezačíná. "
           "Spojení bylo ukončeno; zkontrolujte, zda je v nastavení pošty zadán správný server a port.";
    QTest::newRow("554 greeting") << QByteArrayList{"554 5.7.1 go away"} << "Chyba SMTP: 5xx - chyba klienta"
                                  << "Odpověď serveru: 554 5.7.1 go away";
    // For a reply on two lines, the detail quotes only the last line, the one that carries the
    // final code.
    QTest::newRow("554 greeting on two lines") << QByteArrayList{"554-no service\r\n554 go away"}
                                               << "Chyba SMTP: 5xx - chyba klienta" << "Odpověď serveru: 554 go away";
    QTest::newRow("421 greeting") << QByteArrayList{"421 busy"} << "Chyba SMTP: 4xx - chyba serveru" << "Odpověď serveru: 421 busy";
    // Shown as the server said it, not read as markup.
    QTest::newRow("refusal naming an address")
        << QByteArrayList{"550 5.1.1 <kp@example.test>: a < b & c"} << "Chyba SMTP: 5xx - chyba klienta"
        << "Odpověď serveru: 550 5.1.1 <kp@example.test>: a < b & c";
    // The detail states the reply limits: 4096 bytes a line and 65536 bytes a reply.
    QTest::newRow("endless greeting line")
        << QByteArrayList{"220 <repeat>x"} << "Chyba SMTP: server poslal příliš dlouhou odpověď"
        << "Řádek odpovědi smí mít nejvýše 4096 bajtů a celá odpověď nejvýše 65536 bajtů. Spojení bylo ukončeno; "
           "zkontrolujte, zda je v nastavení pošty zadán správný server a port.";
}

void TestSmtpSender::scriptedServer()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    ScriptedServer server(replies);
    const quint16 port = server.startServer();
    // A response time-out of 500 ms ends the silent row quickly. No user is set, so no login is
    // tried.
    const Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", port}, {"smtp/connection", "PLAIN"},
                            {"smtp/responseTimeout", 500}};
    // Only a sender is set. Every row ends at the greeting, before any recipient or data would be
    // needed.
    const Outcome outcome = send(settings, [](SMTP &smtp) { smtp.setSender(SenderAddress, QString()); });
    QVERIFY(!outcome.ok);
    // The server was reached: its host and port are not blamed.
    QCOMPARE(outcome.titles, (QStringList{QString("Připojuji se k serveru 127.0.0.1:%1 pro odeslání pošty.").arg(port), title}));
    // detail and plainDetail must both equal the server's text, so "<", ">" and "&" in a reply
    // come through unchanged.
    QCOMPARE(outcome.messages.at(1).detail, detail);
    QCOMPARE(outcome.messages.at(1).plainDetail(), detail);
    // With the 500 ms response time-out, even the silent row finishes well within two seconds.
    QVERIFY(outcome.elapsed < 2000);
    // Lets the server take in anything the client might still have written before it is checked
    // for received lines.
    QTest::qWait(50);
    QVERIFY(server.received().isEmpty());
}

// Implicit TLS against a plain port: OpenSSL's English reason ("wrong
// version number") stays out of the Czech hint.
void TestSmtpSender::tlsFailureHintIsCzech()
{
    // The SSL handshake meets a plain SMTP port. The connection time-out of 3000 ms bounds the
    // attempt.
    const Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "SSL"},
                            {"smtp/connectionTimeout", 3000}};
    const Outcome outcome = send(settings, [](SMTP &smtp) { smtp.setSender(SenderAddress, QString()); });
    QVERIFY(!outcome.ok);
    // value(1) gives an empty string rather than a crash if fewer titles arrive, and the
    // comparison then fails cleanly.
    QCOMPARE(outcome.titles.value(1), QString("Nelze se připojit k serveru 127.0.0.1:%1: zabezpečené spojení (SSL/TLS) se "
                                              "nepodařilo navázat")
                                          .arg(plainPort));
    // The hint points to the connection setting and the certificate, in Czech, and leaves out the
    // TLS library's own reason.
    QCOMPARE(outcome.messages.at(1).detail, QString("Ověřte, že server má platný certifikát pro zadaný název. Zkontrolujte "
                                                    "také v okně „Nastavení“ na záložce „Obecné“ v části „Pošta“ „Způsob "
                                                    "připojení“: pro server bez šifrování zvolte „Bez šifrování“."));
}

// Once the end of the data left the socket, only the server's clear 4xx or
// 5xx says the office has no copy: every other failure says it may have one,
// in the titles the user reads, and advises no second sending. The client's
// row names what happened: silence, a close, an unreadable reply. Before a
// TCP connection nothing tells the host from the port; after one, the host
// and port were right.
void TestSmtpSender::mayHaveArrived_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QByteArrayList>("replies"); // empty: nothing listens
    QTest::addColumn<int>("attachmentSize");
    QTest::addColumn<QStringList>("titles");     // after "Připojuji se"
    QTest::addColumn<bool>("maybeDelivered");
    QTest::addColumn<QString>("lastDetail");

    // The rows' settings hold no user, so no login is tried. These four replies answer the
    // greeting, EHLO (advertising SIZE), MAIL FROM and RCPT TO. What follows them answers DATA and
    // the data.
    const QByteArrayList upToData{"220 scripted ESMTP", "250-scripted\r\n250 SIZE 100000000", "250 ok", "250 ok"};
    const QString sending = "Odesílám e-mail. Velikost: *";
    const QString notSent = "Nepodařilo se odeslat poštu na SMTP server: 127.0.0.1";
    // arrived is the last title when the data's end was written but no valid code came back.
    const QString arrived = "E-mail byl odeslán celý, ale server jeho přijetí nepotvrdil, takže mohl být doručen.";
    // line is the detail that begins the client's row and ends the last message in the
    // may-have-arrived cases.
    const QString line = "Zpráva byla odeslána celá, ale platné potvrzení serveru nepřišlo, e-mail tedy mohl být doručen. "
                         "Před dalším odesláním ověřte u příjemce, zda e-mail dostal.";
    // check is the detail for failures where the office surely has no copy. It suggests sending by
    // hand.
    const QString check = "Při komunikaci s poštovním serverem došlo k chybě. Zkontrolujte adresu příjemce, adresu "
                          "odesilatele a velikost zprávy, nebo se pokuste odeslat mail ručně.";
    const QString silent = "Chyba SMTP: server neodpověděl včas";
    const QString closed = "Chyba SMTP: server ukončil spojení";
    const QString unreadable = "Chyba SMTP: odpovědi serveru nelze porozumět";
    const QString notInTime = "Chyba SMTP: data se nepodařilo odeslat včas";
    // Larger than the socket buffers of both ends.
    const int big = 12 * 1024 * 1024;

    QTest::newRow("silence after the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "<stall>"}) << 1000 << QStringList{sending, silent, arrived} << true << line;
    QTest::newRow("cut after the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "<drop>"}) << 1000 << QStringList{sending, closed, arrived} << true << line;
    QTest::newRow("reset after the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "<reset>"}) << 1000 << QStringList{sending, closed, arrived} << true
        << line;
    QTest::newRow("over-long reply to the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "250 <repeat>x"}) << 1000
        << QStringList{sending, "Chyba SMTP: server poslal příliš dlouhou odpověď", arrived} << true << line;
    QTest::newRow("reply without a code to the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "2.0.0 Ok: queued"}) << 1000 << QStringList{sending, unreadable, arrived}
        << true << line;
    // A reply of "ok" has no three-digit code, so it is unreadable, just like "2.0.0 Ok: queued".
    QTest::newRow("ok to the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "ok"}) << 1000 << QStringList{sending, unreadable, arrived} << true
        << line;
    // A clear 5xx or 4xx to the end of the data means the office has no copy, so maybeDelivered is
    // false.
    QTest::newRow("554 to the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "554 5.7.1 rejected"}) << 1000
        << QStringList{sending, "Chyba SMTP: 5xx - chyba klienta", notSent} << false << check;
    QTest::newRow("451 to the end of the data")
        << "PLAIN" << (upToData + QByteArrayList{"354 go", "451 4.3.0 try later"}) << 1000
        << QStringList{sending, "Chyba SMTP: 4xx - chyba serveru", notSent} << false << check;
    // The server answers 354 and then stops reading. The 12 MiB body fills the buffers, and
    // sendMessageTimeout ends the write before the end of the data leaves.
    QTest::newRow("silence after 354, the end unwritten")
        << "PLAIN" << (upToData + QByteArrayList{"354 go<noread>"}) << big << QStringList{sending, notInTime, notSent} << false
        << check;
    QTest::newRow("reply during the body")
        << "PLAIN" << (upToData + QByteArrayList{"354 go\r\n554 5.3.4 message too big<noread>"}) << big
        << QStringList{sending, "Chyba SMTP: server odpověděl dřív, než byla odeslána celá zpráva", notSent} << false << check;
    QTest::newRow("cut with the end unwritten")
        << "PLAIN" << (upToData + QByteArrayList{"354 go<cut 300>"}) << big << QStringList{sending, closed, notSent} << false
        << check;
    // An earlier version's profile without a connection line against its
    // plain server: the setting is named, the host and port are not blamed.
    QTest::newRow("SSL handshake against a plain server")
        << "SSL" << QByteArrayList{"220 scripted ESMTP"} << 1000
        << QStringList{"Nelze se připojit k serveru 127.0.0.1:*: zabezpečené spojení (SSL/TLS) se nepodařilo navázat"} << false
        << "Ověřte, že server má platný certifikát pro zadaný název. Zkontrolujte také v okně „Nastavení“ na záložce "
           "„Obecné“ v části „Pošta“ „Způsob připojení“: pro server bez šifrování zvolte „Bez šifrování“.";
    // No replies means no ScriptedServer, so nothing listens on the port from freePort. The
    // connection is refused and no data is ever sent.
    QTest::newRow("refused connection")
        << "PLAIN" << QByteArrayList{} << 1000
        << QStringList{"Nelze se připojit k serveru 127.0.0.1:*: spojení odmítnuto", "Nezdařilo se připojení na SMTP server: 127.0.0.1:*"}
        << false << "Ověřte, zda jste správně zadali název počítače a číslo portu.";
}

void TestSmtpSender::mayHaveArrived()
{
    QFETCH(QString, connection);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, attachmentSize);
    QFETCH(QStringList, titles);
    QFETCH(bool, maybeDelivered);
    QFETCH(QString, lastDetail);

    // The same line as in mayHaveArrived_data, used to check both that it is there and that it is
    // absent.
    const QString line = "Zpráva byla odeslána celá, ale platné potvrzení serveru nepřišlo, e-mail tedy mohl být doručen. "
                         "Před dalším odesláním ověřte u příjemce, zda e-mail dostal.";
    std::unique_ptr<ScriptedServer> server;
    // freePort() stays the port only when no server is started. Otherwise the scripted server's
    // own port replaces it.
    quint16 port = freePort();
    if (!replies.isEmpty()) {
        server = std::make_unique<ScriptedServer>(replies);
        port = server->startServer();
    }
    const QString path = writeFile("vystup.zip", attachmentSize);
    // Short time-outs keep every row inside 8 seconds. The separate CR LF time-out of 800 ms
    // applies to the reply after the end of the data.
    const Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", port}, {"smtp/connection", connection},
                            {"smtp/connectionTimeout", 1500}, {"smtp/responseTimeout", 500},
                            {"smtp/responseTimeoutCRLF", 800}, {"smtp/sendMessageTimeout", 500}};
    const Outcome outcome = send(settings, [&](SMTP &smtp) { fillDefault(smtp, path, false); });
    QVERIFY(!outcome.ok);
    // The SMTP object's own flag must agree with what the titles say.
    QCOMPARE(outcome.mayHaveArrived, maybeDelivered);
    QCOMPARE(outcome.titles.value(0), QString("Připojuji se k serveru 127.0.0.1:%1 pro odeslání pošty.").arg(port));
    // The connecting title is checked on its own above. The rest are matched against the row's
    // patterns, with "*" standing for any text.
    const QStringList shown = outcome.titles.mid(1);
    QVERIFY2(shown.size() == titles.size(), qPrintable(shown.join(" | ")));
    for (int i = 0; i < titles.size(); ++i)
        QVERIFY2(matches(shown.at(i), titles.at(i)), qPrintable(shown.at(i) + " != " + titles.at(i)));
    QCOMPARE(outcome.messages.last().detail, lastDetail);
    // The may-have-arrived rows never advise sending by hand. The other rows never mention
    // possible delivery in a title or a detail.
    for (const WorkerMessage &m : outcome.messages) {
        if (maybeDelivered)
            QVERIFY2(!m.detail.contains("odeslat mail ručně"), qPrintable(m.title));
        else
            QVERIFY2(!m.detail.contains(line) && !m.title.contains("doručen"), qPrintable(m.title));
    }
    // The client's own row says it too, first in its detail, before its cause.
    if (maybeDelivered)
        QVERIFY2(outcome.messages.at(outcome.messages.size() - 2).detail.startsWith(line + "\n"),
                 qPrintable(outcome.messages.at(outcome.messages.size() - 2).detail));
    QVERIFY2(outcome.elapsed < 8000, qPrintable(QString::number(outcome.elapsed)));
}

// Subjects of any length and shape: no line over 998 octets (servers answer
// "500 Line too long"), the header within 78 characters a line, and every
// parser reads the subject back whole.
void TestSmtpSender::longSubjects_data()
{
    // The rows cover runs with no blank to fold at, ASCII characters that need encoding (_ = ? .
    // ;), a long word after short ones, and Czech text with and without blanks.
    QTest::addColumn<QString>("subject");
    const QString czech = QStringLiteral("Žádost o potvrzení geometrického plánu, Žďár nad Sázavou, ");
    QString sentences;
    while (sentences.size() < 1200)
        sentences += czech;
    // 1200 characters with no blank give the encoder no natural place to fold.
    QTest::newRow("1,200 ASCII characters without a blank") << QString(1200, QLatin1Char('x'));
    QTest::newRow("ASCII run with specials") << QString("GP_123=4?5.pdf;").repeated(80);
    QTest::newRow("long run after words") << "Zakazka " + QString("a").repeated(70) + " konec";
    QTest::newRow("1,200 Czech characters") << sentences.left(1200);
    // U+017E is ž. Every character takes two UTF-8 bytes, so encoded words must split between
    // characters, never inside one.
    QTest::newRow("1,200 Czech characters without a blank") << QString(1200, QChar(0x017E));
}

// No attachment and no login details beyond plain, so each row tests only how the subject header
// is built.
void TestSmtpSender::longSubjects()
{
    QFETCH(QString, subject);
    Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "PLAIN"}, {"smtp/user", "alice"},
                      {"smtp/password", "secret"}};
    const Outcome outcome = send(settings, [&](SMTP &smtp) {
        smtp.setSender(SenderAddress, SenderName);
        smtp.addTo(OfficeAddress, OfficeName);
        smtp.setSubject(subject);
        smtp.setText(Body);
    });
    QVERIFY2(outcome.ok, qPrintable(outcome.titles.join(" | ")));
    QCOMPARE(stored().size(), 1);
    const QJsonObject message = stored().first()["message"].toObject();
    QCOMPARE(message["defects"].toArray().size(), 0);
    // No line of the message may exceed the 998-octet limit.
    QVERIFY2(message["longest_line"].toInt() <= 998, qPrintable(QString::number(message["longest_line"].toInt())));
    QCOMPARE(message["subject"].toString(), subject);
    // The compat32 parser must read the same subject, so folding between encoded words decodes
    // without stray blanks.
    QCOMPARE(message["compat32"].toObject()["subject"].toString(), subject);
    QCOMPARE(message["from"].toVariant(), QVariant(QVariantList{QVariantList{SenderName, SenderAddress}}));
    // The header block is everything before the first empty line. Splitting on "\n" leaves each CR
    // in place, which is why the bound is 79.
    const QByteArray raw = smtp->raw(1);
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n'))
        QVERIFY2(line.size() <= 79, line.constData()); // 78 and the CR
}

// An empty user name: the server is used without login, whatever method
// and password are set; a server that offers no AUTH takes the message.
void TestSmtpSender::withoutLogin_data()
{
    // The method and password are left over from an earlier setup and must be ignored because the
    // user is empty.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("password");
    QTest::newRow("no user, no password") << "" << "";
    QTest::newRow("no user, LOGIN and a password left over") << "LOGIN" << "secret";
}

void TestSmtpSender::withoutLogin()
{
    QFETCH(QString, method);
    QFETCH(QString, password);
    // noAuthPort is the server that offers no AUTH, so any login attempt would fail there.
    Settings settings{{"smtp/host", "127.0.0.1"}, {"smtp/port", noAuthPort}, {"smtp/connection", "PLAIN"}, {"smtp/user", ""},
                      {"smtp/password", password}, {"smtp/authmethod", method}};
    const QString path = writeFile("vystup.zip", 2000);
    const Outcome outcome = send(settings, [&](SMTP &smtp) { fillDefault(smtp, path, false); });
    QVERIFY2(outcome.ok, qPrintable(outcome.titles.join(" | ")));
    QCOMPARE(outcome.titles.last(), QString("E-mail byl odeslán."));
    QCOMPARE(stored().size(), 1);
    // A null auth_user means the server accepted no login for the message.
    QVERIFY(stored().first()["auth_user"].isNull());
    QCOMPARE(stored().first()["rcpt_tos"].toVariant().toStringList(), QStringList{OfficeAddress});
}

// A settings file written by hand: a user name and password with an unquoted
// comma, which Qt's INI format reads as a list. Read as text they log in;
// read as nothing the mail would go without a login. Qt keeps no blank
// around such a comma, and the settings join the parts with ", ".
// Lines typed into varnel.conf log in with what they say: Qt's INI reader
// alone would split "jan,novak" into a list and cut "jan;novak" at the ";".
void TestSmtpSender::handWrittenSettingsReadWhole_data()
{
    // The lines are placed into a hand-written [smtp] group between the port and the connection
    // line.
    QTest::addColumn<QString>("lines"); // the [smtp] lines after host and port
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("blank after the comma") << "user=jan, novak\npassword=heslo, 2026" << "jan, novak" << "heslo, 2026";
    QTest::newRow("no blank") << "user=jan,novak\npassword=heslo,2026" << "jan,novak" << "heslo,2026";
    QTest::newRow("quoted") << "user=\"jan,novak\"\npassword=heslo" << "jan,novak" << "heslo";
    QTest::newRow("comma in the password only") << "user=jan\npassword=ab,cd" << "jan" << "ab,cd";
    QTest::newRow("semicolon") << "user=jan;novak\npassword=x;y" << "jan;novak" << "x;y";
    QTest::newRow("blanks around") << "user = jan \npassword = heslo " << "jan" << "heslo";
    // As QSettings writes a backslash.
    QTest::newRow("backslash") << "user=DOMENA\\\\jan\npassword=heslo" << "DOMENA\\jan" << "heslo";
    QTest::newRow("backslash and comma") << "user=DOMENA\\\\jan,novak\npassword=heslo" << "DOMENA\\jan,novak" << "heslo";
}

void TestSmtpSender::handWrittenSettingsReadWhole()
{
    QFETCH(QString, lines);
    QFETCH(QString, user);
    QFETCH(QString, password);
    // A server of its own, with an account for exactly this row's user and password, so a login
    // succeeds only if both are read whole.
    TestSmtp server(*pki, dir.filePath("smtp-account"), user, password);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The file QSettings() uses, as set by the names in initTestCase. It is overwritten directly,
    // bypassing QSettings.
    const QString file = QSettings().fileName();
    QVERIFY(TestFiles::writeFile(file, QStringLiteral("[smtp]\nhost=127.0.0.1\nport=%1\n%2\n"
                                                      "connection=PLAIN\nauthmethod=LOGIN\n")
                                           .arg(server.plainPort())
                                           .arg(lines)
                                           .toUtf8()));
    const QString path = writeFile("vystup.zip", 2000);
    // An empty Settings writes no value, so the hand-written file is what the sender reads.
    const Outcome outcome = send(Settings{}, [&](SMTP &smtp) { fillDefault(smtp, path, false); });
    QVERIFY2(outcome.ok, qPrintable(outcome.titles.join(" | ")));
    QCOMPARE(server.messages().size(), 1);
    // The server records the user it accepted, which proves the user was read whole and not cut or
    // split.
    QCOMPARE(server.messages().first()["auth_user"].toString(), user);
    server.stop();

    // What the program writes itself reads back the same.
    {
        QSettings settings;
        settings.setValue("smtp/user", user);
        settings.setValue("smtp/password", password);
    }
    // The values QSettings wrote itself, with its own quoting and escaping, must read back
    // unchanged.
    QCOMPARE(MSettings::read("smtp/user").toString(), user);
    QCOMPARE(MSettings::read("smtp/password").toString(), password);
}


// toldMissing selects the generic "does not exist or cannot be read" detail. The other rows expect
// the system's text for their error number.
void TestSmtpSender::unreadableAttachment_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("toldMissing");
    QTest::newRow("missing") << "missing" << true;
    QTest::newRow("under a file, not a folder") << "under file" << true;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a pipe") << "pipe" << true;
    QTest::newRow("a link pointing at itself") << "link loop" << false;
    QTest::newRow("there, but not readable by this user") << "no permission" << false;
}

// An archive that is there but that the share failed to open (EIO after a
// stall, a dropped connection, a right taken away) is no missing file: the
// user is told the system's reason, and nothing is sent.
void TestSmtpSender::unreadableAttachment()
{
    QFETCH(QString, kind);
    QFETCH(bool, toldMissing);
    // One folder per data tag, so rows do not collide. Its name has Czech letters, blanks,
    // parentheses, "&" and a quote, which the title must quote unchanged.
    const QString folder = dir.filePath(QStringLiteral("výstup (%1) & 'x'").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    QString path = folder + "/vystup.zip";
    int reasonErrno = 0;
    if (kind == "under file") {
        // A regular file stands where the path expects a folder.
        QVERIFY(QFile(folder + "/soubor").open(QIODevice::WriteOnly));
        path = folder + "/soubor/vystup.zip";
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "pipe") {
        // A named pipe with mode 0600 at the attachment path.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link loop") {
        // The link names itself, so resolving it fails with ELOOP.
        QVERIFY(QFile::link(path, path));
        reasonErrno = ELOOP;
    } else if (kind == "no permission") {
        // Root ignores file rights, so the row is skipped rather than passing for the wrong
        // reason.
        if (::geteuid() == 0)
            QSKIP("needs an ordinary user: root reads a file whatever its rights");
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        // Only the owner's write right is left, so opening the file for reading fails with EACCES.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        reasonErrno = EACCES;
    }
    const Settings plain{{"smtp/host", "127.0.0.1"}, {"smtp/port", plainPort}, {"smtp/connection", "PLAIN"},
                         {"smtp/user", "alice"}, {"smtp/password", "secret"}};
    const Outcome outcome = send(plain, [&](SMTP &smtp) { fillDefault(smtp, path, false); });
    QVERIFY(!outcome.ok);
    // A single title: the sender stops at the attachment and never connects.
    QCOMPARE(outcome.titles, QStringList{"Nelze načíst přílohu e-mailu: " + path});
    QCOMPARE(outcome.messages.first().type, qint32(WorkerMessage::Error));
    // systemErrorText gives the text for the expected error number, and the sender adds the
    // sentence saying the mail was not sent.
    QCOMPARE(outcome.messages.first().detail,
             toldMissing ? QStringLiteral("Soubor neexistuje nebo jej nelze přečíst. E-mail nebyl odeslán.")
                         : systemErrorText(reasonErrno) + " E-mail nebyl odeslán.");
    QCOMPARE(stored().size(), 0);
}

// Runs the tests with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestSmtpSender)
#include "tst_smtpsender.moc"
