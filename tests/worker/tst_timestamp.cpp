// The manifest's time stamp against the local time-stamp authority over
// HTTP and HTTPS: the request's fields, a token that openssl verifies, every
// way a try can fail, each ending in the next URL or the run's error, replies
// and URLs the worker and the PDF utility both keep or both refuse, and a
// signature and time stamp that cover the whole manifest when reading its
// file fails.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <openssl/bio.h>

#include "tests/worker/workerrun.h"
#include "certificates/fexlo.h"
#include "tests/fixtures/peernames.h"
#include "tests/fixtures/testfiles.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

namespace {
// Reads of the manifest's temporary file that fail after a number of blocks,
// wherever they are made (our code or OpenSSL inside, which calls BIO_read
// through its own symbol table): BIO_new_file below marks the manifest's BIO
// while armed, and BIO_read fails it once its reads are used up.
std::atomic<int> manifestReadsLeft{-1}; // -1: not armed
std::atomic<BIO *> manifestBio{nullptr};

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" BIO *BIO_new_file(const char *filename, const char *mode)
{
    static const auto open = next<BIO *(*)(const char *, const char *)>("BIO_new_file");
    BIO *bio = open(filename, mode);
    if (bio && manifestReadsLeft >= 0 && std::strstr(filename, ".Overeni_UOZI.txt.stilmar-"))
        manifestBio = bio;
    return bio;
}

extern "C" int BIO_read(BIO *bio, void *data, int length)
{
    static const auto read = next<int (*)(BIO *, void *, int)>("BIO_read");
    if (bio && bio == manifestBio && manifestReadsLeft >= 0) {
        if (manifestReadsLeft == 0)
            return -1;
        --manifestReadsLeft;
    }
    return read(bio, data, length);
}

namespace {
// Which authority a row of the failure table talks to.
enum Peer {
    Http, HttpLogin, HttpsTrusted, HttpsUntrusted, HttpsWrongHost, HttpsClient, Dead, Silent, NotHttp, Empty,
    // Authorities whose tokens are signed by a self-signed key, by a
    // certificate without the time-stamping usage, by a certificate of an
    // intermediate CA the token leaves out, and by one whose token carries it.
    Rogue, WrongUsage, NoIntermediate, WithIntermediate
};
} // namespace
Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(TestTsa::Mode)

class TestTimestamp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void request();
    void tries_data();
    void tries();
    void agreesWithFexlo_data();
    void agreesWithFexlo();
    void urlsRefusedAlike_data();
    void urlsRefusedAlike();
    void manifestReadsFail_data();
    void manifestReadsFail();
    void authorityAddedWithKeytool();
    void brokenTrustStore();
    void serverNames_data();
    void serverNames();

private:
    QString url(Peer peer) const;
    TestTsa *server(Peer peer);
    // A trust-store directory whose "cacerts.jks" holds only a root that
    // issued nothing here.
    QString untrustedOnlyStore();
    // A "zpmz" project of survey-record documents only (two, and as many
    // more with long names as asked), run up to the time stamp with the
    // authority of the row.
    WorkerRun runWith(int authority, QString *manifest, int moreDocuments = 0);
    // The PDF utility signing a new PDF with a time stamp from the URL: its
    // exit code, its error output, and whether the PDF stayed as it was.
    int fexloSigns(const QString &url, QString *err, bool *unchanged);

    WorkerTestBed bed;
    std::unique_ptr<TestTsa> login;
    std::unique_ptr<TestTsa> https;
    std::unique_ptr<TestTsa> client;
    std::unique_ptr<TestTsa> otherHost;
    std::unique_ptr<TestTsa> rogue;
    std::unique_ptr<TestTsa> wrongUsage;
    std::unique_ptr<TestTsa> noIntermediate;
    std::unique_ptr<TestTsa> withIntermediate;
    QString deadUrl;
    int loginCertificate = 0;
    int projects = 0;
};

