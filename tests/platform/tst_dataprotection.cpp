#include "platform/dataprotection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Platform;

class TestDataProtection : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void init() { DataProtection::setKeyFilePathForTesting(dir.filePath("user.key")); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("ascii") << "secret";
        QTest::newRow("czech") << QString::fromUtf8("heslo příliš žluťoučký");
        QTest::newRow("empty") << QString("");
        QTest::newRow("prefix-like") << QString::fromLatin1(DataProtection::Prefix);
    }
    void roundTrip()
    {
        QFETCH(QString, plain);
        const QString p = DataProtection::protect(plain);
        QVERIFY(DataProtection::isProtected(p));
        QVERIFY(!p.contains(plain) || plain.isEmpty() || plain == DataProtection::Prefix);
        const QString back = DataProtection::unprotect(p);
        QVERIFY(!back.isNull());
        QCOMPARE(back, plain);
        // A fresh nonce each time: equal secrets do not show as equal values.
        QVERIFY(DataProtection::protect(plain) != p);
    }

    void binaryRoundTrip()
    {
        QByteArray data;
        for (int i = 0; i < 1000; ++i)
            data.append(char(i % 256));
        QCOMPARE(DataProtection::unprotect(DataProtection::protect(data)), data);
    }

    void nullStaysNull()
    {
        QVERIFY(DataProtection::protect(QString()).isNull());
        QVERIFY(DataProtection::unprotect(QString()).isNull());
    }

    void plainLegacyValuesPass()
    {
        QCOMPARE(DataProtection::unprotect(QString("old plain password")), QString("old plain password"));
        QVERIFY(!DataProtection::isProtected(QString("old plain password")));
    }

    void otherKeyReadsAsNull()
    {
        const QString p = DataProtection::protect(QString("secret"));
        DataProtection::setKeyFilePathForTesting(dir.filePath("other.key"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be opened"));
        QVERIFY(DataProtection::unprotect(p).isNull());
    }

    void damagedValueReadsAsNull()
    {
        QString p = DataProtection::protect(QString("secret"));
        const int at = int(strlen(DataProtection::Prefix)) + 20; // inside the cipher text
        p[at] = p[at] == 'A' ? 'B' : 'A';
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be opened"));
        QVERIFY(DataProtection::unprotect(p).isNull());
    }

    void keyFileIsPrivateAndKept()
    {
        const QString path = dir.filePath("sub/dir/fresh.key");
        DataProtection::setKeyFilePathForTesting(path);
        const QString p = DataProtection::protect(QString("x"));
        QVERIFY(QFile::exists(path));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        QCOMPARE(QFile(path).size(), 32);
        // Reloading the same file gives the same key.
        DataProtection::setKeyFilePathForTesting(path);
        QCOMPARE(DataProtection::unprotect(p), QString("x"));
        QCOMPARE(DataProtection::derivedSecret("store").size(), 32);
        QCOMPARE(DataProtection::derivedSecret("store"), DataProtection::derivedSecret("store"));
        QVERIFY(DataProtection::derivedSecret("store") != DataProtection::derivedSecret("other"));
    }
};

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
