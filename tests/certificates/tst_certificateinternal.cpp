// The key-store certificate against real OpenSSL: key stores old and new,
// names, dates, the manifest signature and the TLS export.
#include <QDir>
#include <QSignalSpy>
#include <QSslKey>
#include <QtTest>

#include <ctime>

#include "certificates/certificateinternal.h"
#include "certificates/fexlo.h"
#include "db/records.h"
#include "keystorefixtures.h"

namespace {

// Collects the title of each captured WorkerMessage in emission order, so a test can compare the
// whole sequence of messages at once; an empty spy gives an empty list.
QStringList titles(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).value<WorkerMessage>().title;
    return result;
}

// A file that cannot be opened reads as an empty array rather than failing the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Builds the epoch value of a UTC wall-clock time, whatever TZ is set, so certificate dates can be
// given in UTC while the process runs in Prague time.
time_t utc(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC).toSecsSinceEpoch();
}

// Expected title when a store will not open with the given password; used both for the direct
// setPassword call and for init from a database row.
const QString wrongPassword = "Nepodařilo se načíst certifikát a soukromý klíč z P12 úložiště. Je heslo zadáno správně?";
const QString notInitialised = "Certifikát nebyl inicializován.";

} // namespace

// Lets these fixture types sit in QTest data columns and pass through QFETCH.
Q_DECLARE_METATYPE(KeyStorePki::StoreFormat)
Q_DECLARE_METATYPE(KeyStorePki::Subject)

class TestCertificateInternal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void openStore_data();
    void openStore();
    void passwordMessages();
    void storeWithoutKey();
    void initFromRow_data();
    void initFromRow();
    void commonName_data();
    void commonName();
    void uninitialised();
    void validityIsLocalTime();
    void manifestSignature();
    void signDataFailures_data();
    void signDataFailures();
    void sslExport_data();
    void sslExport();
    void temporaryKeyStoreCopies();

private:
    // One fixture for the whole run; keys, certificates and stores are named ("ca", "signer",
    // "named", …) and later tests reuse files the earlier ones wrote.
    KeyStorePki pki;
    // Set once in initTestCase; every validity window is placed relative to it.
    time_t now = 0;
    // Modern store for "signer" with password "heslo", holding the private key and the "ca" chain.
    QByteArray signerStore;
};

void TestCertificateInternal::initTestCase()
{
    // Needed so QSignalSpy can hold the sigMessage argument as a QVariant and titles() can convert
    // it back.
    qRegisterMetaType<WorkerMessage>();
    // A zone with daylight saving, so UTC and local clock values differ.
    qputenv("TZ", "Europe/Prague");
    tzset();

    now = time(nullptr);
    pki.makeKey("ca", KeyStorePki::Rsa);
    // CA valid from a day ago for ten years; the trailing true marks it as the self-signed root
    // the others are issued under.
    pki.makeCertificate("ca", { { "CN", "Testovací CA" } }, now - 86400, now + 10 * 86400 * 365, QString(), true);
    pki.makeKey("signer", KeyStorePki::Rsa);
    pki.makeCertificate("signer",
                        { { "C", "CZ" }, { "O", "Firma" }, { "CN", "Ing. Jan Novák, Geodet" }, { "L", "Praha" } },
                        now - 86400, now + 365 * 86400, "ca");
    // The fourth argument chooses whether the private key goes in; storeWithoutKey passes false
    // and gets a keyless store.
    signerStore = pki.makeStore("signer", KeyStorePki::Modern, "heslo", true, "ca");
    QVERIFY(!signerStore.isEmpty());
}

void TestCertificateInternal::openStore_data()
{
    QTest::addColumn<KeyStorePki::StoreFormat>("format");
    QTest::addColumn<QString>("password");

    // Each format gets three rows, keeping a null password apart from an empty one and from a real
    // one with non-ASCII letters.
    for (const auto &format : { qMakePair(KeyStorePki::Modern, QByteArray("modern")),
                                qMakePair(KeyStorePki::Legacy, QByteArray("legacy")) }) {
        QTest::newRow(format.second + ", no password") << format.first << QString();
        QTest::newRow(format.second + ", empty password") << format.first << QString("");
        QTest::newRow(format.second + ", real password") << format.first << QString("Žluťoučký kůň");
    }
}