void TestTimestamp::initTestCase()
{
    QString error;
    QVERIFY2(bed.setUp(&error), qPrintable(error));
    login = std::make_unique<TestTsa>(bed.pki(), TestTsa::Options{false, "razitko", "heslo-č", false});
    QVERIFY2(login->start(&error), qPrintable(error));
    https = std::make_unique<TestTsa>(bed.pki(), TestTsa::Options{true, QString(), QString(), false});
    QVERIFY2(https->start(&error), qPrintable(error));
    client = std::make_unique<TestTsa>(bed.pki(), TestTsa::Options{true, QString(), QString(), true});
    QVERIFY2(client->start(&error), qPrintable(error));
    otherHost = std::make_unique<TestTsa>(bed.pki(), TestTsa::Options{true, QString(), QString(), false, true});
    QVERIFY2(otherHost->start(&error), qPrintable(error));
    QVERIFY2(bed.pki().openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", "rogue.key", "-out", "rogue.crt", "-subj", "/CN=Rogue TSA", "-days",
                                "30", "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                                "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=critical,timeStamping"},
                               &error),
             qPrintable(error));
    QVERIFY2(bed.pki().issue("intermediate", "/CN=Stilmar Test Intermediate",
                             {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"}, &error),
             qPrintable(error));
    QVERIFY2(bed.pki().issue("subtsa", "/CN=Stilmar Test TSA under the intermediate",
                             {"basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
                              "extendedKeyUsage=critical,timeStamping"},
                             &error, false, "intermediate"),
             qPrintable(error));
    const auto start = [&](std::unique_ptr<TestTsa> &tsa, const QString &signer, const QString &carried, bool byHand) {
        TestTsa::Options options;
        options.signer = signer;
        options.tokenCertificates = carried;
        options.signedByHand = byHand;
        tsa = std::make_unique<TestTsa>(bed.pki(), options);
        return tsa->start(&error);
    };
    QVERIFY2(start(rogue, "rogue", QString(), false), qPrintable(error));
    QVERIFY2(start(wrongUsage, "server", "ca.pem", true), qPrintable(error));
    QVERIFY2(start(noIntermediate, "subtsa", QString(), false), qPrintable(error));
    QVERIFY2(start(withIntermediate, "subtsa", "intermediate.crt", false), qPrintable(error));
    {
        QTcpServer server; // a port nobody listens on afterwards
        QVERIFY(server.listen(QHostAddress::LocalHost));
        deadUrl = QString("http://127.0.0.1:%1/tsa").arg(server.serverPort());
    }
    // The TLS layer takes RSA and DSA keys only.
    QVERIFY2(bed.pki().issue("rsaclient", "/CN=Stilmar RSA Client",
                             {"basicConstraints=critical,CA:FALSE", "extendedKeyUsage=clientAuth"}, &error, true),
             qPrintable(error));
    QVERIFY2(bed.pki().openssl({"pkcs12", "-export", "-inkey", "rsaclient.key", "-in", "rsaclient.crt", "-passout",
                                "pass:klient", "-out", "rsaclient.p12"},
                               &error),
             qPrintable(error));
    loginCertificate = bed.addCertificate("INTERNAL", "Přihlášení k TSA",
                                          WorkerTestBed::readFile(bed.pki().path("rsaclient.p12")), "klient");
    QVERIFY(loginCertificate > 0);
}

QString TestTimestamp::untrustedOnlyStore()
{
    const QString dir = bed.path("untrusted-trust");
    QDir().mkpath(dir);
    QFile::remove(dir + "/cacerts.jks");
    QFile::copy(bed.pki().untrustedCaCertificate(), dir + "/cacerts.jks");
    return dir;
}

void TestTimestamp::cleanup()
{
    manifestReadsLeft = -1;
    manifestBio = nullptr;
    DocumentProjectWorker::setStepHookForTesting({});
    DocumentProjectWorker::setTimestampTimeoutForTesting(0);
    DocumentProjectWorker::setExtraCaCertificatesForTesting({});
    Fexlo::setTrustStoreDirectoryForTesting(bed.path("trust"));
    bed.tsa().setMode(TestTsa::Mode::Grant);
}

QString TestTimestamp::url(Peer peer) const
{
    switch (peer) {
    case Dead:
        return deadUrl;
    case NotHttp:
        return "ftp://127.0.0.1/tsa";
    case Empty:
        return QString();
    default:
        return const_cast<TestTimestamp *>(this)->server(peer)->url();
    }
}

TestTsa *TestTimestamp::server(Peer peer)
{
    switch (peer) {
    case Http:
    case Silent:
        return &bed.tsa();
    case HttpLogin:
        return login.get();
    case HttpsTrusted:
    case HttpsUntrusted:
        return https.get();
    case HttpsClient:
        return client.get();
    case HttpsWrongHost:
        return otherHost.get();
    case Rogue:
        return rogue.get();
    case WrongUsage:
        return wrongUsage.get();
    case NoIntermediate:
        return noIntermediate.get();
    case WithIntermediate:
        return withIntermediate.get();
    default:
        return nullptr;
    }
}

WorkerRun TestTimestamp::runWith(int authority, QString *manifest, int moreDocuments)
{
    const QString in = bed.path(QString("ts%1/vstup").arg(++projects));
    QDir().mkpath(in);
    QList<ProjectFileInfo> files;
    QStringList names{"601527_ZPMZ_00012_vfk.vfk", "601527_ZPMZ_00012_ss.txt"};
    for (int i = 0; i < moreDocuments; ++i)
        names << QString("601527_ZPMZ_00012_příloha č. %1 %2.txt").arg(i).arg(QString(100, QChar(u'ž')));
    for (const QString &name : qAsConst(names)) {
        QFile f(in + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write("obsah " + name.toUtf8());
        files << ProjectFileInfo(f.fileName(), true, false, false);
    }
    *manifest = in + "/vystup/zpmz/Overeni_UOZI.txt";
    DocumentProjectWorker *worker = bed.worker(files, bed.internalCertificate());
    worker->setTimeAuthority(authority);
    DocumentProjectWorker::setStepHookForTesting([](int step) { return step < 7; });
    return runWorker(worker);
}

void TestTimestamp::request()
{
    // A granted token: the request as the authority received it, the token
    // openssl verifies for the manifest, the same nonce in both.
    QString manifest;
    const WorkerRun run = runWith(bed.timeAuthority(), &manifest);
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    QCOMPARE(run.steps, (QList<int>{DocumentProjectWorker::StepSigned, DocumentProjectWorker::StepTimestamped}));
    QVERIFY(!QFile::exists(manifest + ".tsq"));
    const QStringList received = bed.tsa().receivedRequests();
    QVERIFY(!received.isEmpty());
    const QByteArray text = WorkerTestBed::run("openssl", {"ts", "-query", "-in", received.last(), "-text"});
    QVERIFY2(text.contains("Version: 1"), text.constData());
    QVERIFY2(text.contains("Hash Algorithm: sha512"), text.constData());
    QVERIFY2(text.contains("Policy OID: unspecified"), text.constData());
    QVERIFY2(text.contains("Certificate required: yes"), text.constData());
    QVERIFY2(text.contains("Extensions:\n") || text.contains("Extensions: unspecified"), text.constData());
    // The imprint is the manifest's SHA-512.
    const QByteArray own =
        WorkerTestBed::run("openssl", {"ts", "-query", "-data", manifest, "-sha512", "-no_nonce", "-text"});
    const auto imprint = [](const QByteArray &t) {
        const int at = t.indexOf("Message data:");
        return t.mid(at, t.indexOf("Policy OID") - at);
    };
    QCOMPARE(imprint(text), imprint(own));

    int code = -1;
    const QByteArray ok = WorkerTestBed::run("openssl", {"ts", "-verify", "-data", manifest, "-in", manifest + ".tsr",
                                                         "-CAfile", bed.pki().caCertificate()},
                                             &code);
    QVERIFY2(code == 0 && ok.contains("Verification: OK"), ok.constData());
    const QByteArray token = WorkerTestBed::run("openssl", {"ts", "-reply", "-in", manifest + ".tsr", "-text"});
    QVERIFY2(token.contains("Status: Granted."), token.constData());
    const QRegularExpression nonce("Nonce: (0x[0-9A-F]+)");
    const QString sent = nonce.match(QString::fromLatin1(text)).captured(1);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(nonce.match(QString::fromLatin1(token)).captured(1), sent);

    // A failed time stamp leaves no manifest and no signature: the folder is
    // plainly unfinished. The request is not kept (nothing left to stamp with
    // it); each run draws a new nonce.
    QString second;
    bed.tsa().setMode(TestTsa::Mode::Error);
    const int asked = bed.tsa().receivedRequests().size();
    const WorkerRun failed = runWith(bed.timeAuthority(), &second);
    QVERIFY(!failed.ok);
    for (const char *suffix : {"", ".p7s", ".tsq", ".tsr"})
        QVERIFY2(!QFile::exists(second + suffix), suffix);
    QVERIFY(QFile::exists(QFileInfo(second).path() + "/601527_ZPMZ_00012_vfk.vfk"));
    QCOMPARE(bed.tsa().receivedRequests().size(), asked + 1);
    const QByteArray left =
        WorkerTestBed::run("openssl", {"ts", "-query", "-in", bed.tsa().receivedRequests().last(), "-text"});
    QVERIFY2(left.contains("Hash Algorithm: sha512"), left.constData());
    QVERIFY(nonce.match(QString::fromLatin1(left)).hasMatch());
    QVERIFY(nonce.match(QString::fromLatin1(left)).captured(1) != sent);
}

void TestTimestamp::tries_data()
{
    QTest::addColumn<Peer>("first");
    QTest::addColumn<Peer>("second");
    QTest::addColumn<TestTsa::Mode>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages"); // the step's warnings and tries, in order

    const QString first = "Zkouším první URL časové autority: *";
    const QString second = "Zkouším druhou URL časové autority: *";
    const QString gaveUp = "Nepodařilo se získat časové razítko.";
    const QString unusable = "Odpověď časové autority nelze použít: ";

    QTest::newRow("first refused, second grants")
        << Dead << Http << TestTsa::Mode::Grant << true
        << QStringList{first, "Síťová chyba 1: spojení odmítnuto", second, "Přišla odpověď, vytvářím TSR soubor."};
    QTest::newRow("only the second URL set: announced as the first")
        << Empty << Http << TestTsa::Mode::Grant << true << QStringList{first, "Přišla odpověď, vytvářím TSR soubor."};
    QTest::newRow("login refused (401)")
        << HttpLogin << Empty << TestTsa::Mode::Grant << false
        << QStringList{first, "Časová autorita odmítla přihlášení (HTTP 401); zkontrolujte jméno a heslo.", gaveUp};
    QTest::newRow("rejection") << Http << Empty << TestTsa::Mode::Reject << false
                               << QStringList{first, unusable + "časová autorita žádost odmítla (stav 2)*", gaveUp};
    QTest::newRow("garbage") << Http << Empty << TestTsa::Mode::Garbage << false
                             << QStringList{first, unusable + "odpověď není odpovědí časové autority podle RFC 3161",
                                            gaveUp};
    QTest::newRow("token for another digest")
        << Http << Empty << TestTsa::Mode::ForeignToken << false
        << QStringList{first, unusable + "časové razítko patří k jiným datům (otisk nesouhlasí)", gaveUp};
    QTest::newRow("token with another nonce")
        << Http << Empty << TestTsa::Mode::OtherNonce << false
        << QStringList{first, unusable + "časové razítko nepatří k této žádosti (nesouhlasí nonce)", gaveUp};
    QTest::newRow("server error page")
        << Http << Empty << TestTsa::Mode::Error << false
        << QStringList{first, "Časová autorita odpověděla chybou HTTP 500 (Internal Server Error).", gaveUp};
    QTest::newRow("redirect with a valid token as its body")
        << Http << Empty << TestTsa::Mode::Redirect << false
        << QStringList{first,
                       "Časová autorita přesměrovává (HTTP 302) na http://127.0.0.1:*/elsewhere; přesměrování se nenásleduje, "
                       "zkontrolujte URL.",
                       gaveUp};
    const QString tooLarge = "Odpověď časové autority je příliš velká (více než 1 MiB).";
    QTest::newRow("50 MB reply, length announced")
        << Http << Empty << TestTsa::Mode::Huge << false << QStringList{first, tooLarge, gaveUp};
    QTest::newRow("50 MB reply, no length") << Http << Empty << TestTsa::Mode::HugeStream << false
                                            << QStringList{first, tooLarge, gaveUp};
    QTest::newRow("3 MiB reply, length announced")
        << Http << Empty << TestTsa::Mode::Big << false << QStringList{first, tooLarge, gaveUp};
    QTest::newRow("3 MiB reply, no length") << Http << Empty << TestTsa::Mode::BigStream << false
                                            << QStringList{first, tooLarge, gaveUp};
    QTest::newRow("untrusted token, then a trusted one")
        << Rogue << Http << TestTsa::Mode::Grant << true
        << QStringList{first,
                       unusable + "certifikát časové autority vede k autoritě, které Stilmar nedůvěřuje", second,
                       "Přišla odpověď, vytvářím TSR soubor."};
    QTest::newRow("untrusted server certificate")
        << HttpsUntrusted << Empty << TestTsa::Mode::Grant << false
        << QStringList{first, "Chyba SSL *", "Síťová chyba 6: zabezpečené spojení (SSL/TLS) se nepodařilo navázat",
                       gaveUp};
    QTest::newRow("server certificate for another host")
        << HttpsWrongHost << Empty << TestTsa::Mode::Grant << false
        << QStringList{first, "Chyba SSL *", "Síťová chyba 6: zabezpečené spojení (SSL/TLS) se nepodařilo navázat",
                       gaveUp};
    QTest::newRow("silence") << Silent << Empty << TestTsa::Mode::Silent << false
                             << QStringList{first, "Trvá to příliš dlouho...", gaveUp};
    QTest::newRow("not an http URL") << NotHttp << Empty << TestTsa::Mode::Grant << false
                                     << QStringList{first, "Neplatná URL časové autority: ftp://127.0.0.1/tsa", gaveUp};
    QTest::newRow("both URLs empty") << Empty << Empty << TestTsa::Mode::Grant << false
                                     << QStringList{"Seznam URL adres pro časová razítka je příliš prázdný."};
    QTest::newRow("password over http: warned, sent")
        << HttpLogin << Empty << TestTsa::Mode::Grant << true
        << QStringList{first, "Přihlašovací jméno a heslo časové autority se posílají nešifrovaně (http).",
                       "Přišla odpověď, vytvářím TSR soubor."};
    QTest::newRow("https with a trusted server") << HttpsTrusted << Empty << TestTsa::Mode::Grant << true
                                                 << QStringList{first, "Přišla odpověď, vytvářím TSR soubor."};
    QTest::newRow("https with a client certificate") << HttpsClient << Empty << TestTsa::Mode::Grant << true
                                                     << QStringList{first, "Přišla odpověď, vytvářím TSR soubor."};
}

void TestTimestamp::tries()
{
    QFETCH(Peer, first);
    QFETCH(Peer, second);
    QFETCH(TestTsa::Mode, mode);
    QFETCH(bool, ok);
    QFETCH(QStringList, messages);

    bed.tsa().setMode(mode);
    if (first != HttpsUntrusted)
        DocumentProjectWorker::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(bed.pki().caCertificate()));
    else
        Fexlo::setTrustStoreDirectoryForTesting(untrustedOnlyStore()); // the trust store counts for TLS too
    if (first == Silent)
        DocumentProjectWorker::setTimestampTimeoutForTesting(1500);
    const bool withLogin = QTest::currentDataTag() == QLatin1String("password over http: warned, sent");
    const int authority = bed.addTimeAuthority(url(first), url(second), withLogin ? "razitko" : "",
                                               withLogin ? "heslo-č" : "", first == HttpsClient ? loginCertificate : 0);
    TestTsa *const refusing = first == HttpsUntrusted || first == HttpsWrongHost ? server(first) : nullptr;
    const int requestsBefore = refusing ? refusing->log().size() : 0;
    TestTsa *const asked = server(first);
    const int askedBefore = asked ? asked->log().size() : 0;

    QString manifest;
    const WorkerRun run = runWith(authority, &manifest);
    QVERIFY2(run.ok == ok, qPrintable(run.titles().join('\n')));

    // The step's own messages from its first try on.
    QStringList titles = run.titles();
    const int from = titles.indexOf(QRegularExpression("^(Zkouším|Seznam URL).*"));
    QVERIFY2(from >= 0, qPrintable(titles.join('\n')));
    titles = titles.mid(from, titles.size() - from - 2);
    // Each TLS error is reported twice (by the reply and by the manager); how
    // many errors a chain gives is the TLS library's.
    for (int i = 0; i < titles.size(); ++i) {
        if (!titles.at(i).startsWith("Chyba SSL"))
            continue;
        int n = 1;
        while (i + n < titles.size() && titles.at(i + n).startsWith("Chyba SSL"))
            ++n;
        QVERIFY2(n % 2 == 0, qPrintable(titles.join('\n')));
        titles.erase(titles.begin() + i + 1, titles.begin() + i + n);
    }
    QCOMPARE(titles.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        QVERIFY2(titleMatches(messages.at(i), titles.at(i)), qPrintable(messages.at(i) + " <> " + titles.at(i)));
    }
    // Every warning of the step counts.
    int stepWarnings = 0;
    for (const WorkerMessage &m : run.messages.mid(from))
        stepWarnings += m.type == WorkerMessage::Warning ? 1 : 0;
    QCOMPARE(run.summary(), QString("Celkový počet chyb: %1 varování, %2").arg(stepWarnings).arg(ok ? "0 kritických" : "1 kritická"));

    // The manifest only with its signature and time stamp; no request kept.
    QCOMPARE(QFile::exists(manifest + ".tsr"), ok);
    QCOMPARE(QFile::exists(manifest + ".p7s"), ok);
    QCOMPARE(QFile::exists(manifest), ok);
    QVERIFY(!QFile::exists(manifest + ".tsq"));
    QCOMPARE(run.steps.contains(DocumentProjectWorker::StepTimestamped), ok);
    if (refusing) {
        // The handshake failed before any request reached the server.
        const QStringList log = refusing->log().mid(requestsBefore);
        QVERIFY2(!log.join('\n').contains("POST"), qPrintable(log.join('\n')));
    } else if (asked) {
        // A login goes only to an authority that has one; a redirect is not followed.
        const QStringList posts = asked->log().mid(askedBefore).filter("POST");
        QCOMPARE(posts.size(), 1);
        for (const QString &post : posts)
            QVERIFY2(post.contains(withLogin ? "auth=yes" : "auth=no"), qPrintable(post));
    }
    if (ok) {
        int code = -1;
        const QByteArray out = WorkerTestBed::run(
            "openssl", {"ts", "-verify", "-data", manifest, "-in", manifest + ".tsr", "-CAfile", bed.pki().caCertificate()},
            &code);
        QVERIFY2(code == 0, out.constData());
    }
}

// The same authorities for the worker's manifest stamp and for the PDF
// utility's signature stamp, both against the trust store "cacerts.jks": each
// reply is kept by both or refused by both, for the same reason.
void TestTimestamp::agreesWithFexlo_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<TestTsa::Mode>("mode");
    QTest::addColumn<QString>("refusal"); // the worker's reason; empty when both keep the token
    // Whether the refusal is an untrusted chain: then, and only then, the
    // worker hints at adding the authority's CA with keytool and the PDF
    // utility exits 62, which the program shows as an untrusted authority.
    QTest::addColumn<bool>("untrusted");

    const auto grant = TestTsa::Mode::Grant;
    QTest::newRow("trusted authority") << Http << grant << QString() << false;
    QTest::newRow("token signed by a self-signed key")
        << Rogue << grant << "certifikát časové autority vede k autoritě, které Stilmar nedůvěřuje" << true;
    QTest::newRow("token from a certificate without the time-stamping usage")
        << WrongUsage << grant << "certifikát časové autority není určen k vydávání časových razítek" << false;
    QTest::newRow("token whose chain lacks its intermediate")
        << NoIntermediate << grant
        << "k certifikátu časové autority chybí důvěryhodný vydavatel (kořenový nebo mezilehlý certifikát)" << true;
    QTest::newRow("token carrying its intermediate") << WithIntermediate << grant << QString() << false;
    const QString notAReply = "odpověď není odpovědí časové autority podle RFC 3161";
    QTest::newRow("reply followed by two NUL bytes") << Http << TestTsa::Mode::Trailing << notAReply << false;
    QTest::newRow("reply followed by an HTML page") << Http << TestTsa::Mode::TrailingJunk << notAReply << false;
    QTest::newRow("token of TSTInfo version 2")
        << Http << TestTsa::Mode::Version2 << "časové razítko má nepodporovanou verzi 2" << false;
}

