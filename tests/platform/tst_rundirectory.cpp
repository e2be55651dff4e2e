// The private directory of a run: made 0700, removed with what is in it, and
// swept once its run is gone, judged by the run's lock and the program's mark;
// entries of other users, links, directories of live runs and the user's own
// folders named like a run's are left alone. A killed run is a child process
// that makes its directory and ends without removing it; live runs of other
// processes are stood in for by Python holding the lock file with flock.
#include "platform/rundirectory.h"
#include "tests/fixtures/scopedenvironment.h"
#include "tests/fixtures/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using Platform::RunDirectory;

namespace {

// What a run leaves in its directory besides the lock.
void fillRunLike(const QString &dir, const QString &outside)
{
    QVERIFY(QDir().mkpath(dir + "/sub"));
    QVERIFY(TestFiles::writeFile(dir + "/stilmar-Ab12Cd.p12", "key store"));
    QVERIFY(TestFiles::writeFile(dir + "/sub/zi123456", "zip at work"));
    QVERIFY(QFile::link(outside, dir + "/link"));
}

// The directory of a run killed in a child process: made by the program
// (locked and marked), never removed.
QString killedRun()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--killed-run"});
    if (!child.waitForFinished(10000))
        return QString();
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
}

} // namespace

class TestRunDirectory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lifetime();
    void sweep_data();
    void sweep();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::optional<ScopedEnvironment> m_tmpdir;
};

void TestRunDirectory::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(QDir().mkpath(m_tmp->filePath("tmp")));
    m_tmpdir.emplace("TMPDIR", m_tmp->filePath("tmp"));
}

void TestRunDirectory::cleanup()
{
    m_tmpdir.reset();
    m_tmp.reset();
}

void TestRunDirectory::lifetime()
{
    QString outer;
    QString inner;
    QVERIFY(!RunDirectory::current());
    {
        RunDirectory run;
        QVERIFY(run.isValid());
        outer = run.path();
        QCOMPARE(QFileInfo(outer).absolutePath(), m_tmp->filePath("tmp"));
        QVERIFY(QFileInfo(outer).fileName().startsWith("stilmar-run-"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(outer).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(RunDirectory::current(), &run);
        QVERIFY(TestFiles::writeFile(outer + "/stilmar-XyZ123.zip", "archive"));
        {
            // Outside a run, a caller gets a directory of its own.
            std::unique_ptr<RunDirectory> own;
            QCOMPARE(RunDirectory::currentOr(own), &run);
            QVERIFY(!own);
            RunDirectory nested;
            inner = nested.path();
            QCOMPARE(RunDirectory::current(), &nested);
            // A live run's directory survives another run's sweep.
            QCOMPARE(RunDirectory::sweep(), 0);
            QVERIFY(QFileInfo::exists(outer));
        }
        QVERIFY(!QFileInfo::exists(inner));
        QCOMPARE(RunDirectory::current(), &run);
    }
    QVERIFY(!RunDirectory::current());
    QVERIFY(!QFileInfo::exists(outer));
    QCOMPARE(QDir(m_tmp->filePath("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestRunDirectory::sweep_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("a killed run's directory") << "killed" << true;
    QTest::newRow("a run alive in another process") << "held" << false;
    QTest::newRow("a link to a killed run's directory") << "link" << false;
    QTest::newRow("another user's killed run") << "foreign" << false;
    QTest::newRow("a lock file that is a link") << "lock link" << false;
    QTest::newRow("another program's directory") << "other name" << false;
    // Also what a run killed between locking and marking its directory leaves.
    QTest::newRow("the user's folder named like a run's, with an empty file \"lock\"") << "look-alike" << false;
    QTest::newRow("the user's folder named like a run's, with a file \"lock\" of text") << "look-alike text" << false;
    QTest::newRow("the user's folder named like a run's, without \"lock\"") << "look-alike bare" << false;
}

void TestRunDirectory::sweep()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    if (kind == "foreign" && ::geteuid() != 0)
        QSKIP("Giving a directory to another user (chown) needs root.");
    const QString tmp = m_tmp->filePath("tmp");
    const QString outside = m_tmp->filePath("uživatelův soubor.txt");
    QVERIFY(TestFiles::writeFile(outside, "keep"));
    QString entry = tmp + "/stilmar-run-Q1w2E3";

    QProcess holder;
    if (kind.startsWith("look-alike")) {
        QVERIFY(QDir().mkpath(entry));
        if (kind == "look-alike")
            QVERIFY(TestFiles::writeFile(entry + "/lock", QByteArray()));
        else if (kind == "look-alike text")
            QVERIFY(TestFiles::writeFile(entry + "/lock", "moje poznámka"));
    } else {
        const QString made = killedRun();
        QVERIFY2(QFileInfo(made).isDir() && QFileInfo(made + "/lock").isFile(), qPrintable(made));
        if (kind == "link") {
            const QString elsewhere = m_tmp->filePath("jinde");
            QVERIFY(QDir().rename(made, elsewhere));
            QVERIFY(QFile::link(elsewhere, entry));
        } else if (kind == "other name") {
            entry = tmp + "/stilmar-Q1w2E3";
            QVERIFY(QDir().rename(made, entry));
        } else {
            entry = made;
        }
    }
    fillRunLike(kind == "link" ? m_tmp->filePath("jinde") : entry, outside);
    if (kind == "held") {
        holder.start("/usr/bin/python3",
                     {"-c",
                      "import fcntl, sys, time\nf = open(sys.argv[1])\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                      "print('held', flush=True)\ntime.sleep(300)",
                      entry + "/lock"});
        QVERIFY(holder.waitForReadyRead(10000));
    } else if (kind == "foreign") {
        QCOMPARE(::chown(QFile::encodeName(entry).constData(), 65534, 65534), 0);
    } else if (kind == "lock link") {
        QVERIFY(QFile::remove(entry + "/lock"));
        QVERIFY(QFile::link(outside, entry + "/lock"));
    }

    QCOMPARE(RunDirectory::sweep(tmp), removed ? 1 : 0);
    QCOMPARE(QFileInfo(entry).exists() || QFileInfo(entry).isSymLink(), !removed);
    if (!removed)
        QVERIFY(QFileInfo::exists(entry + "/stilmar-Ab12Cd.p12"));
    QCOMPARE(QFile(outside).size(), qint64(4));

    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished();
    }
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--killed-run") == 0) {
        // Made and left as a killed run leaves it: no destructor runs.
        auto *run = new RunDirectory;
        std::printf("%s\n", QFile::encodeName(run->path()).constData());
        std::fflush(stdout);
        ::_exit(run->isValid() ? 0 : 1);
    }
    QCoreApplication app(argc, argv);
    TestRunDirectory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rundirectory.moc"
