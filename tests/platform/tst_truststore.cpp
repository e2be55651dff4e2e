// The built trust store "cacerts.jks" read as keytool reads it, by the test's
// own parser (magic, version, trusted-certificate entries, the SHA-1
// integrity digest keyed by "changeit"), and by keytool itself where a Java
// runtime is installed: listed and extended with -importcert. The one check
// of a server's name: the host in the forms settings give it, against
// certificates for names a pattern matcher would take for it.
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "platform/truststore/peername.h"
#include "platform/truststore/truststore.h"
#include "tests/fixtures/peernames.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/toolenvironment.h"

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

namespace {

// One trusted-certificate entry of the store: its alias and the certificate's DER bytes as stored,
// so a test can compare aliases and decode each certificate with the program's own code.
struct Entry {
    QString alias;
    QByteArray der;
};

// Entries of a JKS store, or false when the bytes are not one whose digest
// fits the password.
bool parseJks(const QByteArray &data, const QString &password, QList<Entry> *entries, QString *why)
{
    // All numbers in a JKS store are big-endian; QDataStream's own default order is also
    // big-endian, but it is set here explicitly so the reads do not depend on that default.
    QDataStream in(data);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    // A file that could not be read arrives as an empty array, reads zero for the magic and fails
    // here with "magic 0 version 0".
    if (magic != 0xFEEDFEEDu || version != 2) {
        *why = QString("magic %1 version %2").arg(magic, 0, 16).arg(version);
        return false;
    }
    // A stored string is a 16-bit length followed by that many bytes, decoded as UTF-8; it is used
    // for both the alias and the certificate type.
    const auto text = [&in] {
        quint16 length = 0;
        in >> length;
        QByteArray bytes(length, '\0');
        in.readRawData(bytes.data(), length);
        return QString::fromUtf8(bytes);
    };
    for (quint32 i = 0; i < count; ++i) {
        quint32 tag = 0;
        // The entry's timestamp is read only to move past it; the parser does not check it.
        qint64 time = 0;
        in >> tag;
        const QString alias = text();
        in >> time;
        // Any tag other than 2 fails the whole parse, so a store holding some other kind of entry
        // is reported rather than skipped.
        if (tag != 2) {
            *why = QString("entry %1 has tag %2").arg(alias).arg(tag);
            return false;
        }
        if (text() != "X.509") {
            *why = alias + ": not an X.509 certificate";
            return false;
        }
        quint32 length = 0;
        in >> length;
        // The certificate's length is a 32-bit count, and exactly that many bytes are taken as its
        // DER form.
        QByteArray der(int(length), '\0');
        in.readRawData(der.data(), int(length));
        entries->append({alias, der});
    }
    // The position after the last entry is where the content ends and the digest begins; both the
    // length check and the hash depend on it.
    const qint64 contentEnd = in.device()->pos();
    // A truncated file puts the stream out of the Ok status, so a short file fails here and not in
    // the digest check; the 20 bytes left over must be exactly one SHA-1 digest.
    if (in.status() != QDataStream::Ok || data.size() - contentEnd != 20) {
        *why = "entries do not end 20 bytes before the end";
        return false;
    }
    // Each UTF-16 unit of the password becomes two bytes, high byte first; for example "changeit"
    // gives 16 bytes, with 'c' stored as 0x00 0x63.
    QByteArray key;
    for (const QChar c : password) {
        key += char(c.unicode() >> 8);
        key += char(c.unicode() & 0xFF);
    }
    // The digest runs over the password bytes, then the fixed phrase, then all bytes up to
    // contentEnd. It must equal the trailing 20 bytes, so a wrong password or any changed byte
    // fails the check.
    const QByteArray digest =
        QCryptographicHash::hash(key + "Mighty Aphrodite" + data.left(contentEnd), QCryptographicHash::Sha1);
    if (digest != data.mid(contentEnd)) {
        *why = "integrity digest does not fit the password";
        return false;
    }
    return true;
}

// Gives an empty array when the file cannot be opened, and parseJks then rejects it at the magic
// check.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool and returns its exit code. Standard output and error are merged, so the output holds
// error text too. The result is -1 after a crash or after 60 s; on a timeout the process is killed
// and output is left unchanged.
int run(const QString &program, const QStringList &args, QByteArray *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(ToolEnvironment::withUtf8Locale());
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The store as the build produced it; STILMAR_BIN_DIR comes from the build.
const QString built = QStringLiteral(STILMAR_BIN_DIR "/cacerts.jks");

} // namespace

// m_dir and m_pki live as long as the test object, so the certificates issued in peerNames_data
// are still on disk when peerNames runs row by row.
class TestTrustStore : public QObject
{
    Q_OBJECT

private slots:
    void builtStore();
    void keytoolEditsIt();
    void peerHost_data();
    void peerHost();
    void peerNames_data();
    void peerNames();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
};

// Checks the built store three ways: our parser with the store password, a different password that
// must fail, and the program's TrustStore::read, which must find as many certificates as the
// parser found.
void TestTrustStore::builtStore()
{
    QList<Entry> entries;
    QString why;
    QVERIFY2(parseJks(readAll(built), "changeit", &entries, &why), qPrintable(why));
    QVERIFY(!entries.isEmpty());
    QStringList aliases;
    for (const Entry &e : entries) {
        QVERIFY2(TrustStore::fromDer(e.der), qPrintable(e.alias));
        aliases << e.alias;
    }
    // The production authority's tokens chain to PostSignum, which only this store holds.
    QVERIFY2(aliases.contains("postsignum_qca4_root"), qPrintable(aliases.join(", ")));
    // removeDuplicates returns how many entries it removed, so 0 means every alias occurs once.
    QCOMPARE(int(aliases.removeDuplicates()), 0);
    // A wrong password has to fail, which shows the digest really depends on the password.
    QVERIFY2(!parseJks(readAll(built), "jine-heslo", &entries, &why), "the digest ignores the password");

    const TrustStore::Contents read = TrustStore::read(built);
    QCOMPARE(read.status, TrustStore::Status::Ok);
    QCOMPARE(int(read.certificates.size()), int(aliases.size()));
}

// The built store is copied into a temporary directory first, so keytool's import changes only the
// copy.
void TestTrustStore::keytoolEditsIt()
{
    const QString keytool = QStandardPaths::findExecutable("keytool");
    if (keytool.isEmpty())
        QSKIP("keytool is not installed");
    QTemporaryDir dir;
    TestPki pki(dir.filePath("pki"));
    QString error;
    QVERIFY2(pki.create(&error), qPrintable(error));
    const QString store = dir.filePath("cacerts.jks");
    QVERIFY(QFile::copy(built, store));
    QList<Entry> before;
    QString why;
    QVERIFY2(parseJks(readAll(store), "changeit", &before, &why), qPrintable(why));

    QByteArray out;
    QCOMPARE(run(keytool, {"-list", "-keystore", store, "-storepass", "changeit"}, &out), 0);
    // Every entry must show up in keytool's listing as a trustedCertEntry, so the listing's count
    // has to equal the parser's count.
    QVERIFY2(out.contains("Keystore type: JKS") && out.count("trustedCertEntry") == before.size(), out.constData());
    QVERIFY2(run(keytool, {"-importcert", "-noprompt", "-storepass", "changeit", "-keystore", store, "-alias",
                           "zkusebni-autorita", "-file", pki.caCertificate()},
                 &out) == 0,
             out.constData());

    // keytool kept the layout: the same parser and the program's reader take it.
    QList<Entry> after;
    QVERIFY2(parseJks(readAll(store), "changeit", &after, &why), qPrintable(why));
    // The import must add exactly one entry, and the digest keytool wrote must still check out
    // with the same password.
    QCOMPARE(after.size(), before.size() + 1);
    const TrustStore::Contents read = TrustStore::read(store);
    QCOMPARE(read.status, TrustStore::Status::Ok);
    QCOMPARE(int(read.certificates.size()), after.size());
}

// Rows show the forms the host can take: the scheme is dropped in any letter case, a port is cut
// off, and brackets are taken off an IPv6 literal. A bare "::1" stays whole rather than being
// split at its last colon. An unclosed bracket or a missing host gives an empty string.
void TestTrustStore::peerHost_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::newRow("bare name") << "ws1.datovka.gov.cz" << "ws1.datovka.gov.cz";
    QTest::newRow("name and port") << "ws1.datovka.gov.cz:8443" << "ws1.datovka.gov.cz";
    QTest::newRow("https, IPv4 and port") << "https://127.0.0.1:8443" << "127.0.0.1";
    QTest::newRow("HTTPS in capitals") << "HTTPS://localhost" << "localhost";
    QTest::newRow("IPv6 in brackets with port") << "https://[::1]:443" << "::1";
    QTest::newRow("bare IPv6") << "::1" << "::1";
    QTest::newRow("unclosed bracket") << "[::1:443" << "";
    QTest::newRow("nothing") << "https://" << "";
}

