// The real program started more than once: later starts hand their files to
// the running one and end; one instance survives any number of starts; a
// killed instance frees its place; a running one that never answers makes
// the later start fail loudly.
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "shell/singleinstance.h"

namespace {

const QString Program = QStringLiteral(STILMAR_BIN_DIR "/stilmar");

} // namespace

class TestHandOff : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime; // each test gets its own session through XDG_RUNTIME_DIR
    int m_session = 0;
    QString m_runtimeDir;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtimeDir);
        env.insert("STILMAR_TEST_DIALOGS", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QString instanceName() const
    {
        return SingleInstance::nameFor(getuid(), qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY")),
                                       m_runtimeDir, QFileInfo(Program).canonicalFilePath());
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &workingDirectory = QString())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        // Lines from before the log is set up go to the error output.
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (!workingDirectory.isEmpty())
            process->setWorkingDirectory(workingDirectory);
        process->start(Program, arguments);
        return process;
    }

    // Running = its name is taken (a probe that cannot bind it).
    bool instanceListening() const
    {
        QLocalServer probe;
        probe.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        return !probe.listen(instanceName());
    }

private slots:
    void init()
    {
        m_runtimeDir = m_runtime.filePath(QString::number(++m_session));
        QDir().mkpath(m_runtimeDir);
        QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/Stilmar/varnel.conf"),
                           QSettings::IniFormat);
        settings.setValue("general/showsplash", false);
    }

    void laterStartHandsOverAbsolutePathsAndEnds()
    {
        auto first = start({});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);

        QTemporaryDir work;
        QElapsedTimer timer;
        timer.start();
        auto second = start({"--lang", "cs_CZ", QString::fromUtf8("Žluťoučký kůň.pdf"), "sub/b.pdf"}, work.path());
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        const QString expected = QStringLiteral("[\"%1\",\"%2\"]")
                                     .arg(QDir(work.path()).filePath(QString::fromUtf8("Žluťoučký kůň.pdf")),
                                          QDir(work.path()).filePath("sub/b.pdf"));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += first->readAllStandardOutput()).contains(expected.toUtf8()), 10000);
        QVERIFY(!output.contains("--lang"));
        first->kill();
        first->waitForFinished();
    }

    void killedInstanceFreesItsPlace()
    {
        auto first = start({});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);
        first->kill(); // SIGKILL: no clean-up runs
        QVERIFY(first->waitForFinished(5000));

        auto next = start({});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);
        QVERIFY(!next->waitForFinished(1000)); // it runs, not hands over
        next->kill();
        next->waitForFinished();
    }

    void tenStartsAtOnceLeaveOneRunning()
    {
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 10; ++i)
            starts.push_back(start({QStringLiteral("/tmp/file-%1.pdf").arg(i)}));
        int ended = 0;
        QProcess *running = nullptr;
        QDeadlineTimer deadline(60000);
        while (ended < 9 && !deadline.hasExpired()) {
            QTest::qWait(100);
            ended = 0;
            for (auto &p : starts)
                if (p->state() == QProcess::NotRunning) {
                    ++ended;
                    QCOMPARE(p->exitCode(), 0);
                }
        }
        QCOMPARE(ended, 9);
        for (auto &p : starts)
            if (p->state() != QProcess::NotRunning)
                running = p.get();
        QVERIFY(running);
        QByteArray output;
        // Every hand-off is logged once by the instance that took it.
        auto handedOver = [&output] {
            int count = 0;
            for (int i = 0; i < 10; ++i)
                count += output.contains(QStringLiteral("[\"/tmp/file-%1.pdf\"]").arg(i).toUtf8());
            return count;
        };
        QTRY_VERIFY2_WITH_TIMEOUT((output += running->readAllStandardOutput(), handedOver() == 9),
                                  output.right(3000).constData(), 30000);
        running->kill();
        running->waitForFinished();
    }

    void silentInstanceFailsTheLaterStart()
    {
        QLocalServer silent;
        silent.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        QVERIFY(silent.listen(instanceName()));
        auto later = start({"/tmp/a.pdf"});
        // Nobody answers: the start gives up after its 5 s and says why.
        QVERIFY(later->waitForFinished(20000));
        QCOMPARE(later->exitCode(), 1);
        QVERIFY(later->readAll().contains("stilmar: "));
    }
};

QTEST_GUILESS_MAIN(TestHandOff)
#include "tst_handoff.moc"