void TestTimestamp::agreesWithFexlo()
{
    QFETCH(Peer, peer);
    QFETCH(TestTsa::Mode, mode);
    QFETCH(QString, refusal);
    QFETCH(bool, untrusted);

    server(peer)->setMode(mode);
    QString manifest;
    const WorkerRun run = runWith(bed.addTimeAuthority(url(peer)), &manifest);
    QVERIFY2(run.ok == refusal.isEmpty(), qPrintable(run.titles().join('\n')));
    QCOMPARE(QFile::exists(manifest + ".tsr"), refusal.isEmpty());
    if (!refusal.isEmpty()) {
        const WorkerMessage *warning = run.find("Odpověď časové autority nelze použít: " + refusal);
        QVERIFY2(warning, qPrintable(run.titles().join('\n')));
        QVERIFY2(warning->detail.contains("keytool -importcert") == untrusted, qPrintable(warning->detail));
    }

    QString err;
    bool unchanged = false;
    const int code = fexloSigns(url(peer), &err, &unchanged);
    server(peer)->setMode(TestTsa::Mode::Grant);
    QVERIFY2(code == (refusal.isEmpty() ? 0 : untrusted ? 62 : 61), qPrintable(err));
    QVERIFY2(err.contains(refusal.isEmpty() ? QString() : "Odpověď časové autority nelze použít: " + refusal),
             qPrintable(err));
    QCOMPARE(unchanged, !refusal.isEmpty());
}

