// Whole processing runs against real local peers: the PDF utility of this
// build, the time-stamp authority, aiosmtpd with STARTTLS and AUTH LOGIN and
// the mock data-box service over HTTPS. Everything is made at test time.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSslCertificate>
#include <QtTest>

#include <functional>
#include <memory>

#include "core/msettings.h"
#include "delivery/datamailboxconnection.h"
#include "delivery/datamailboxserver.h"
#include "delivery/mail/smtpclient.h"
#include "tests/fixtures/mockisds.h"
#include "tests/fixtures/testsmtp.h"
#include "tests/worker/workerrun.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

namespace {
// The data-box envelope's annotation is expected to match the mail subject, so packAndDataBox
// compares dmAnnotation with this constant.
const QString Office = QStringLiteral("podatelna@kp-test.example.cz");
const QString OfficeName = QStringLiteral("Katastrální pracoviště Žďár");
const QString Sender = QStringLiteral("jan.novak@example.cz");
const QString Subject = QStringLiteral("Žádost o potvrzení GP č. 12/2026 – Kořenov");
const QString Annotation = Subject;
// The data-box ID given to setDataMailboxRecipient; packAndDataBox expects to see it as
// dbIDRecipient in the request the mock records.
const QString Recipient = QStringLiteral("abc7def");
// Both the worker and the mock service get these credentials; the box401 row starts the mock with
// another password so the login is refused.
const QString BoxUser = QStringLiteral("uzivat");
const QString BoxPassword = QStringLiteral("Heslo-123");

// The PDF utility's command lines, caught from the program's debug output
// (the driver logs each one), to see the order of the attach calls.
QMutex fexloMutex;
// catchFexlo fills this from whatever thread logs, and packAndDataBox reads it, so every access
// holds fexloMutex; init empties it before each test and each data row.
QStringList fexloLines;
// Holds the handler that was active before catchFexlo, so catchFexlo can chain to it and
// cleanupTestCase can restore it.
QtMessageHandler previousHandler = nullptr;

// Keeps only messages that contain "FEXLO arguments", but passes every message, kept or not, on to
// the previous handler so normal test output stays intact.
void catchFexlo(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("FEXLO arguments"))) {
        QMutexLocker lock(&fexloMutex);
        fexloLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// unzip -Z1 prints one entry name per line; sorting makes the comparison independent of the order
// inside the archive.
QStringList zipEntries(const QString &zip)
{
    QStringList entries = QString::fromUtf8(WorkerTestBed::run("unzip", {"-Z1", zip})).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    return entries;
}

// The names qpdf lists as the PDF's attachments.
QStringList attachments(const QString &pdf)
{
    QStringList names;
    const QString out = QString::fromUtf8(WorkerTestBed::run("qpdf", {"--list-attachments", pdf}));
    for (const QString &line : out.split('\n')) {
        // An attachment line has the form "name -> obj,gen". The name must start with a non-space
        // character, so indented lines and any other output are skipped.
        const QRegularExpressionMatch m = QRegularExpression("^(\\S.*) -> \\d+,\\d+$").match(line);
        if (m.hasMatch())
            names << m.captured(1);
    }
    names.sort();
    return names;
}

// pdfsig runs with -nocert. The result is true only if the signature is valid and it covers the
// total document, so a PDF that was appended to after signing fails. The report is returned for
// assertion messages.
bool pdfSigned(const QString &pdf, QByteArray *report)
{
    *report = WorkerTestBed::run("pdfsig", {"-nocert", pdf});
    return report->contains("Signature is Valid") && report->contains("Total document signed");
}
} // namespace

using Setup = std::function<void()>;
// Lets a std::function<void()> be held in a QVariant, which QTest data columns require.
Q_DECLARE_METATYPE(Setup)

class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase and cleanupTestCase once per test case; it calls init and cleanup
    // around each test function and each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void zipAndMail();
    void packAndDataBox();
    void failures_data();
    void failures();

