#include "platform/dataprotection.h"
#include "tests/fixtures/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

using namespace Platform;

class TestDataProtection : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // A key file as a copy puts it there, with its mode.
    static bool putKey(const QString &path, const QByteArray &key, mode_t mode = 0600)
    {
        QFile::remove(path);
        return TestFiles::writeFile(path, key) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }

    // A value protected under the given key, as a program holding only that
    // key protects it; a new process at path follows.
    QString protectedUnder(const QByteArray &key, const QString &plain, const QString &path)
    {
        static int n = 0;
        const QString elsewhere = dir.filePath(QStringLiteral("jinde %1/stilmar.key").arg(++n));
        if (!putKey(elsewhere, key))
            return QString();
        DataProtection::setKeyFilePathForTesting(elsewhere);
        const QString value = DataProtection::protect(plain);
        DataProtection::setKeyFilePathForTesting(path);
        return value;
    }

    // A new process: it knows no key yet.
    static void restart(const QString &path, bool lost = false)
    {
        DataProtection::setKeyFilePathForTesting(path);
        DataProtection::setKeyLost(lost);
    }

    static QStringList names(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    void init() { restart(dir.filePath("user.key")); }
    void cleanupTestCase() { DataProtection::setKeyLost(false); }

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

    // An empty secret hides nothing: its protected form (no cipher text)
    // reads as empty without any key, so no loss ever names it.
    void emptyValueNeedsNoKey()
    {
        const QString empty = protectedUnder(QByteArray(32, 'e'), QString(""), dir.filePath("bez klíče/stilmar.key"));
        QCOMPARE(empty.size(), 61);
        QTest::failOnWarning(QRegularExpression("cannot be opened"));
        const QString back = DataProtection::unprotect(empty);
        QVERIFY(!back.isNull());
        QCOMPARE(back, QString(""));
        QCOMPARE(DataProtection::keyFiles(), QStringList());
        QVERIFY(!QFileInfo::exists(dir.filePath("bez klíče")));
    }

    // Key files are the key path's own file and its siblings
    // "<stem>-<UTC stamp>.key", oldest first by the stamp in the name,
    // whatever their times say; any other *.key and a maker's temporary are
    // none. Every key file opens its values; the newest protects new ones.
    void keyFilesByTheirNames()
    {
        const QString folder = dir.filePath("jména (klíče) & spol'");
        const QString base = folder + "/stilmar.key";
        const QString older = folder + "/stilmar-20250101T000000Z.key";
        const QString newest = folder + "/stilmar-20261216T081500Z.key";
        const QByteArray baseKey(32, 'a'), olderKey(32, 'b'), newestKey(32, 'c'), strayKey(32, 'x');
        QVERIFY(putKey(base, baseKey));
        QVERIFY(putKey(newest, newestKey));
        QVERIFY(putKey(older, olderKey));
        for (const char *stray : {"jiný.key", "stilmar.key.Ab12Cd", "stilmar-20261216T081500Z.key.Xy12Zw",
                                  "stilmar-2026.key", "stilmar-20261216T081500.key", "stilmar-20271216T081500Z.key~",
                                  "stilmar-20271216X081500Z.key", "Stilmar-20271216T081500Z.key"})
            QVERIFY(putKey(folder + "/" + QString::fromUtf8(stray), strayKey));
        // The newest by name is the oldest file on disk.
        const utimbuf longAgo = {946684800, 946684800};
        QCOMPARE(::utime(QFile::encodeName(newest).constData(), &longAgo), 0);
        const QString underBase = protectedUnder(baseKey, "základní", base);
        const QString underOlder = protectedUnder(olderKey, "starší", base);
        const QString underNewest = protectedUnder(newestKey, "nejnovější", base);
        const QString underStray = protectedUnder(strayKey, "cizí", base);

        QCOMPARE(DataProtection::keyFiles(), (QStringList{base, older, newest}));
        QVERIFY(DataProtection::hasKeyFile());
        QCOMPARE(DataProtection::unprotect(underBase), QString("základní"));
        QCOMPARE(DataProtection::unprotect(underOlder), QString("starší"));
        QCOMPARE(DataProtection::unprotect(underNewest), QString("nejnovější"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be opened"));
        QVERIFY(DataProtection::unprotect(underStray).isNull());

        const QString fresh = DataProtection::protect(QString("nové"));
        const QString onlyNewest = dir.filePath("jen nejnovější/stilmar.key");
        QVERIFY(putKey(onlyNewest, newestKey));
        restart(onlyNewest);
        QCOMPARE(DataProtection::unprotect(fresh), QString("nové"));
        QCOMPARE(DataProtection::derivedSecrets("store").size(), 1);
        restart(base);
        QCOMPARE(DataProtection::derivedSecret("store"), DataProtection::derivedSecrets("store").first());
        QCOMPARE(DataProtection::derivedSecrets("store").size(), 3);
        QCOMPARE(DataProtection::keyFiles(), (QStringList{base, older, newest}));
    }

    // A key file readKey refuses is skipped for opening, but while it is
    // there nothing is protected and no key is made, with its sentence.
    void refusedKeyFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stamped key others can read")
            << QByteArray(32, 'k') << 0644 << false << "práva (0644) dovolují přístup i jiným uživatelům";
        QTest::newRow("damaged stamped key") << QByteArray("12345") << 0600 << false << "poškozený";
        QTest::newRow("another user's stamped key") << QByteArray(32, 'k') << 0600 << true << "není soukromý";
    }
    void refusedKeyFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, otherUser);
        QFETCH(QString, reason);
        if (otherUser && ::getuid() != 0)
            QSKIP("needs root: only root can give a file to another user");
        const QString folder = dir.filePath(QStringLiteral("odmítnutý %1").arg(QTest::currentDataTag()));
        const QString base = folder + "/stilmar.key";
        const QString refused = folder + "/stilmar-20261216T081500Z.key";
        const QByteArray baseKey(32, 'z');
        QVERIFY(putKey(base, baseKey));
        QVERIFY(putKey(refused, content, mode_t(mode)));
        if (otherUser)
            QCOMPARE(::chown(QFile::encodeName(refused).constData(), 65534, 65534), 0);
        const QString value = protectedUnder(baseKey, "heslo", base);

        for (const bool lost : {false, true}) {
            restart(base, lost);
            QCOMPARE(DataProtection::unprotect(value), QString("heslo"));
            QVERIFY(DataProtection::hasKeyFile());
            QCOMPARE(!DataProtection::keyFileModeProblem().isEmpty(), mode == 0644);
            if (mode == 0644)
                QVERIFY2(DataProtection::keyFileModeProblem().contains(refused), qPrintable(DataProtection::keyFileModeProblem()));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no key"));
            QVERIFY(DataProtection::protect(QString("nové")).isNull());
            QString problem;
            QVERIFY(!DataProtection::isAvailable(&problem));
            QVERIFY2(problem.contains(refused) && problem.contains(reason), qPrintable(problem));
            QVERIFY(DataProtection::derivedSecret("store").isEmpty());
            QCOMPARE(DataProtection::derivedSecrets("store").size(), 1);
            // With the key path's file gone, the refused one still keeps any key from being made.
            QVERIFY(QFile::rename(base, base + ".stranou"));
            restart(base, lost);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no key"));
            QVERIFY(DataProtection::protect(QString("nové")).isNull());
            QCOMPARE(DataProtection::keyFiles(), QStringList{refused});
            QVERIFY(QFile::rename(base + ".stranou", base));
        }
        QCOMPARE(names(folder), (QStringList{"stilmar-20261216T081500Z.key", "stilmar.key"}));
        QCOMPARE(TestFiles::readFile(base), baseKey);
        QCOMPARE(TestFiles::readFile(refused), content);
    }

    // A key is made only when there is no key file at all: at the key path
    // while nothing waits for a lost key, otherwise under a stamped name, so
    // that a backup put back at the key path replaces nothing.
    void keyMadeWhenThereIsNone_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("nothing waits") << false;
        QTest::newRow("values wait for a lost key") << true;
    }
    void keyMadeWhenThereIsNone()
    {
        QFETCH(bool, lost);
        const QString folder = dir.filePath(QStringLiteral("nový %1").arg(QTest::currentDataTag()));
        const QString base = folder + "/stilmar.key";
        restart(base, lost);
        // Reads make none.
        QVERIFY(DataProtection::derivedSecrets("store").isEmpty());
        QVERIFY(!DataProtection::hasKeyFile());
        const QString before = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'");
        const QString value = DataProtection::protect(QString("heslo"));
        const QString after = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'");
        QVERIFY(DataProtection::isProtected(value));
        const QStringList made = names(folder);
        QCOMPARE(made.size(), 1);
        if (lost) {
            const QString stamp = made.first().mid(8, 16);
            QVERIFY2(made.first() == "stilmar-" + stamp + ".key" && stamp >= before && stamp <= after,
                     qPrintable(made.first()));
        } else {
            QCOMPARE(made.first(), QString("stilmar.key"));
        }
        QCOMPARE(TestFiles::mode(folder + "/" + made.first()), QString("600"));
        restart(base);
        QCOMPARE(DataProtection::unprotect(value), QString("heslo"));
        QCOMPARE(names(folder), made);
    }

    // The user carries on after a loss and later puts the backup back: the
    // key made meanwhile stays beside it, both open their values, and the
    // newest protects. Makers in different seconds leave two keys; both are
    // kept and tried.
    void backupPutBackBesideANewerKey()
    {
        const QString folder = dir.filePath("záloha");
        const QString base = folder + "/stilmar.key";
        const QByteArray backup(32, '1');
        QVERIFY(putKey(base, backup));
        const QString old = protectedUnder(backup, "staré", base);
        QVERIFY(QFile::remove(base));

        restart(base, true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be opened"));
        QVERIFY(DataProtection::unprotect(old).isNull());
        const QString typed = DataProtection::protect(QString("zadané znovu"));
        QVERIFY(DataProtection::isProtected(typed));
        QVERIFY(!QFileInfo::exists(base));
        const QStringList made = names(folder);
        QCOMPARE(made.size(), 1);
        // Another maker in another second.
        const QString other = folder + "/stilmar-20000101T000000Z.key";
        QVERIFY(putKey(other, QByteArray(32, '2')));
        const QString otherValue = protectedUnder(QByteArray(32, '2'), "jiný proces", base);

        QVERIFY(putKey(base, backup));
        restart(base);
        QCOMPARE(DataProtection::unprotect(old), QString("staré"));
        QCOMPARE(DataProtection::unprotect(typed), QString("zadané znovu"));
        QCOMPARE(DataProtection::unprotect(otherValue), QString("jiný proces"));
        QCOMPARE(DataProtection::keyFiles(), (QStringList{base, other, folder + "/" + made.first()}));
        // New values go under the newest key, not the backup put back.
        const QString next = DataProtection::protect(QString("další"));
        QVERIFY(QFile::remove(base));
        QVERIFY(QFile::remove(other));
        restart(base);
        QCOMPARE(DataProtection::unprotect(next), QString("další"));
    }

    // While values wait, the key at the key path is copied (a file of its
    // own, not a link) under a stamped name, once: a backup copied over the
    // key path then leaves it readable.
    void keyAtTheKeyPathKept()
    {
        const QString folder = dir.filePath("nahrazený");
        const QString base = folder + "/stilmar.key";
        const QByteArray replacing(32, 'r');
        QVERIFY(putKey(base, replacing));
        restart(base, true);
        QVERIFY(DataProtection::keepKeyFileCopy());
        QVERIFY(DataProtection::keepKeyFileCopy());
        const QStringList files = DataProtection::keyFiles();
        QCOMPARE(files.size(), 2);
        QCOMPARE(TestFiles::readFile(files.last()), replacing);
        QCOMPARE(TestFiles::mode(files.last()), QString("600"));
        struct stat a = {}, b = {};
        QCOMPARE(::stat(QFile::encodeName(base).constData(), &a), 0);
        QCOMPARE(::stat(QFile::encodeName(files.last()).constData(), &b), 0);
        QVERIFY(a.st_ino != b.st_ino);
        QCOMPARE(int(b.st_nlink), 1);
        const QString typed = DataProtection::protect(QString("zadané znovu"));
        // "cp backup stilmar.key" writes into the key path's inode.
        {
            QFile f(base);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(QByteArray(32, '1')), 32);
        }
        restart(base);
        QCOMPARE(DataProtection::unprotect(typed), QString("zadané znovu"));
        QCOMPARE(names(folder).size(), 2);
    }

    // A damaged key file beside it stops no copy: the copy is of a key that
    // opens values, and the notice tells the user stilmar.key may be
    // overwritten.
    void keyAtTheKeyPathKeptBesideADamagedOne()
    {
        const QString folder = dir.filePath("vedle poškozeného");
        const QString base = folder + "/stilmar.key";
        const QByteArray replacing(32, 'r');
        QVERIFY(putKey(base, replacing));
        const QString damaged = folder + "/stilmar-20200101T000000Z.key";
        QVERIFY(putKey(damaged, QByteArray("krátký")));
        restart(base, true);
        QVERIFY(DataProtection::keepKeyFileCopy());
        QStringList copies = DataProtection::keyFiles();
        copies.removeAll(base);
        copies.removeAll(damaged);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(TestFiles::readFile(copies.first()), replacing);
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
    // it back from memory under its own name, so what was protected before
    // and after opens at the next start.
    void keyFileDeletedWhileRunning_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("key at the key path") << false;
        QTest::newRow("stamped key") << true;
    }
    void keyFileDeletedWhileRunning()
    {
        QFETCH(bool, lost);
        const QString folder = dir.filePath(QStringLiteral("deleted %1").arg(QTest::currentDataTag()));
        const QString path = folder + "/stilmar.key";
        restart(path, lost);
        const QString before = DataProtection::protect(QString("před"));
        const QStringList made = DataProtection::keyFiles();
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first() == path, !lost);
        QVERIFY(QDir(folder).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is gone; writing it back"));
        const QString after = DataProtection::protect(QString("po"));
        QVERIFY(DataProtection::isProtected(after));
        QCOMPARE(DataProtection::keyFiles(), made);
        QCOMPARE(QFile(made.first()).size(), 32);
        QCOMPARE(TestFiles::mode(made.first()), QString("600"));
        // A new start reads the file.
        restart(path);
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

    // Programs that make the key at the same moment all end with one key
    // per name on disk: the losers read the winner's whole key, so every
    // value any of them protected opens. Released just after a second
    // begins, they meet on one stamped name when values wait.
    void concurrentFirstUse_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("nothing waits") << false;
        QTest::newRow("values wait for a lost key") << true;
    }
    void concurrentFirstUse()
    {
        QFETCH(bool, lost);
        const QString folder = dir.filePath(QStringLiteral("race %1").arg(QTest::currentDataTag()));
        const QString path = folder + "/stilmar.key";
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
                restart(path, lost);
                QString problem;
                const QByteArray value = DataProtection::isAvailable(&problem)
                    ? DataProtection::protect(QString("závod")).toLatin1()
                    : problem.toUtf8();
                (void)!::write(out[1], value.constData(), size_t(value.size()));
                ::_exit(0);
            }
            ::close(out[1]);
            readers << out[0];
            children << pid;
        }
        ::close(go[0]);
        QThread::msleep(1000 - QTime::currentTime().msec() + 20);
        ::close(go[1]);
        QStringList values;
        for (int fd : readers) {
            QByteArray got;
            char buffer[256];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                got.append(buffer, int(n));
            ::close(fd);
            values << QString::fromUtf8(got);
        }
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
        restart(path);
        for (const QString &value : values)
            QCOMPARE(DataProtection::unprotect(value), QString("závod"));
        // No temporary file is left beside the key; with values waiting the
        // key path stays free for the backup.
        const QStringList files = names(folder);
        if (lost) {
            QVERIFY2(!files.isEmpty() && files.size() <= 2 && !files.contains("stilmar.key"), qPrintable(files.join(' ')));
            for (const QString &file : files)
                QVERIFY2(DataProtection::keyFiles().contains(folder + "/" + file), qPrintable(file));
        } else {
            QCOMPARE(files, QStringList {"stilmar.key"});
        }
    }
};

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
