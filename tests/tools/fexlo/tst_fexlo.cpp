// The PDF utility against real validators: pdfsig, qpdf, pdfinfo, pdfdetach
// and openssl ts, with a local time-stamp authority.
#include "tests/fixtures/testpki.h"
#include "platform/partfile.h"
#include "tests/fixtures/officeshare.h"
#include "tests/fixtures/testfiles.h"
#include "tests/fixtures/testtsa.h"
#include "tests/fixtures/toolenvironment.h"
#include "platform/truststore/truststorewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef FEXLO_TEST_CERTSTORE
#include "platform/certstore/certstore.h"
#endif

#include <openssl/cms.h>
#include <openssl/evp.h>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

// Runs the built tool as a child process and judges each run with external validators.
// initTestCase() makes a throw-away PKI, four local time-stamp authorities and PDF fixtures: one
// drawn with QPdfWriter and three rewritten from it by qpdf. Each case copies a fixture into the
// work folder, runs the tool through run() or fexlo(), and checks the result with checkSigned() or
// with qpdf, pdfinfo and pdfdetach. The plain HTTP authority is shared, so a case that changes its
// mode sets it back to Grant afterwards and later cases still get tokens. Declaring TestTsa::Mode
// a metatype lets refusals_data() carry it in a column.
Q_DECLARE_METATYPE(TestTsa::Mode)

namespace {

// Outcome of one child run. code stays -1 in two cases: when run() killed a child that outlived
// its time limit and returned this default, and when the child crashed. No case here expects -1,
// so either one fails the comparison.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The test's environment without fexlo's settings a caller may have, and
// with the given ones.
QProcessEnvironment fexloEnvironment(const QMap<QString, QString> &env)
{
    // Starts from the full environment so PATH and the rest still reach the child. It then drops
    // the tool's password and time-out variables, so values left in a developer's shell cannot
    // change a case's outcome.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &k : {QStringLiteral("FEXLO_STOREPASS"), QStringLiteral("FEXLO_KEYPASS"),
                             QStringLiteral("FEXLO_TSA_PASSWORD"), QStringLiteral("FEXLO_SSL_KEYSTORE_PASSWORD"),
                             QStringLiteral("FEXLO_NETWORK_TIMEOUT_MS")})
        e.remove(k);
    // The given values are inserted after the removal, so a case can still set any removed name.
    // For example, failures() passes FEXLO_NETWORK_TIMEOUT_MS=1500, and that value reaches the
    // child.
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

// Limits of the child: its address space (a runaway allocation fails at once
// instead of taking the machine's memory) and the size of any file it writes
// (a full disk without root); 0 leaves a limit as it is.
struct Limits {
    // Bytes of virtual address space. refusals() sets 1 GiB (1 << 30), so a reply the tool tried
    // to hold whole would fail inside the child rather than on the host.
    rlim_t addressSpace = 0;
    // Largest file in bytes the child may write. writeFailureSaysWhy() sets it to the input's size
    // plus or minus a margin, so that a write fails part of the way through.
    rlim_t fileSize = 0;
};