void TestCertificateInternal::openStore()
{
    QFETCH(KeyStorePki::StoreFormat, format);
    QFETCH(QString, password);
    const QByteArray store = pki.makeStore("signer", format, password, true, "ca");
    QVERIFY(!store.isEmpty());

    // The import's loop: no password first, quietly, then the user's.
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QVERIFY(certificate.loadPkcs12(store));
    // Both a null and an empty store password count as opening without one, which is why only
    // "real password" needs the second attempt.
    const bool opensWithout = password.isEmpty();
    QCOMPARE(certificate.setPassword(QString(), true), opensWithout);
    if (!opensWithout) {
        QVERIFY(!certificate.setPassword("špatné", true));
        QVERIFY(certificate.setPassword(password, true));
    }
    // The second argument true keeps failed password attempts silent, so the wrong try above must
    // emit nothing.
    QCOMPARE(titles(spy), QStringList());
    QVERIFY(certificate.hasCertificate());
    QVERIFY(certificate.hasPrivateKey());
    QCOMPARE(certificate.commonName(), QString("Ing. Jan Novák, Geodet"));
}

void TestCertificateInternal::passwordMessages()
{
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    // Without a loaded store a message comes even with the quiet flag; only the wrong-password
    // report is suppressed.
    QVERIFY(!certificate.setPassword("heslo", true));
    QCOMPARE(titles(spy), QStringList { "Nebylo načteno úložiště." });

    spy.clear();
    QVERIFY(certificate.loadPkcs12(signerStore));
    QVERIFY(!certificate.setPassword("špatné", false));
    QCOMPARE(titles(spy), QStringList { wrongPassword });
    // With the quiet flag off the wrong password is reported as an Error, not a Warning.
    QCOMPARE(spy.first().at(0).value<WorkerMessage>().type, qint32(WorkerMessage::Error));
}

void TestCertificateInternal::storeWithoutKey()
{
    const QByteArray store = pki.makeStore("signer", KeyStorePki::Modern, "heslo", false, "ca");
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    // load still succeeds although the store has no key; the missing key is reported only as a
    // warning.
    QVERIFY(certificate.load(store, "heslo"));
    // OpenSSL keeps the keyless certificate among the extras.
    QCOMPARE(titles(spy), (QStringList { "Z úložiště nebyl extrahován soukromý klíč." }));
    for (const QList<QVariant> &args : spy)
        QCOMPARE(args.at(0).value<WorkerMessage>().type, qint32(WorkerMessage::Warning));
    QVERIFY(!certificate.hasCertificate());
    QVERIFY(certificate.hasExtraCertificates());
    QVERIFY(!certificate.hasPrivateKey());
}

void TestCertificateInternal::initFromRow_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("expected");

    // Half of a valid store, so parsing fails partway rather than at the first byte.
    QByteArray damaged = signerStore;
    damaged.truncate(damaged.size() / 2);
    QTest::newRow("damaged store") << damaged << "heslo"
                                   << QStringList { "Nepodařilo se inicializovat certifikát ve formátu PKCS #12.",
                                                    "Nepodařilo se inicializovat certifikát." };
    QTest::newRow("not a store") << QByteArray("%PDF-1.4 nothing") << "heslo"
                                 << QStringList { "Nepodařilo se inicializovat certifikát ve formátu PKCS #12.",
                                                  "Nepodařilo se inicializovat certifikát." };
    // Differs from "heslo" only in the first letter's case, so the password check is
    // case-sensitive.
    QTest::newRow("wrong password") << signerStore << "Heslo"
                                    << QStringList { wrongPassword, "Nepodařilo se inicializovat certifikát." };
    QTest::newRow("right password") << signerStore << "heslo" << QStringList();
}

