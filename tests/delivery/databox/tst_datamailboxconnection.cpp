// The data-box connection against the mock ISDS service over TLS.
#include "delivery/datamailboxconnection.h"
#include "delivery/datamailboxserver.h"
#include "tests/fixtures/mockisds.h"
#include "tests/fixtures/peernames.h"
#include "tests/fixtures/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// A seven-character id, which envelopeChecked shows to be the only length accepted.
const QString recipient = QStringLiteral("abc12de");
// Czech letters and typographic quotes make any slip in the envelope's UTF-8 handling show up in
// the recorded annotation.
const QString annotation = QStringLiteral("Žádost o zápis GP – Čáslav, „k.ú. Ždírec“");
const QString user = QStringLiteral("usr123");
// A non-ASCII password, so the Basic authorization check in sendPdf also covers the UTF-8 encoding
// of credentials.
const QString password = QStringLiteral("Heslo-šťastné-42");
// The title expected when the failure leaves no chance that the message was delivered.
const QString sendFailed = QStringLiteral("Odeslání zprávy selhalo.");
// A message that may have arrived says so in the title, not only in the detail.
const QString sentArrived = QStringLiteral("Zpráva byla odeslána celá, ale služba datových schránek její přijetí "
                                           "nepotvrdila, takže mohla být doručena.");
// The title expected when the service refused the message but still returned an id.
const QString idArrived = QStringLiteral("Služba datových schránek zprávu odmítla, ale vrátila její identifikátor, "
                                         "takže zpráva mohla být doručena.");

// Runs call and returns the WorkerMessage it throws. If nothing is thrown, it returns type -1 with
// the title "nothing thrown", which tests compare against to assert success. Other exception types
// propagate.
WorkerMessage caught(const std::function<void()> &call)
{
    try {
        call();
    } catch (const WorkerMessage &m) {
        return m;
    }
    return WorkerMessage(-1, QStringLiteral("nothing thrown"));
}