// Runs program with args and returns its exit code and both output streams, read after the child
// ended. The child's environment is the test's own minus the tool's settings, plus env, with a
// UTF-8 locale layered on by ToolEnvironment. A child still running after 40 s is killed and the
// empty Result is returned, so a hang fails one check instead of stalling the whole run.
Result run(const QString &program, const QStringList &args, const QMap<QString, QString> &env = {},
           const QString &workingDirectory = QString(), Limits limits = {})
{
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment::withUtf8Locale(fexloEnvironment(env)));
    // The modifier runs in the child between fork and exec, so the limits bind only the started
    // program and never the test process. limits is captured by value because the lambda runs in
    // the forked copy.
    p.setChildProcessModifier([limits] {
        // An address-sanitized fexlo reserves terabytes of shadow address space
        // at start, so no address-space bound can hold there.
#ifndef __SANITIZE_ADDRESS__
        if (limits.addressSpace) {
            // Soft and hard limit are set to the same value, so the child cannot raise its own
            // bound again.
            const rlimit l{limits.addressSpace, limits.addressSpace};
            ::setrlimit(RLIMIT_AS, &l);
        }
#endif
        // A zero field leaves that limit as inherited, so the default Limits{} changes nothing for
        // the child.
        if (limits.fileSize) {
            const rlimit l{limits.fileSize, limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &l);
        }
    });
    // An empty directory keeps the test's own working directory. checkSigned() passes one because
    // pdfsig -dump writes its files into the current directory.
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    // On time-out the child is killed and then reaped before returning, so no process outlives the
    // check. The caller sees code -1 and empty output.
    if (!p.waitForFinished(40000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // For a crash the exit code is reported as -1, because QProcess gives a meaningful exitCode()
    // only after a normal exit.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Runs the tool from the build's binary folder in the test's working directory; env and limits
// pass straight through to run().
Result fexlo(const QStringList &args, const QMap<QString, QString> &env = {}, Limits limits = {})
{
    return run(QStringLiteral(STILMAR_BIN_DIR "/fexlo"), args, env, QString(), limits);
}

// Whole-file SHA-256, used to prove that a file did or did not change. A file that cannot be
// opened gives an empty array, so two unreadable files compare equal.
QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Each private slot is one QtTest case, run in declaration order after initTestCase(). A slot with
// a _data twin runs once per row. Every case shares the fixtures, the PKI and the four authorities
// made once in initTestCase().
class TestFexlo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void version();
    void sign_data();
    void sign();
    void signTwiceKeepsFirstSignature();
    void updateVersion();
    void attach();
    void personalStore();
    void trustStores_data();
    void trustStores();
    void throughSymbolicLink_data();
    void throughSymbolicLink();
    void longNames_data();
    void longNames();
    void readAsReadersDo_data();
    void readAsReadersDo();
    void failures_data();
    void failures();
    void refusals_data();
    void refusals();
    void writeFailureSaysWhy_data();
    void writeFailureSaysWhy();
    void fullTemporaryFolderIsNamed();
    void officeShare_data();
    void officeShare();

private:
    // Fixtures are written only in initTestCase(); cases copy them before changing anything.
    QString fixture(const QString &name) const { return m_dir.filePath(QStringLiteral("fixtures/") + name); }
    // Per-case copies and outputs go here; the folder is created in initTestCase().
    QString work(const QString &name) const { return m_dir.filePath(QStringLiteral("work/") + name); }
    QString copyFixture(const QString &name, const QString &as);
    QStringList signArgs(const QString &in, const QString &out) const;
    QMap<QString, QString> signEnv() const;
    // Exit 3 of qpdf --check is warnings only: what readers tolerate.
    void checkSigned(const QString &file, int signatures, bool timeStamped, bool qpdfWarnings = false);

    // Root of everything the run creates. It is removed with its contents when the test object is
    // destroyed, after the last case.
    QTemporaryDir m_dir;
    // The authorities below are built from *m_pki. Members are destroyed in reverse order, so the
    // authorities go first and the PKI they use outlives them.
    std::unique_ptr<TestPki> m_pki;
    // Plain HTTP authority, the only one whose answer mode the cases switch.
    std::unique_ptr<TestTsa> m_http;
    // HTTPS authority that asks for a Basic login. Its password holds a colon and a space,
    // characters that Basic login's user:password form makes delicate.
    std::unique_ptr<TestTsa> m_httpsLogin;
    // HTTPS authority built with the fourth option set, which the client-certificate rows of
    // sign() and failures() use.
    std::unique_ptr<TestTsa> m_httpsClient;
    // HTTPS authority whose server certificate is issued for another host, used by the host-name
    // mismatch row.
    std::unique_ptr<TestTsa> m_httpsOtherHost;
};

// Copies fixture name into the work folder under the name as, returning the copy's path, or an
// empty string if copying failed. An earlier copy is removed first because QFile::copy does not
// overwrite. The copy then gets owner read and write only, whatever mode the fixture had, so the
// tool can replace it in place.
QString TestFexlo::copyFixture(const QString &name, const QString &as)
{
    QFile::remove(work(as));
    if (!QFile::copy(fixture(name), work(as)))
        return QString();
    QFile(work(as)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return work(as);
}

// Arguments for signing in with the signer's PKCS #12 store and SHA-512, with JSON output and
// --force so an existing out may be replaced. in and out may be the same path, for in-place
// signing. checkSigned() requires SHA-512, so callers that check the result keep this digest.
// Passwords are not in the list; signEnv() supplies them.
QStringList TestFexlo::signArgs(const QString &in, const QString &out) const
{
    return {QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("sign"), in,
            QStringLiteral("--out"), out, QStringLiteral("--force"), QStringLiteral("--digest-algorithm"),
            QStringLiteral("SHA512"), QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"),
            QStringLiteral("--keystore"), m_pki->signerPkcs12()};
}

// Store password and key password go through the environment, with the same value for both because
// the test PKCS #12 uses one password.
QMap<QString, QString> TestFexlo::signEnv() const
{
    return {{QStringLiteral("FEXLO_STOREPASS"), QLatin1String(TestPki::SignerPassword)},
            {QStringLiteral("FEXLO_KEYPASS"), QLatin1String(TestPki::SignerPassword)}};
}

// Builds everything the cases share; a failure here ends the run, since no case can work without
// the PKI or the authorities. The order matters: the PKI must exist before any authority that uses
// it, and qt.pdf must exist before the three qpdf-made fixtures derived from it.
void TestFexlo::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir().mkpath(m_dir.filePath(QStringLiteral("fixtures")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("work")));
    QString error;
    m_pki = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
    QVERIFY2(m_pki->create(&error), qPrintable(error));

    // Default options give plain HTTP with no login and no client certificate.
    m_http = std::make_unique<TestTsa>(*m_pki, TestTsa::Options{});
    QVERIFY2(m_http->start(&error), qPrintable(error));
    // HTTPS with this user and password and the fourth option off. sign() and trustStores() send
    // the same password through FEXLO_TSA_PASSWORD.
    m_httpsLogin = std::make_unique<TestTsa>(
        *m_pki, TestTsa::Options{true, QStringLiteral("zememeric"), QStringLiteral("heslo:s dvojteckou"), false});
    QVERIFY2(m_httpsLogin->start(&error), qPrintable(error));
    m_httpsClient = std::make_unique<TestTsa>(*m_pki, TestTsa::Options{true, QString(), QString(), true});
    QVERIFY2(m_httpsClient->start(&error), qPrintable(error));
    // Set by field name, leaving every other option at its default: HTTPS with a certificate made
    // for another host.
    TestTsa::Options otherHost;
    otherHost.https = true;
    otherHost.otherHostCertificate = true;
    m_httpsOtherHost = std::make_unique<TestTsa>(*m_pki, otherHost);
    QVERIFY2(m_httpsOtherHost->start(&error), qPrintable(error));

    {
        // Scoped so painter and writer are destroyed before qpdf reads qt.pdf below, which
        // finishes the PDF on disk. The Czech title and text put non-ASCII strings into the
        // fixture.
        QPdfWriter writer(fixture(QStringLiteral("qt.pdf")));
        writer.setTitle(QStringLiteral("Geometrický plán"));
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Geometrický plán č. 123-45/2026"));
        painter.drawRect(QRectF(100, 600, 2000, 1000));
        // A second page, so the page tree has more than one page.
        writer.newPage();
        painter.drawText(QPointF(200, 400), QStringLiteral("Strana 2"));
    }
    // Plain-text file to embed. It goes into attachments.pdf, and attach(), throughSymbolicLink()
    // and officeShare() attach it again.
    QFile data(fixture(QStringLiteral("seznam.txt")));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("Seznam souřadnic\n1 2 3\n");
    data.close();
    const QString qt = fixture(QStringLiteral("qt.pdf"));
    // Each row lists qpdf arguments, and the loop appends the output path. qpdf.pdf is qt.pdf's
    // pages copied into an empty document. The two xrefstream files put objects into object
    // streams, which needs a cross-reference stream, at versions 1.7 and 1.5. attachments.pdf
    // embeds seznam.txt under that key with a description.
    const struct {
        const char *name;
        QStringList args;
    } made[] = {
        {"qpdf.pdf", {QStringLiteral("--empty"), QStringLiteral("--pages"), qt, QStringLiteral("--")}},
        {"xrefstream17.pdf", {QStringLiteral("--object-streams=generate"), QStringLiteral("--force-version=1.7"), qt}},
        {"xrefstream15.pdf", {QStringLiteral("--object-streams=generate"), QStringLiteral("--force-version=1.5"), qt}},
        {"attachments.pdf", {qt, QStringLiteral("--add-attachment"), fixture(QStringLiteral("seznam.txt")),
                             QStringLiteral("--key=seznam.txt"), QStringLiteral("--description=Seznam"), QStringLiteral("--")}},
    };
    // qpdf takes the output file as its last argument; a failing qpdf ends the run with its
    // standard error as the message.
    for (const auto &m : made) {
        const Result r = run(QStringLiteral("qpdf"), QStringList(m.args) << fixture(QLatin1String(m.name)));
        QVERIFY2(r.code == 0, r.err.constData());
    }
}

// The version goes to standard output. Help goes wholly to standard output, with nothing on
// standard error, and must name each command, option and password variable listed below, plus a
// Czech phrase. That keeps the help text complete and in the user's language.
void TestFexlo::version()
{
    const Result r = fexlo({QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.trimmed(), QByteArray("1.1.3"));

    const Result help = fexlo({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QVERIFY(help.err.isEmpty());
    for (const char *text : {"fexlo --version", "update-version", "attach", "sign", "--only-if-lower", "--rename",
                             "--description", "--tsa-url", "--ssl-truststore", "--ssl-keystore-password", "FEXLO_TSA_PASSWORD",
                             "FEXLO_SSL_KEYSTORE_PASSWORD", "vidí ostatní uživatelé"})
        QVERIFY2(help.out.contains(text), text);
}

// Every signature pdfsig lists must verify; the last must cover the whole
// file; with a time stamp, the token in the signature must verify with
// openssl ts against the authority's root and the signature value.
void TestFexlo::checkSigned(const QString &file, int signatures, bool timeStamped, bool qpdfWarnings)
{
    // -nocert leaves out certificate validation against the system store, so the test CA, unknown
    // to the system, does not mark signatures invalid.
    const Result sig = run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), file});
    QVERIFY2(sig.code == 0, sig.err.constData());
    // Both counts must equal signatures. A signature pdfsig finds but cannot validate raises only
    // the second count.
    QCOMPARE(sig.out.count("Signature is Valid"), signatures);
    QCOMPARE(sig.out.count("Signature #"), signatures);
    // Each pdfsig entry starts with "Signature #", so splitting on '#' gives a header and then one
    // block per signature. The last block must cover the whole file and every earlier one must
    // not. For example, with 2 signatures the blocks are [header, #1, #2], the loop checks only #1
    // for "Not total", and #2 must be total.
    const QList<QByteArray> blocks = sig.out.split('#');
    QVERIFY2(blocks.last().contains("Total document signed"), sig.out.constData());
    for (int i = 1; i + 1 < blocks.size(); ++i)
        QVERIFY(blocks.at(i).contains("Not total document signed"));
    // ETSI.CAdES.detached is the PAdES sub-filter, as against the older adbe.pkcs7.detached.
    QVERIFY(sig.out.contains("ETSI.CAdES.detached"));
    const Result check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    // Only readAsReadersDo() passes qpdfWarnings, because its padded files draw warnings from
    // qpdf.
    QVERIFY2(check.code == 0 || (qpdfWarnings && check.code == 3), check.out + check.err);

    // The CMS of the last signature.
    QTemporaryDir dump;
    QVERIFY(run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), QStringLiteral("-dump"), file}, {}, dump.path()).code == 0);
    QFile der(dump.filePath(QFileInfo(file).fileName() + QStringLiteral(".sig%1").arg(signatures - 1)));
    QVERIFY2(der.open(QIODevice::ReadOnly), qPrintable(der.fileName()));
    const QByteArray cmsDer = der.readAll();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(cmsDer.constData());
    // d2i advances p past the parsed bytes. The unique_ptr frees the structure on every exit,
    // including the early returns of failing QVERIFYs.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_ContentInfo(nullptr, &p, cmsDer.size()),
                                                                          CMS_ContentInfo_free);
    QVERIFY(cms);
    // Only the first signer info is examined; every check below reads this one.
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    QVERIFY(si);
    // signing-certificate-v2 is what makes it CAdES.
    QVERIFY(CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1) >= 0);
    // PAdES takes the time from the signature dictionary, never from the CMS.
    QVERIFY(CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) < 0);
    // The signer info's digest algorithm must be SHA-512, matching --digest-algorithm SHA512 from
    // signArgs(). The three other algorithm outputs are not needed and are passed as null.
    X509_ALGOR *digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ASN1_OBJECT *oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digestAlgorithm);
    QCOMPARE(OBJ_obj2nid(oid), NID_sha512);
    // The key store's chain travels with the signature.
    STACK_OF(X509) *certs = CMS_get1_certs(cms.get());
    // Exactly two certificates are required. CMS_get1_certs returns a new stack holding its own
    // references, which pop_free releases together with the stack.
    QCOMPARE(sk_X509_num(certs), 2);
    sk_X509_pop_free(certs, X509_free);

    // The time stamp travels as an unsigned attribute of the signer info. Its presence must match
    // timeStamped both ways, so an unexpected token fails too.
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    QCOMPARE(at >= 0, timeStamped);
    if (!timeStamped)
        return;
    // The attribute's first value is the TimeStampToken, itself a CMS SignedData, so it arrives as
    // a DER SEQUENCE. Its raw bytes are written out for openssl ts.
    ASN1_TYPE *token = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    QVERIFY(token && token->type == V_ASN1_SEQUENCE);
    QFile tokenFile(dump.filePath(QStringLiteral("token.der")));
    QVERIFY(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write(reinterpret_cast<const char *>(token->value.sequence->data), token->value.sequence->length);
    tokenFile.close();
    // The token stamps the signature value, so the SHA-512 of that value is computed here and
    // handed to openssl ts as hex instead of the data. -CAfile names the test root, so a token
    // from any other authority fails.
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)),
        QCryptographicHash::Sha512);
    const Result verify = run(QStringLiteral("openssl"),
                              {QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-digest"),
                               QString::fromLatin1(digest.toHex()), QStringLiteral("-in"), tokenFile.fileName(),
                               QStringLiteral("-token_in"), QStringLiteral("-CAfile"), m_pki->caCertificate()});
    // Success is judged by the "Verification: OK" line that openssl ts prints, not by its exit
    // code.
    QVERIFY2(verify.out.contains("Verification: OK"), verify.out + verify.err);
}

