#include "platform/filelock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;

namespace {

// The other process of twoProcesses and anotherUsersFile: takes the lock,
// says so (or why not), and holds it until killed. "--marker": flock is not
// supported; "--gvfs": an existing file is not opened for writing.
int holdLock(const QString &path, const QStringList &options)
{
    FileLock::setFlockUnsupportedForTesting(options.contains("--marker"));
    FileLock::setWritingExistingUnsupportedForTesting(options.contains("--gvfs"));
    FileLock lock;
    const FileLock::Result result = lock.tryLock(path);
    const bool taken = result == FileLock::Result::Taken;
    if (result == FileLock::Result::Failed)
        std::printf("failed: %s\n", lock.failureText().toUtf8().constData());
    else
        std::printf(taken ? "taken\n" : "busy\n");
    std::fflush(stdout);
    if (!taken)
        return 1;
    for (;;)
        pause();
}

// Leaves a lock file as a killed run, or a share whose unlink of an open
// file fails, does; from now on an existing file is not opened for writing.
bool leaveLockOnGvfs(const QString &path)
{
    QFile left(path);
    if (!left.open(QIODevice::WriteOnly))
        return false;
    left.close();
    FileLock::setWritingExistingUnsupportedForTesting(true);
    return true;
}

QByteArray bootId()
{
    QFile f("/proc/sys/kernel/random/boot_id");
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// The pid of a process that has ended and been reaped.
qint64 deadPid()
{
    QProcess p;
    p.start("true", {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

} // namespace

class TestFileLock : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp{QDir::tempPath() + "/zámek a složka XXXXXX"};

    QString lockPath() const { return tmp.filePath("výstup/.stilmar.lock"); }

private slots:
    void init()
    {
        QDir(tmp.path()).removeRecursively();
        QVERIFY(QDir().mkpath(tmp.filePath("výstup")));
    }

    void cleanup()
    {
        FileLock::setFlockUnsupportedForTesting(false);
        FileLock::setWritingExistingUnsupportedForTesting(false);
    }

    void twoHoldersInOneProcess_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("leftOnGvfs"); // a lock file left by an earlier holder, not opened for writing
        QTest::newRow("flock") << false << false;
        QTest::newRow("marker where flock is not supported") << true << false;
        QTest::newRow("flock on a lock file left on a gvfs share") << false << true;
        QTest::newRow("marker beside a lock file left on a gvfs share") << true << true;
    }

    // Two windows are one process: the second run on a folder, even reached
    // through a symbolic link or from another thread, must be refused.
    void twoHoldersInOneProcess()
    {
        QFETCH(bool, marker);
        QFETCH(bool, leftOnGvfs);
        FileLock::setFlockUnsupportedForTesting(marker);
        if (leftOnGvfs)
            QVERIFY(leaveLockOnGvfs(lockPath()));
        QVERIFY(QFile::link(tmp.filePath("výstup"), tmp.filePath("odkaz")));

        FileLock first;
        QCOMPARE(first.tryLock(lockPath()), FileLock::Result::Taken);
        QVERIFY(first.isStillNamed());
        QVERIFY(first.isLocked());
        QCOMPARE(QFile::exists(fileLockMarkerPath(lockPath())), marker);

        FileLock second;
        QCOMPARE(second.tryLock(lockPath()), FileLock::Result::Busy);
        QCOMPARE(second.tryLock(tmp.filePath("odkaz/.stilmar.lock")), FileLock::Result::Busy);
        QVERIFY(!second.isLocked());
        FileLock::Result fromThread = FileLock::Result::Failed;
        QThread *thread = QThread::create([&] {
            FileLock third;
            fromThread = third.tryLock(lockPath());
        });
        thread->start();
        thread->wait();
        delete thread;
        QCOMPARE(fromThread, FileLock::Result::Busy);

        first.unlock();
        QVERIFY(!QFile::exists(lockPath()));
        QVERIFY(!QFile::exists(fileLockMarkerPath(lockPath())));
        QCOMPARE(second.tryLock(tmp.filePath("odkaz/.stilmar.lock")), FileLock::Result::Taken);
    }

    void twoProcesses_data() { twoHoldersInOneProcess_data(); }

    // Another process holds the lock; once it is killed the lock is free
    // again (the kernel drops the flock, the marker's process is gone).
    void twoProcesses()
    {
        QFETCH(bool, marker);
        QFETCH(bool, leftOnGvfs);
        FileLock::setFlockUnsupportedForTesting(marker);
        if (leftOnGvfs)
            QVERIFY(leaveLockOnGvfs(lockPath()));
        QProcess holder;
        QStringList arguments{"--hold", lockPath()};
        if (marker)
            arguments << "--marker";
        if (leftOnGvfs)
            arguments << "--gvfs";
        holder.start(QCoreApplication::applicationFilePath(), arguments);
        const auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("taken"));

        FileLock lock;
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Busy);
        QCOMPARE(lock.error(), 0);
        holder.kill();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Taken);
    }

    // A child started while the lock is held must not keep it open.
    void childrenDoNotInheritTheLock()
    {
        FileLock lock;
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Taken);
        QProcess child;
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        const auto stop = qScopeGuard([&] {
            child.kill();
            child.waitForFinished();
        });
        const QString fds = QString("/proc/%1/fd").arg(child.processId());
        const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
        QVERIFY(!entries.isEmpty());
        for (const QString &fd : entries)
            QVERIFY2(QFile::symLinkTarget(fds + "/" + fd) != lockPath(), qPrintable(fd));
    }

    void refusedPaths()
    {
        // An existing file is not emptied.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), lockPath()));
        const qint64 size = QFileInfo(lockPath()).size();
        FileLock lock;
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Taken);
        QCOMPARE(QFileInfo(lockPath()).size(), size);
        lock.unlock();

        QCOMPARE(lock.tryLock(tmp.filePath("chybí/.stilmar.lock")), FileLock::Result::Failed);
        QCOMPARE(lock.error(), ENOENT);
        QVERIFY(!lock.notRegularFile());
        QCOMPARE(lock.failureText(), QString("Soubor nebo adresář neexistuje."));
        // Failures leave nothing held.
        FileLock other;
        QCOMPARE(other.tryLock(lockPath()), FileLock::Result::Taken);
    }

    void plantedNames_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("marker"); // planted in the marker's place, flock unsupported
        QTest::newRow("a pipe as the lock") << "pipe" << false;
        QTest::newRow("a directory as the lock") << "directory" << false;
        QTest::newRow("a link to a file as the lock") << "link" << false;
        QTest::newRow("a dangling link as the lock") << "dangling link" << false;
        QTest::newRow("a pipe as the marker") << "pipe" << true;
        QTest::newRow("a directory as the marker") << "directory" << true;
        QTest::newRow("a link as the marker") << "link" << true;
    }

    // Anyone who can write into the folder can plant an entry under the
    // lock's or the marker's name: it is refused at once as no file, nothing
    // it points to is made or changed, and a pipe never blocks the taker.
    void plantedNames()
    {
        QFETCH(QString, planted);
        QFETCH(bool, marker);
        FileLock::setFlockUnsupportedForTesting(marker);
        const QString name = marker ? fileLockMarkerPath(lockPath()) : lockPath();
        const QByteArray encoded = QFile::encodeName(name);
        const QString target = tmp.filePath("cizí soubor.txt");
        if (planted == "pipe") {
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        } else if (planted == "directory") {
            QVERIFY(QDir().mkdir(name));
        } else {
            if (planted == "link") {
                QFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("obsah");
            }
            QVERIFY(QFile::link(target, name));
        }

        FileLock lock;
        FileLock::Result result = FileLock::Result::Taken;
        QThread *taker = QThread::create([&] { result = lock.tryLock(lockPath()); });
        taker->start();
        if (!taker->wait(3000)) {
            // Blocked in open(): a writer that comes and goes lets it go, so
            // the test can end.
            ::close(::open(encoded.constData(), O_WRONLY | O_NONBLOCK));
            taker->wait();
            delete taker;
            QFAIL("tryLock blocked on the planted entry");
        }
        delete taker;
        QCOMPARE(result, FileLock::Result::Failed);
        QVERIFY(!lock.isLocked());
        QVERIFY(lock.notRegularFile());
        QCOMPARE(lock.failureText(), QString("Soubor zámku není obyčejný soubor: na jeho místě je adresář, symbolický "
                                             "odkaz, pojmenovaná roura nebo jiný zvláštní soubor."));
        QCOMPARE(QFileInfo(target).exists() ? QFileInfo(target).size() : -1, planted == "link" ? 5 : -1);
        struct stat st;
        QCOMPARE(::lstat(encoded.constData(), &st), 0); // left where it was
        QVERIFY(!S_ISREG(st.st_mode));
    }

    // A lock file of another user is refused to a user who cannot open it
    // for writing, and left as it was.
    void anotherUsersFile()
    {
        if (::geteuid() != 0)
            QSKIP("Taking the lock as another user (setpriv) needs root.");
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(tmp.filePath("výstup"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                  | QFile::ReadOther | QFile::WriteOther
                                                                  | QFile::ExeOther));
        QFile file(lockPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("cizí");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

        QProcess other;
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                QCoreApplication::applicationFilePath(), "--hold", lockPath()});
        const auto stop = qScopeGuard([&] {
            other.kill();
            other.waitForFinished();
        });
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(other.readAllStandardOutput()).trimmed(),
                 QString("failed: Chybí oprávnění k souboru nebo adresáři."));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QString("cizí").toUtf8());
    }

    void staleMarkers_data()
    {
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        const QByteArray boot = bootId();
        const QByteArray dead = QByteArray::number(deadPid());
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FileLock::Result>("expected");
        QTest::newRow("this host, process gone") << host + "\n" + dead + "\n" + boot + "\n"
                                                 << FileLock::Result::Taken;
        QTest::newRow("this host, earlier boot") << host + "\n1\nanother-boot\n"
                                                 << FileLock::Result::Taken;
        QTest::newRow("this host, process alive") << host + "\n1\n" + boot + "\n"
                                                  << FileLock::Result::Busy;
        QTest::newRow("another host") << "jiny-pocitac\n" + dead + "\n" + boot + "\n"
                                      << FileLock::Result::Busy;
        QTest::newRow("unreadable") << QByteArray("\n") << FileLock::Result::Busy;
    }

    void staleMarkers()
    {
        QFETCH(QByteArray, content);
        QFETCH(FileLock::Result, expected);
        FileLock::setFlockUnsupportedForTesting(true);
        QFile marker(fileLockMarkerPath(lockPath()));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(content);
        marker.close();
        FileLock lock;
        QCOMPARE(lock.tryLock(lockPath()), expected);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--hold") == 0)
    {
        QStringList options;
        for (int i = 3; i < argc; ++i)
            options << QString::fromLocal8Bit(argv[i]);
        return holdLock(QString::fromLocal8Bit(argv[2]), options);
    }
    QCoreApplication app(argc, argv);
    TestFileLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filelock.moc"