int TestTimestamp::fexloSigns(const QString &url, QString *err, bool *unchanged)
{
    const QString pdf = bed.path(QString("fexlo-%1.pdf").arg(QTest::currentDataTag()));
    QFile file(pdf);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(WorkerTestBed::pdfBytes("Geometrický plán"));
    file.close();
    const QByteArray before = WorkerTestBed::readFile(pdf);
    QProcess fexlo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FEXLO_STOREPASS", TestPki::SignerPassword);
    fexlo.setProcessEnvironment(environment);
    fexlo.start(STILMAR_BIN_DIR "/fexlo",
                {"sign", pdf, "--out", pdf, "--force", "--keystore-type", "pkcs12", "--keystore",
                 bed.pki().signerPkcs12(), "--tsa-url", url, "--ssl-truststore", Fexlo::trustStorePath()});
    if (!fexlo.waitForFinished(60000))
        return -1;
    *err = QString::fromUtf8(fexlo.readAllStandardError());
    *unchanged = WorkerTestBed::readFile(pdf) == before;
    return fexlo.exitCode();
}

// One verdict on the authority's URL, in one text: the worker warns and
// tries no request, the PDF utility exits 91, and nothing reaches the
// authority.
void TestTimestamp::urlsRefusedAlike_data()
{
    QTest::addColumn<QString>("url"); // "@": the authority's own host and port

    QTest::newRow("port 99999") << "http://127.0.0.1:99999/tsa";
    QTest::newRow("port 0") << "http://127.0.0.1:0/tsa";
    QTest::newRow("port 65536") << "http://127.0.0.1:65536/tsa";
    QTest::newRow("leading blank") << " http://@/tsa";
    QTest::newRow("blank before the port") << "http://127.0.0.1 :" + QString::number(bed.tsa().port()) + "/tsa";
    QTest::newRow("inner blank in the path") << "http://@/t sa";
    QTest::newRow("trailing blank") << "http://@/tsa ";
    QTest::newRow("not http") << "ftp://@/tsa";
}

