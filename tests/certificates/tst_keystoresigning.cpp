// Signing a PDF with a key-store certificate through the real PDF utility and
// a local time-stamp authority: the fallback to the second URL, the login
// certificate from the database, a certificate of the personal store with a
// password-login authority, and what pdfsig makes of the result.
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include "certificates/certificateinternal.h"
#include "certificates/certificatewcs.h"
#include "certificates/fexlo.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "platform/certstore/certstore.h"
#include "platform/launcher.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testtsa.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Runs a program to completion with stdout and stderr merged, so callers can search everything the
// tool printed. After 30 s the process is killed, and whatever it wrote by then is still returned,
// so a hung tool fails the later content checks instead of blocking the run.
QByteArray run(const QString &program, const QStringList &args, const QString &dir = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAll();
}

using TestFiles::readFile;

} // namespace

// Every slot relies on the servers, PKI, trust store and database that initTestCase builds once,
// so nothing here works if that setup failed.
class TestKeyStoreSigning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signPdf_data();
    void signPdf();
    void storeCertificateWithPasswordLogin();

private:
    // Holds every file of the run: PKI, trust store, XDG directories, database and the PDFs that
    // are produced.
    QTemporaryDir dir;
    // Parent of the message center, settings and database objects made in initTestCase, which
    // therefore live as long as the test object.
    QObject root;
    std::unique_ptr<TestPki> pki;
    // Three time-stamp servers over the same PKI: plain HTTP for the fallback row, one used with
    // the login certificate, and one that wants a user name and password.
    std::unique_ptr<TestTsa> http;
    std::unique_ptr<TestTsa> httpsClient;
    std::unique_ptr<TestTsa> httpsLogin;
    // URL of a local port that nothing listens on any more, so connecting to it is refused at
    // once.
    QString deadUrl;
    // Database id of the client certificate row, referenced by the "certificate" row of signPdf.
    int loginCertificate = 0;
    // The signer's PKCS#12 bytes: signPdf loads them, and the store test imports them into the
    // personal store.
    QByteArray signerStore;
};

void TestKeyStoreSigning::initTestCase()
{
    // Registering WorkerMessage lets QSignalSpy keep the sigMessage arguments that the tests read
    // back with value<WorkerMessage>().
    qRegisterMetaType<WorkerMessage>();
    // The user's data and configuration outside their default places: the
    // PDF utility must find the same store and key as this process.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("jinde/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("jinde/config")));
    QString error;
    pki = std::make_unique<TestPki>(dir.filePath("pki"));
    QVERIFY2(pki->create(&error), qPrintable(error));
    http = std::make_unique<TestTsa>(*pki, TestTsa::Options {});
    QVERIFY2(http->start(&error), qPrintable(error));
    httpsClient = std::make_unique<TestTsa>(*pki, TestTsa::Options { true, QString(), QString(), true });
    QVERIFY2(httpsClient->start(&error), qPrintable(error));
    httpsLogin = std::make_unique<TestTsa>(*pki, TestTsa::Options { true, QStringLiteral("zememeric"), QStringLiteral("Heslo-42"), false });
    QVERIFY2(httpsLogin->start(&error), qPrintable(error));
    {
        // A port nobody listens on.
        QTcpServer server;
        // The server closes when the block ends, so the recorded port was free a moment ago and
        // connections to it are refused, which produces the message signPdf expects.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        deadUrl = QString("http://127.0.0.1:%1/tsa").arg(server.serverPort());
    }

    // The utility of this build, trusting the test root.
    Platform::setSearchDirectoriesForTesting({ QStringLiteral(STILMAR_BIN_DIR) });
    QDir().mkpath(dir.filePath("trust"));
    // The CA certificate goes into the directory the utility is told to use as its trust store, so
    // certificates issued by the test root are accepted.
    QFile trust(dir.filePath("trust/cacerts.jks"));
    QVERIFY(trust.open(QIODevice::WriteOnly));
    trust.write(readFile(pki->caCertificate()));
    trust.close();
    Fexlo::setTrustStoreDirectoryForTesting(dir.filePath("trust"));

    signerStore = readFile(pki->signerPkcs12());
    QVERIFY(!signerStore.isEmpty());

    // Both names are set before the message center, settings and database objects below are
    // created.
    QCoreApplication::setApplicationName("varnel");
    QCoreApplication::setOrganizationName("Stilmar");
    new MsgCenter(&root);
    new MSettings(&root);
    // The database file is pointed into the temporary directory before Database::database opens
    // it.
    MSettings::instance()->setValue("database/file", dir.filePath("stilmar.sqlite3"));
    Db::Database *db = Db::Database::database(&root);
    Db::dbt_users user;
    user.name = "Jan Novák";
    Db::dbt_certificates login;
    // saveUser returns the new id as a variant, and the login certificate row is tied to that
    // user.
    login.user = db->saveUser(user).toInt();
    login.keystore_type = "INTERNAL";
    login.name = "Přihlášení k TSA";
    login.key = readFile(pki->clientPkcs12());
    login.password = TestPki::ClientPassword;
    loginCertificate = db->saveCertificate(login).toInt();
    QVERIFY(loginCertificate > 0);
}

void TestKeyStoreSigning::cleanupTestCase()
{
    // Both overrides are process-wide, so they are put back once the slots are done.
    Platform::setSearchDirectoriesForTesting({});
    Fexlo::setTrustStoreDirectoryForTesting(QString());
}

