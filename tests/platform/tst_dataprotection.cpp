#include "platform/dataprotection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Without a usable key nothing is protected, the reason (in Czech) names
    // the key file, and a key file found is never replaced (it may open
    // existing data).
    void noKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("reason");
        QTest::newRow("damaged key file") << "damaged.key" << QByteArray("12345") << 0600 << false << "poškozený";
        // A regular file where the directory should be: unwritable even for root.
        QTest::newRow("unwritable config directory")
            << "blocked/Stilmar/stilmar.key" << QByteArray() << 0600 << false << "Část cesty není adresář";
        // The user's own file that others may read: its mode and the remedy, not a foreign key.
        QTest::newRow("key others can read") << "open.key" << QByteArray(32, 'k') << 0644 << false
                                             << "práva (0644) dovolují přístup i jiným uživatelům";
        QTest::newRow("another user's key") << "planted.key" << QByteArray(32, '\0') << 0600 << true << "není soukromý";
    }
    void noKey()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, otherUser);
        QFETCH(QString, reason);
        if (otherUser && ::getuid() != 0)
            QSKIP("needs root: only root can give a file to another user");
        const QString file = dir.filePath(content.isEmpty() ? "blocked" : path);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        if (otherUser)
            QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        DataProtection::setKeyFilePathForTesting(dir.filePath(path));
        QString problem;
        QVERIFY(!DataProtection::isAvailable(&problem));
        QVERIFY2(problem.contains(dir.filePath(path)) && problem.contains(reason), qPrintable(problem));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no key"));
        QVERIFY(DataProtection::protect(QString("secret")).isNull());
        if (!otherUser && mode == 0600)
            QVERIFY(DataProtection::derivedSecret("store").isEmpty());
        if (!content.isEmpty()) {
            QFile f(dir.filePath(path));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // A pipe planted as the key is refused at once: open() would wait for a
    // writer while every secret's caller waits for the key.
    void pipeAsTheKey()
    {
        const QString path = dir.filePath("roura.key");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        DataProtection::setKeyFilePathForTesting(path);
        QString problem;
        QVERIFY(!DataProtection::isAvailable(&problem));
        QVERIFY2(problem.contains(path) && problem.contains("není soukromý"), qPrintable(problem));
    }

    // The key file deleted under the running program: the next secret writes
    // it back from memory, so what was protected before and after opens at
    // the next start.
    void keyFileDeletedWhileRunning()
    {
        const QString path = dir.filePath("deleted/stilmar.key");
        DataProtection::setKeyFilePathForTesting(path);
        const QString before = DataProtection::protect(QString("před"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir.filePath("deleted")).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is gone; writing it back"));
        const QString after = DataProtection::protect(QString("po"));
        QVERIFY(DataProtection::isProtected(after));
        QCOMPARE(QFile(path).size(), 32);
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        // A new start reads the file.
        DataProtection::setKeyFilePathForTesting(path);
        QCOMPARE(DataProtection::unprotect(before), QString("před"));
        QCOMPARE(DataProtection::unprotect(after), QString("po"));
    }

    // A key file that now holds another key is never overwritten, and no
    // secret is protected with a key that is in no file.
    void otherKeyInTheFile()
    {
        const QString path = dir.filePath("swapped/stilmar.key");
        DataProtection::setKeyFilePathForTesting(path);
        QVERIFY(DataProtection::isProtected(DataProtection::protect(QString("x"))));
        const QByteArray other(32, 'o');
        QVERIFY(QFile::remove(path));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(other);
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds another key"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no key"));
        QVERIFY(DataProtection::protect(QString("secret")).isNull());
        QString problem;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds another key"));
        QVERIFY(!DataProtection::isAvailable(&problem));
        QVERIFY2(problem.contains(path) && problem.contains("jiný klíč"), qPrintable(problem));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), other);
    }

    // Starts that make the key at the same moment all end with the one key on
    // disk: the losers read the winner's whole key.
    void concurrentFirstUse()
    {
        const QString path = dir.filePath("race/stilmar.key");
        int go[2];
        QVERIFY(::pipe(go) == 0);
        QList<int> readers;
        QList<pid_t> children;
        for (int i = 0; i < 8; ++i) {
            int out[2];
            QVERIFY(::pipe(out) == 0);
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1); // returns when the parent closes the pipe
                DataProtection::setKeyFilePathForTesting(path);
                QString problem;
                const QByteArray secret = DataProtection::isAvailable(&problem)
                    ? DataProtection::derivedSecret("race").toHex()
                    : problem.toUtf8();
                (void)!::write(out[1], secret.constData(), size_t(secret.size()));
                ::_exit(0);
            }
            ::close(out[1]);
            readers << out[0];
            children << pid;
        }
        ::close(go[0]);
        ::close(go[1]);
        QByteArrayList secrets;
        for (int fd : readers) {
            QByteArray got;
            char buffer[256];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                got.append(buffer, int(n));
            ::close(fd);
            secrets << got;
        }
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
        DataProtection::setKeyFilePathForTesting(path);
        const QByteArray onDisk = DataProtection::derivedSecret("race").toHex();
        QCOMPARE(onDisk.size(), 64);
        for (const QByteArray &secret : secrets)
            QCOMPARE(secret, onDisk);
        // No temporary file is left beside the key.
        QCOMPARE(QDir(dir.filePath("race")).entryList(QDir::Files | QDir::Hidden), QStringList {"stilmar.key"});
    }
};

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