void TestTimestamp::urlsRefusedAlike()
{
    QFETCH(QString, url);
    url.replace("@", "127.0.0.1:" + QString::number(bed.tsa().port()));
    const QString refusal = "Neplatná URL časové autority: " + url;
    const int posts = bed.tsa().log().filter("POST").size();

    QString manifest;
    const WorkerRun run = runWith(bed.addTimeAuthority(url), &manifest);
    QVERIFY(!run.ok);
    QVERIFY2(run.find(refusal), qPrintable(run.titles().join('\n')));
    QVERIFY(!QFile::exists(manifest + ".tsr"));

    QString err;
    bool unchanged = false;
    QCOMPARE(fexloSigns(url, &err, &unchanged), 91);
    QVERIFY2(err.contains(refusal), qPrintable(err));
    QVERIFY(unchanged);
    QCOMPARE(bed.tsa().log().filter("POST").size(), posts);
}

// A manifest whose file fails to be read after a few blocks, as on a failing
// network share: the run either fails or signs and stamps the whole manifest,
// never a part of it.
void TestTimestamp::manifestReadsFail_data()
{
    QTest::addColumn<int>("reads"); // the reads that succeed before every later one fails

    QTest::newRow("the first read fails") << 0;
    QTest::newRow("after one block") << 1;
    QTest::newRow("after three blocks") << 3;
}