// Each row picks a fixture, a way of getting the time stamp, and whether the output replaces the
// input. For tsa, empty means no stamp; http and chunked use the plain authority, chunked sending
// its reply in HTTP chunks; login uses the Basic-login HTTPS one; client and client-option use the
// client-certificate one, with its store password from the environment or from an option.
void TestFexlo::sign_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("tsa"); // "", http, login, client
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("Qt writer, no time stamp") << "qt.pdf" << "" << true;
    QTest::newRow("Qt writer, HTTP time stamp") << "qt.pdf" << "http" << true;
    QTest::newRow("qpdf-made, to another file") << "qpdf.pdf" << "http" << false;
    QTest::newRow("answer in HTTP chunks") << "qpdf.pdf" << "chunked" << true;
    QTest::newRow("PDF 1.7 with xref stream") << "xrefstream17.pdf" << "http" << true;
    QTest::newRow("with attachments, no time stamp") << "attachments.pdf" << "" << true;
    QTest::newRow("HTTPS with Basic login") << "attachments.pdf" << "login" << true;
    QTest::newRow("HTTPS with client certificate, its password in the environment") << "qt.pdf" << "client" << true;
    QTest::newRow("HTTPS with client certificate, its password typed as an option")
        << "qpdf.pdf" << "client-option" << true;
}

void TestFexlo::sign()
{
    QFETCH(QString, fixture);
    QFETCH(QString, tsa);
    QFETCH(bool, inPlace);
    // The shared output path is removed for every row, in-place ones too, so no file from an
    // earlier row remains.
    const QString in = copyFixture(fixture, QStringLiteral("sign-in.pdf"));
    const QString out = inPlace ? in : work(QStringLiteral("sign-out.pdf"));
    QFile::remove(work(QStringLiteral("sign-out.pdf")));
    // Digest of the input before signing, used to show that out-of-place signing left the input
    // alone.
    const QByteArray before = sha256(in);

    QStringList args = signArgs(in, out);
    QMap<QString, QString> env = signEnv();
    // Every time-stamped row gets the test CA as trust store: for the token's signer and, over
    // HTTPS, for the server as well.
    if (!tsa.isEmpty())
        args << QStringLiteral("--ssl-truststore") << m_pki->caCertificate();
    if (tsa == QLatin1String("http") || tsa == QLatin1String("chunked")) {
        args << QStringLiteral("--tsa-url") << m_http->url();
        // The mode is set before the run and put back to Grant right after it, before any check
        // can return early, so later cases get normal answers.
        m_http->setMode(tsa == QLatin1String("chunked") ? TestTsa::Mode::Chunked : TestTsa::Mode::Grant);
    } else if (tsa == QLatin1String("login")) {
        args << QStringLiteral("--tsa-url") << m_httpsLogin->url() << QStringLiteral("--tsa-username")
             << QStringLiteral("zememeric");
        // The user is passed as an option and the password through the environment.
        env.insert(QStringLiteral("FEXLO_TSA_PASSWORD"), QStringLiteral("heslo:s dvojteckou"));
    } else if (tsa.startsWith(QLatin1String("client"))) {
        args << QStringLiteral("--tsa-url") << m_httpsClient->url() << QStringLiteral("--ssl-keystore")
             << m_pki->clientPkcs12() << QStringLiteral("--ssl-keystore-type") << QStringLiteral("pkcs12");
        // client-option passes the client store password on the command line, while client passes
        // it through FEXLO_SSL_KEYSTORE_PASSWORD; both must sign.
        if (tsa == QLatin1String("client-option"))
            args << QStringLiteral("--ssl-keystore-password") << QLatin1String(TestPki::ClientPassword);
        else
            env.insert(QStringLiteral("FEXLO_SSL_KEYSTORE_PASSWORD"), QLatin1String(TestPki::ClientPassword));
    }
    const Result r = fexlo(args, env);
    m_http->setMode(TestTsa::Mode::Grant);
    QVERIFY2(r.code == 0, r.err.constData());
    // Besides exit code 0, the JSON report on standard output must say ok.
    QVERIFY(r.out.contains("\"status\":\"ok\""));
    checkSigned(out, 1, !tsa.isEmpty());
    // Signing into another file must leave the input byte-identical.
    if (!inPlace)
        QCOMPARE(sha256(in), before);
    // The original bytes come first, untouched: an incremental update.
    QFile orig(this->fixture(fixture)), signedFile(out);
    // The comparison is against the fixture itself, not the working copy, because when signing in
    // place the copy is now the signed file. For example, a 20 000-byte fixture must be exactly
    // the first 20 000 bytes of the result.
    QVERIFY(orig.open(QIODevice::ReadOnly) && signedFile.open(QIODevice::ReadOnly));
    const QByteArray original = orig.readAll();
    QVERIFY(signedFile.readAll().startsWith(original));
}

// Signs once without a time stamp, raises the version through update-version (another incremental
// write), then signs again with a time stamp. pdfsig must report both signatures valid, the first
// one not covering the whole file, and both names Signature1 and Signature2 must appear in its
// report.
void TestFexlo::signTwiceKeepsFirstSignature()
{
    const QString file = copyFixture(QStringLiteral("xrefstream17.pdf"), QStringLiteral("twice.pdf"));
    QCOMPARE(fexlo(signArgs(file, file), signEnv()).code, 0);
    // A version update after signing must not break the signature either.
    QCOMPARE(fexlo({QStringLiteral("update-version"), QStringLiteral("--version"), QStringLiteral("2.0"), file,
                    QStringLiteral("--out"), file, QStringLiteral("--only-if-lower"), QStringLiteral("--force")}).code, 0);
    // Checked before the second signing, so a version update that invalidated the first signature
    // fails here rather than later.
    const Result first = run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), file});
    QVERIFY2(first.out.contains("Signature is Valid"), first.out.constData());
    QCOMPARE(fexlo(signArgs(file, file) << QStringLiteral("--tsa-url") << m_http->url()
                                        << QStringLiteral("--ssl-truststore") << m_pki->caCertificate(),
                   signEnv()).code,
             0);
    // checkSigned examines the CMS of the last signature only, so the token check applies to the
    // second, time-stamped one.
    checkSigned(file, 2, true);
    const Result sig = run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), file});
    QVERIFY(sig.out.contains("Signature1") && sig.out.contains("Signature2"));
}

void TestFexlo::updateVersion()
{
    // --only-if-lower asks for 1.6. qt.pdf must come out as 1.6 with changed bytes, while
    // xrefstream17.pdf must stay at 1.7 with its bytes identical.
    const struct {
        const char *fixture;
        const char *expected;
        bool unchanged;
    } cases[] = {{"qt.pdf", "1.6", false}, {"xrefstream17.pdf", "1.7", true}};
    for (const auto &c : cases) {
        const QString file = copyFixture(QLatin1String(c.fixture), QStringLiteral("version.pdf"));
        const QByteArray before = sha256(file);
        const Result r = fexlo({QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("update-version"),
                                QStringLiteral("--version"), QStringLiteral("1.6"), file, QStringLiteral("--out"), file,
                                QStringLiteral("--only-if-lower"), QStringLiteral("--force")});
        QVERIFY2(r.code == 0, r.err.constData());
        const Result info = run(QStringLiteral("pdfinfo"), {file});
        // pdfinfo pads the label with spaces. The pattern requires the version to be followed
        // directly by a newline, so a longer version string does not match.
        QVERIFY2(QString::fromUtf8(info.out).contains(QRegularExpression(QStringLiteral("PDF version: +%1\\n").arg(QLatin1String(c.expected)))),
                 info.out.constData());
        QCOMPARE(sha256(file) == before, c.unchanged);
        QCOMPARE(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).code, 0);
    }
}

