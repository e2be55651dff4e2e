// The data-box connection against the mock ISDS service over TLS.
#include "delivery/datamailboxconnection.h"
#include "delivery/datamailboxserver.h"
#include "tests/fixtures/mockisds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {
const QString recipient = QStringLiteral("abc12de");
const QString annotation = QStringLiteral("Žádost o zápis GP – Čáslav, „k.ú. Ždírec“");
const QString user = QStringLiteral("usr123");
const QString password = QStringLiteral("Heslo-šťastné-42");

WorkerMessage caught(const std::function<void()> &call)
{
    try {
        call();
    } catch (const WorkerMessage &m) {
        return m;
    }
    return WorkerMessage(-1, QStringLiteral("nothing thrown"));
}

QStringList titles(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).value<WorkerMessage>().title;
    return result;
}
} // namespace

class TestDataMailboxConnection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MockPki m_pki;
    QByteArray m_pdf;
    QByteArray m_host;   // the servers keep a pointer to it

    QString writeInput(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(m_pdf);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QVERIFY2(m_pki.create(m_dir.path()), qPrintable(m_pki.error));
        // Every byte value, so an encoding slip in transport shows.
        m_pdf = "%PDF-1.7\n";
        for (int i = 0; i < 256; ++i)
            m_pdf.append(char(i));
        m_pdf.append("\n%%EOF\n");
        DataMailboxConnection::setTimeoutsForTesting(1);
    }

    void sendPdf_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("warnings");
        const QString suffixWarning = QStringLiteral("Přípona přílohy \"%2\" by měla být PDF, ale je %1.");
        QTest::newRow("pdf") << QStringLiteral("žádost.pdf") << QStringList();
        QTest::newRow("upper case") << QStringLiteral("Zadost.PDF") << QStringList();
        QTest::newRow("mixed case") << QStringLiteral("zadost.Pdf") << QStringList();
        QTest::newRow("zip after pdf") << QStringLiteral("vystup.pdf.zip")
                                       << QStringList{suffixWarning.arg(QStringLiteral("zip"),
                                                                        QStringLiteral("vystup.pdf.zip"))};
        QTest::newRow("no dot") << QStringLiteral("zadost")
                                << QStringList{suffixWarning.arg(QString(), QStringLiteral("zadost"))};
    }

    void sendPdf()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, warnings);

        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), user, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        m_host = mock.hostUtf8();
        DataMailboxServer::testing.setForTesting(m_host.constData(), m_pki.caPem);

        DataMailboxConnection connection;
        QSignalSpy spy(&connection, &DataMailboxConnection::sigMessage);
        QFile file(writeInput(fileName));
        const WorkerMessage result = caught([&] {
            DataMailboxServer::testing.initializeConnection(&connection);
            connection.setCredentials(user, password);
            connection.sendPdf(recipient, annotation, file);
        });
        QCOMPARE(result.title, QStringLiteral("nothing thrown"));
        QCOMPARE(titles(spy), warnings);
        for (const QList<QVariant> &args : spy)
            QCOMPARE(args.at(0).value<WorkerMessage>().type, 1);

        const QList<QByteArray> requests = mock.requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest request = RecordedRequest::parse(requests.first());
        QVERIFY(request.parsed);
        QCOMPARE(request.requestLine, QByteArray("POST /DS/dz HTTP/1.1"));
        QCOMPARE(request.headers.value("authorization"),
                 "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        QCOMPARE(request.envelope.value(QStringLiteral("dbIDRecipient")), recipient);
        QCOMPARE(request.envelope.value(QStringLiteral("dmAnnotation")), annotation);
        QCOMPARE(request.envelope.size(), 2);
        QCOMPARE(request.files.size(), 1);
        const RecordedRequest::File &sent = request.files.first();
        QCOMPARE(sent.attributes.value(QStringLiteral("dmFileMetaType")), QStringLiteral("main"));
        QCOMPARE(sent.attributes.value(QStringLiteral("dmMimeType")), QStringLiteral("application/pdf"));
        QCOMPARE(sent.attributes.value(QStringLiteral("dmFileDescr")), fileName);
        QCOMPARE(sent.encodedContent, m_pdf);
        const QString schemaReport = validateAgainstSchema(request.createMessageDocument());
        QVERIFY2(schemaReport.isEmpty(), qPrintable(schemaReport));
    }

    void userNameLength_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("warned");
        QTest::newRow("six") << QStringLiteral("abc123") << false;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("five") << QStringLiteral("abc12") << true;
        QTest::newRow("seven") << QStringLiteral("abc1234") << true;
        // Counted in bytes: two letters of two bytes each make six bytes.
        QTest::newRow("six bytes, four letters") << QStringLiteral("čř12") << false;
    }

    void userNameLength()
    {
        QFETCH(QString, name);
        QFETCH(bool, warned);

        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), name, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        const QByteArray host = mock.hostUtf8();
        const DataMailboxServer server(host.constData(), m_pki.caPem);
        DataMailboxConnection connection;
        QSignalSpy spy(&connection, &DataMailboxConnection::sigMessage);
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(name, password);
            connection.sendPdf(recipient, annotation, file);
        });
        QCOMPARE(result.title, QStringLiteral("nothing thrown"));
        QCOMPARE(titles(spy), warned ? QStringList{QStringLiteral("Uživatelské jméno by mělo mít délku 6 znaků.")}
                                     : QStringList());
        if (warned)
            QCOMPARE(spy.first().at(0).value<WorkerMessage>().detail,
                     QStringLiteral("Zkontrolujte uživatelské jméno pro přihlášení k datové schránce."));
        QCOMPARE(mock.requests().size(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("wrongServerName");
        QTest::addColumn<bool>("untrustedCa");
        QTest::addColumn<bool>("nothingListens");
        QTest::addColumn<QString>("clientPassword");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detailPattern");

        const QString sendFailed = QStringLiteral("Odeslání zprávy selhalo.");
        const QString transport = QStringLiteral("^ISDS chybový kód: 5\ngSOAP chybový kód: -?\\d+\nISDS status:  $");
        QTest::newRow("wrong password") << QStringLiteral("ok") << false << false << false << QStringLiteral("spatne")
                                        << QStringLiteral("Nezdařilo se přihlášení k datové schránce.")
                                        << QStringLiteral("^Zkontrolujte přístupové údaje k datové schránce\\.$");
        QTest::newRow("status without message id")
            << QStringLiteral("status") << false << false << false << password << sendFailed
            << QStringLiteral("^ISDS chybový kód: 0\nISDS status: 1216 Datová schránka příjemce neexistuje\\.$");
        QTest::newRow("status code too long") << QStringLiteral("longstatus") << false << false << false << password << sendFailed
                                              << QStringLiteral("^ISDS chybový kód: 8\nISDS status:  $");
        QTest::newRow("SOAP fault") << QStringLiteral("fault") << false << false << false << password << sendFailed
                                    << transport;
        QTest::newRow("no answer") << QStringLiteral("silent") << false << false << false << password << sendFailed << transport;
        QTest::newRow("untrusted certificate") << QStringLiteral("ok") << false << true << false << password << sendFailed
                                               << transport;
        QTest::newRow("certificate for another host") << QStringLiteral("ok") << true << false << false << password << sendFailed
                                                      << transport;
        QTest::newRow("nothing listens") << QStringLiteral("ok") << false << false << true << password << sendFailed << transport;
    }

    void failures()
    {
        QFETCH(QString, answer);
        QFETCH(bool, wrongServerName);
        QFETCH(bool, untrustedCa);
        QFETCH(bool, nothingListens);
        QFETCH(QString, clientPassword);
        QFETCH(QString, title);
        QFETCH(QString, detailPattern);

        MockIsds mock;
        QByteArray host;
        if (nothingListens) {
            host = QStringLiteral("https://127.0.0.1:%1").arg(closedPort()).toUtf8();
        } else {
            QVERIFY2(mock.start(wrongServerName ? m_pki.wrongNamePem : m_pki.serverPem,
                                {QStringLiteral("--answer"), answer, QStringLiteral("--user"), user,
                                 QStringLiteral("--password"), password}),
                     qPrintable(mock.error()));
            host = mock.hostUtf8();
        }
        const DataMailboxServer server(host.constData(), untrustedCa ? m_pki.otherCaPem : m_pki.caPem);
        DataMailboxConnection connection;
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        QElapsedTimer timer;
        timer.start();
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(user, clientPassword);
            connection.sendPdf(recipient, annotation, file);
        });
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(result.type, 2);
        QCOMPARE(result.title, title);
        QVERIFY2(QRegularExpression(detailPattern).match(result.detail).hasMatch(), qPrintable(result.detail));
        QVERIFY(result.file.isEmpty());
    }

    void initialisation_data()
    {
        QTest::addColumn<QString>("caResource");
        QTest::addColumn<QByteArray>("caContent");
        QTest::addColumn<QString>("title");

        const QString missing =
            QStringLiteral("Datová schránka: Soubor s certifikátem serveru datových schránek nebyl nalezen.");
        const QString failed = QStringLiteral("Inicializace připojení k datové schránce selhala.");
        QTest::newRow("missing resource") << QStringLiteral(":/ds_cacerts/none.crt") << QByteArray() << missing;
        QTest::newRow("missing file") << QStringLiteral("none.pem") << QByteArray() << missing;
        QTest::newRow("empty file") << QStringLiteral("empty.pem") << QByteArray("") << failed;
        QTest::newRow("not certificates") << QStringLiteral("garbage.pem") << QByteArray("no certificate here\n")
                                          << failed;
    }

    void initialisation()
    {
        QFETCH(QString, caResource);
        QFETCH(QByteArray, caContent);
        QFETCH(QString, title);

        QString path = caResource;
        if (!caResource.startsWith(QLatin1Char(':'))) {
            path = m_dir.filePath(caResource);
            if (!caContent.isNull()) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(caContent);
            }
        }
        const DataMailboxServer server("127.0.0.1", path);
        DataMailboxConnection connection;
        const WorkerMessage result = caught([&] { server.initializeConnection(connection); });
        QCOMPARE(result.type, 2);
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, QStringLiteral("Kontaktujte technickou podporu."));

        // Without a record nothing further can be done with the connection.
        const WorkerMessage later = caught([&] { connection.setCredentials(user, password); });
        QCOMPARE(later.title, QStringLiteral("Připojení k datové schránce nebylo inicializováno."));
    }

    void callOrder()
    {
        const QString notInitialised = QStringLiteral("Připojení k datové schránce nebylo inicializováno.");
        const DataMailboxServer server("127.0.0.1", m_pki.caPem);
        DataMailboxConnection connection;
        QSignalSpy spy(&connection, &DataMailboxConnection::sigMessage);

        WorkerMessage result = caught([&] { connection.setCredentials(QStringLiteral("seven77"), password); });
        QCOMPARE(result.title, notInitialised);
        QVERIFY(result.detail.isEmpty());
        QCOMPARE(spy.count(), 0);

        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        result = caught([&] {
            server.initializeConnection(connection);
            connection.sendPdf(recipient, annotation, file);
        });
        QCOMPARE(result.title, notInitialised);

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Re-initializing a data mailbox connection\\.")));
        result = caught([&] { server.initializeConnection(connection); });
        QCOMPARE(result.title, QStringLiteral("nothing thrown"));
    }

    void unreadableFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("chybi.pdf");
        QTest::newRow("directory") << QStringLiteral("adresar.pdf");
    }

    void unreadableFile()
    {
        QFETCH(QString, name);
        QDir(m_dir.path()).mkdir(QStringLiteral("adresar.pdf"));
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {}), qPrintable(mock.error()));
        const QByteArray host = mock.hostUtf8();
        const DataMailboxServer server(host.constData(), m_pki.caPem);
        DataMailboxConnection connection;
        QFile file(m_dir.filePath(name));
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(user, password);
            connection.sendPdf(recipient, annotation, file);
        });
        QCOMPARE(result.type, 2);
        QCOMPARE(result.title, QStringLiteral("Nepodařilo se otevřít soubor přílohy."));
        QCOMPARE(mock.requests().size(), 0);
    }

    // The operator moves hosts: a setting names the host instead of the
    // built-in one, for production and test alike; only TLS hosts are taken.
    void configuredHost_data()
    {
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("setting"); // "@mock" for the mock's address
        QTest::addColumn<QString>("title");
        QTest::newRow("production host from the setting") << true << "@mock" << "nothing thrown";
        QTest::newRow("test host from the setting") << false << "@mock" << "nothing thrown";
        QTest::newRow("plain HTTP refused") << true << "http://127.0.0.1:1"
                                            << "Datová schránka: Neplatná adresa serveru v nastavení \"datovka/host\": http://127.0.0.1:1";
        QTest::newRow("a path refused") << false << "127.0.0.1/jinam"
                                        << "Datová schránka: Neplatná adresa serveru v nastavení \"datovka/test-host\": 127.0.0.1/jinam";
        for (const char *port : {"0", "65536", "99999"})
            QTest::newRow(qPrintable(QStringLiteral("port %1 refused").arg(port)))
                << true << QStringLiteral("https://127.0.0.1:%1").arg(port)
                << QStringLiteral("Datová schránka: Neplatná adresa serveru v nastavení \"datovka/host\": https://127.0.0.1:%1").arg(port);
    }

    void configuredHost()
    {
        QFETCH(bool, production);
        QFETCH(QString, setting);
        QFETCH(QString, title);
        DataMailboxServer &server = production ? DataMailboxServer::production : DataMailboxServer::testing;
        const QString key = production ? QStringLiteral("datovka/host") : QStringLiteral("datovka/test-host");
        QCOMPARE(server.effectiveHost(), QByteArray(server.host()));

        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), user, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        QSettings().setValue(key, setting == QLatin1String("@mock") ? mock.url() : setting);
        const QString builtInCa = server.caResource();
        server.setForTesting(server.host(), m_pki.caPem);
        DataMailboxConnection connection;
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(user, password);
            connection.sendPdf(recipient, annotation, file);
        });
        server.setForTesting(server.host(), builtInCa);
        QSettings().remove(key);
        QCOMPARE(result.title, title);
        QCOMPARE(mock.requests().size(), title == QLatin1String("nothing thrown") ? 1 : 0);
    }

    // What the service would refuse with a bare status is refused before
    // anything is sent, in words the user can act on.
    void envelopeChecked_data()
    {
        QTest::addColumn<QString>("recipientId");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("title");
        const QString badId = QStringLiteral("Neplatný identifikátor datové schránky příjemce: \"%1\"");
        QTest::newRow("6-character id") << "abc12d" << annotation << badId.arg("abc12d");
        QTest::newRow("8-character id") << "abc12def" << annotation << badId.arg("abc12def");
        QTest::newRow("id with a blank") << "abc 2de" << annotation << badId.arg("abc 2de");
        // "$" would match before a final line feed.
        for (const char *id : {"abc1234\n", "abc1234\r\n", "\nabc1234", "abc123", "abc12345", "abc 123"})
            QTest::newRow(qPrintable(QStringLiteral("id \"%1\"").arg(QString::fromLatin1(id).replace("\n", "\\n").replace("\r", "\\r"))))
                << id << annotation << badId.arg(QString::fromLatin1(id));
        QTest::newRow("256-character annotation") << recipient << QString(256, QChar(0x017E))
                                                  << "Věc zprávy do datové schránky je příliš dlouhá (256 znaků).";
        QTest::newRow("255 characters outside the basic plane") << recipient << QString::fromUcs4(U"😀").repeated(255)
                                                                << "nothing thrown";
    }

    void envelopeChecked()
    {
        QFETCH(QString, recipientId);
        QFETCH(QString, subject);
        QFETCH(QString, title);
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), user, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        const QByteArray host = mock.hostUtf8();
        const DataMailboxServer server(host.constData(), m_pki.caPem);
        DataMailboxConnection connection;
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(user, password);
            connection.sendPdf(recipientId, subject, file);
        });
        QCOMPARE(result.title, title);
        if (title != QLatin1String("nothing thrown")) {
            QCOMPARE(result.type, 2);
            QVERIFY(!result.detail.isEmpty());
        }
        QCOMPARE(mock.requests().size(), title == QLatin1String("nothing thrown") ? 1 : 0);
    }

    // The built-in servers' CA chains load, and their temporary copies go away.
    void builtInServers()
    {
        const QDir temp(QDir::tempPath());
        const QStringList before = temp.entryList(QDir::Files);
        for (const char *name : {":/ds_cacerts/release.crt", ":/ds_cacerts/testing.crt"}) {
            QFile resource(QString::fromLatin1(name));
            QVERIFY(resource.open(QIODevice::ReadOnly));
            QVERIFY(resource.readAll().count("-----BEGIN CERTIFICATE-----") >= 1);
            DataMailboxServer copy("ws1.czebox.cz", resource.fileName());
            DataMailboxConnection connection;
            const WorkerMessage result = caught([&] { copy.initializeConnection(connection); });
            QCOMPARE(result.title, QStringLiteral("nothing thrown"));
        }
        QCOMPARE(temp.entryList(QDir::Files), before);
    }
};

QTEST_GUILESS_MAIN(TestDataMailboxConnection)
#include "tst_datamailboxconnection.moc"