private:
    // Selects the outputs the worker makes and sends. dsps goes to bed.worker. A timeAuthority of
    // 0 leaves the worker's own authority in place.
    struct Options
    {
        bool zip = false;
        bool pack = false;
        bool mail = false;
        bool dataBox = false;
        bool dsps = false;
        // The zipslash and zipdots rows override this name with one that contains a path part.
        QString zipName = QStringLiteral("GP_12_2026.zip");
        QString office = Office;
        int timeAuthority = 0;
    };
    WorkerRun runProject(const QString &name, const Options &options, QString *output);
    void useSmtp(const QString &password);
    void useDataBox(MockIsds &mock, bool trusted);

    WorkerTestBed bed;
    // Created in initTestCase, after bed.setUp, because it needs the bed's PKI and a path inside
    // the bed.
    std::unique_ptr<TestSmtp> smtp;
    // A separate PKI for the mock data-box service. Its caPem trusts the server certificate and
    // otherCaPem does not; useDataBox picks one of the two.
    MockPki isdsPki;
    QTemporaryDir isdsDir;
};

// The order matters: the bed must exist before the SMTP server that uses its PKI, and the message
// handler is installed last, once setup has succeeded.
void TestPipeline::initTestCase()
{
    QString error;
    QVERIFY2(bed.setUp(&error), qPrintable(error));
    smtp = std::make_unique<TestSmtp>(bed.pki(), bed.path("smtp"));
    QVERIFY2(smtp->start(&error), qPrintable(error));
    QVERIFY2(isdsPki.create(isdsDir.path()), qPrintable(isdsPki.error));
    // Lets the SMTP client also trust the bed's CA, so STARTTLS to the local server passes
    // certificate verification.
    SmtpClient::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(bed.pki().caCertificate()));
    DataMailboxConnection::setTimeoutsForTesting(10);
    // Stays installed for the whole test case, so every run's utility command lines are caught.
    // The returned handler is kept for chaining.
    previousHandler = qInstallMessageHandler(catchFexlo);
}

void TestPipeline::cleanupTestCase()
{
    // Restores the earlier handler before the SMTP server is stopped.
    qInstallMessageHandler(previousHandler);
    smtp->stop();
}

void TestPipeline::init()
{
    // Resets the mail store and the captured lines, so the counts checked in failures and the
    // order checked in packAndDataBox cover only the current run.
    smtp->clear();
    QMutexLocker lock(&fexloMutex);
    fexloLines.clear();
}

void TestPipeline::cleanup()
{
    // Undoes what the tsa row sets up: its step hook and the TSA switched to Error mid-run.
    // Without this reset, later tests would get failing time stamps.
    DocumentProjectWorker::setStepHookForTesting({});
    bed.tsa().setMode(TestTsa::Mode::Grant);
}

// Writes the global SMTP settings for STARTTLS with AUTH LOGIN on the local server. Only the
// password varies: the smtp row passes a wrong one.
void TestPipeline::useSmtp(const QString &password)
{
    MSettings *settings = MSettings::instance();
    settings->setValue("smtp/host", "127.0.0.1");
    settings->setValue("smtp/port", smtp->starttlsPort());
    settings->setValue("smtp/connection", "TLS");
    settings->setValue("smtp/authmethod", "LOGIN");
    settings->setValue("smtp/user", TestSmtp::User);
    settings->setValue("smtp/password", password);
}

void TestPipeline::useDataBox(MockIsds &mock, bool trusted)
{
    // Static so the pointer passed to setForTesting stays valid after this function returns. Each
    // call overwrites the previous host.
    static QByteArray host;
    host = mock.hostUtf8();
    // With otherCaPem the mock's server certificate does not chain to the given CA; this produces
    // the boxuntrusted failure.
    DataMailboxServer::testing.setForTesting(host.constData(), trusted ? isdsPki.caPem : isdsPki.otherCaPem);
}