void TestTrustStore::peerHost()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QCOMPARE(TrustStore::peerHost(text), host);
}

// Each row's certificate verified against the test root with the row's host
// required: OpenSSL's rules, as the TLS clients that use the check apply them.
void TestTrustStore::peerNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("accepted");
    // Data functions run before their test function, so the PKI and its certificates are created
    // here, once, and kept in m_pki for every row.
    if (!m_pki) {
        QVERIFY(m_dir.isValid());
        m_pki = std::make_unique<TestPki>(m_dir.filePath("pki"));
        QString error;
        QVERIFY2(m_pki->create(&error) && PeerNames::issue(*m_pki, &error), qPrintable(error));
    }
    for (const PeerNames::Case &row : PeerNames::cases(true))
        QTest::newRow(qPrintable(row.tag)) << "https://" + row.host + ":8443" << row.certificate << row.accepted;
    // These two rows are expected to be rejected; with "no host", a requirePeerName that sets
    // nothing also counts as a rejection.
    QTest::newRow("IPv6 literal against a certificate for 127.0.0.1") << "[::1]:443" << "server" << false;
    QTest::newRow("no host") << "https://:443" << "server" << false;
}

void TestTrustStore::peerNames()
{
    QFETCH(QString, text);
    QFETCH(QString, certificate);
    QFETCH(bool, accepted);
    // Each certificate is read from its PEM file under the PKI directory. An unreadable file
    // yields an empty buffer and a null certificate, which the QVERIFY below catches. CertPtr
    // frees the certificate through X509Deleter.
    const auto load = [this](const QString &name) {
        QFile f(m_pki->path(name));
        const QByteArray pem = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return TrustStore::CertPtr(x, TrustStore::X509Deleter());
    };
    const TrustStore::CertPtr root = load("ca.pem");
    const TrustStore::CertPtr leaf = load(certificate + ".crt");
    QVERIFY(root && leaf);
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, root.get());
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    QVERIFY(X509_STORE_CTX_init(context, store, leaf.get(), nullptr) == 1);
    // requirePeerName puts the name or IP requirement into the context's verify parameters; when
    // it reports false, the row counts as rejected without any verification.
    const bool set = TrustStore::requirePeerName(X509_STORE_CTX_get0_param(context), text);
    const bool verified = set && X509_verify_cert(context) == 1;
    // The error is read before the context is freed.
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    QCOMPARE(verified, accepted);
    // When a name was required and the certificate was rejected, the error must be a host name or
    // IP mismatch. A row therefore cannot pass only because the chain itself failed.
    if (set && !accepted)
        QVERIFY2(error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH,
                 qPrintable(QString::number(error)));
}

QTEST_MAIN(TestTrustStore)
#include "tst_truststore.moc"