void TestFexlo::attach()
{
    // The PDF already embeds seznam.txt. The drawing, seznam.txt again and the drawing renamed are
    // attached after it, making four files. The second seznam.txt must be stored as "seznam
    // (2).txt" because its name is taken.
    const QString pdf = copyFixture(QStringLiteral("attachments.pdf"), QStringLiteral("zadost.pdf"));
    const QString other = work(QStringLiteral("Výkres Ř.dgn"));
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray big;
    // 20 000 lines of a number plus " výkres\n" (9 bytes in UTF-8). The numbers take 88 890
    // digits, so the file is 268 890 bytes, compared byte for byte after embedding.
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i) + " výkres\n";
    f.write(big);
    f.close();

    // Every call writes over pdf in place, with JSON output, --append true and --force; extra adds
    // options for a single call.
    auto attachFile = [&](const QString &file, const QStringList &extra = {}) {
        return fexlo(QStringList{QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("attach"), pdf,
                                 QStringLiteral("--out"), pdf, QStringLiteral("--append"), QStringLiteral("true"),
                                 QStringLiteral("--force"), file}
                     + extra);
    };
    // The worker attaches the outputs one by one, some with equal names.
    QCOMPARE(attachFile(other).code, 0);
    QCOMPARE(attachFile(fixture(QStringLiteral("seznam.txt"))).code, 0);
    // The JSON report must carry the new name given by --rename.
    const Result renamed = attachFile(other, {QStringLiteral("--rename"), QStringLiteral("plán.dgn"),
                                              QStringLiteral("--description"), QStringLiteral("Popis výkresu")});
    QCOMPARE(renamed.code, 0);
    QVERIFY(renamed.out.contains("plán.dgn"));

    // -enc UTF-8 makes pdfdetach print the names in UTF-8, so the non-ASCII names compare
    // correctly as QStrings.
    const Result list = run(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf});
    QCOMPARE(list.code, 0);
    const QString text = QString::fromUtf8(list.out);
    QVERIFY2(text.contains(QStringLiteral("4 embedded files")), qPrintable(text));
    for (const QString &name : {QStringLiteral("seznam.txt"), QStringLiteral("seznam (2).txt"), QStringLiteral("Výkres Ř.dgn"),
                                QStringLiteral("plán.dgn")})
        QVERIFY2(text.contains(name), qPrintable(name + QLatin1Char('\n') + text));
    QCOMPARE(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).code, 0);

    // The content comes back byte for byte, and the catalogue has size and date.
    QTemporaryDir saved;
    // --show-attachment writes the embedded content to standard output, which must equal the bytes
    // written above.
    const Result save = run(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=Výkres Ř.dgn"), pdf});
    QVERIFY2(save.code == 0, save.err.constData());
    QCOMPARE(save.out, big);
    // --verbose adds each attachment's description and dates; "D:" is the prefix of a PDF date
    // string.
    const Result json = run(QStringLiteral("qpdf"), {QStringLiteral("--list-attachments"), QStringLiteral("--verbose"), pdf});
    QVERIFY2(json.out.contains("Popis výkresu") && json.out.contains("D:"), json.out.constData());
    // Signing the result keeps everything.
    QCOMPARE(fexlo(signArgs(pdf, pdf), signEnv()).code, 0);
    // No time stamp here; the signature must cover a file with four attachments and still verify.
    checkSigned(pdf, 1, false);
}

// "Windows-MY" signs with a certificate of the user's personal store,
// found by its alias.
void TestFexlo::personalStore()
{
#ifndef FEXLO_TEST_CERTSTORE
    QSKIP("built without the personal certificate store");
#else
    // A store of this run only, for the test and for fexlo alike.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    const QString file = copyFixture(QStringLiteral("qt.pdf"), QStringLiteral("store.pdf"));
    // Returns only the exit code of a sign run that uses the personal store type, adding
    // --key-alias only when an alias is given.
    auto signWith = [&](const QString &alias) {
        QStringList args{QStringLiteral("sign"), file, QStringLiteral("--out"), file, QStringLiteral("--force"),
                         QStringLiteral("--digest-algorithm"), QStringLiteral("SHA512"), QStringLiteral("--keystore-type"),
                         QStringLiteral("Windows-MY")};
        if (!alias.isEmpty())
            args << QStringLiteral("--key-alias") << alias;
        return fexlo(args).code;
    };
    // The store must start empty, and signing without any certificate present must exit with 51.
    QList<Platform::CertStore::Entry> present;
    QVERIFY(Platform::CertStore::entries(&present));
    QVERIFY(present.isEmpty());
    QCOMPARE(signWith(QString()), 51);

    QFile p12(m_pki->signerPkcs12());
    QVERIFY(p12.open(QIODevice::ReadOnly));
    QString error;
    // Imports the signer's PKCS #12 into the store; a null result means the import failed, with
    // the reason in error.
    QVERIFY2(!Platform::CertStore::import(p12.readAll(), QLatin1String(TestPki::SignerPassword), nullptr, &error).isNull(),
             qPrintable(error));
    const QByteArray before = sha256(file);
    // An alias that is not in the store must exit with 52 and leave the file untouched, which the
    // digest comparison shows.
    QCOMPARE(signWith(QStringLiteral("Někdo jiný")), 52);
    QCOMPARE(sha256(file), before);
    // The signer's own alias from TestPki must sign successfully.
    QCOMPARE(signWith(QString::fromUtf8(TestPki::SignerAlias)), 0);
    checkSigned(file, 1, false);
#endif
}

// Trust stores as users make them: keytool's JKS and PKCS #12 (made by
// keytool where a Java runtime is installed, else by the fixture's writer of
// the same layouts) and a PEM file; the authority is reached over TLS and its
// token checked against the same store.
void TestFexlo::trustStores_data()
{
    // PEM rows ignore type and password. The writer rows hold an untrusted CA next to the test CA,
    // so the tool must find the right one of two entries. The last two rows cover a password other
    // than keytool's usual one and no password at all.
    QTest::addColumn<QString>("maker");  // keytool, writer, pem
    QTest::addColumn<QString>("type");   // JKS, PKCS12
    QTest::addColumn<QString>("password");
    QTest::newRow("PEM") << "pem" << "" << "";
    QTest::newRow("JKS by keytool") << "keytool" << "JKS" << "changeit";
    QTest::newRow("PKCS #12 by keytool") << "keytool" << "PKCS12" << "changeit";
    QTest::newRow("JKS by the writer") << "writer" << "JKS" << "changeit";
    QTest::newRow("PKCS #12 by the writer") << "writer" << "PKCS12" << "changeit";
    QTest::newRow("JKS with another password") << "writer" << "JKS" << "jine-heslo";
    QTest::newRow("PKCS #12 without a password") << "writer" << "PKCS12" << "";
}

void TestFexlo::trustStores()
{
    QFETCH(QString, maker);
    QFETCH(QString, type);
    QFETCH(QString, password);
    // keytool is looked up on PATH. Without it the keytool rows are skipped while the writer rows
    // still run.
    const QString keytool = QStandardPaths::findExecutable(QStringLiteral("keytool"));
    if (maker == QLatin1String("keytool") && keytool.isEmpty())
        QSKIP("keytool is not installed; the writer rows cover the layout");
    // Every format gets a .jks name, PEM included, so the tool must recognise the store by its
    // content and not by its name.
    const QString store = work(QStringLiteral("cacerts-%1-%2.jks").arg(maker, type));
    QFile::remove(store);
    QString error;
    if (maker == QLatin1String("pem")) {
        // For PEM, the CA certificate file itself serves as the trust store.
        QVERIFY(QFile::copy(m_pki->caCertificate(), store));
    } else if (maker == QLatin1String("keytool")) {
        const Result made = run(keytool, {QStringLiteral("-importcert"), QStringLiteral("-noprompt"), QStringLiteral("-alias"),
                                          QStringLiteral("stilmar-test"), QStringLiteral("-file"), m_pki->caCertificate(),
                                          QStringLiteral("-keystore"), store, QStringLiteral("-storetype"), type,
                                          QStringLiteral("-storepass"), password});
        QVERIFY2(made.code == 0, made.out + made.err);
    } else {
        const bool jks = type == QLatin1String("JKS");
        // Both writers get the test CA and the untrusted CA, in that order.
        QVERIFY2(jks ? TrustStoreWriter::writeJks(store, {m_pki->caCertificate(), m_pki->untrustedCaCertificate()}, password, &error)
                     : TrustStoreWriter::writePkcs12(store, {m_pki->caCertificate(), m_pki->untrustedCaCertificate()}, password, &error),
                 qPrintable(error));
        // The writer's layout is keytool's: keytool itself reads it.
        if (!keytool.isEmpty() && !password.isEmpty()) {
            const Result listed = run(keytool, {QStringLiteral("-list"), QStringLiteral("-keystore"), store, QStringLiteral("-storetype"),
                                                type, QStringLiteral("-storepass"), password});
            QVERIFY2(listed.code == 0 && listed.out.count("trustedCertEntry") == 2, listed.out + listed.err);
        }
    }

    const QString file = copyFixture(QStringLiteral("qt.pdf"), QStringLiteral("truststore.pdf"));
    // The Basic-login HTTPS authority is used, so the store has to be trusted twice: for the TLS
    // server and for the token, which checkSigned verifies against the same CA.
    const Result r = fexlo(signArgs(file, file) << QStringLiteral("--tsa-url") << m_httpsLogin->url()
                                                << QStringLiteral("--ssl-truststore") << store << QStringLiteral("--tsa-username")
                                                << QStringLiteral("zememeric"),
                           [&] {
                               // Built inline: the signing passwords plus the authority's login
                               // password.
                               QMap<QString, QString> env = signEnv();
                               env.insert(QStringLiteral("FEXLO_TSA_PASSWORD"), QStringLiteral("heslo:s dvojteckou"));
                               return env;
                           }());
    QVERIFY2(r.code == 0, r.err.constData());
    checkSigned(file, 1, true);
}

// A link in the project folder stays a link; the file it points to is the
// one updated, by every command.
void TestFexlo::throughSymbolicLink_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("sign") << "sign";
    QTest::newRow("attach") << "attach";
    QTest::newRow("update-version") << "update-version";
}

