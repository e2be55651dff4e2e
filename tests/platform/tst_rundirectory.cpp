// The private directory of a run: made 0700, removed with what is in it, and
// swept once its run is gone, judged by the run's lock; entries of other
// users, links and directories of live runs are left alone. Live runs of other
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

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using Platform::RunDirectory;

namespace {

// A directory shaped like a run's: its lock file and what a run leaves.
void makeRunLike(const QString &dir, const QString &outside)
{
    QVERIFY(QDir().mkpath(dir + "/sub"));
    QVERIFY(TestFiles::writeFile(dir + "/lock", QByteArray()));
    QVERIFY(TestFiles::writeFile(dir + "/stilmar-Ab12Cd.p12", "key store"));
    QVERIFY(TestFiles::writeFile(dir + "/sub/zi123456", "zip at work"));
    QVERIFY(QFile::link(outside, dir + "/link"));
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
    QTest::newRow("a directory being made, not locked yet") << "unlocked" << false;
    QTest::newRow("another program's directory") << "other name" << false;
}

void TestRunDirectory::sweep()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString tmp = m_tmp->filePath("tmp");
    const QString outside = m_tmp->filePath("uživatelův soubor.txt");
    QVERIFY(TestFiles::writeFile(outside, "keep"));
    QString entry = tmp + "/stilmar-run-Q1w2E3";
    if (kind == "other name")
        entry = tmp + "/stilmar-Q1w2E3";

    QProcess holder;
    if (kind == "link") {
        const QString elsewhere = m_tmp->filePath("jinde");
        makeRunLike(elsewhere, outside);
        QVERIFY(QFile::link(elsewhere, entry));
    } else {
        makeRunLike(entry, outside);
    }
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
    } else if (kind == "unlocked") {
        QVERIFY(QFile::remove(entry + "/lock"));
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

QTEST_MAIN(TestRunDirectory)
#include "tst_rundirectory.moc"
