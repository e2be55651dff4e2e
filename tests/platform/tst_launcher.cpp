/*
 * Tests how the launcher finds and starts programs. findProgram searches the directories given to
 * setSearchDirectoriesForTesting before PATH. It never resolves a name to the current directory,
 * even through a relative, "." or empty PATH entry. prepare sets up a QProcess that inherits this
 * process's environment with added variables on top. systemProgramName maps "zip.exe" to "zip" and
 * leaves other names. The test functions share two temporary directories, so cleanup restores the
 * search directories and the current directory.
 */
#include "platform/launcher.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace Platform;

// The script is written with a #! line and owner-only permissions including execute, so it can be
// started directly.
static void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

class TestLauncher : public QObject
{
    Q_OBJECT
    QTemporaryDir appDir, cwdDir;

private slots:
    // The search directories and the current directory are global, so each test leaves them reset
    // for the next one.
    void cleanup()
    {
        setSearchDirectoriesForTesting({});
        QDir::setCurrent(QDir::tempPath());
    }

    void applicationDirectoryBeforePath()
    {
        // A program of the same name on PATH ("sh") loses to ours.
        writeScript(appDir.filePath("sh"), "exit 0\n");
        setSearchDirectoriesForTesting({appDir.path()});
        QCOMPARE(findProgram("sh"), appDir.filePath("sh"));
        // Once cwdDir, which holds no "sh", replaces appDir, the "sh" found must come from PATH
        // rather than appDir.
        setSearchDirectoriesForTesting({cwdDir.path()});
        QVERIFY(findProgram("sh").endsWith("/sh"));
        QVERIFY(findProgram("sh") != appDir.filePath("sh"));
    }

    void neverTheCurrentDirectory_data()
    {
        // The prefix is put in front of PATH: "rel:" is a relative entry holding the program, ".:"
        // names the current directory, and a leading ":" is an empty entry, which shells also read
        // as the current directory.
        QTest::addColumn<QByteArray>("pathHead");
        QTest::newRow("no PATH entry for it") << QByteArray();
        QTest::newRow("relative PATH entry holding it") << QByteArray("rel:");
        QTest::newRow("dot PATH entry") << QByteArray(".:");
        QTest::newRow("empty PATH entry") << QByteArray(":");
    }

    void neverTheCurrentDirectory()
    {
        QFETCH(QByteArray, pathHead);
        // The program exists in the current directory and in its "rel"
        // subdirectory, and leaves a mark when it runs.
        const QByteArray mark = "echo ran > " + QFile::encodeName(cwdDir.filePath("ran")) + "\n";
        QVERIFY(QDir(cwdDir.path()).mkpath("rel"));
        writeScript(cwdDir.filePath("stilmar-only-here"), mark);
        writeScript(cwdDir.filePath("rel/stilmar-only-here"), mark);
        // The "ran" mark is removed because cwdDir persists between data rows and an earlier row
        // could have left it.
        QFile::remove(cwdDir.filePath("ran"));
        QDir::setCurrent(cwdDir.path());
        setSearchDirectoriesForTesting({appDir.path()});
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", pathHead + path);
        // PATH is restored even when a failed check returns early.
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        QVERIFY(findProgram("stilmar-only-here").isEmpty());
        QVERIFY(findProgram("./stilmar-only-here").isEmpty());
        QProcess p;
        // If the name is not found, prepare leaves nothing runnable, so start() must fail and the
        // script must leave no mark.
        prepare(p, "stilmar-only-here", {});
        p.start();
        QVERIFY(!p.waitForStarted(2000));
        QCOMPARE(p.error(), QProcess::FailedToStart);
        p.waitForFinished(2000);
        QVERIFY(!QFile::exists(cwdDir.filePath("ran")));
    }

    void zipExeIsZip()
    {
        QCOMPARE(systemProgramName("zip.exe"), QString("zip"));
        QCOMPARE(systemProgramName("fexlo"), QString("fexlo"));
    }

    void environmentRule()
    {
        // The child gets ours whole (XDG_DATA_HOME lets the PDF utility find
        // the user's certificate store) with the added variables on top.
        qputenv("STILMAR_TEST_INHERITED", "yes");
        qputenv("STILMAR_TEST_REPLACED", "ours");
        qputenv("XDG_DATA_HOME", QFile::encodeName(appDir.filePath("data")));
        QProcessEnvironment added;
        added.insert("FEXLO_STOREPASS", "pw");
        added.insert("STILMAR_TEST_REPLACED", "added");

        writeScript(appDir.filePath("printenv-test"),
                    "echo \"$FEXLO_STOREPASS:$STILMAR_TEST_INHERITED:$STILMAR_TEST_REPLACED:$XDG_DATA_HOME\"\n");
        setSearchDirectoriesForTesting({appDir.path()});
        // The loop runs once with the added variables and once with none. For example, with none
        // the output is ":yes:ours:" plus the data path. With them it is "pw:yes:added:" plus the
        // path, because an added variable overrides an inherited one.
        for (const QProcessEnvironment &env : { added, QProcessEnvironment() }) {
            QProcess p;
            prepare(p, "printenv-test", {}, env);
            p.start();
            QVERIFY(p.waitForFinished(5000));
            const QByteArray expected = env.isEmpty() ? QByteArray(":yes:ours:") : QByteArray("pw:yes:added:");
            QCOMPARE(p.readAllStandardOutput().trimmed(), expected + QFile::encodeName(appDir.filePath("data")));
        }
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