void TestKeyStoreSigning::signPdf_data()
{
    QTest::addColumn<QString>("authority");
    QTest::addColumn<bool>("expectSigned");
    QTest::addColumn<int>("failedAttempts");

    // failedAttempts is the number of connection-refused messages expected, one for each dead URL
    // that is tried: the first URL in "fallback", both URLs in "dead".
    QTest::newRow("no authority") << "none" << true << 0;
    QTest::newRow("first URL dead, second answers") << "fallback" << true << 1;
    QTest::newRow("login certificate over HTTPS") << "certificate" << true << 0;
    QTest::newRow("both URLs dead") << "dead" << false << 2;
}

void TestKeyStoreSigning::signPdf()
{
    QFETCH(QString, authority);
    QFETCH(bool, expectSigned);
    QFETCH(int, failedAttempts);

    // Each row writes its own PDF named after its authority, so no row's pdfsig output can come
    // from another row's file.
    const QString pdf = dir.filePath(authority + ".pdf");
    {
        QPdfWriter writer(pdf);
        // The unsigned file is PDF 1.4; the check after signing expects 1.6, so signing must raise
        // the version.
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Geometrický plán č. 123-45/2026"));
    }

    Db::dbt_timeauths row;
    row.name = "Zkušební autorita";
    if (authority == "fallback") {
        row.url = deadUrl;
        row.url2 = http->url();
    } else if (authority == "certificate") {
        row.url = httpsClient->url();
        row.use_certificate = true;
        row.certificate = loginCertificate;
    } else if (authority == "dead") {
        row.url = deadUrl;
        row.url2 = deadUrl;
    }

    CertificateInternal certificate;
    QVERIFY(certificate.load(signerStore, TestPki::SignerPassword));
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QFile file(pdf);
    // For "none" no authority row is passed, so the PDF is signed without a time stamp.
    QCOMPARE(certificate.signPdf(file, authority == "none" ? nullptr : &row), expectSigned);

    QStringList titles;
    for (const QList<QVariant> &args : spy)
        titles << args.at(0).value<WorkerMessage>().title;
    // fexlo's own sentence, naming the server, in place of the generic text.
    QCOMPARE(titles, QStringList(failedAttempts, QString("Fexlo: K serveru 127.0.0.1:%1 se nelze připojit: spojení "
                                                         "odmítnuto.")
                                                     .arg(QUrl(deadUrl).port())));

    // -nocert makes pdfsig check the signature without validating the certificate chain.
    const QByteArray check = run("pdfsig", { "-nocert", pdf });
    if (!expectSigned) {
        // A failed signing must leave no signature behind and a file that qpdf still finds intact.
        QVERIFY2(!check.contains("Signature #"), check.constData());
        QVERIFY(run("qpdf", { "--check", pdf }).contains("No syntax or stream encoding errors"));
        return;
    }
    QVERIFY2(check.contains("Signature is Valid") && check.contains("Total document signed"), check.constData());
    const QByteArray info = run("pdfinfo", { pdf });
    QVERIFY2(QString::fromUtf8(info).contains(QRegularExpression("PDF version: +1\\.6\\n")), info.constData());

    // The time stamp is in the signature whenever an authority was given.
    QTemporaryDir dump;
    run("pdfsig", { "-nocert", "-dump", pdf }, dump.path());
    const QString sig = QDir(dump.path()).filePath(QFileInfo(pdf).fileName() + ".sig0");
    const QByteArray cms = run("openssl", { "cms", "-cmsout", "-print", "-inform", "DER", "-in", sig });
    // The CMS carries the time-stamp token attribute exactly when an authority was given.
    QCOMPARE(cms.contains("id-smime-aa-timeStampToken"), authority != "none");
}

// A certificate of the personal store with an authority that wants a user
// name and password: the password travels in the utility's environment,
// which must still hold the non-default XDG directories.
void TestKeyStoreSigning::storeCertificateWithPasswordLogin()
{
    // Remembered so the test can show afterwards that it neither created nor removed a store in
    // the user's default place.
    const QString defaultStore = QDir::homePath() + "/.local/share/Stilmar/certstore";
    const bool defaultStoreExisted = QDir(defaultStore).exists();
    QString error;
    QVERIFY2(!Platform::CertStore::import(signerStore, QLatin1String(TestPki::SignerPassword), nullptr, &error).isNull(),
             qPrintable(error));
    Db::dbt_certificates stored;
    // The "Windows-MY" type with the signer's alias selects the certificate that the import above
    // just put into the personal store.
    stored.keystore_type = "Windows-MY";
    stored.alias = QString::fromUtf8(TestPki::SignerAlias);
    stored.name = stored.alias;
    stored.isNull = false;
    CertificateWcs certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QVERIFY(certificate.init(stored));

    Db::dbt_timeauths row;
    row.name = "Autorita s heslem";
    row.url = httpsLogin->url();
    row.username = "zememeric";
    row.password = "Heslo-42";
    const QString pdf = dir.filePath("store.pdf");
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Geometrický plán"));
    }
    QFile file(pdf);
    QVERIFY(certificate.signPdf(file, &row));
    // Signing with the password login must not emit a single message.
    QCOMPARE(spy.size(), 0);
    const QByteArray check = run("pdfsig", { "-nocert", pdf });
    QVERIFY2(check.contains("Signature is Valid") && check.contains(TestPki::SignerAlias), check.constData());
    // The server's log records whether each request carried authorization.
    QVERIFY(httpsLogin->log().join('\n').contains("auth=yes"));
    // No store was made in the default place.
    QCOMPARE(QDir(defaultStore).exists(), defaultStoreExisted);
}

QTEST_MAIN(TestKeyStoreSigning)
#include "tst_keystoresigning.moc"