// Builds a project named name under the bed and writes its output folder to output before running.
// It then configures the worker with the fixed sender, recipients, subject and body, plus the
// chosen options, and runs it.
WorkerRun TestPipeline::runProject(const QString &name, const Options &options, QString *output)
{
    QList<ProjectFileInfo> files = bed.makeProject(name);
    *output = bed.path(name + "/vstup/vystup");
    DocumentProjectWorker *worker = bed.worker(files, bed.internalCertificate(), options.dsps);
    if (options.timeAuthority)
        worker->setTimeAuthority(options.timeAuthority);
    worker->setZip(options.zip);
    worker->setPackIntoRequest(options.pack);
    worker->setSendMail(options.mail);
    worker->setSendDataMailbox(options.dataBox);
    worker->setSender(Sender, "Jan Novák");
    worker->setDataMailboxCredentials(BoxUser, BoxPassword);
    worker->setRecipient(options.office, OfficeName);
    worker->setDataMailboxRecipient(Recipient);
    worker->setSubject(Subject);
    worker->setBody("Dobrý den,\nv příloze zasílám výsledky zeměměřické činnosti.\n\nJan Novák");
    worker->setCopyToMe(true);
    worker->setZipName(options.zipName);
    // packAndDataBox checks for the log line that reports the test data box being used.
    worker->testDataMailbox = true;
    return runWorker(worker);
}

void TestPipeline::zipAndMail()
{
    useSmtp(TestSmtp::Password);
    Options options;
    options.zip = true;
    options.mail = true;
    QString out;
    const WorkerRun run = runProject("a", options, &out);
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));

    // The output tree of a "zpmz" project with its archive.
    const QStringList tree{"GP_12_2026.zip", "gp/601527_GP_00012.pdf", "zadost.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf",
                           "zpmz/601527_ZPMZ_00012_ss.txt", "zpmz/601527_ZPMZ_00012_vfk.vfk", "zpmz/Overeni_UOZI.txt",
                           "zpmz/Overeni_UOZI.txt.p7s", "zpmz/Overeni_UOZI.txt.tsr"};
    QCOMPARE(WorkerTestBed::snapshot(out).keys(), tree);
    // The archive holds every output file except itself; the archive is the first entry of the
    // sorted tree, so mid(1) drops it.
    QStringList packed = tree.mid(1);
    packed.sort();
    QCOMPARE(zipEntries(out + "/GP_12_2026.zip"), packed);

    // Signature and time stamp of the manifest, signed PDFs.
    const QString manifest = out + "/zpmz/Overeni_UOZI.txt";
    int code = -1;
    // Checks the detached DER CMS signature over the manifest's exact bytes against the bed's CA;
    // the verified content is discarded.
    QByteArray report = WorkerTestBed::run("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", manifest + ".p7s",
                                                       "-content", manifest, "-CAfile", bed.pki().caCertificate(), "-out",
                                                       "/dev/null"},
                                           &code);
    QVERIFY2(code == 0, report.constData());
    // Checks that the time-stamp token matches the manifest bytes and chains to the same CA.
    report = WorkerTestBed::run("openssl", {"ts", "-verify", "-data", manifest, "-in", manifest + ".tsr", "-CAfile",
                                            bed.pki().caCertificate()},
                                &code);
    QVERIFY2(code == 0, report.constData());
    QVERIFY2(pdfSigned(out + "/gp/601527_GP_00012.pdf", &report), report.constData());
    QVERIFY2(pdfSigned(out + "/zadost.pdf", &report), report.constData());

    // The e-mail: the blind copy only in the envelope, the Czech subject
    // intact, the archive attached byte for byte.
    const QList<QJsonObject> mails = smtp->messages();
    // A single message is expected: the copy to the sender travels in the same envelope, not as a
    // second mail.
    QCOMPARE(mails.size(), 1);
    const QJsonObject mail = mails.first();
    QCOMPARE(mail.value("auth_user").toString(), QString(TestSmtp::User));
    QVERIFY(mail.value("tls").toBool());
    QCOMPARE(mail.value("mail_from").toString(), Sender);
    // The envelope recipients are the office followed by the sender (setCopyToMe). This is the
    // only place the blind copy may appear.
    QCOMPARE(mail.value("rcpt_tos").toArray(), QJsonArray({Office, Sender}));
    const QJsonObject message = mail.value("message").toObject();
    QVERIFY(!message.value("header_names").toArray().contains(QJsonValue("Bcc")));
    // Also searches the raw message text, case-insensitively, so a Bcc header the parser did not
    // report as a header name is still caught.
    QVERIFY(!QString::fromUtf8(smtp->raw(1)).contains("Bcc:", Qt::CaseInsensitive));
    QCOMPARE(message.value("subject").toString(), Subject);
    QJsonObject attachment;
    // If several parts are attachments, the last one is kept.
    for (const QJsonValue &part : message.value("parts").toArray()) {
        if (part.toObject().value("disposition").toString() == "attachment")
            attachment = part.toObject();
    }
    QCOMPARE(attachment.value("filename").toString(), QString("GP_12_2026.zip"));
    // toHex gives lowercase hex, and the server's sha256 field is compared in that form.
    QCOMPARE(attachment.value("sha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(WorkerTestBed::readFile(out + "/GP_12_2026.zip"),
                                                          QCryptographicHash::Sha256)
                                     .toHex()));

    // Steps in order, progress against 2 × 5 + 3 + zip + mail, the summary,
    // and the end last.
    QCOMPARE(run.steps, (QList<int>{DocumentProjectWorker::StepSigned, DocumentProjectWorker::StepTimestamped,
                                    DocumentProjectWorker::StepPacked, DocumentProjectWorker::StepMailed}));
    // Every progress report must use the same total: 2 × 5 + 3 + 1 + 1 = 15.
    for (const auto &p : run.progress)
        QCOMPARE(p.second, 15);
    QCOMPARE(run.summary(), QString("Celkový počet chyb: 0 varování, 0 kritických"));
    QCOMPARE(run.events.last(), QString("finished 1"));
    QVERIFY(run.allInCallerThread);
    const QStringList titles = run.titles();
    // The mail lines must follow earlier messages, so index 0 or a missing line (-1) fails.
    const int mailAt = titles.indexOf("Posílám e-mail.");
    QVERIFY(mailAt > 0);
    // The four mail lines must be consecutive and in this order.
    QCOMPARE(titles.mid(mailAt, 4), (QStringList{"Posílám e-mail.", "Odesilatel: Jan Novák <" + Sender + ">",
                                                 "Příjemce: " + OfficeName + " <" + Office + ">",
                                                 "Předmět: " + Subject}));
}