void TestFexlo::throughSymbolicLink()
{
    QFETCH(QString, command);
    // A fresh tree for each row: real/ holds the file and projekt/ holds a link to it.
    const QString base = m_dir.filePath(QStringLiteral("links"));
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/real")) && QDir().mkpath(base + QStringLiteral("/projekt")));
    const QString real = base + QStringLiteral("/real/zadost.pdf");
    const QString link = base + QStringLiteral("/projekt/zadost.pdf");
    QVERIFY(QFile::copy(fixture(QStringLiteral("qt.pdf")), real));
    QFile(real).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The relative target is resolved from the link's own folder, projekt/, so it reaches
    // real/zadost.pdf.
    QVERIFY(QFile::link(QStringLiteral("../real/zadost.pdf"), link));
    const QByteArray before = sha256(real);

    Result r;
    if (command == QLatin1String("sign"))
        r = fexlo(signArgs(link, link), signEnv());
    else if (command == QLatin1String("attach"))
        r = fexlo({QStringLiteral("attach"), link, QStringLiteral("--out"), link, QStringLiteral("--force"),
                   fixture(QStringLiteral("seznam.txt"))});
    else
        r = fexlo({QStringLiteral("update-version"), QStringLiteral("--version"), QStringLiteral("1.7"), link,
                   QStringLiteral("--out"), link, QStringLiteral("--force")});
    QVERIFY2(r.code == 0, r.err.constData());
    // The link must still be a link pointing at the real file, so the tool wrote through it
    // instead of putting a plain file in its place.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    // The real file's content changed, so the write reached the link's target.
    QVERIFY(sha256(real) != before);
    // Only the link remains in projekt/; no temporary was left beside it.
    QCOMPARE(QDir(base + QStringLiteral("/projekt")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("zadost.pdf")});
    // Signing is checked with checkSigned on the real path; the other commands only need qpdf to
    // accept the result.
    if (command == QLatin1String("sign"))
        checkSigned(real, 1, false);
    else
        QCOMPARE(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), real}).code, 0);
}

void TestFexlo::longNames_data()
{
    // One row has a name of 255 bytes in ASCII, the other 250 bytes using a two-byte UTF-8 letter.
    // 255 bytes is the single-name limit of common Linux file systems, so neither name leaves room
    // for a suffix.
    QTest::addColumn<QString>("name");
    QTest::newRow("255 ASCII bytes") << TestFiles::nameOfBytes(QStringLiteral("601527_GP_00012_"), QStringLiteral("a"),
                                                               QStringLiteral(".pdf"), 255);
    QTest::newRow("250 Czech bytes") << TestFiles::nameOfBytes(QStringLiteral("601527_GP_00012_"), QStringLiteral("č"),
                                                               QStringLiteral(".pdf"), 250);
}

// A plan whose name is as long as the folder takes is signed in place: its
// temporary beside it is shortened to fit and carries the program's marker,
// so the clean-up after a killed run knows it.
void TestFexlo::longNames()
{
    QFETCH(QString, name);
    const QString dir = m_dir.filePath(QStringLiteral("dlouhe"));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QLatin1Char('/') + name;
    QVERIFY(QFile::copy(fixture(QStringLiteral("qt.pdf")), file));
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = sha256(file);
    const QStringList args = signArgs(file, file) << QStringLiteral("--tsa-url") << m_http->url()
                                                  << QStringLiteral("--ssl-truststore") << m_pki->caCertificate();
    // Lists hidden and system entries too, so a dot-named temporary is counted.
    const auto entries = [&] { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System); };

    // Killed while the authority keeps it waiting.
    m_http->setMode(TestTsa::Mode::Silent);
    // The guard restores Grant if a check returns early while the authority is still silent.
    auto answerAgain = qScopeGuard([this] { m_http->setMode(TestTsa::Mode::Grant); });
    QProcess signer;
    signer.setProcessEnvironment(fexloEnvironment(signEnv()));
    signer.start(QStringLiteral(STILMAR_BIN_DIR "/fexlo"), args);
    QVERIFY(signer.waitForStarted());
    // What is there then is checked below.
    (void)QTest::qWaitFor([&] { return entries().size() >= 2 || signer.state() != QProcess::Running; }, 30000);
    const QStringList whileSigning = entries();
    // Still running means the signer was caught mid-run. If it had ended, its standard error
    // explains why.
    QVERIFY2(signer.state() == QProcess::Running, signer.readAllStandardError().constData());
    signer.kill();
    signer.waitForFinished();
    // The guard is dismissed and Grant is set directly, so the authority answers again before the
    // comparisons below.
    answerAgain.dismiss();
    m_http->setMode(TestTsa::Mode::Grant);
    QCOMPARE(whileSigning.size(), 2);
    // Whichever of the two entries is not the input is the temporary.
    const QString temporary = whileSigning.at(whileSigning.at(0) == name ? 1 : 0);
    // The temporary must carry the marker and still fit 255 bytes in UTF-8, so it was shortened
    // rather than built as the input's name plus a suffix.
    QVERIFY2(temporary.contains(QStringLiteral(".stilmar-")) && temporary.toUtf8().size() <= 255, qPrintable(temporary));
    // Killing the signer must have left the input untouched.
    QCOMPARE(sha256(file), before);
    // The clean-up must recognise the killed run's temporary and remove it, leaving only the
    // input.
    PartFile::removeStale(dir, {});
    QCOMPARE(entries(), QStringList{name});

    const Result r = fexlo(args, signEnv());
    QVERIFY2(r.code == 0, r.err.constData());
    // A complete run must leave only the signed file in the folder.
    QCOMPARE(entries(), QStringList{name});
    const QString copy = work(QStringLiteral("dlouhy-podepsany.pdf")); // the check writes beside it
    QFile::remove(copy);
    // checkSigned reads the dump as <name>.sig0. For a 255-byte name that would exceed the name
    // limit, so the copy with a short name is checked instead.
    QVERIFY(QFile::copy(file, copy));
    checkSigned(copy, 1, true);
}

// Readers take a header anywhere in the first 1024 bytes and ignore bytes
// after the last %%EOF; such files are signed, not refused.
void TestFexlo::readAsReadersDo_data()
{
    // before pads spaces ahead of the header and after appends zero bytes past the end.
    QTest::addColumn<QString>("original");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("5 KB after %%EOF") << "qpdf.pdf" << 0 << 5 * 1024;
    QTest::newRow("header at byte 500") << "qpdf.pdf" << 500 << 0;
    // qpdf alone looks for the trailer of a cross-reference stream only
    // near the end of the file.
    QTest::newRow("xref stream, 2 KB after %%EOF") << "xrefstream15.pdf" << 0 << 2 * 1024;
    QTest::newRow("xref stream, 16 KB after %%EOF") << "xrefstream15.pdf" << 0 << 16 * 1024;
    QTest::newRow("xref stream, 24 KB after %%EOF") << "xrefstream15.pdf" << 0 << 24 * 1024;
}

