// The one OpenSSL set-up and PKCS #12 reader: the set-up reached from two
// threads at once (as two processing windows do), and key stores as the
// openssl command writes them, old and new, opened or refused.
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include "platform/crypto.h"

using Platform::Crypto::Pkcs12Content;
using Platform::Crypto::Pkcs12Result;

Q_DECLARE_METATYPE(Pkcs12Result)

class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs first: the providers load once per process.
    void setUpFromTwoThreads();
    void parse_data();
    void parse();

private:
    // A key store made by the openssl command, in another process, so that
    // this one's providers stay untouched; empty on failure.
    QByteArray makeStore(const QString &name, const QStringList &exportOptions);

    QTemporaryDir m_dir;
    QByteArray m_legacy;
};

QByteArray TestCrypto::makeStore(const QString &name, const QStringList &exportOptions)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start("openssl", QStringList{"pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-name",
                                         "Zkusebni zememeric", "-out", name}
                                 + exportOptions);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QByteArray();
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCrypto::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                              "cert.pem", "-subj", "/CN=Ing. Jan Novák", "-days", "30"});
    QVERIFY(openssl.waitForFinished(30000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    // RC2 for the certificate, 3DES for the key: RC2 exists only in the
    // legacy provider.
    m_legacy = makeStore("legacy.p12", {"-legacy", "-passout", "pass:heslo"});
    QVERIFY(!m_legacy.isEmpty());
}

// The second thread reaches the set-up while the first is still in it. It
// must wait for the providers rather than go on without them (a legacy file
// then looks broken), and the set-up runs once.
void TestCrypto::setUpFromTwoThreads()
{
    QSemaphore secondStarted;
    std::atomic<int> setUps{0};
    Platform::Crypto::setSetUpHookForTesting([&] {
        ++setUps;
        secondStarted.acquire();
        // Time for the second thread to get into the set-up too.
        QThread::msleep(300);
    });
    std::thread first([] { Platform::Crypto::init(); });
    Pkcs12Result opened = Pkcs12Result::NotPkcs12;
    Pkcs12Content content;
    std::thread second([&] {
        secondStarted.release();
        opened = Platform::Crypto::parsePkcs12(m_legacy, {"heslo"}, &content);
    });
    first.join();
    second.join();
    Platform::Crypto::setSetUpHookForTesting(nullptr);
    QCOMPARE(setUps.load(), 1);
    QCOMPARE(opened, Pkcs12Result::Ok);
    QVERIFY(content.key);
    QVERIFY(content.certificate);
}

void TestCrypto::parse_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QList<QByteArray>>("passwords");
    QTest::addColumn<Pkcs12Result>("result");

    const QByteArray modern = makeStore("modern.p12", {"-passout", "pass:Žluťoučký kůň"});
    const QByteArray empty = makeStore("empty.p12", {"-passout", "pass:"});
    QVERIFY(!modern.isEmpty() && !empty.isEmpty());
    const QByteArray czech = QString("Žluťoučký kůň").toUtf8();

    QTest::newRow("legacy, right password") << m_legacy << QList<QByteArray>{"heslo"} << Pkcs12Result::Ok;
    QTest::newRow("legacy, wrong password") << m_legacy << QList<QByteArray>{"Heslo"} << Pkcs12Result::BadPassword;
    QTest::newRow("modern, Czech password second") << modern << QList<QByteArray>{"changeit", czech} << Pkcs12Result::Ok;
    QTest::newRow("empty password, given as none") << empty << QList<QByteArray>{QByteArray()} << Pkcs12Result::Ok;
    QTest::newRow("empty password, given as empty") << empty << QList<QByteArray>{QByteArray("")} << Pkcs12Result::Ok;
    QTest::newRow("wrong password, then the right one")
        << m_legacy << QList<QByteArray>{"changeit", QByteArray(), "heslo"} << Pkcs12Result::Ok;
    QTest::newRow("no passwords: the format only") << modern << QList<QByteArray>{} << Pkcs12Result::BadPassword;
    QTest::newRow("cut in half") << modern.left(modern.size() / 2) << QList<QByteArray>{czech} << Pkcs12Result::NotPkcs12;
    QTest::newRow("a PEM certificate") << QByteArray("-----BEGIN CERTIFICATE-----\n") << QList<QByteArray>{czech}
                                       << Pkcs12Result::NotPkcs12;
    QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{QByteArray()} << Pkcs12Result::NotPkcs12;
}

void TestCrypto::parse()
{
    QFETCH(QByteArray, store);
    QFETCH(QList<QByteArray>, passwords);
    QFETCH(Pkcs12Result, result);

    Pkcs12Content content;
    QCOMPARE(Platform::Crypto::parsePkcs12(store, std::vector<QByteArray>(passwords.begin(), passwords.end()), &content),
             result);
    if (result != Pkcs12Result::Ok)
        return;
    QVERIFY(content.key);
    QVERIFY(content.certificate);
    QCOMPARE(X509_check_private_key(content.certificate.get(), content.key.get()), 1);
    int length = 0;
    const unsigned char *alias = X509_alias_get0(content.certificate.get(), &length);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char *>(alias), length), QString("Zkusebni zememeric"));
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