void TestCertificateInternal::initFromRow()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, password);
    QFETCH(QStringList, expected);

    Db::dbt_certificates row;
    row.keystore_type = "INTERNAL";
    row.key = key;
    row.password = password;
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    // init succeeds only when no message is expected; each failure gives the specific title
    // followed by the general one.
    QCOMPARE(certificate.init(row), expected.isEmpty());
    QCOMPARE(titles(spy), expected);
}

void TestCertificateInternal::commonName_data()
{
    QTest::addColumn<KeyStorePki::Subject>("subject");
    QTest::addColumn<QString>("expected");

    QTest::newRow("among other entries")
        << KeyStorePki::Subject { { "C", "CZ" }, { "O", "Firma" }, { "CN", "Alfa Beta" }, { "L", "Praha" } } << "Alfa Beta";
    QTest::newRow("Czech letters and a comma")
        << KeyStorePki::Subject { { "CN", "Ing. Šárka Řeřichová, Ph.D." }, { "O", "Geodézie, s.r.o." } }
        << "Ing. Šárka Řeřichová, Ph.D.";
    QTest::newRow("slash kept") << KeyStorePki::Subject { { "CN", "Novák/Dvořák" } } << "Novák/Dvořák";
    QTest::newRow("no common name") << KeyStorePki::Subject { { "O", "Firma" }, { "C", "CZ" } } << QString();
}

void TestCertificateInternal::commonName()
{
    QFETCH(KeyStorePki::Subject, subject);
    QFETCH(QString, expected);
    // Gives the "named" entry the signer's key, so each row only has to issue a new certificate
    // with its own subject.
    QFile::copy(pki.path("signer.key"), pki.path("named.key"));
    pki.makeCertificate("named", subject, now - 60, now + 86400 * 30, "ca");
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QVERIFY(certificate.load(pki.makeStore("named", KeyStorePki::Modern, "x"), "x"));
    const QString name = certificate.commonName();
    QCOMPARE(name, expected);
    // QString equality treats null and empty as equal, so this line is what shows a missing CN
    // comes back null and not empty.
    QCOMPARE(name.isNull(), expected.isNull());
    // Reading the name of a loaded certificate emits no message, even when the subject has no CN.
    QCOMPARE(spy.count(), 0);
}

void TestCertificateInternal::uninitialised()
{
    CertificateInternal certificate;
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QVERIFY(certificate.commonName().isNull());
    QVERIFY(certificate.validFrom().isNull());
    QVERIFY(certificate.validTo().isNull());
    QVERIFY(certificate.sslKey().isNull());
    // Three messages for four calls: commonName, validFrom and validTo each report the missing
    // certificate, sslKey returns null without one.
    QCOMPARE(titles(spy), (QStringList { notInitialised, notInitialised, notInitialised }));
    QVERIFY(!certificate.isTrusted());
    QVERIFY(!certificate.isValidEngineer());
}

void TestCertificateInternal::validityIsLocalTime()
{
    // 02:30 UTC on the spring change day is 04:30 in Prague; the same clock
    // value read as local time would fall into the hour that does not exist.
    QFile::copy(pki.path("signer.key"), pki.path("dated.key"));
    pki.makeCertificate("dated", { { "CN", "Datum" } }, utc(2024, 3, 31, 2, 30), utc(2030, 1, 1, 12, 0), "ca");
    CertificateInternal certificate;
    QVERIFY(certificate.load(pki.makeStore("dated", KeyStorePki::Legacy, "x"), "x"));

    const QDateTime from = certificate.validFrom();
    const QDateTime to = certificate.validTo();
    QCOMPARE(from.timeSpec(), Qt::LocalTime);
    // QDateTime compares instants, so a local-time value equals the UTC one; the time() checks
    // below are what prove the local conversion.
    QCOMPARE(from, QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC));
    QCOMPARE(from.time(), QTime(4, 30));
    QCOMPARE(to, QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC));
    // 12:00 UTC on 1 January is winter time, offset +1, so the local clock shows 13:00.
    QCOMPARE(to.time(), QTime(13, 0));
}