void TestFexlo::readAsReadersDo()
{
    QFETCH(QString, original);
    QFETCH(int, before);
    QFETCH(int, after);
    QFile source(fixture(original));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString file = work(QStringLiteral("offsets.pdf"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is before spaces, then the fixture, then after zero bytes. For the header row that
    // is 500 spaces followed by the fixture.
    out.write(QByteArray(before, ' ') + source.readAll() + QByteArray(after, '\0'));
    out.close();
    const Result readable = run(QStringLiteral("pdfinfo"), {file});
    // pdfinfo must read the padded file first, so a refusal by the tool cannot be blamed on a
    // broken input.
    QVERIFY2(readable.code == 0, readable.err.constData());

    const Result r = fexlo(signArgs(file, file) << QStringLiteral("--tsa-url") << m_http->url() << QStringLiteral("--ssl-truststore")
                                                << m_pki->caCertificate(),
                           signEnv());
    QVERIFY2(r.code == 0, r.err.constData());
    // qpdf warnings are tolerated here because qpdf reports on the padding.
    checkSigned(file, 1, true, true);
}

// Each row gives a command and its arguments, with @ placeholders and mode= words for failures()
// to expand, then NAME=value environment entries and the expected exit code. The placeholders keep
// the rows free of paths that exist only at run time.
void TestFexlo::failures_data()
{
    QTest::addColumn<QStringList>("args");      // after the sign/attach prefix, placeholders expanded in failures()
    QTest::addColumn<QStringList>("env");       // NAME=value
    QTest::addColumn<int>("code");

    // The store password alone. Rows replace it or add to it to steer each failure.
    const QString ok = QStringLiteral("FEXLO_STOREPASS=%1").arg(QLatin1String(TestPki::SignerPassword));
    QTest::newRow("input missing") << QStringList{QStringLiteral("sign"), QStringLiteral("@missing.pdf"), QStringLiteral("@ks")} << QStringList{ok} << 20;
    QTest::newRow("not a PDF") << QStringList{QStringLiteral("sign"), QStringLiteral("@notpdf"), QStringLiteral("@ks")} << QStringList{ok} << 21;
    QTest::newRow("key store missing") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--keystore"), QStringLiteral("@missing.p12")} << QStringList{ok} << 42;
    QTest::newRow("wrong password") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks")} << QStringList{QStringLiteral("FEXLO_STOREPASS=spatne")} << 43;
    QTest::newRow("key store without key") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--keystore"), QStringLiteral("@nokey.p12")} << QStringList{ok} << 54;
    QTest::newRow("alias not in the store") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--key-alias"), QStringLiteral("Někdo jiný")} << QStringList{ok} << 52;
    QTest::newRow("digest not supported") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--digest-algorithm"), QStringLiteral("MD5")} << QStringList{ok} << 60;
    // An unsupported URL scheme, with the CA given as trust store so that only the scheme can
    // fail.
    QTest::newRow("bad TSA URL") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("ftp://127.0.0.1/tsa"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 91;
    QTest::newRow("trust store missing") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@missing.pem")} << QStringList{ok} << 65;
    QTest::newRow("trust store unreadable") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@notpdf")} << QStringList{ok} << 80;
    QTest::newRow("trust store empty") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@empty")} << QStringList{ok} << 81;
    // The trust store shipped with the tool does not hold the test CA, so the token's signer is
    // not trusted. The next row gets the same exit code over TLS.
    QTest::newRow("token signer not trusted") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@shipped")} << QStringList{ok} << 62;
    QTest::newRow("TLS server not trusted") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@login"), QStringLiteral("--ssl-truststore"), QStringLiteral("@shipped"), QStringLiteral("--tsa-username"), QStringLiteral("zememeric")} << QStringList{ok} << 62;
    QTest::newRow("TLS host name mismatch") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@otherhost"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 62;
    QTest::newRow("TSA wants a login") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@login"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 63;
    QTest::newRow("login refused") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@login"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--tsa-username"), QStringLiteral("zememeric")} << QStringList{ok, QStringLiteral("FEXLO_TSA_PASSWORD=spatne")} << 64;
    // Port 1 on the loopback address.
    QTest::newRow("nothing listens") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@closed"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 66;
    // The silent authority never answers, and the 1.5 s time-out keeps the run far below the 25 s
    // bound failures() checks.
    QTest::newRow("TSA never answers") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("mode=silent")} << QStringList{ok, QStringLiteral("FEXLO_NETWORK_TIMEOUT_MS=1500")} << 66;
    QTest::newRow("TSA rejects") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("mode=reject")} << QStringList{ok} << 61;
    QTest::newRow("TSA answers garbage") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("mode=garbage")} << QStringList{ok} << 61;
    QTest::newRow("token for another request") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("mode=foreign")} << QStringList{ok} << 61;
    QTest::newRow("TSA server error") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("mode=error")} << QStringList{ok} << 61;
    QTest::newRow("client certificate missing") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 82;
    // The signer's PKCS #12 is offered as the client certificate, and the run must end with the
    // same code as a missing one.
    QTest::newRow("client certificate refused") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@ks-file"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QLatin1String(TestPki::SignerPassword)} << QStringList{ok} << 82;
    // https pointed at the plain HTTP port, so no TLS session can form. With a client certificate
    // configured the expected code differs from the row below.
    QTest::newRow("certificate login, no TLS at the server") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http-as-https"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@client.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QLatin1String(TestPki::ClientPassword)} << QStringList{ok} << 90;
    QTest::newRow("no TLS at the server") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@http-as-https"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca")} << QStringList{ok} << 66;
    QTest::newRow("client key store missing") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@missing.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QStringLiteral("x")} << QStringList{ok} << 67;
    QTest::newRow("client key store password") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@client.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QStringLiteral("spatne")} << QStringList{ok} << 68;
    // Option and variable disagree, and the wrong-password code shows that the option was used.
    QTest::newRow("client key store password: the option wins over the variable") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@client.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QStringLiteral("spatne")} << QStringList{ok, QStringLiteral("FEXLO_SSL_KEYSTORE_PASSWORD=") + QLatin1String(TestPki::ClientPassword)} << 68;
    QTest::newRow("client key store password from the variable") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@client.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12")} << QStringList{ok, QStringLiteral("FEXLO_SSL_KEYSTORE_PASSWORD=spatne")} << 68;
    QTest::newRow("client key store without key") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--tsa-url"), QStringLiteral("@client"), QStringLiteral("--ssl-truststore"), QStringLiteral("@ca"), QStringLiteral("--ssl-keystore"), QStringLiteral("@nokey.p12"), QStringLiteral("--ssl-keystore-type"), QStringLiteral("pkcs12"), QStringLiteral("--ssl-keystore-password"), QLatin1String(TestPki::SignerPassword)} << QStringList{ok} << 69;
    QTest::newRow("attached file missing") << QStringList{QStringLiteral("attach"), QStringLiteral("@in"), QStringLiteral("@missing.txt")} << QStringList{} << 70;
    // @ca is only an existing file to attach; the input is what must fail.
    QTest::newRow("attach to a non-PDF") << QStringList{QStringLiteral("attach"), QStringLiteral("@notpdf"), QStringLiteral("@ca")} << QStringList{} << 21;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("sign"), QStringLiteral("@in"), QStringLiteral("@ks"), QStringLiteral("--bogus")} << QStringList{ok} << 10;
}

// Each row gets a fresh folder holding a valid input, a text file and an empty file. The row is
// expanded into real arguments and the tool runs with input and output on the same path. The
// checks cover the exit code, its repetition in the JSON report, a non-empty error stream, the
// time taken, an unchanged input and no stray files.
void TestFexlo::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, code);

    const QString dir = m_dir.filePath(QStringLiteral("failures"));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString in = dir + QStringLiteral("/vstup.pdf");
    QVERIFY(QFile::copy(fixture(QStringLiteral("attachments.pdf")), in));
    QFile notPdf(dir + QStringLiteral("/notpdf"));
    QVERIFY(notPdf.open(QIODevice::WriteOnly));
    notPdf.write("neni to PDF, jen text\n");
    notPdf.close();
    QFile empty(dir + QStringLiteral("/empty"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // nokey.p12 holds only the signer certificate. It is made on the first row and kept in the PKI
    // folder for the rest.
    if (!QFile::exists(m_pki->path(QStringLiteral("nokey.p12")))) {
        QString error;
        QVERIFY2(m_pki->openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                                 QStringLiteral("-in"), QStringLiteral("signer.crt"), QStringLiteral("-passout"),
                                 QStringLiteral("pass:") + QLatin1String(TestPki::SignerPassword), QStringLiteral("-out"),
                                 QStringLiteral("nokey.p12")},
                                &error),
                 qPrintable(error));
    }

    TestTsa::Mode mode = TestTsa::Mode::Grant;
    QStringList expanded;
    // The command is taken out first so the JSON options can precede it.
    const QString command = args.takeFirst();
    expanded << QStringLiteral("--output-format") << QStringLiteral("json") << command;
    // Named placeholders become paths or URLs, and @ks becomes four arguments. Any other @name
    // becomes a path in the row's folder, e.g. @missing.pdf becomes <dir>/missing.pdf, which does
    // not exist. mode= words only set the authority's mode, and everything else passes through
    // unchanged.
    for (const QString &a : args) {
        if (a == QLatin1String("@in")) expanded << in;
        else if (a == QLatin1String("@notpdf")) expanded << notPdf.fileName();
        else if (a == QLatin1String("@empty")) expanded << empty.fileName();
        else if (a == QLatin1String("@ks")) expanded << QStringLiteral("--keystore-type") << QStringLiteral("pkcs12") << QStringLiteral("--keystore") << m_pki->signerPkcs12();
        else if (a == QLatin1String("@ks-file")) expanded << m_pki->signerPkcs12();
        else if (a == QLatin1String("@ca")) expanded << m_pki->caCertificate();
        else if (a == QLatin1String("@shipped")) expanded << QStringLiteral(STILMAR_BIN_DIR "/cacerts.jks");
        else if (a == QLatin1String("@http")) expanded << m_http->url();
        else if (a == QLatin1String("@login")) expanded << m_httpsLogin->url();
        else if (a == QLatin1String("@client")) expanded << m_httpsClient->url();
        else if (a == QLatin1String("@otherhost")) expanded << m_httpsOtherHost->url();
        else if (a == QLatin1String("@http-as-https")) expanded << QString(m_http->url()).replace(QLatin1String("http:"), QLatin1String("https:"));
        else if (a == QLatin1String("@closed")) expanded << QStringLiteral("http://127.0.0.1:1/tsa");
        else if (a == QLatin1String("@client.p12")) expanded << m_pki->clientPkcs12();
        else if (a == QLatin1String("@nokey.p12")) expanded << m_pki->path(QStringLiteral("nokey.p12"));
        else if (a.startsWith(QLatin1Char('@'))) expanded << dir + QLatin1Char('/') + a.mid(1);
        else if (a == QLatin1String("mode=silent")) mode = TestTsa::Mode::Silent;
        else if (a == QLatin1String("mode=reject")) mode = TestTsa::Mode::Reject;
        else if (a == QLatin1String("mode=garbage")) mode = TestTsa::Mode::Garbage;
        else if (a == QLatin1String("mode=error")) mode = TestTsa::Mode::Error;
        else if (a == QLatin1String("mode=foreign")) mode = TestTsa::Mode::ForeignToken;
        else expanded << a;
    }
    // Input and output are the same file, as the desktop program runs it.
    const int inputAt = expanded.indexOf(command) + 1;
    // Every row puts the input right after the command, and --out with the same path plus --force
    // are inserted after it. For example, [--output-format, json, sign, in, ...] gives inputAt 3
    // and becomes [..., sign, in, --out, in, --force, ...].
    expanded.insert(inputAt + 1, QStringLiteral("--out"));
    expanded.insert(inputAt + 2, expanded.at(inputAt));
    expanded.insert(inputAt + 3, QStringLiteral("--force"));

    QMap<QString, QString> environment;
    // The name is the text before the first '=', and the value keeps everything after it, so a
    // value that contains '=' survives.
    for (const QString &e : env)
        environment.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));

    const QByteArray before = sha256(in);
    // Mode set just before the run and reset just after it, before any check can return.
    m_http->setMode(mode);
    QElapsedTimer timer;
    timer.start();
    const Result r = fexlo(expanded, environment);
    m_http->setMode(TestTsa::Mode::Grant);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1, expected %2: %3").arg(r.code).arg(code).arg(QString::fromLocal8Bit(r.err))));
    // 25 s bounds every failure, the silent authority with its 1.5 s time-out included.
    QVERIFY(timer.elapsed() < 25000);
    // The JSON report must repeat the exit code.
    QVERIFY(r.out.contains(QByteArray("\"exitCode\":") + QByteArray::number(code)));
    QVERIFY(!r.err.isEmpty());
    // Nothing changed and nothing left behind.
    QCOMPARE(sha256(in), before);
    // Hidden files are listed too, so a dot-named temporary would show; only the three files made
    // above may remain.
    const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, (QStringList{QStringLiteral("empty"), QStringLiteral("notpdf"), QStringLiteral("vstup.pdf")}));
}

