// The real program started more than once: later starts hand their files to
// the running one of the same profile and end; one instance survives any
// number of starts, also on a killed one's socket; a running one that never
// answers makes the later start fail loudly; another user's listener and
// another profile get nothing; the profile's directories stay private.
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/singleinstance.h"
#include "tests/fixtures/foreignlistener.h"
#include "tests/fixtures/testfiles.h"

namespace {

const QString Program = QStringLiteral(STILMAR_BIN_DIR "/stilmar");

// The socket's path through an open descriptor of its directory: the real
// path may not fit a socket address.
struct ShortPath
{
    int dirFd;
    QString path;
    explicit ShortPath(const QString &socketPath)
        : dirFd(::open(QFile::encodeName(QFileInfo(socketPath).absolutePath()).constData(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          path(QStringLiteral("/proc/self/fd/%1/%2").arg(dirFd).arg(QFileInfo(socketPath).fileName()))
    {
    }
    ~ShortPath()
    {
        if (dirFd >= 0)
            ::close(dirFd);
    }
};

} // namespace

class TestHandOff : public QObject
{
    Q_OBJECT
    // Each test gets its own session through XDG_RUNTIME_DIR, short under /tmp
    // so that the test's own listeners fit a socket address.
    TestFiles::SocketDirectory m_runtime;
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

    // Another profile of the same user: its own settings and data.
    QProcessEnvironment otherProfile() const
    {
        QProcessEnvironment env = environment();
        env.insert("XDG_CONFIG_HOME", m_runtime.filePath(QStringLiteral("profile-b/config")));
        env.insert("XDG_DATA_HOME", m_runtime.filePath(QStringLiteral("profile-b/data")));
        return env;
    }

    // Where the program of that environment keeps its instance socket.
    static QString instancePath(const QProcessEnvironment &env)
    {
        const QString runtime = env.value("XDG_RUNTIME_DIR");
        const QString cache = env.value("XDG_CACHE_HOME", env.value("HOME") + QStringLiteral("/.cache"));
        const QString dir = SingleInstance::directoryFor(runtime, cache, QSysInfo::machineHostName());
        return dir + QLatin1Char('/')
               + SingleInstance::nameFor(getuid(), env.value("DISPLAY", env.value("WAYLAND_DISPLAY")), runtime,
                                         QFileInfo(Program).canonicalFilePath(),
                                         {env.value("XDG_CONFIG_HOME") + QStringLiteral("/Stilmar"),
                                          env.value("XDG_DATA_HOME") + QStringLiteral("/Stilmar"),
                                          QString()});
    }
    QString instancePath() const { return instancePath(environment()); }

    static void hideSplash(const QProcessEnvironment &env)
    {
        QSettings settings(env.value("XDG_CONFIG_HOME") + QStringLiteral("/Stilmar/varnel.conf"), QSettings::IniFormat);
        settings.setValue("general/showsplash", false);
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &workingDirectory = QString(),
                                    const QProcessEnvironment &env = QProcessEnvironment())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env.isEmpty() ? environment() : env);
        // Lines from before the log is set up go to the error output.
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (!workingDirectory.isEmpty())
            process->setWorkingDirectory(workingDirectory);
        process->start(Program, arguments);
        return process;
    }

    // Running = something of this user answers on the instance socket.
    static bool instanceListening(const QString &path)
    {
        const ShortPath shortPath(path);
        QLocalSocket probe;
        probe.connectToServer(shortPath.path);
        return shortPath.dirFd >= 0 && probe.waitForConnected(1000);
    }
    bool instanceListening() const { return instanceListening(instancePath()); }

    // The instance's private directory made by the test, as the program would.
    QString makeInstanceDirectory() const
    {
        const QString dir = QFileInfo(instancePath()).absolutePath();
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        return dir;
    }

private slots:
    void init()
    {
        m_runtimeDir = m_runtime.filePath(QString::number(++m_session));
        QDir().mkpath(m_runtimeDir);
        hideSplash(environment());
    }

    void laterStartHandsOverAbsolutePathsAndEnds_data()
    {
        QTest::addColumn<bool>("runtimeDirectory");
        QTest::newRow("runtime directory") << true;
        // The socket then lives under the cache directory of a home too long for a socket address.
        QTest::newRow("no runtime directory, long home") << false;
    }
    void laterStartHandsOverAbsolutePathsAndEnds()
    {
        QFETCH(bool, runtimeDirectory);
        QProcessEnvironment env = environment();
        if (!runtimeDirectory) {
            env.remove("XDG_RUNTIME_DIR");
            env.remove("XDG_CACHE_HOME");
            const QString home = m_runtimeDir + "/" + QString(60, 'h') + "/" + QString(60, QChar(0x161));
            QDir().mkpath(home);
            env.insert("HOME", home);
        }
        auto first = start({}, QString(), env);
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(instancePath(env)), 30000);

        QTemporaryDir work;
        QElapsedTimer timer;
        timer.start();
        auto second = start({"--lang", "cs_CZ", QString::fromUtf8("Žluťoučký kůň.pdf"), "sub/b.pdf"}, work.path(), env);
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

    // The notice about a folder others can write is the running program's:
    // a later start only hands its files over.
    void laterStartSaysNothingOfOpenFolders()
    {
        QProcessEnvironment env = environment();
        // Only a folder another user can reach counts: an open home in a
        // folder everyone may pass.
        QTemporaryDir reachable(QStringLiteral("/tmp/stilmar-handoff-XXXXXX"));
        QVERIFY(reachable.isValid());
        QCOMPARE(::chmod(QFile::encodeName(reachable.path()).constData(), 0755), 0);
        const QString home = reachable.path() + QStringLiteral("/domov Jana Nováka");
        QVERIFY(QDir().mkpath(home + "/.config"));
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(home + "/.config").constData(), 0777), 0);
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        hideSplash(env);
        const QByteArray notice = QStringLiteral("Složky přístupné jiným uživatelům").toUtf8();