void TestCertificateInternal::manifestSignature()
{
    CertificateInternal certificate;
    QVERIFY(certificate.load(signerStore, "heslo"));
    const QString manifest = pki.path("Overeni_UOZI.txt");
    const QString signature = pki.path("Overeni_UOZI.txt.p7s");
    const QByteArray content = QString("Ověření ÚOZI\r\n12345.pdf;ABCDEF\r\nřádek bez konce").toUtf8();
    writeFile(manifest, content);
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QByteArray der;
    // signData hands back DER bytes that the test writes out as the .p7s file, as the program
    // would beside the manifest.
    QVERIFY(certificate.signData(content, &der));
    writeFile(signature, der);
    QCOMPARE(spy.count(), 0);

    // -binary stops CRLF translation of the manifest, which ends with a line without a newline;
    // -purpose any ignores the signer's key-usage limits.
    const QStringList verify { "cms", "-verify", "-binary", "-inform", "DER", "-in", signature,
                               "-content", manifest, "-CAfile", pki.path("ca.crt"), "-purpose", "any",
                               "-out", "/dev/null" };
    QByteArray output;
    QCOMPARE(KeyStorePki::openssl(verify, &output), 0);

    // Detached, SHA-512, signed attributes, the signer's certificate only.
    QVERIFY(KeyStorePki::openssl({ "cms", "-cmsout", "-print", "-inform", "DER", "-in", signature }, &output) == 0);
    QVERIFY(output.contains("sha512"));
    QVERIFY(output.contains("signedAttrs:"));
    QVERIFY(output.contains("eContent: <ABSENT>"));
    QVERIFY(KeyStorePki::openssl({ "pkcs7", "-inform", "DER", "-in", signature, "-print_certs", "-noout" }, &output) == 0);
    // Exactly one certificate although signerStore carries the CA chain, so only the signer's own
    // certificate goes into the signature.
    QCOMPARE(output.count("subject="), 1);
    QVERIFY(output.contains("Geodet"));

    QByteArray changed = readFile(manifest);
    // Flipping the lowest bit of one byte of the manifest must break verification, showing the
    // signature covers the exact bytes.
    changed[5] = char(changed[5] ^ 0x01);
    writeFile(manifest, changed);
    QVERIFY(KeyStorePki::openssl(verify, &output) != 0);
}

void TestCertificateInternal::signDataFailures_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("expected");

    // Only the keyless case has a row; the store still loads, but signing must refuse.
    QTest::newRow("store without key") << false << "Nebyl inicializován certifikát nebo soukromý klíč.";
}

void TestCertificateInternal::signDataFailures()
{
    QFETCH(bool, withKey);
    QFETCH(QString, expected);

    CertificateInternal certificate;
    QVERIFY(certificate.load(pki.makeStore("signer", KeyStorePki::Modern, "heslo", withKey), "heslo"));
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    // Pre-filled so the test can see that a failed signData leaves the caller's buffer unchanged.
    QByteArray der("předchozí");
    QVERIFY(!certificate.signData("obsah", &der));
    QCOMPARE(titles(spy), QStringList { expected });
    // Nothing handed to the caller to write.
    QCOMPARE(der, QByteArray("předchozí"));
}

void TestCertificateInternal::sslExport_data()
{
    // Passed as int because KeyStorePki::KeyType has no metatype declaration.
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("RSA") << int(KeyStorePki::Rsa) << true;
    QTest::newRow("DSA") << int(KeyStorePki::Dsa) << true;
    QTest::newRow("EC") << int(KeyStorePki::Ec) << false;
}