void TestPipeline::packAndDataBox()
{
    MockIsds mock;
    // The mock expects exactly the credentials the worker is given, so the login succeeds.
    QVERIFY2(mock.start(isdsPki.serverPem, {"--user", BoxUser, "--password", BoxPassword}), qPrintable(mock.error()));
    useDataBox(mock, true);
    Options options;
    options.pack = true;
    options.dataBox = true;
    options.dsps = true;
    QString out;
    const WorkerRun run = runProject("b", options, &out);
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));

    // Every other output is attached into the request, which is then signed.
    const QString request = out + "/zadost.pdf";
    // The request's attachments are the other outputs, listed by file name only.
    QStringList others{"601527_GP_00012.pdf", "601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt",
                       "601527_ZPMZ_00012_vfk.vfk", "Overeni_UOZI.txt", "Overeni_UOZI.txt.p7s", "Overeni_UOZI.txt.tsr"};
    QCOMPARE(attachments(request), others);
    // In the order of the outputs: copies in path order, then the manifest,
    // its signature and its time stamp.
    QStringList attached;
    {
        QMutexLocker lock(&fexloMutex);
        // Rebuilds the attach order from the captured command lines, in the order they were
        // logged.
        for (const QString &line : qAsConst(fexloLines)) {
            // ("--output-format", "json", "attach", input, "--out", output,
            //  "--append", "true", "--force", file)
            const QRegularExpressionMatch m =
                QRegularExpression("\"attach\", .*\"--force\", \"([^\"]*)\"\\)").match(line);
            // Lines without "attach" are ignored. An attach line that does not match the pattern
            // is kept whole, so the comparison shows it.
            if (line.contains("\"attach\""))
                attached << (m.hasMatch() ? QFileInfo(m.captured(1)).fileName() : line);
        }
    }
    QCOMPARE(attached, others);
    QByteArray report;
    QVERIFY2(pdfSigned(request, &report), report.constData());
    // The manifest of a "dsps" project lists the request as it was before
    // the attachments: its digest is that of a prefix of the delivered
    // request, ending at a %%EOF marker before the first attached file,
    // whose length the log names.
    const QString manifest = QString::fromUtf8(WorkerTestBed::readFile(out + "/Overeni_UOZI.txt"));
    // The manifest line for the request is "zadost.pdf;" followed by 128 uppercase hex digits,
    // which is a SHA-512, between CRLF line ends.
    const QRegularExpressionMatch line = QRegularExpression("\r\nzadost\\.pdf;([0-9A-F]{128})\r\n").match(manifest);
    QVERIFY2(line.hasMatch(), qPrintable(manifest));
    const QRegularExpression logged("^Žádanka zadost\\.pdf je v \"Overeni_UOZI\\.txt\" uvedena před přiložením souborů: "
                                    "otisk platí pro prvních (\\d+) bajtů odeslané žádanky \\(konec na značce %%EOF\\)\\.$");
    qint64 prefix = -1;
    // If several messages match, the last one sets the prefix.
    for (const WorkerMessage &m : run.messages) {
        const QRegularExpressionMatch found = logged.match(m.title);
        if (found.hasMatch())
            prefix = found.captured(1).toLongLong();
    }
    QVERIFY2(prefix > 0, qPrintable(run.titles().join('\n')));
    const QByteArray delivered = WorkerTestBed::readFile(request);
    // The prefix must be strictly shorter than the delivered file and identical to the input
    // request, ending at its %%EOF once trailing whitespace is trimmed.
    QVERIFY(prefix < delivered.size());
    QCOMPARE(delivered.left(prefix), WorkerTestBed::readFile(bed.path("b/vstup/zadost.pdf")));
    QVERIFY(delivered.left(prefix).trimmed().endsWith("%%EOF"));
    // Writes the prefix out as a standalone PDF to show it carries no attachments yet.
    const QString head = bed.path("b/prefix.pdf");
    QFile prefixFile(head);
    QVERIFY(prefixFile.open(QIODevice::WriteOnly));
    prefixFile.write(delivered.left(prefix));
    prefixFile.close();
    QVERIFY(attachments(head).isEmpty());
    // The length and path are passed as $1 and $2 rather than placed in the shell text. The first
    // 128 characters of sha512sum's output are the lowercase digest, compared with the manifest's
    // uppercase digest after lowering it.
    QCOMPARE(QString::fromLatin1(WorkerTestBed::run("sh", {"-c", "head -c \"$1\" \"$2\" | sha512sum", "sh",
                                                          QString::number(prefix), request})
                                     .left(128)),
             line.captured(1).toLower());

    // The data box received the signed request as it is on disk.
    const QList<QByteArray> requests = mock.requests();
    // Exactly one request must reach the mock.
    QCOMPARE(requests.size(), 1);
    const RecordedRequest sent = RecordedRequest::parse(requests.first());
    QVERIFY(sent.parsed);
    QCOMPARE(sent.envelope.value("dbIDRecipient"), Recipient);
    QCOMPARE(sent.envelope.value("dmAnnotation"), Annotation);
    QCOMPARE(sent.files.size(), 1);
    QCOMPARE(sent.files.first().attributes.value("dmFileMetaType"), QString("main"));
    QCOMPARE(sent.files.first().attributes.value("dmMimeType"), QString("application/pdf"));
    QCOMPARE(sent.files.first().attributes.value("dmFileDescr"), QString("zadost.pdf"));
    // The single main file sent to the data box must equal the signed request on disk, byte for
    // byte.
    QCOMPARE(sent.files.first().encodedContent, WorkerTestBed::readFile(request));

    QCOMPARE(run.steps, (QList<int>{DocumentProjectWorker::StepSigned, DocumentProjectWorker::StepTimestamped,
                                    DocumentProjectWorker::StepPacked, DocumentProjectWorker::StepPacked}));
    QVERIFY(run.find("Používá se testovací datová schránka"));
    // The request is one file, signed once: its line counts nothing.
    QVERIFY(run.find("Podepisuji žádanku s přílohami."));
    QCOMPARE(run.summary(), QString("Celkový počet chyb: 0 varování, 0 kritických"));
}

