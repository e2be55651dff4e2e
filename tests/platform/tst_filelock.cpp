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
#include <unistd.h>

using namespace Platform;

namespace {

// The other process of twoProcesses: takes the lock, says so, and holds it
// until killed.
int holdLock(const QString &path, bool marker)
{
    FileLock::setFlockUnsupportedForTesting(marker);
    FileLock lock;
    const bool taken = lock.tryLock(path) == FileLock::Result::Taken;
    std::printf(taken ? "taken\n" : "not taken\n");
    std::fflush(stdout);
    if (!taken)
        return 1;
    for (;;)
        pause();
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

    void cleanup() { FileLock::setFlockUnsupportedForTesting(false); }

    void twoHoldersInOneProcess_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::newRow("flock") << false;
        QTest::newRow("marker where flock is not supported") << true;
    }

    // Two windows are one process: the second run on a folder, even reached
    // through a symbolic link or from another thread, must be refused.
    void twoHoldersInOneProcess()
    {
        QFETCH(bool, marker);
        FileLock::setFlockUnsupportedForTesting(marker);
        QVERIFY(QFile::link(tmp.filePath("výstup"), tmp.filePath("odkaz")));

        FileLock first;
        QCOMPARE(first.tryLock(lockPath()), FileLock::Result::Taken);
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
        FileLock::setFlockUnsupportedForTesting(marker);
        QProcess holder;
        QStringList arguments{"--hold", lockPath()};
        if (marker)
            arguments << "--marker";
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
        // A planted link is not followed, and an existing file is not emptied.
        QFile target(tmp.filePath("cizí.txt"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("obsah");
        target.close();
        QVERIFY(QFile::link(target.fileName(), lockPath()));
        FileLock lock;
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Failed);
        QCOMPARE(lock.error(), ELOOP);
        QVERIFY(QFile::remove(lockPath()));
        QVERIFY(QFile::copy(target.fileName(), lockPath()));
        QCOMPARE(lock.tryLock(lockPath()), FileLock::Result::Taken);
        QFile held(lockPath());
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(held.readAll(), QByteArray("obsah"));
        lock.unlock();

        QCOMPARE(lock.tryLock(tmp.filePath("chybí/.stilmar.lock")), FileLock::Result::Failed);
        QCOMPARE(lock.error(), ENOENT);
        // Failures leave nothing held.
        FileLock other;
        QCOMPARE(other.tryLock(lockPath()), FileLock::Result::Taken);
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
        return holdLock(QString::fromLocal8Bit(argv[2]), argc >= 4);
    QCoreApplication app(argc, argv);
    TestFileLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filelock.moc"