        auto first = start({}, QString(), env);
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(instancePath(env)), 30000);
        QByteArray firstSaid;
        QTRY_VERIFY_WITH_TIMEOUT((firstSaid += first->readAll()).contains(notice), 10000);
        auto second = start({"a.pdf"}, m_runtimeDir, env);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        const QByteArray secondSaid = second->readAll();
        QVERIFY2(!secondSaid.contains(notice), secondSaid.constData());
        first->kill();
        first->waitForFinished();
    }

    void killedInstanceFreesItsPlace()
    {
        auto first = start({});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);
        first->kill(); // SIGKILL: no clean-up runs
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFileInfo::exists(instancePath())); // the socket file is left behind

        auto next = start({});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);
        QVERIFY(!next->waitForFinished(1000)); // it runs, not hands over
        next->kill();
        next->waitForFinished();
    }

    void tenStartsAtOnceLeaveOneRunning_data()
    {
        QTest::addColumn<bool>("afterKill");
        QTest::newRow("first starts") << false;
        QTest::newRow("after kill -9") << true;
    }
    void tenStartsAtOnceLeaveOneRunning()
    {
        QFETCH(bool, afterKill);
        if (afterKill) {
            auto killed = start({});
            QTRY_VERIFY_WITH_TIMEOUT(instanceListening(), 30000);
            killed->kill();
            QVERIFY(killed->waitForFinished(5000));
        }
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
                    QVERIFY2(p->exitCode() == 0, p->readAll().constData());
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
        makeInstanceDirectory();
        const ShortPath shortPath(instancePath());
        QLocalServer silent;
        QVERIFY(silent.listen(shortPath.path));
        auto later = start({"/tmp/a.pdf"});
        // Nobody answers: the start gives up after its 5 s and says why.
        QVERIFY(later->waitForFinished(20000));
        QCOMPARE(later->exitCode(), 1);
        QVERIFY(later->readAll().contains("stilmar: "));
    }

    // Another user holds the socket's name: the start hands nothing over and
    // runs as the instance itself.
    void anotherUsersListenerGetsNoFiles()
    {
        makeInstanceDirectory();
        QProcess squatter;
        QString error;
        if (!Fixtures::startForeignListener(squatter, instancePath(), &error)) {
            if (getuid() != 0)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        auto later = start({QString::fromUtf8("/tmp/Zakázka 1/žádost o ověření.pdf")});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += later->readAll()).contains("running alone: a process of user 65534"), 30000);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += squatter.readAllStandardOutput()).contains("CLOSED"), 10000);
        QCOMPARE(received, QByteArray("CLOSED 0\n"));
        QVERIFY(!later->waitForFinished(1000)); // it runs
        later->kill();
        later->waitForFinished();
        squatter.kill();
        squatter.waitForFinished();
    }

    // Two profiles started at once run as two instances; a later start goes to
    // the instance of its own profile.
    void twoProfilesRunSideBySide()
    {
        hideSplash(otherProfile());
        auto a = start({});
        auto b = start({}, QString(), otherProfile());
        QVERIFY(instancePath() != instancePath(otherProfile()));
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening() && instanceListening(instancePath(otherProfile())), 30000);
        QCOMPARE(a->state(), QProcess::Running);
        QCOMPARE(b->state(), QProcess::Running);

        auto later = start({"/tmp/profile-b.pdf"}, QString(), otherProfile());
        QVERIFY(later->waitForFinished(10000));
        QCOMPARE(later->exitCode(), 0);
        QByteArray outputB;
        QTRY_VERIFY_WITH_TIMEOUT((outputB += b->readAllStandardOutput()).contains("[\"/tmp/profile-b.pdf\"]"), 10000);
        QVERIFY(!a->readAllStandardOutput().contains("profile-b.pdf"));
        for (auto *p : {a.get(), b.get()}) {
            p->kill();
            p->waitForFinished();
        }
    }

    // A first start under umask 000 leaves the settings and data directories
    // 0700 and the settings file 0600.
    void firstStartKeepsTheProfilePrivate()
    {
        QProcessEnvironment env = environment();
        const QString config = m_runtimeDir + "/fresh/config";
        const QString data = m_runtimeDir + "/fresh/data";
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setChildProcessModifier([] { ::umask(0); });
        process->start(Program, {});
        QTRY_VERIFY_WITH_TIMEOUT(instanceListening(instancePath(env)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + "/Stilmar/stilmar.sqlite3"), 30000);
        QCOMPARE(TestFiles::mode(config + "/Stilmar"), QString("700"));
        QCOMPARE(TestFiles::mode(data + "/Stilmar"), QString("700"));
        QCOMPARE(TestFiles::mode(config + "/Stilmar/varnel.conf"), QString("600"));
        QCOMPARE(TestFiles::mode(data + "/Stilmar/stilmar.sqlite3"), QString("600"));
        process->kill();
        process->waitForFinished();

        // Later writes go through a new temporary file, still under umask 000.
        const mode_t umask = ::umask(0);
        {
            QSettings settings(config + "/Stilmar/varnel.conf", QSettings::IniFormat);
            settings.setValue("smtp/host", "smtp.example.cz");
        }
        ::umask(umask);
        QCOMPARE(TestFiles::mode(config + "/Stilmar/varnel.conf"), QString("600"));
    }
};

QTEST_GUILESS_MAIN(TestHandOff)
#include "tst_handoff.moc"