void TestPipeline::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("messages"); // the run's last messages before the summary
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QStringList>("left");    // files that must exist afterwards
    QTest::addColumn<QStringList>("absent");  // files that must not
    QTest::addColumn<int>("mails");
    QTest::addColumn<int>("boxRequests");

    // The expected step lists build on each other: signed and stamped, then packed, then mailed.
    const QList<int> signedAndStamped{DocumentProjectWorker::StepSigned, DocumentProjectWorker::StepTimestamped};
    const QList<int> packed = signedAndStamped + QList<int>{DocumentProjectWorker::StepPacked};
    const QList<int> mailed = packed + QList<int>{DocumentProjectWorker::StepMailed};
    // The plans are signed but the manifest's stamp fails, so the manifest, its signature, its
    // request and its token are all missing, while the input copies remain.
    QTest::newRow("both time-stamp URLs fail") << "tsa" << QStringList{"Nepodařilo se získat časové razítko."}
                                               << QList<int>{DocumentProjectWorker::StepSigned}
                                               << QStringList{"zpmz/601527_ZPMZ_00012_vfk.vfk"}
                                               << QStringList{"GP_12_2026.zip", "zpmz/Overeni_UOZI.txt",
                                                              "zpmz/Overeni_UOZI.txt.p7s", "zpmz/Overeni_UOZI.txt.tsq",
                                                              "zpmz/Overeni_UOZI.txt.tsr"}
                                               << 0 << 0;
    // A refused login leaves the archive and the manifest's token in place and records no mail.
    QTest::newRow("SMTP login refused") << "smtp"
                                        << QStringList{"Nepodařilo se odeslat poštu."} << packed
                                        << QStringList{"GP_12_2026.zip", "zpmz/Overeni_UOZI.txt.tsr"} << QStringList{}
                                        << 0 << 0;
    // The server keeps the message and closes without a reply: every row
    // after the end of the data says it may have arrived.
    QTest::newRow("SMTP end of data unconfirmed")
        << "smtpcut"
        << QStringList{"Chyba SMTP: server ukončil spojení",
                       "E-mail byl odeslán celý, ale server jeho přijetí nepotvrdil, takže mohl být doručen.",
                       "Odeslání e-mailu nebylo potvrzeno, e-mail mohl být doručen."}
        << packed << QStringList{"GP_12_2026.zip", "zpmz/Overeni_UOZI.txt.tsr"} << QStringList{} << 1 << 0;
    // The mail step comes before the data box, so one mail arrives and the mock records the
    // refused login request.
    QTest::newRow("data box refuses the login (401)")
        << "box401" << QStringList{"Nezdařilo se přihlášení k datové schránce."} << mailed
        << QStringList{"GP_12_2026.zip"} << QStringList{} << 1 << 1;
    QTest::newRow("data box status without a message id")
        << "boxstatus" << QStringList{"Odeslání zprávy selhalo."} << mailed << QStringList{"GP_12_2026.zip"}
        << QStringList{} << 1 << 1;
    // A closed port means the mock records no request at all.
    QTest::newRow("data box connection refused")
        << "boxrefused" << QStringList{"Odeslání zprávy selhalo."} << mailed << QStringList{"GP_12_2026.zip"}
        << QStringList{} << 1 << 0;
    QTest::newRow("data box with an untrusted certificate")
        << "boxuntrusted" << QStringList{"Odeslání zprávy selhalo."} << mailed << QStringList{"GP_12_2026.zip"}
        << QStringList{} << 1 << 0;
    // Without an archive or a packed request the mail is refused after stamping, and no archive is
    // created.
    QTest::newRow("e-mail with nothing to attach")
        << "nopackage" << QStringList{"Není co odeslat: výstup není zabalený do ZIP archivu ani přiložený k žádance."}
        << signedAndStamped << QStringList{"zpmz/Overeni_UOZI.txt.tsr"} << QStringList{"GP_12_2026.zip"} << 0 << 0;
    // Refused before anything is made.
    QTest::newRow("archive name with a separator")
        << "zipslash" << QStringList{"Název ZIP archivu není platný název souboru: „podadresar/GP.zip“"}
        << QList<int>{} << QStringList{} << QStringList{"podadresar", "zpmz"} << 0 << 0;
    QTest::newRow("archive name with ..")
        << "zipdots" << QStringList{"Název ZIP archivu není platný název souboru: „../GP.zip“"} << QList<int>{}
        << QStringList{} << QStringList{"../GP.zip", "zpmz"} << 0 << 0;
}

