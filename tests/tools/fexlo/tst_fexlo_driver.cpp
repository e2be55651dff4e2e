// The driver of the desktop program against the real utility: every command
// line it builds is understood, and failures come back as the right messages.
#include "certificates/fexlo.h"
#include "certificates/tsaaccess.h"
#include "core/workermessage.h"
#include "platform/launcher.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testtsa.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Reads a whole file, or gives an empty array when it cannot be opened; failures() compares a
// PDF's bytes before and after a failed call with it.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Runs the Fexlo driver against the real utility. initTestCase builds a test PKI, two time-stamp
// authorities and a trust directory. commands checks a full successful chain, and failures checks
// that each failing call yields exactly one message with the expected title and leaves the PDF as
// it was.
class TestFexloDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands();
    void failures_data();
    void failures();

private:
    QString makePdf(const QString &name);

    // Holds every generated file (PKI, trust directory, each PDF) and is removed with the test
    // object.
    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestTsa> m_tsa;
    // Built with a name and password ("demoTSA"/"demo"), unlike m_tsa, which uses default options;
    // the signing calls send this pair to it.
    std::unique_ptr<TestTsa> m_tsaLogin;
};

// The painter is destroyed before the writer when the function returns, which ends painting and
// completes the PDF before any caller reads it.
QString TestFexloDriver::makePdf(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QPdfWriter writer(path);
    QPainter painter(&writer);
    painter.drawText(QPointF(200, 400), QStringLiteral("Žádost o vyznačení změny"));
    return path;
}

void TestFexloDriver::initTestCase()
{
    // Lets QSignalSpy store sigMessage arguments as QVariant so failures() can read them back with
    // value<WorkerMessage>().
    qRegisterMetaType<WorkerMessage>();
    QString error;
    m_pki = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
    QVERIFY2(m_pki->create(&error), qPrintable(error));
    m_tsa = std::make_unique<TestTsa>(*m_pki, TestTsa::Options{});
    QVERIFY2(m_tsa->start(&error), qPrintable(error));
    m_tsaLogin = std::make_unique<TestTsa>(*m_pki, TestTsa::Options{false, QStringLiteral("demoTSA"), QStringLiteral("demo"), false});
    QVERIFY2(m_tsaLogin->start(&error), qPrintable(error));
    // The driver looks for the utility in the build's binary directory.
    Platform::setSearchDirectoriesForTesting({QStringLiteral(STILMAR_BIN_DIR)});
    QDir().mkpath(m_dir.filePath(QStringLiteral("trust")));
    // The test CA certificate is copied under the name cacerts.jks so the utility accepts the test
    // authorities' responses; the "untrusted" row shows the shipped store does not.
    QVERIFY(QFile::copy(m_pki->caCertificate(), m_dir.filePath(QStringLiteral("trust/cacerts.jks"))));
    Fexlo::setTrustStoreDirectoryForTesting(m_dir.filePath(QStringLiteral("trust")));
}

void TestFexloDriver::commands()
{
    Fexlo driver;
    driver.showMessages = false;
    QSignalSpy messages(&driver, &Fexlo::sigMessage);
    QCOMPARE(driver.version(), QStringLiteral("1.1.3"));

    const QString pdf = makePdf(QStringLiteral("zadost.pdf"));
    // Input and output are the same path, so the steps stack on one file: version update, two
    // attachments, then a PKCS#12 signature time-stamped by the login authority.
    QVERIFY(driver.updateVersion(pdf, pdf));
    QVERIFY(driver.attach(pdf, pdf, m_pki->caCertificate()));
    // Attached twice on purpose: the pdfdetach check below expects "2 embedded files", one per
    // call.
    QVERIFY(driver.attach(pdf, pdf, m_pki->caCertificate()));
    TsaAccess tsa(QStringLiteral("demoTSA"), QStringLiteral("demo"));
    tsa.url = m_tsaLogin->url();
    QVERIFY(driver.signPkcs12(pdf, pdf, m_pki->signerPkcs12(), QLatin1String(TestPki::SignerPassword), QString(), tsa));
    // A successful chain must emit no sigMessage at all.
    QCOMPARE(messages.count(), 0);

    QProcess pdfsig;
    // "-nocert" makes pdfsig skip certificate validation, so only the signature itself and its
    // coverage of the whole document are checked.
    pdfsig.start(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), pdf});
    QVERIFY(pdfsig.waitForFinished(20000));
    const QByteArray out = pdfsig.readAllStandardOutput();
    QVERIFY2(out.contains("Signature is Valid") && out.contains("Total document signed"), out.constData());
    QProcess detach;
    detach.start(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), pdf});
    QVERIFY(detach.waitForFinished(20000));
    QVERIFY(detach.readAllStandardOutput().startsWith("2 embedded files"));
}

