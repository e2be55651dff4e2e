#include "platform/launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Platform;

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
        setSearchDirectoriesForTesting({cwdDir.path()});
        QVERIFY(findProgram("sh").endsWith("/sh"));
        QVERIFY(findProgram("sh") != appDir.filePath("sh"));
    }

    void neverTheCurrentDirectory()
    {
        writeScript(cwdDir.filePath("stilmar-only-here"), "exit 0\n");
        QDir::setCurrent(cwdDir.path());
        setSearchDirectoriesForTesting({appDir.path()});
        QVERIFY(findProgram("stilmar-only-here").isEmpty());
        QVERIFY(findProgram("./stilmar-only-here").isEmpty());
        QProcess p;
        prepare(p, "stilmar-only-here", {});
        p.start();
        QVERIFY(!p.waitForStarted(2000));
    }

    void zipExeIsZip()
    {
        QCOMPARE(systemProgramName("zip.exe"), QString("zip"));
        QCOMPARE(systemProgramName("fexlo"), QString("fexlo"));
    }

    void environmentRule()
    {
        qputenv("STILMAR_TEST_INHERITED", "yes");
        QProcessEnvironment none = childEnvironment(QProcessEnvironment());
        QCOMPARE(none.value("STILMAR_TEST_INHERITED"), QString("yes"));

        QProcessEnvironment added;
        added.insert("FEXLO_STOREPASS", "pw");
        QProcessEnvironment env = childEnvironment(added);
        QCOMPARE(env.value("FEXLO_STOREPASS"), QString("pw"));
        QVERIFY(!env.contains("STILMAR_TEST_INHERITED"));
        QCOMPARE(env.value("PATH"), qEnvironmentVariable("PATH"));
        QCOMPARE(env.value("HOME"), qEnvironmentVariable("HOME"));

        // The child really sees it.
        writeScript(appDir.filePath("printenv-test"), "echo \"$FEXLO_STOREPASS:$STILMAR_TEST_INHERITED\"\n");
        setSearchDirectoriesForTesting({appDir.path()});
        QProcess p;
        prepare(p, "printenv-test", {}, added);
        p.start();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("pw:"));
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