// The process's peak resident memory in bytes; reset to the present first
// when asked.
qint64 peakMemory(bool reset)
{
    // On Linux, writing "5" to clear_refs resets the VmHWM peak to the current resident size, so
    // later readings measure only what follows.
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Collects the title of the WorkerMessage carried as the first argument of each recorded
// sigMessage.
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
    // Built over the same pki directory that MockPki::create fills in initTestCase.
    std::unique_ptr<TestPki> m_peers; // the same root, with certificates for the wrong names
    QByteArray m_pdf;
    // Kept as a member because DataMailboxServer::testing is static and outlives sendPdf, so the
    // bytes behind constData must stay valid.
    QByteArray m_host;   // the servers keep a pointer to it

    // Writes the test PDF under the given name and returns the path even when opening fails; a
    // missing file then surfaces as a send error.
    QString writeInput(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(m_pdf);
        return path;
    }

    // Sends the test PDF to the host as a delivery does; what it threw.
    WorkerMessage deliver(const QByteArray &host, const QString &ca, const QString &clientPassword = password)
    {
        // The server and connection are local, and host is a parameter that outlives both, so the
        // pointer stays valid for the whole call.
        const DataMailboxServer dataBox(host.constData(), ca);
        DataMailboxConnection connection;
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        return caught([&] {
            dataBox.initializeConnection(connection);
            connection.setCredentials(user, clientPassword);
            connection.sendPdf(recipient, annotation, file);
        });
    }

private slots:
    // Runs once before all tests, setting up the PKI, the PDF bytes and 1 s time-outs that every
    // later test relies on.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Fixes the application identity so that QSettings() in configuredHost reads and writes
        // one known store.
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QVERIFY2(m_pki.create(m_dir.path()), qPrintable(m_pki.error));
        // Every byte value, so an encoding slip in transport shows.
        m_pdf = "%PDF-1.7\n";
        // Appends each byte value from 0 to 255 once, giving a PDF of 9 + 256 + 7 = 272 bytes.
        for (int i = 0; i < 256; ++i)
            m_pdf.append(char(i));
        m_pdf.append("\n%%EOF\n");
        // Keeps failure cases short. Tests that need longer time-outs raise them and set them back
        // to 1 afterwards.
        DataMailboxConnection::setTimeoutsForTesting(1);
        // Created after m_pki.create, which has already populated the directory.
        m_peers = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
    }

    // The warning text takes the part after the last dot, so "vystup.pdf.zip" warns about zip, a
    // name with no dot warns with an empty suffix, and the case of the letters is ignored.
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

    // Checks a successful send end to end: what the client signalled, and what reached the mock.
    void sendPdf()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, warnings);

        // The mock is started with the same user and password the client sends, so login succeeds.
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), user, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        m_host = mock.hostUtf8();
        // Points the static test server at the mock and the test CA; m_host keeps the host bytes
        // alive after this function ends.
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
        // Suffix warnings are signalled with type 1 and do not stop the send.
        for (const QList<QVariant> &args : spy)
            QCOMPARE(args.at(0).value<WorkerMessage>().type, 1);

        const QList<QByteArray> requests = mock.requests();
        // Exactly one request shows the client neither retries nor sends anything extra.
        QCOMPARE(requests.size(), 1);
        const RecordedRequest request = RecordedRequest::parse(requests.first());
        QVERIFY(request.parsed);
        QCOMPARE(request.requestLine, QByteArray("POST /DS/dz HTTP/1.1"));
        // Basic authorization is the base64 of the UTF-8 bytes of "user:password".
        QCOMPARE(request.headers.value("authorization"),
                 "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        QCOMPARE(request.envelope.value(QStringLiteral("dbIDRecipient")), recipient);
        QCOMPARE(request.envelope.value(QStringLiteral("dmAnnotation")), annotation);
        // Only the recipient and the annotation carry text; elements sent as nil are not counted.
        QCOMPARE(request.envelope.size(), 2);
        QCOMPARE(request.files.size(), 1);
        const RecordedRequest::File &sent = request.files.first();
        QCOMPARE(sent.attributes.value(QStringLiteral("dmFileMetaType")), QStringLiteral("main"));
        QCOMPARE(sent.attributes.value(QStringLiteral("dmMimeType")), QStringLiteral("application/pdf"));
        QCOMPARE(sent.attributes.value(QStringLiteral("dmFileDescr")), fileName);
        // The decoded attachment must match m_pdf byte for byte, which proves all 256 byte values
        // survive the base64 round trip.
        QCOMPARE(sent.encodedContent, m_pdf);
        // The extracted CreateMessage must also pass the service's schema.
        const QString schemaReport = validateAgainstSchema(request.createMessageDocument());
        QVERIFY2(schemaReport.isEmpty(), qPrintable(schemaReport));
    }

    // Only a name of exactly six bytes escapes the warning; an empty name warns as well.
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

    // The mock expects the same name the client sends, so a name that draws a warning still logs
    // in.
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
        // The length warning is signalled, not thrown, and the send still goes ahead.
        QCOMPARE(titles(spy), warned ? QStringList{QStringLiteral("Uživatelské jméno by mělo mít délku 6 znaků.")}
                                     : QStringList());
        if (warned)
            QCOMPARE(spy.first().at(0).value<WorkerMessage>().detail,
                     QStringLiteral("Zkontrolujte uživatelské jméno pro přihlášení k datové schránce."));
        // One request shows that the warning did not stop delivery.
        QCOMPARE(mock.requests().size(), 1);
    }

    // Every answer that is no delivery fails, with its cause first and the
    // service's status after it; none of them is ever taken for a delivery.
    void failures_data()
    {
        // This value is passed as --answer and picks how the mock responds.
        QTest::addColumn<QString>("answer");   // the mock's kind and its options
        QTest::addColumn<QString>("server");   // what stands at the address
        QTest::addColumn<QString>("clientPassword");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("detail");

        // The shared closing sentence appended to both idCame and noAnswer.
        const QString check = QStringLiteral(
            "zpráva tedy mohla být doručena. Před dalším odesláním zkontrolujte odeslané zprávy v datové schránce.");
        const QString idCame = QStringLiteral("Služba přesto vrátila identifikátor zprávy %1, ") + check;
        const QString noAnswer = QStringLiteral("Požadavek byl odeslán celý, ale platná odpověď nepřišla, ") + check;
        const QString refused = QStringLiteral("Příčina: služba datových schránek zprávu nepřijala.");
        const QString noId = QStringLiteral("Příčina: služba datových schránek nevrátila identifikátor zprávy.");
        const QString missingBox = QStringLiteral("ISDS status: 1216 Datová schránka příjemce neexistuje.");
        const QString untrusted = QStringLiteral("Příčina: server se prokázal certifikátem, kterému nelze důvěřovat.");
        const QString protocol = QStringLiteral("Příčina: chyba protokolu (server neposlal platnou odpověď služby).");
        // Builds the three trailing lines of a transport failure. For example, call(500) gives
        // ISDS code 5, "gSOAP chybový kód: 500" and an empty status.
        auto call = [](int soapCode) {
            return QStringList{QStringLiteral("ISDS chybový kód: 5"), QStringLiteral("gSOAP chybový kód: %1").arg(soapCode),
                               QStringLiteral("ISDS status:  ")};
        };
        const QString mock = QStringLiteral("mock");

        // The mock expects password, but the client sends "spatne", so the login is refused.
        QTest::newRow("wrong password") << "ok" << mock << "spatne" << "Nezdařilo se přihlášení k datové schránce."
                                        << QStringList{"Zkontrolujte přístupové údaje k datové schránce."};
        // The answer decides nothing alone: id, status and HTTP status together.
        QTest::newRow("status 1216 without message id") << "status" << mock << password << sendFailed
                                                        << QStringList{refused, "ISDS chybový kód: 0", missingBox};
        QTest::newRow("empty message id with 1216") << "emptyid" << mock << password << sendFailed
                                                    << QStringList{refused, "ISDS chybový kód: 0", missingBox};
        QTest::newRow("blank message id with 1216") << "blankid" << mock << password << sendFailed
                                                    << QStringList{refused, "ISDS chybový kód: 0", missingBox};
        // The service said it took the message: without an id it may still have.
        QTest::newRow("<dmID/> with 0000") << "selfclosingid" << mock << password << sentArrived
                                           << QStringList{noId, noAnswer, "ISDS chybový kód: 0",
                                                          "ISDS status: 0000 Zpráva byla úspěšně odeslána"};
        QTest::newRow("0000 without message id") << "noid" << mock << password << sentArrived
                                                 << QStringList{noId, noAnswer, "ISDS chybový kód: 0",
                                                                "ISDS status: 0000 Zpráva byla úspěšně odeslána"};
        QTest::newRow("message id 123 with 1216") << "id1216" << mock << password << idArrived
                                                  << QStringList{refused, idCame.arg("123"), "ISDS chybový kód: 0", missingBox};
        QTest::newRow("normal answer with HTTP 500")
            << "ok500" << mock << password << idArrived
            << QStringList{"Příčina: vnitřní chyba serveru (HTTP 500).", idCame.arg("4711081"), "ISDS chybový kód: 5",
                           "gSOAP chybový kód: 500", "ISDS status: 0000 Provedeno úspěšně."};
        // A long text is cut to what reads in a log.
        QTest::newRow("status text of 10000 letters")
            << "longtext" << mock << password << sendFailed
            << QStringList{refused, "ISDS chybový kód: 0",
                           "ISDS status: 1216 " + QStringLiteral("ř").repeated(300) + QStringLiteral("…")};
        QTest::newRow("status code too long")
            << "longstatus" << mock << password << sentArrived
            << QStringList{"Příčina: odpověď služby datových schránek nemá platný stav zprávy.", noAnswer,
                           "ISDS chybový kód: 8", "ISDS status:  "};
        QTest::newRow("message id without status")
            << "nostatus" << mock << password << sentArrived << QStringList{protocol, noAnswer} + call(44);
        // Transport failures name their cause.
        QTest::newRow("SOAP fault with its text")
            << "fault" << mock << password << sendFailed
            << QStringList{"Příčina: služba datových schránek ohlásila chybu.", "Text chyby: Interní chyba serveru"} + call(2);
        // An HTTP error or a page after the whole request may come from a
        // gateway in front of a service that has stored the message.
        QTest::newRow("HTTP 500") << "http500" << mock << password << sentArrived
                                  << QStringList{"Příčina: vnitřní chyba serveru (HTTP 500).", noAnswer} + call(500);
        QTest::newRow("HTTP 502") << "http502" << mock << password << sentArrived
                                  << QStringList{"Příčina: neznámá chyba serveru (HTTP 502).", noAnswer} + call(502);
        QTest::newRow("HTTP 503") << "http503" << mock << password << sentArrived
                                  << QStringList{"Příčina: služba není dostupná (HTTP 503).", noAnswer} + call(503);
        QTest::newRow("HTTP 504") << "http504" << mock << password << sentArrived
                                  << QStringList{"Příčina: neznámá chyba serveru (HTTP 504).", noAnswer} + call(504);
        QTest::newRow("HTTP 403") << "http403" << mock << password << sendFailed
                                  << QStringList{"Příčina: přístup k obsahu byl odepřen (HTTP 403)."} + call(403);
        QTest::newRow("HTML instead of XML") << "html" << mock << password << sentArrived
                                             << QStringList{protocol, noAnswer} + call(3);
        QTest::newRow("empty 200") << "empty" << mock << password << sentArrived
                                   << QStringList{protocol, noAnswer} + call(200);
        QTest::newRow("dropped connection") << "drop" << mock << password << sentArrived
                                            << QStringList{"Příčina: server ukončil spojení.", noAnswer} + call(-1);
        QTest::newRow("silence after the request") << "silent" << mock << password << sentArrived
                                                   << QStringList{"Příčina: vypršel čas spojení.", noAnswer} + call(-1);
        // Every certificate case uses the ok answer, so any failure comes from the TLS handshake
        // alone.
        QTest::newRow("untrusted certificate") << "ok" << "untrusted CA" << password << sendFailed
                                               << QStringList{untrusted} + call(30);
        QTest::newRow("self-signed certificate") << "ok" << "self-signed" << password << sendFailed
                                                 << QStringList{untrusted} + call(30);
        QTest::newRow("certificate for another host") << "ok" << "wrong name" << password << sendFailed
                                                      << QStringList{untrusted} + call(30);
        // No mock is started for this case; the client connects to a port where nothing listens.
        QTest::newRow("refused port") << "ok" << "closed port" << password << sendFailed
                                      << QStringList{"Příčina: spojení odmítnuto."} + call(28);
    }

    // Runs one failure case and checks the error message the client throws.
    void failures()
    {
        QFETCH(QString, answer);
        QFETCH(QString, server);
        QFETCH(QString, clientPassword);
        QFETCH(QString, title);
        QFETCH(QStringList, detail);

        MockIsds mock;
        QByteArray host;
        // With no mock process, requests() reads an empty temporary directory and returns no
        // requests.
        if (server == QLatin1String("closed port")) {
            host = QStringLiteral("https://127.0.0.1:%1").arg(closedPort()).toUtf8();
        } else {
            // Picks the PEM the mock presents: one issued for another host name, a self-signed
            // one, or the regular server certificate.
            const QString pem = server == QLatin1String("wrong name")    ? m_pki.wrongNamePem
                                : server == QLatin1String("self-signed") ? m_pki.selfSignedPem
                                                                         : m_pki.serverPem;
            QVERIFY2(mock.start(pem, {QStringLiteral("--answer"), answer, QStringLiteral("--user"), user,
                                      QStringLiteral("--password"), password}),
                     qPrintable(mock.error()));
            host = mock.hostUtf8();
        }
        // Every case must end within 15 s, including the silent server, which the 1 s time-outs
        // bound.
        QElapsedTimer timer;
        timer.start();
        const WorkerMessage result =
            deliver(host, server == QLatin1String("untrusted CA") ? m_pki.otherCaPem : m_pki.caPem, clientPassword);
        QVERIFY(timer.elapsed() < 15000);
        // Type 2 marks an error, whereas sendPdf's warnings use type 1.
        QCOMPARE(result.type, 2);
        QCOMPARE(result.title, title);
        // The detail lines are compared one by one after splitting on '\n', so both their order
        // and their count matter.
        QCOMPARE(result.detail.split(QLatin1Char('\n')), detail);
        // No attachment file is named in a failure message.
        QVERIFY(result.file.isEmpty());
        // The service's words are shown as they came, never read as markup.
        QCOMPARE(result.plainDetail(), result.detail);
        // A certificate that is not trusted gets no request, and so no password.
        if (server != QLatin1String("mock"))
            QCOMPARE(mock.requests().size(), 0);
    }

    // The server's certificate must name the host by OpenSSL's rules, checked
    // in the handshake: a refused one gets no byte of the request, and so
    // neither the login.
    void serverNames_data()
    {
        // Adds rows built from the peer PKI through PeerNames::addRows; an error from it fails
        // this data function.
        QString error;
        QVERIFY2(PeerNames::addRows(*m_peers, true, &error), qPrintable(error));
    }

    void serverNames()
    {
        QFETCH(PeerNames::Case, row);
        // The probe serves the row's certificate and records what arrives, which is how
        // requestAsExpected can tell whether the request got through.
        PeerNames::Probe probe(*m_peers, row, QString(), row.anyHost);
        QString error;
        QVERIFY2(probe.start(&error), qPrintable(error));
        // The probe's port is passed only for rows with anyHost set, and 0 otherwise. It is reset
        // to 0 right after delivery so the setting does not carry into later tests.
        DataMailboxConnection::setTunnelForTesting(row.anyHost ? probe.port() : 0);
        const WorkerMessage result = deliver(probe.url().toUtf8(), m_pki.caPem);
        DataMailboxConnection::setTunnelForTesting(0);
        // An accepted certificate got the whole request, and the probe no answer.
        QCOMPARE(result.title, row.accepted ? sentArrived : sendFailed);
        // requestAsExpected checks what reached the probe, and so whether the request was sent.
        QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
        if (!row.accepted)
            QCOMPARE(result.detail.section(QLatin1Char('\n'), 0, 0),
                     QStringLiteral("Příčina: server se prokázal certifikátem, kterému nelze důvěřovat."));
    }

    // A service that answers a byte at a time is cut off once the answer has
    // taken the receive and send time-outs together.
    void slowAnswerEndsWithinBound_data()
    {
        // The time-out in seconds for the run, followed by the delay passed to the mock's --drip
        // option.
        QTest::addColumn<int>("timeouts");
        QTest::addColumn<QString>("drip");
        QTest::newRow("1 s time-outs, a byte every 0.4 s") << 1 << QStringLiteral("0.4");
        QTest::newRow("5 s time-outs, a byte every 3 s") << 5 << QStringLiteral("3");
    }

    // Times one delivery against a server that answers slowly, then checks the error message and
    // the time taken.
    void slowAnswerEndsWithinBound()
    {
        QFETCH(int, timeouts);
        QFETCH(QString, drip);
        // Set before the delivery starts, so the connection is created with these time-outs.
        DataMailboxConnection::setTimeoutsForTesting(timeouts);
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--answer"), QStringLiteral("drip"),
                                              QStringLiteral("--drip"), drip}),
                 qPrintable(mock.error()));
        QElapsedTimer timer;
        timer.start();
        const WorkerMessage result = deliver(mock.hostUtf8(), m_pki.caPem);
        const qint64 elapsed = timer.elapsed();
        // Restored before any check, since a failing QCOMPARE returns early and would leave the
        // longer time-outs for later tests.
        DataMailboxConnection::setTimeoutsForTesting(1);
        QCOMPARE(result.title, sentArrived);
        QVERIFY2(result.detail.startsWith(QStringLiteral("Příčina: vypršel čas spojení.\nPožadavek byl odeslán celý")),
                 qPrintable(result.detail));
        // The answer's bound, and the wait for the byte after it.
        QVERIFY2(elapsed <= (3 * timeouts + 1) * 1000, qPrintable(QString::number(elapsed)));
        // Worked bounds: with 1 s time-outs, elapsed must fall between 1000 and 4000 ms; with 5 s
        // time-outs, between 9000 and 16000 ms.
        QVERIFY2(elapsed >= 2 * timeouts * 1000 - 1000, qPrintable(QString::number(elapsed)));
    }

    // A large request on a slow line is not cut while it keeps moving: its
    // upload may take a second for every KiB.
    void slowUploadIsNotCut()
    {
        // The mock is started in slowread mode with --read-rate 131072, so it takes the upload in
        // slowly.
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--answer"), QStringLiteral("slowread"),
                                              QStringLiteral("--read-rate"), QStringLiteral("131072")}),
                 qPrintable(mock.error()));
        const QByteArray host = mock.hostUtf8();
        const DataMailboxServer dataBox(host.constData(), m_pki.caPem);
        DataMailboxConnection connection;
        // 614400 / 272 is 2258 after integer division, so large holds 2258 copies of the PDF, or
        // 614176 bytes.
        const QByteArray large = m_pdf.repeated(600 * 1024 / m_pdf.size());
        QElapsedTimer timer;
        timer.start();
        const WorkerMessage result = caught([&] {
            dataBox.initializeConnection(connection);
            connection.setCredentials(user, password);
            // Calls the overload that takes the recipient, subject, data and file name as raw
            // pointers plus a size, instead of a QFile.
            connection.sendPdf(recipient.toUtf8().constData(), "Velká příloha", large.constData(), int(large.size()),
                               "velka.pdf");
        });
        QCOMPARE(result.title, QStringLiteral("nothing thrown"));
        // Longer than all three time-outs of 1 s together, or it shows nothing.
        QVERIFY2(timer.elapsed() > 3000, qPrintable(QString::number(timer.elapsed())));
        // The request must arrive once and whole, with the attachment intact.
        const QList<QByteArray> requests = mock.requests();
        QCOMPARE(requests.size(), 1);
        // value(0) gives an empty File when nothing was parsed, so the comparison fails instead of
        // reading out of range.
        QCOMPARE(RecordedRequest::parse(requests.first()).files.value(0).encodedContent, large);
    }

    // Answers past the size limits are refused while they come, without
    // holding them in memory.
    void largeAnswersRefused_data()
    {
        // The mock's answer mode, followed by the gSOAP code expected in the detail, which is
        // copied as given.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("soapCode");
        // Seconds of each time-out: the stand-in packs 100 MB before it
        // answers, which a slow (instrumented) build takes long for, and the
        // cap must be reached before the wait ends.
        QTest::addColumn<int>("timeouts");
        QTest::newRow("status text of 50 MB") << QStringLiteral("big") << 45 << 1;
        QTest::newRow("100 KB of gzip expanding to 100 MB") << QStringLiteral("gzipbomb") << -1 << 30;
        // The id came, but the answer was never read whole.
        QTest::newRow("50 MB after the message id and status 0000") << QStringLiteral("bigid") << 53 << 1;
    }

    // Delivers against an oversized answer, checking the error message and how much the process's
    // peak memory grew.
    void largeAnswersRefused()
    {
        QFETCH(QString, answer);
        QFETCH(int, soapCode);
        QFETCH(int, timeouts);
        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--answer"), answer}), qPrintable(mock.error()));
        // Set after the mock starts and before delivery; it is restored to 1 before the checks, so
        // a failing check cannot leave a 30 s time-out behind.
        DataMailboxConnection::setTimeoutsForTesting(timeouts);
        // Resets the peak so that the measured growth covers only this delivery.
        const qint64 before = peakMemory(true);
        const WorkerMessage result = deliver(mock.hostUtf8(), m_pki.caPem);
        const qint64 grown = peakMemory(false) - before;
        DataMailboxConnection::setTimeoutsForTesting(1);
        // The limit is 24 MiB, 25165824 bytes, which is well below the 50 MB and 100 MB answers;
        // holding either answer in memory would break it.
        QVERIFY2(grown < 24 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(grown)));
        QCOMPARE(result.title, sentArrived);
        QCOMPARE(result.detail.split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("Příčina: odpověď serveru je příliš velká."),
                              QStringLiteral("Požadavek byl odeslán celý, ale platná odpověď nepřišla, zpráva tedy mohla "
                                             "být doručena. Před dalším odesláním zkontrolujte odeslané zprávy v datové "
                                             "schránce."),
                              QStringLiteral("ISDS chybový kód: 5"), QStringLiteral("gSOAP chybový kód: %1").arg(soapCode),
                              QStringLiteral("ISDS status:  ")}));
    }

    // A missing CA file gives one title, while an empty file or one with no certificates gives
    // another.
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

    // Initialises against a bad CA file and checks the error, then checks that the connection
    // stays unusable.
    void initialisation()
    {
        QFETCH(QString, caResource);
        QFETCH(QByteArray, caContent);
        QFETCH(QString, title);

        QString path = caResource;
        // Resource paths starting with ':' are used as given; other names are placed in the
        // temporary directory.
        if (!caResource.startsWith(QLatin1Char(':'))) {
            path = m_dir.filePath(caResource);
            // A null QByteArray means no file is written, while a non-null empty one writes an
            // empty file; that is what separates "missing file" from "empty file".
            if (!caContent.isNull()) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(caContent);
            }
        }
        // The host is never contacted, because only initialisation runs.
        const DataMailboxServer server("127.0.0.1", path);
        DataMailboxConnection connection;
        const WorkerMessage result = caught([&] { server.initializeConnection(connection); });
        QCOMPARE(result.type, 2);
        QCOMPARE(result.title, title);
        QCOMPARE(result.detail, QStringLiteral("Kontaktujte technickou podporu."));

        // Without a record nothing further can be done with the connection.
        const WorkerMessage later = caught([&] { connection.setCredentials(user, password); });
        // A failed initialisation leaves the connection unusable for every later call.
        QCOMPARE(later.title, QStringLiteral("Připojení k datové schránce nebylo inicializováno."));
    }

    // Checks that calls made out of order are refused, and that initialising a second time is
    // allowed.
    void callOrder()
    {
        const QString notInitialised = QStringLiteral("Připojení k datové schránce nebylo inicializováno.");
        const DataMailboxServer server("127.0.0.1", m_pki.caPem);
        DataMailboxConnection connection;
        QSignalSpy spy(&connection, &DataMailboxConnection::sigMessage);

        // Setting credentials before initialisation throws with an empty detail and emits no
        // signal.
        WorkerMessage result = caught([&] { connection.setCredentials(QStringLiteral("seven77"), password); });
        QCOMPARE(result.title, notInitialised);
        QVERIFY(result.detail.isEmpty());
        QCOMPARE(spy.count(), 0);

        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        // sendPdf without setCredentials after initialisation is also refused with the same
        // not-initialised title.
        result = caught([&] {
            server.initializeConnection(connection);
            connection.sendPdf(recipient, annotation, file);
        });
        QCOMPARE(result.title, notInitialised);

        // The connection was already initialised above, so this call re-initialises it.
        // ignoreMessage swallows the expected debug line and fails the test if that line never
        // appears.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Re-initializing a data mailbox connection\\.")));
        result = caught([&] { server.initializeConnection(connection); });
        QCOMPARE(result.title, QStringLiteral("nothing thrown"));
    }

    // Three ways a path can fail to open: it does not exist, it is a directory, or part of it is a
    // regular file.
    void unreadableFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("chybi.pdf") << QStringLiteral("Soubor nebo adresář neexistuje.");
        QTest::newRow("directory") << QStringLiteral("adresar.pdf")
                                   << QStringLiteral("Nejde o obyčejný soubor (je to například složka nebo roura).");
        QTest::newRow("behind a file") << QStringLiteral("soubor/priloha.pdf") << QStringLiteral("Část cesty není adresář.");
    }

    void unreadableFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // Runs for every row; mkdir on a directory that already exists just returns false, and the
        // regular file is rewritten.
        QDir(m_dir.path()).mkdir(QStringLiteral("adresar.pdf"));
        QVERIFY(TestFiles::writeFile(m_dir.filePath(QStringLiteral("soubor")), "x"));
        MockIsds mock;
        // Started with no extra arguments, since no request is expected to reach it.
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
        QCOMPARE(result.detail, reason);
        // An unreadable attachment is caught before anything is sent.
        QCOMPARE(mock.requests().size(), 0);
    }

    // The operator moves hosts: a setting names the host instead of the
    // built-in one, for production and test alike; only TLS hosts are taken.
    void configuredHost_data()
    {
        // "@mock" is replaced by the mock's URL at run time. Plain HTTP, a path, and ports 0,
        // 65536 and 99999, which lie outside 1–65535, are all refused.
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
        // These are static objects shared by every test, so each change here is undone before the
        // checks.
        DataMailboxServer &server = production ? DataMailboxServer::production : DataMailboxServer::testing;
        const QString key = production ? QStringLiteral("datovka/host") : QStringLiteral("datovka/test-host");
        // Precondition: with no setting left behind by earlier runs, the effective host is the
        // built-in one.
        QCOMPARE(server.effectiveHost(), QByteArray(server.host()));

        MockIsds mock;
        QVERIFY2(mock.start(m_pki.serverPem, {QStringLiteral("--user"), user, QStringLiteral("--password"), password}),
                 qPrintable(mock.error()));
        // Written before initialisation, so initializeConnection reads the configured host.
        QSettings().setValue(key, setting == QLatin1String("@mock") ? mock.url() : setting);
        // Keeps the built-in host but swaps in the test CA so the mock's certificate verifies; the
        // saved CA is put back afterwards.
        const QString builtInCa = server.caResource();
        server.setForTesting(server.host(), m_pki.caPem);
        DataMailboxConnection connection;
        QFile file(writeInput(QStringLiteral("zadost.pdf")));
        const WorkerMessage result = caught([&] {
            server.initializeConnection(connection);
            connection.setCredentials(user, password);
            connection.sendPdf(recipient, annotation, file);
        });
        // Restored before the checks, since a failing QCOMPARE would skip this cleanup.
        server.setForTesting(server.host(), builtInCa);
        QSettings().remove(key);
        QCOMPARE(result.title, title);
        // A refused setting must stop the connection before any request reaches the mock.
        QCOMPARE(mock.requests().size(), title == QLatin1String("nothing thrown") ? 1 : 0);
    }

    // What the service would refuse with a bare status is refused before
    // anything is sent, in words the user can act on.
    void envelopeChecked_data()
    {
        // Only seven-character ids pass; shorter ones, longer ones and ids with a blank, CR or LF
        // are refused.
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
        // 256 letters ž are one over the limit, and the title reports the count.
        QTest::newRow("256-character annotation") << recipient << QString(256, QChar(0x017E))
                                                  << "Věc zprávy do datové schránky je příliš dlouhá (256 znaků).";
        // 255 emoji are 510 UTF-16 units and more bytes still, yet they pass, so the limit counts
        // characters.
        QTest::newRow("255 characters outside the basic plane") << recipient << QString::fromUcs4(U"😀").repeated(255)
                                                                << "nothing thrown";
        // 11 letters repeated 24 times make 264, and left(255) cuts them to exactly the limit.
        QTest::newRow("255 Czech letters") << recipient << QStringLiteral("ěščřžýáíéůú").repeated(24).left(255)
                                           << "nothing thrown";
        // Only what XML 1.0 can carry: the request must stay well-formed.
        const QString badCharacter = QStringLiteral("Věc zprávy do datové schránky obsahuje nepovolený znak (U+%1).");
        // Control characters and U+FFFE are refused, and the title shows the code point as four
        // hex digits.
        QTest::newRow("U+0001") << recipient << QStringLiteral("GP\u0001 12") << badCharacter.arg("0001");
        QTest::newRow("U+001F") << recipient << QStringLiteral("GP 12\u001F") << badCharacter.arg("001F");
        QTest::newRow("U+FFFE") << recipient << QStringLiteral("\uFFFEGP 12") << badCharacter.arg("FFFE");
        // Markup characters are accepted, so the client must escape them for the request to stay
        // well-formed.
        QTest::newRow("XML specials") << recipient << QStringLiteral("GP <&> 12/2026 \"'") << "nothing thrown";
        // TAB, LF and CR are allowed in XML 1.0 and must come through unchanged.
        QTest::newRow("TAB, LF and CR") << recipient << QStringLiteral("GP\t12\n2026\r\nk.ú.") << "nothing thrown";
    }

    // Sends one recipient and subject, then checks either the refusal or the request the mock
    // recorded.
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
            // A refused envelope sends nothing.
            QCOMPARE(mock.requests().size(), 0);
            return;
        }
        const QList<QByteArray> requests = mock.requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest request = RecordedRequest::parse(requests.first());
        QVERIFY(request.parsed);
        // The text read back from the recorded request must equal the subject exactly.
        QCOMPARE(request.envelope.value(QStringLiteral("dmAnnotation")), subject);
        const QString schemaReport = validateAgainstSchema(request.createMessageDocument());
        QVERIFY2(schemaReport.isEmpty(), qPrintable(schemaReport));
    }

    // The built-in servers' CA chains load, and their temporary copies go away.
    void builtInServers()
    {
        // The temporary directory's file list is taken before and after, so any file left behind
        // fails the check.
        const QDir temp(QDir::tempPath());
        const QStringList before = temp.entryList(QDir::Files);
        for (const char *name : {":/ds_cacerts/release.crt", ":/ds_cacerts/testing.crt"}) {
            QFile resource(QString::fromLatin1(name));
            QVERIFY(resource.open(QIODevice::ReadOnly));
            // Each resource must hold at least one PEM certificate before it is used.
            QVERIFY(resource.readAll().count("-----BEGIN CERTIFICATE-----") >= 1);
            // Only initialisation runs, so the host is never contacted.
            DataMailboxServer copy("ws1.czebox.cz", resource.fileName());
            DataMailboxConnection connection;
            const WorkerMessage result = caught([&] { copy.initializeConnection(connection); });
            QCOMPARE(result.title, QStringLiteral("nothing thrown"));
        }
        QCOMPARE(temp.entryList(QDir::Files), before);
    }
};

// Runs the tests with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestDataMailboxConnection)
#include "tst_datamailboxconnection.moc"