// What fexlo refuses, it refuses in Czech to the end and without waiting
// for what it will not use: a time-stamp reply over the 1 MiB the desktop
// program takes either, stopped at its announced length before its body; a
// token for another request; an encrypted PDF, whatever its password; a trust
// store of no known format.
void TestFexlo::refusals_data()
{
    // message is the exact text expected in the JSON report, with %1 standing for the file path
    // where the message has one.
    QTest::addColumn<QString>("input"); // plain, user-password, owner-password
    QTest::addColumn<TestTsa::Mode>("mode");
    QTest::addColumn<QString>("trust"); // ca, garbage
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // "%1": the input or trust store

    const QString tooLarge = QStringLiteral("Odpověď časové autority je příliš velká (více než 1 MiB).");
    const QString plain = QStringLiteral("plain");
    const QString ca = QStringLiteral("ca");
    // The rows differ in size, in whether a length is announced, and in whether the body is sent
    // at all. Each must end with the same refusal.
    QTest::newRow("3 MiB reply, length announced") << plain << TestTsa::Mode::Big << ca << 61 << tooLarge;
    QTest::newRow("3 MiB reply, no length") << plain << TestTsa::Mode::BigStream << ca << 61 << tooLarge;
    QTest::newRow("50 MB reply, length announced") << plain << TestTsa::Mode::Huge << ca << 61 << tooLarge;
    QTest::newRow("50 MB reply, no length") << plain << TestTsa::Mode::HugeStream << ca << 61 << tooLarge;
    QTest::newRow("50 MB announced, body withheld") << plain << TestTsa::Mode::HugeWithheld << ca << 61 << tooLarge;
    // A chunk size near 2^63 after a first chunk, all at once and dripped:
    // refused when its size line is read, within the address space the run
    // gives fexlo.
    QTest::newRow("chunk of 7fffffffffffffff bytes after a first chunk")
        << plain << TestTsa::Mode::ChunkBomb << ca << 61 << tooLarge;
    QTest::newRow("the same chunks dripped") << plain << TestTsa::Mode::ChunkDrip << ca << 61 << tooLarge;
    QTest::newRow("token for another request")
        << plain << TestTsa::Mode::ForeignToken << ca << 61
        << QStringLiteral("Odpověď časové autority nelze použít: časové razítko patří k jiným datům (otisk nesouhlasí).");
    QTest::newRow("token with another nonce")
        << plain << TestTsa::Mode::OtherNonce << ca << 61
        << QStringLiteral("Odpověď časové autority nelze použít: časové razítko nepatří k této žádosti (nesouhlasí nonce).");
    // Whatever the password, an encrypted PDF exits with 21, the code failures() also expects for
    // input that is not a PDF.
    QTest::newRow("PDF with a user password")
        << QStringLiteral("user-password") << TestTsa::Mode::Grant << ca << 21
        << QStringLiteral("Soubor %1 je šifrovaný; šifrované PDF nelze upravit.");
    QTest::newRow("PDF with an owner password only")
        << QStringLiteral("owner-password") << TestTsa::Mode::Grant << ca << 21
        << QStringLiteral("Soubor %1 je šifrovaný; šifrované PDF nelze upravit.");
    QTest::newRow("trust store of no known format")
        << plain << TestTsa::Mode::Grant << QStringLiteral("garbage") << 80
        << QStringLiteral("TrustStore %1 nelze přečíst (očekáván JKS, PKCS #12, PEM nebo DER).");
}

void TestFexlo::refusals()
{
    QFETCH(QString, input);
    QFETCH(TestTsa::Mode, mode);
    QFETCH(QString, trust);
    QFETCH(int, code);
    QFETCH(QString, message);

    // A fresh copy for each row. For the encrypted rows the plain copy is renamed aside and qpdf
    // writes the encrypted file under the original name.
    const QString file = copyFixture(QStringLiteral("qt.pdf"), QStringLiteral("odmítnutý.pdf"));
    QVERIFY(!file.isEmpty());
    if (input != QLatin1String("plain")) {
        const QString plainCopy = work(QStringLiteral("nešifrovaný.pdf"));
        QFile::remove(plainCopy);
        QVERIFY(QFile::rename(file, plainCopy));
        // qpdf --encrypt takes the user password, the owner password and the key length. An empty
        // user password gives a file that opens without one but is still encrypted.
        const Result q = run(QStringLiteral("qpdf"),
                             {QStringLiteral("--encrypt"),
                              input == QLatin1String("user-password") ? QStringLiteral("uzivatel") : QString(),
                              QStringLiteral("vlastnik"), QStringLiteral("256"), QStringLiteral("--"), plainCopy, file});
        QVERIFY2(q.code == 0, q.err.constData());
    }
    // The store of no known format keeps a .jks name, so only its content can mark it as unknown.
    const QString store = trust == QLatin1String("ca") ? m_pki->caCertificate() : work(QStringLiteral("cacerts.jks"));
    if (trust != QLatin1String("ca")) {
        QVERIFY(TestFiles::writeFile(store, "neni to zadne uloziste\n"));
    }
    const QByteArray before = sha256(file);

    m_http->setMode(mode);
    QElapsedTimer timer;
    timer.start();
    QMap<QString, QString> environment = signEnv();
    // An 8 s network time-out, above the 5 s bound checked below, so a refusal that waited for the
    // network fails the timing check.
    environment.insert(QStringLiteral("FEXLO_NETWORK_TIMEOUT_MS"), QStringLiteral("8000"));
    Limits limits;
    // 1 GiB of address space, so allocating a chunk announced near 2^63 bytes fails inside the
    // child instead of on the host.
    limits.addressSpace = rlim_t(1) << 30;
    const Result r = fexlo(signArgs(file, file) << QStringLiteral("--tsa-url") << m_http->url()
                                                << QStringLiteral("--ssl-truststore") << store,
                           environment, limits);
    const qint64 elapsed = timer.elapsed();
    m_http->setMode(TestTsa::Mode::Grant);

    // The message is read from the JSON report. Output that is not JSON gives an empty string,
    // which fails the comparison.
    const QString shown = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("message")).toString();
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(shown)));
    // %1 is the input path for the PDF rows and the store path for the store row; for example, the
    // garbage row expects its message to name work/cacerts.jks.
    QCOMPARE(shown, message.contains(QLatin1String("%1")) ? message.arg(trust == QLatin1String("ca") ? file : store)
                                                          : message);
    // Long before the network time-out: an announced length over the cap
    // needs no body.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    QCOMPARE(sha256(file), before);
}

// A write that fails (here over the file-size limit, as a full disk would
// without root) says the system's reason in Czech, in the message and apart
// for the desktop program; the input stays and no temporary is left.
void TestFexlo::writeFailureSaysWhy_data()
{
    QTest::addColumn<qint64>("room"); // bytes the output may grow beyond the input's size; negative: fewer

    // The limit is 1024 bytes below the input's size, so even the first copy of the input fails.
    QTest::newRow("copy of the input") << qint64(-1024);
    // 100 bytes of room: the copy fits, and the write fails after it, while the signature is
    // added.
    QTest::newRow("the signature after the copy") << qint64(100);
}