void TestCertificateInternal::sslExport()
{
    QFETCH(int, keyType);
    QFETCH(bool, accepted);
    pki.makeKey("tls", KeyStorePki::KeyType(keyType));
    // Self-signed, since no issuer is given.
    pki.makeCertificate("tls", { { "CN", "Přihlášení TSA" } }, now - 60, now + 86400, QString());
    CertificateInternal certificate;
    QVERIFY(certificate.load(pki.makeStore("tls", KeyStorePki::Modern, "x"), "x"));
    QSignalSpy spy(&certificate, &Certificate::sigMessage);

    const QSslKey key = certificate.sslKey();
    // RSA and DSA keys convert to a QSslKey; an EC key yields a null key with a message, while the
    // certificate below exports either way.
    QCOMPARE(key.isNull(), !accepted);
    if (accepted) {
        QCOMPARE(key.algorithm(), keyType == KeyStorePki::Rsa ? QSsl::Rsa : QSsl::Dsa);
        QCOMPARE(key.type(), QSsl::PrivateKey);
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(titles(spy), QStringList { "Pro soukromý klíč jsou podporována pouze kódování RSA a DSA." });
    }
    const QSslCertificate cert = certificate.sslCertificate();
    QVERIFY(!cert.isNull());
    QCOMPARE(cert.subjectInfo(QSslCertificate::CommonName), QStringList { "Přihlášení TSA" });
}

void TestCertificateInternal::temporaryKeyStoreCopies()
{
    // Records each call to the signing utility, including where the key-store copy was, whether it
    // existed, its size and its directory's mode during the call.
    FakeFexlo fake;
    fake.setControl({});
    auto *certificate = new CertificateInternal;
    QVERIFY(certificate->load(signerStore, "heslo"));
    Fexlo fexlo;
    fexlo.showMessages = false;
    // Outside a run the copy gets a directory of its own; in a run, the run's.
    QVERIFY(certificate->signPdfFile(pki.path("a.pdf"), TsaAccess::noTsa, &fexlo));
    QString runPath;
    {
        const Platform::RunDirectory run;
        runPath = run.path();
        QVERIFY(certificate->signPdfFile(pki.path("a.pdf"), TsaAccess::noTsa, &fexlo));
        // Gone once the utility has signed, while the run goes on.
        QCOMPARE(fake.calls().size(), 2);
        const QString copy = fake.calls().last().value("keystore").toObject().value("path").toString();
        QCOMPARE(QFileInfo(copy).absolutePath(), runPath);
        // The copy is already removed after signing even though the run directory is still alive.
        QVERIFY(!QFileInfo::exists(copy));
    }

    const QList<QJsonObject> calls = fake.calls();
    QCOMPARE(calls.size(), 2);
    QStringList copies;
    for (const QJsonObject &call : calls) {
        const QJsonObject keyStore = call.value("keystore").toObject();
        QVERIFY(keyStore.value("exists").toBool());
        // The copy holds exactly the bytes of the loaded store.
        QCOMPARE(qint64(keyStore.value("size").toDouble()), qint64(signerStore.size()));
        QCOMPARE(keyStore.value("directoryMode").toString(), QString("700"));
        // The store password reaches the utility through the environment, and no key alias is
        // passed for this store type.
        QCOMPARE(envValue(call, "FEXLO_STOREPASS"), QString("heslo"));
        QVERIFY(!callArgs(call).contains("--key-alias"));
        copies << keyStore.value("path").toString();
    }
    // Each signing makes its own copy; paths are never reused between calls.
    QVERIFY(copies.at(0) != copies.at(1));
    QCOMPARE(QFileInfo(copies.at(1)).absolutePath(), runPath);
    for (const QString &copy : copies) {
        const QFileInfo dir(QFileInfo(copy).absolutePath());
        // Both copies lie one level under the system temp directory, in a directory named
        // stilmar-run-* with mode 700.
        QCOMPARE(dir.absolutePath(), QDir(QDir::tempPath()).absolutePath());
        QVERIFY(dir.fileName().startsWith("stilmar-run-"));
        QVERIFY(QFileInfo(copy).fileName().startsWith("stilmar-"));
        QVERIFY(copy.endsWith(".p12"));
        // The key store was on disk only while the utility ran.
        QVERIFY(!QFileInfo::exists(copy));
        // Neither the copy nor its directory remains once the run or the signing call is over.
        QVERIFY(!dir.exists());
    }
    delete certificate;

    bool threw = false;
    try {
        CertificateInternal other;
        other.signPdfFile(pki.path("a.pdf"), TsaAccess::noTsa, nullptr);
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    QVERIFY(threw);
}

QTEST_MAIN(TestCertificateInternal)
#include "tst_certificateinternal.moc"