void TestPipeline::failures()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, messages);
    QFETCH(QList<int>, steps);
    QFETCH(QStringList, left);
    QFETCH(QStringList, absent);
    QFETCH(int, mails);
    QFETCH(int, boxRequests);

    // Counts runs across rows, so each row gets a fresh project folder: fail1, fail2 and so on.
    static int runs = 0;
    Options options;
    options.zip = true;
    options.mail = true;
    options.dataBox = true;
    useSmtp(kind == "smtp" ? "spatne-heslo" : TestSmtp::Password);
    MockIsds mock;
    QStringList mockArgs{"--user", BoxUser, "--password", kind == "box401" ? "jine-heslo" : BoxPassword};
    if (kind == "boxstatus")
        mockArgs << "--answer" << "status";
    QVERIFY2(mock.start(isdsPki.serverPem, mockArgs), qPrintable(mock.error()));
    useDataBox(mock, kind != "boxuntrusted");
    // Static for the same pointer-lifetime reason as in useDataBox. It replaces the host that
    // useDataBox set just above.
    static QByteArray closedHost;
    if (kind == "boxrefused") {
        closedHost = QStringLiteral("https://127.0.0.1:%1").arg(closedPort()).toUtf8();
        DataMailboxServer::testing.setForTesting(closedHost.constData(), isdsPki.caPem);
    }
    if (kind == "tsa") {
        // The plans are signed with time stamps; then the authority fails at
        // both of its URLs for the manifest.
        options.timeAuthority = bed.addTimeAuthority(bed.tsa().url(), bed.tsa().url());
        // The hook returns true, so the run continues through every step; it only switches the TSA
        // to Error when step 6 is reported.
        DocumentProjectWorker::setStepHookForTesting([this](int step) {
            if (step == 6)
                bed.tsa().setMode(TestTsa::Mode::Error);
            return true;
        });
    }
    if (kind == "nopackage")
        options.zip = false;
    if (kind == "smtpcut")
        options.office = QStringLiteral("bez-potvrzeni@kp-test.example.cz");
    if (kind == "zipslash")
        options.zipName = "podadresar/GP.zip";
    if (kind == "zipdots")
        options.zipName = "../GP.zip";

    QString out;
    const WorkerRun run = runProject(QString("fail%1").arg(++runs), options, &out);
    QVERIFY(!run.ok);
    QCOMPARE(run.events.last(), QString("finished 0"));
    // Every row must end with exactly one critical error, whatever the warning count.
    QVERIFY2(run.summary().endsWith(" varování, 1 kritická"), qPrintable(run.summary()));
    const QStringList titles = run.titles();
    // Aligns the expected messages with the end of the titles, skipping the last two. For 3
    // messages and 20 titles, titles 15, 16 and 17 are compared.
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(titleMatches(messages.at(i), titles.at(titles.size() - 2 - messages.size() + i)),
                 qPrintable(titles.join('\n')));
    QCOMPARE(run.steps, steps);
    for (const QString &file : left)
        QVERIFY2(QFile::exists(out + "/" + file), qPrintable(file));
    for (const QString &file : absent)
        QVERIFY2(!QFile::exists(out + "/" + file), qPrintable(file));
    // Both counts cover only this row, because init clears the mail store and each row starts a
    // new mock.
    QCOMPARE(smtp->messages().size(), mails);
    QCOMPARE(mock.requests().size(), boxRequests);
}

QTEST_MAIN(TestPipeline)
#include "tst_pipeline.moc"