void TestFexlo::writeFailureSaysWhy()
{
    QFETCH(qint64, room);
    const QString dir = work(QStringLiteral("plný disk"));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/podepsat.pdf");
    QVERIFY(QFile::copy(fixture(QStringLiteral("qt.pdf")), file));
    const QByteArray before = sha256(file);

    Limits limits;
    // The limit is the input's size plus room. For a 30 000-byte input that gives 28 976 bytes in
    // the first row and 30 100 in the second.
    limits.fileSize = rlim_t(QFileInfo(file).size() + room);
    const Result r = fexlo(signArgs(file, file), signEnv(), limits);

    const QString reason = QStringLiteral("Soubor je příliš velký (překračuje limit velikosti souboru).");
    const QJsonObject result = QJsonDocument::fromJson(r.out).object();
    // 36 is also the code the full-temporary-folder and held-file cases expect.
    QVERIFY2(r.code == 36, r.err.constData());
    // message is the Czech prefix followed by the reason, and reason also stands alone in its own
    // field for the calling program.
    QCOMPARE(result.value(QStringLiteral("message")).toString(), QStringLiteral("Zápis výstupu selhal: ") + reason);
    QCOMPARE(result.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(sha256(file), before);
    // Only the input may remain; the temporary cut short by the limit must be gone.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("podepsat.pdf")});
}

// The output is composed in the temporary folder: when that is full, the
// message names it and how to move it, and the file stays as it was.
void TestFexlo::fullTemporaryFolderIsNamed()
{
    if (::geteuid() != 0)
        QSKIP("A full temporary folder needs a small tmpfs, which only root can mount here.");
    // The folder name holds spaces, parentheses, an ampersand and quotes, and the message must
    // reproduce it exactly.
    const QString temporary = m_dir.filePath(QStringLiteral("plný dočasný (tmp) & 'x'"));
    const QString dir = work(QStringLiteral("plný tmp"));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(dir));
    // A 64 KiB tmpfs is mounted on that folder; the padded input below is larger than it.
    const Result mount = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                       QStringLiteral("size=64k"), QStringLiteral("tmpfs"), temporary});
    if (mount.code != 0)
        QSKIP(qPrintable(QStringLiteral("No tmpfs could be mounted: ") + QString::fromLocal8Bit(mount.err)));
    // Unmounts on every exit path; the folder itself is removed with m_dir.
    const auto unmount = qScopeGuard([&] { run(QStringLiteral("umount"), {temporary}); });
    // Bytes after the last %%EOF, which readers ignore, make it larger than
    // the folder.
    const QString file = dir + QStringLiteral("/podepsat.pdf");
    QFile source(fixture(QStringLiteral("qt.pdf")));
    QFile target(file);
    QVERIFY(source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly));
    // The fixture plus 256 KiB of zero bytes, four times the tmpfs size.
    target.write(source.readAll() + QByteArray(256 * 1024, '\0'));
    target.close();
    const QByteArray before = sha256(file);

    QMap<QString, QString> env = signEnv();
    // TMPDIR sends the tool's temporary to the small tmpfs, while the input and output stay on the
    // normal disk.
    env.insert(QStringLiteral("TMPDIR"), temporary);
    const Result r = fexlo(signArgs(file, file), env);
    const QJsonObject result = QJsonDocument::fromJson(r.out).object();
    QVERIFY2(r.code == 36, r.err.constData());
    QCOMPARE(result.value(QStringLiteral("message")).toString(),
             QStringLiteral("V dočasném adresáři %1 není dost místa pro výstupní PDF. Uvolněte v něm místo, nebo "
                            "nastavte proměnnou prostředí TMPDIR na adresář na jiném disku.")
                 .arg(temporary));
    QCOMPARE(result.value(QStringLiteral("reason")).toString(), QStringLiteral("Na disku není dost volného místa."));
    QCOMPARE(sha256(file), before);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("podepsat.pdf")});
    // The tmpfs must be left empty, with no partial output remaining after the failure.
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Every command that writes, on a folder that serves no read on a file
// opened for writing and replaces no file that is open (a desktop's mount of
// the office NAS): the result is whole under its own name and nothing else
// is left there. A file the starting program holds open is not replaced,
// and the reason is told in Czech.
void TestFexlo::officeShare_data()
{
    // Rows cover each writing command, both in place and into another file that already exists.
    // One more row signs in place while the test holds the output open.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("heldByStarter");

    QTest::newRow("sign in place, time-stamped") << "sign" << "qt.pdf" << true << false;
    QTest::newRow("sign an xref-stream PDF into another file") << "sign" << "xrefstream17.pdf" << false << false;
    QTest::newRow("update-version in place") << "update-version" << "qt.pdf" << true << false;
    QTest::newRow("update-version, the unchanged copy") << "update-version" << "xrefstream17.pdf" << false << false;
    QTest::newRow("attach in place") << "attach" << "attachments.pdf" << true << false;
    QTest::newRow("sign in place while the starting program holds the file") << "sign" << "qt.pdf" << true << true;
}

void TestFexlo::officeShare()
{
    QFETCH(QString, command);
    QFETCH(QString, fixture);
    QFETCH(bool, inPlace);
    QFETCH(bool, heldByStarter);

    // The share's name holds spaces, parentheses, an ampersand and quotes, and the tool must
    // handle such a path.
    const QString share = m_dir.filePath(QStringLiteral("sdílená složka (NAS) & 'B'"));
    QDir(share).removeRecursively();
    QVERIFY(QDir().mkpath(share));
    const QString in = share + QStringLiteral("/601527_GP_00012.pdf");
    QVERIFY(QFile::copy(this->fixture(fixture), in));
    QFile(in).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QString attached = share + QStringLiteral("/Seznam souřadnic.txt");
    QVERIFY(QFile::copy(this->fixture(QStringLiteral("seznam.txt")), attached));
    const QString out = inPlace ? in : share + QStringLiteral("/podepsany.pdf");
    const QByteArray before = sha256(in);
    // An existing output, so the out-of-place rows must replace a file rather than create one.
    if (!inPlace) {
        // An earlier result to replace.
        QFile earlier(out);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("dřívější výsledek\n");
    }

    // sign replaces args entirely with signArgs(), which already starts with the JSON options; the
    // other commands append to this start.
    QStringList args{QStringLiteral("--output-format"), QStringLiteral("json")};
    QMap<QString, QString> env;
    if (command == QLatin1String("sign")) {
        args = signArgs(in, out) << QStringLiteral("--tsa-url") << m_http->url() << QStringLiteral("--ssl-truststore")
                                 << m_pki->caCertificate();
        env = signEnv();
    } else if (command == QLatin1String("attach")) {
        args << QStringLiteral("attach") << in << QStringLiteral("--out") << out << QStringLiteral("--force") << attached;
    } else {
        args << QStringLiteral("update-version") << QStringLiteral("--version") << QStringLiteral("1.6") << in
             << QStringLiteral("--out") << out << QStringLiteral("--only-if-lower") << QStringLiteral("--force");
    }
    QProcessEnvironment environment = ToolEnvironment::withUtf8Locale(fexloEnvironment(env));
    QString whyNot;
    // addTo changes the child's environment for share. When it reports false, its reason becomes
    // the skip message.
    if (!OfficeShare::addTo(environment, share, &whyNot))
        QSKIP(qPrintable(whyNot));
    // Opened read-only before the start and closed once the tool has ended. For in-place rows, out
    // is the input itself.
    QFile held(out);
    if (heldByStarter)
        QVERIFY(held.open(QIODevice::ReadOnly));
    // Started directly rather than through run(), which would build its own environment without
    // the share settings.
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(STILMAR_BIN_DIR "/fexlo"), args);
    // The same 40 s bound as run(); a hang fails the row.
    QVERIFY(p.waitForFinished(40000));
    held.close();
    const QByteArray err = p.readAllStandardError();
    const QJsonObject result = QJsonDocument::fromJson(p.readAllStandardOutput()).object();

    // The attached text file is an input, not a result, so it is taken out of the listing. What
    // remains must be exactly the input, plus the output when separate; expected is sorted to
    // match entryList's order by name.
    QStringList left = QDir(share).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeOne(QFileInfo(attached).fileName());
    QStringList expected{QFileInfo(in).fileName()};
    if (!inPlace)
        expected << QFileInfo(out).fileName();
    expected.sort();
    QCOMPARE(left, expected);
    // The run must fail with 36, naming the output and the reason, and the input must be
    // unchanged. The listing check above has already shown that no temporary was left.
    if (heldByStarter) {
        const QString reason = QStringLiteral("Soubor nebo složku právě používá jiný program.");
        QVERIFY2(p.exitCode() == 36, err.constData());
        QCOMPARE(result.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(result.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Výstupní soubor %1 nelze nahradit: %2").arg(out, reason));
        QCOMPARE(sha256(in), before);
        return;
    }
    // Every other row must end normally with 0.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());
    if (!inPlace)
        QCOMPARE(sha256(in), before);
    if (command == QLatin1String("sign")) {
        checkSigned(out, 1, true);
    } else {
        QCOMPARE(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}).code, 0);
        // With --only-if-lower, the 1.7 file is written out as a copy identical to the input.
        if (command == QLatin1String("update-version") && !inPlace)
            QCOMPARE(sha256(out), before);
        // The attached file's name must appear in pdfdetach's list.
        if (command == QLatin1String("attach")) {
            const Result list = run(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), QStringLiteral("-enc"),
                                                                  QStringLiteral("UTF-8"), out});
            QVERIFY2(QString::fromUtf8(list.out).contains(QStringLiteral("Seznam souřadnic.txt")), list.out.constData());
        }
    }
}

// QTEST_MAIN picks a GUI application when Qt GUI is linked, which QPdfWriter and QPainter in
// initTestCase() need.
QTEST_MAIN(TestFexlo)
#include "tst_fexlo.moc"