void TestFexloDriver::failures_data()
{
    // Selects the scenario failures() sets up; each row changes one thing from a working call.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("title"); // "*" stands for any text

    // The utility's own sentence follows the driver's text, or stands in
    // its place where that text names no cause (61).
    QTest::newRow("wrong key-store password") << "password"
        << "Fexlo: Nepodařilo se načíst podpisový soukromý klíč nebo řetěz certifikátů ze souboru certifikátu. "
           "Nesprávné heslo k úložišti klíčů *.p12.";
    QTest::newRow("authority wants a login") << "nologin"
        << "Fexlo: Časová autorita vyžaduje autorizaci pomocí jména a hesla. Časová autorita vyžaduje jméno a heslo.";
    QTest::newRow("login refused") << "badlogin"
        << "Fexlo: Časová autorita odmítla zadanou kombinaci jména a hesla. Časová autorita odmítla jméno a heslo.";
    QTest::newRow("authority rejects") << "reject"
        << "Fexlo: Odpověď časové autority nelze použít: časová autorita žádost odmítla (stav 2): *";
    QTest::newRow("authority not trusted") << "untrusted"
                                           << "Fexlo: Stilmar nedůvěřuje této časové autoritě. Přidejte certifikát její "
                                              "certifikační autority do souboru cacerts.jks. Odpověď časové autority "
                                              "nelze použít: *";
    QTest::newRow("attached file missing") << "attach"
        << "Fexlo: Nepodařilo se přiložit soubor k žádance. Přikládaný soubor */chybi.txt nebyl nalezen.";
}

void TestFexloDriver::failures()
{
    QFETCH(QString, what);
    QFETCH(QString, title);

    // A PDF per row, named after the scenario, so rows never share a file.
    const QString pdf = makePdf(what + QStringLiteral(".pdf"));
    const QByteArray before = contents(pdf);
    Fexlo driver;
    driver.showMessages = false;
    QSignalSpy messages(&driver, &Fexlo::sigMessage);

    TsaAccess tsa(QStringLiteral("demoTSA"), QStringLiteral("demo"));
    QString password = QLatin1String(TestPki::SignerPassword);
    if (what == QLatin1String("password"))
        password = QStringLiteral("spatne");
    if (what == QLatin1String("nologin"))
        tsa = TsaAccess(QString(), QString());
    if (what == QLatin1String("badlogin"))
        tsa = TsaAccess(QStringLiteral("demoTSA"), QStringLiteral("spatne"));
    // Only these two rows use the authority without login; all others use m_tsaLogin.
    const bool plainAuthority = what == QLatin1String("untrusted") || what == QLatin1String("reject");
    tsa.url = plainAuthority ? m_tsa->url() : m_tsaLogin->url();
    // The shipped trust store does not know the test authority.
    if (what == QLatin1String("untrusted"))
        Fexlo::setTrustStoreDirectoryForTesting(QStringLiteral(STILMAR_BIN_DIR));
    if (what == QLatin1String("reject"))
        m_tsa->setMode(TestTsa::Mode::Reject);

    // The "attach" row names a file that was never created in the temporary directory.
    const bool ok = what == QLatin1String("attach")
                        ? driver.attach(pdf, pdf, m_dir.filePath(QStringLiteral("chybi.txt")))
                        : driver.signPkcs12(pdf, pdf, m_pki->signerPkcs12(), password, QString(), tsa);
    // Restored before any check, because a failing QVERIFY returns at once and would leave Reject
    // mode or the shipped trust store for later rows.
    m_tsa->setMode(TestTsa::Mode::Grant);
    Fexlo::setTrustStoreDirectoryForTesting(m_dir.filePath(QStringLiteral("trust")));

    QVERIFY(!ok);
    QCOMPARE(messages.count(), 1);
    // Builds an anchored pattern: each piece between '*' is escaped and the pieces are joined with
    // ".*". For "A *.p12." the pieces "A " and ".p12." give "A .*\.p12\.", so '*' matches any
    // text, even none, while the rest must match literally and in full.
    QStringList parts = title.split(QLatin1Char('*'));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QString got = messages.at(0).at(0).value<WorkerMessage>().title;
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*")))).match(got).hasMatch(),
             qPrintable(got));
    // Even with input and output on one path, a failed call leaves the PDF byte for byte as
    // before.
    QCOMPARE(contents(pdf), before);
}

QTEST_MAIN(TestFexloDriver)
#include "tst_fexlo_driver.moc"