void TestTimestamp::manifestReadsFail()
{
    QFETCH(int, reads);
    DocumentProjectWorker::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(bed.pki().caCertificate()));
    manifestReadsLeft = reads;
    QString manifest;
    // Long enough for more than three blocks of any reader's size.
    const WorkerRun run = runWith(bed.timeAuthority(), &manifest, 60);
    manifestReadsLeft = -1;
    QVERIFY(QFileInfo(manifest).size() > 16384 || !run.ok);
    if (!run.ok) {
        for (const char *suffix : {"", ".p7s", ".tsr"})
            QVERIFY2(!QFile::exists(manifest + suffix), suffix);
        return;
    }
    int code = -1;
    const QByteArray signature = WorkerTestBed::run(
        "openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", manifest + ".p7s", "-content", manifest,
                    "-CAfile", bed.pki().caCertificate(), "-purpose", "any", "-out", "/dev/null"},
        &code);
    QVERIFY2(code == 0, signature.constData());
    const QByteArray stamp = WorkerTestBed::run(
        "openssl", {"ts", "-verify", "-data", manifest, "-in", manifest + ".tsr", "-CAfile", bed.pki().caCertificate()},
        &code);
    QVERIFY2(code == 0, stamp.constData());
}

// What the untrusted-authority message tells the user: the authority's CA
// added to the built trust store with keytool makes the run succeed.
void TestTimestamp::authorityAddedWithKeytool()
{
    const QString keytool = QStandardPaths::findExecutable("keytool");
    if (keytool.isEmpty())
        QSKIP("keytool is not installed");
    const QString dir = bed.path("installed");
    QDir().mkpath(dir);
    QFile::remove(dir + "/cacerts.jks");
    QVERIFY(QFile::copy(STILMAR_BIN_DIR "/cacerts.jks", dir + "/cacerts.jks"));
    Fexlo::setTrustStoreDirectoryForTesting(dir);

    QString manifest;
    const WorkerRun refused = runWith(bed.timeAuthority(), &manifest);
    QVERIFY2(!refused.ok, qPrintable(refused.titles().join('\n')));
    QVERIFY(!QFile::exists(manifest + ".tsr"));

    int code = -1;
    const QByteArray out = WorkerTestBed::run(keytool, {"-importcert", "-noprompt", "-storepass", "changeit", "-keystore",
                                                        Fexlo::trustStorePath(), "-alias", "zkusebni-autorita", "-file",
                                                        bed.pki().caCertificate()},
                                              &code);
    QVERIFY2(code == 0, out.constData());
    const WorkerRun accepted = runWith(bed.timeAuthority(), &manifest);
    QVERIFY2(accepted.ok, qPrintable(accepted.titles().join('\n')));
    QVERIFY(QFile::exists(manifest + ".tsr"));
}

// A trust store that cannot be read stops the run with one message that
// names the file once, in Czech.
void TestTimestamp::brokenTrustStore()
{
    const QString dir = bed.path("broken-trust");
    QVERIFY(TestFiles::writeFile(dir + "/cacerts.jks", "neni to zadne uloziste\n"));
    Fexlo::setTrustStoreDirectoryForTesting(dir);

    QString manifest;
    const WorkerRun run = runWith(bed.timeAuthority(), &manifest);
    QVERIFY(!run.ok);
    const QStringList errors = run.titles(WorkerMessage::Error);
    QVERIFY2(!errors.isEmpty(), qPrintable(run.titles().join('\n')));
    QVERIFY2(titleMatches("TrustStore * nelze přečíst (očekáván JKS, PKCS #12, PEM nebo DER).", errors.first()),
             qPrintable(errors.first()));
    QCOMPARE(errors.first().count("TrustStore"), 1);
    QVERIFY(!QFile::exists(manifest + ".tsr"));
}

// An authority whose web server's certificate names the host only to a lax
// check gets no request. The worker's client keeps Qt's check, which also
// reads the CN.
void TestTimestamp::serverNames_data()
{
    QString error;
    QVERIFY2(PeerNames::addRows(bed.pki(), false, &error), qPrintable(error));
}

void TestTimestamp::serverNames()
{
    QFETCH(PeerNames::Case, row);
    PeerNames::Probe probe(bed.pki(), row);
    QString error;
    QVERIFY2(probe.start(&error), qPrintable(error));
    DocumentProjectWorker::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(bed.pki().caCertificate()));
    DocumentProjectWorker::setTimestampTimeoutForTesting(5000);
    QString manifest;
    const WorkerRun run = runWith(bed.addTimeAuthority(probe.url() + "/tsa"), &manifest);
    QVERIFY2(!run.ok, qPrintable(run.titles().join('\n')));
    PeerNames::expectQtToTakeCommonName();
    QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
}

QTEST_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
