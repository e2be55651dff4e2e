// The single-instance layer: who runs, hand-off frames, the private
// directory, stale sockets, and the peers and frames it must refuse without
// stalling the next start or handing anything to another user.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/singleinstance.h"
#include "tests/fixtures/foreignlistener.h"
#include "tests/fixtures/scopedenvironment.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Raw client for frames a real start never sends; returns what the peer answered.
QByteArray sendRaw(const QString &path, const QByteArray &bytes, int waitMs = 1000)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return "no connection";
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs && socket.state() == QLocalSocket::ConnectedState) {
        if (socket.waitForReadyRead(100))
            reply += socket.readAll();
        if (reply.size() >= 3)
            break;
    }
    return reply + socket.readAll();
}

QByteArray frame(const QByteArray &payload)
{
    QByteArray f(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), f.data());
    return f + payload;
}

// A socket file with nobody listening, as a killed instance leaves it; false
// when the path does not fit a socket address.
bool makeStaleSocket(const QString &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof(addr.sun_path))
        return false;
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return bound;
}

// Runs a command as uid 65534; true when it exits 0.
bool runAsNobody(const QStringList &command)
{
    QProcess p;
    p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The entries of a directory, hidden ones too.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
    // Short paths under /tmp: the test's own clients address sockets by path.
    TestFiles::SocketDirectory m_tmp;
    TestFiles::SocketDirectory m_runtime;
    int m_case = 0;

    // A fresh private directory (0700) for one case; short, so that the
    // test's own listeners fit a socket address.
    QString privateDirectory()
    {
        const QString dir = m_tmp.filePath(QString::number(++m_case));
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        return dir;
    }

    // Lets another user enter a case's directory (0711 up to it) until the
    // returned guard ends.
    auto openToOthers(const QString &caseDir)
    {
        for (const QString &d : {m_tmp.path(), caseDir})
            ::chmod(QFile::encodeName(d).constData(), 0711);
        return qScopeGuard([this] { ::chmod(QFile::encodeName(m_tmp.path()).constData(), 0700); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid() && m_runtime.isValid());
        // The default place of this session, short whatever the checkout's path.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void secondStartHandsItsArgumentsOver()
    {
        SingleInstance first;
        QVERIFY(!first.isRunning());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // A file in the runtime directory's own private directory.
        const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Stilmar");
        QCOMPARE(QFileInfo(first.serverName()).absolutePath(), dir);
        QCOMPARE(TestFiles::mode(dir), QString("700"));

        SingleInstance second;
        QVERIFY(second.isRunning());
        const QString json = QString::fromUtf8(
            QJsonDocument(QJsonArray{"/tmp/Žluťoučký kůň.pdf", "--lang", "de_AT"}).toJson(QJsonDocument::Compact));
        // The main thread is blocked here, so the ack must come from the listener's own thread.
        QVERIFY2(second.sendMessage(json, 2000), qPrintable(second.errorString()));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), json);
    }

    void nameFreedWhenTheInstanceEnds()
    {
        QString path;
        {
            SingleInstance first;
            QVERIFY(!first.isRunning());
            path = first.serverName();
            QVERIFY(QFileInfo::exists(path));
        }
        QVERIFY(!QFileInfo::exists(path));
        SingleInstance again;
        QVERIFY(!again.isRunning());
    }

    void namesKeepSessionsProgramsAndProfilesApart_data()
    {
        QTest::addColumn<QStringList>("other");
        QTest::newRow("another user") << QStringList{"1001", ":0", "/run/user/0", "/usr/bin/stilmar", "/c", "/d", ""};
        QTest::newRow("another display") << QStringList{"0", ":1", "/run/user/0", "/usr/bin/stilmar", "/c", "/d", ""};
        QTest::newRow("another runtime dir") << QStringList{"0", ":0", "/tmp/x", "/usr/bin/stilmar", "/c", "/d", ""};
        QTest::newRow("another executable") << QStringList{"0", ":0", "/run/user/0", "/opt/stilmar", "/c", "/d", ""};
        QTest::newRow("another settings dir") << QStringList{"0", ":0", "/run/user/0", "/usr/bin/stilmar", "/c2", "/d", ""};
        QTest::newRow("another data dir") << QStringList{"0", ":0", "/run/user/0", "/usr/bin/stilmar", "/c", "/d2", ""};
        QTest::newRow("database file set") << QStringList{"0", ":0", "/run/user/0", "/usr/bin/stilmar", "/c", "/d", "/x.db"};
        QTest::newRow("parts shifted") << QStringList{"0", ":0/run/user/0", "", "/usr/bin/stilmar", "/c", "/d", ""};
    }
    void namesKeepSessionsProgramsAndProfilesApart()
    {
        QFETCH(QStringList, other);
        const QString base = SingleInstance::nameFor(0, ":0", "/run/user/0", "/usr/bin/stilmar", {"/c", "/d", ""});
        QVERIFY(base != SingleInstance::nameFor(other[0].toUInt(), other[1], other[2], other[3], other.mid(4)));
    }

    void badFramesAreDroppedAndTheNextStartIsServed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("oversize length") << QByteArray::fromHex("7fffffff") + QByteArray(100, 'x');
        QTest::newRow("half-sent frame") << QByteArray::fromHex("00000010") + QByteArray("[\"a\"");
        QTest::newRow("length only") << QByteArray::fromHex("0000");
    }
    void badFramesAreDroppedAndTheNextStartIsServed()
    {
        QFETCH(QByteArray, bytes);
        SingleInstance first;
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QLocalSocket pending;
        pending.connectToServer(first.serverName());
        QVERIFY(pending.waitForConnected(1000));
        pending.write(bytes);
        pending.waitForBytesWritten(1000);

        SingleInstance second;
        QVERIFY(second.sendMessage("[]", 2000));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString("[]"));
        QVERIFY(!sendRaw(first.serverName(), bytes, 300).startsWith("ack"));
        QCOMPARE(received.count(), 1);
    }

    void aListenerThatNeverAnswersFailsTheSend()
    {
        // Holds the name and accepts, but nobody reads: no event loop runs here.
        const QString dir = privateDirectory();
        QLocalServer silent;
        QVERIFY(silent.listen(dir + "/silent"));
        SingleInstance later(dir, "silent", nullptr);
        QVERIFY(later.isRunning());
        QElapsedTimer t;
        t.start();
        QVERIFY(!later.sendMessage("[]", 500));
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(!later.errorString().isEmpty());
    }

    void nothingListeningFailsTheSend()
    {
        SingleInstance *first = new SingleInstance("gone", nullptr);
        SingleInstance later("gone", nullptr);
        delete first;
        QVERIFY(!later.sendMessage("[]", 500));
    }

    // A killed instance leaves its socket file; exactly one start takes it
    // over, however many come at once, and the others hand over to it.
    void aStaleSocketIsTakenOverOnce_data()
    {
        QTest::addColumn<int>("starts");
        QTest::newRow("one start") << 1;
        QTest::newRow("ten starts at once") << 10;
    }
    void aStaleSocketIsTakenOverOnce()
    {
        QFETCH(int, starts);
        const QString dir = privateDirectory();
        QVERIFY(makeStaleSocket(dir + "/stale"));
        QVERIFY(QFileInfo::exists(dir + "/stale"));

        std::vector<std::unique_ptr<SingleInstance>> instances(static_cast<size_t>(starts));
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < starts; ++i)
            threads.emplace_back(QThread::create([&instances, i, dir, main = thread()] {
                instances[size_t(i)] = std::make_unique<SingleInstance>(dir, "stale", nullptr);
                instances[size_t(i)]->moveToThread(main);
            }));
        for (auto &t : threads)
            t->start();
        for (auto &t : threads)
            QVERIFY(t->wait(20000));
        SingleInstance *taker = nullptr;
        for (auto &instance : instances) {
            if (!instance->isRunning()) {
                QVERIFY2(!taker, "two starts took the socket over");
                taker = instance.get();
            }
        }
        QVERIFY(taker);
        QSignalSpy received(taker, &SingleInstance::messageReceived);
        for (auto &instance : instances)
            if (instance.get() != taker)
                QVERIFY2(instance->sendMessage("[]", 5000), qPrintable(instance->errorString()));
        SingleInstance later(dir, "stale", nullptr);
        QVERIFY(later.isRunning());
        QVERIFY(later.sendMessage("[]", 5000));
        QTRY_COMPARE(received.count(), starts);
    }

    // Without a runtime directory the socket lives under the cache directory,
    // named with the host; a path longer than a socket address still works.
    void noRuntimeDirectoryAndLongPaths_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("cache");
        QTest::newRow("no runtime directory") << QString() << QString("cache");
        QTest::newRow("relative runtime directory") << QString("run/user") << QString("cache");
        QTest::newRow("very long home path") << QString() << QString(120, 'h') + "/" + QString(100, QChar(0x17E)) + "/.cache";
    }
    void noRuntimeDirectoryAndLongPaths()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, cache);
        const QString dir = SingleInstance::directoryFor(runtime, m_tmp.filePath(cache), "stroj-7.example.cz");
        QVERIFY2(dir.endsWith("/Stilmar/instance-stroj-7.example.cz"), qPrintable(dir));
        SingleInstance first(dir, QString(32, 'a'), nullptr);
        QVERIFY(!first.isRunning());
        QVERIFY(QFileInfo::exists(first.serverName()));
        QCOMPARE(TestFiles::mode(dir), QString("700"));
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        SingleInstance second(dir, QString(32, 'a'), nullptr);
        QVERIFY(second.isRunning());
        QVERIFY2(second.sendMessage("[\"x\"]", 5000), qPrintable(second.errorString()));
        QTRY_COMPARE(received.count(), 1);
    }

    // A directory the user does not own or others can write to is not used:
    // the start runs alone and logs why; nothing in it is touched.
    void aDirectoryNotPrivateIsNotUsed_data()
    {
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("dirMode");
        QTest::newRow("owned by another user") << 65534u << 0700u;
        QTest::newRow("writable by all") << uint(getuid()) << 0777u;
        QTest::newRow("writable by the group") << uint(getuid()) << 0770u;
    }
    void aDirectoryNotPrivateIsNotUsed()
    {
        QFETCH(uint, owner);
        QFETCH(uint, dirMode);
        if (owner != getuid() && getuid() != 0)
            QSKIP("needs root to make a directory of another user");
        const QString dir = privateDirectory();
        // What someone planted there answers as if it were ours.
        QLocalServer planted;
        QVERIFY(planted.listen(dir + "/planted"));
        QVERIFY(::chown(QFile::encodeName(dir).constData(), owner, owner) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), dirMode) == 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SingleInstance: running alone: .*" + dir));
        SingleInstance later(dir, "planted", nullptr);
        QVERIFY(!later.isRunning());
        QVERIFY(!planted.waitForNewConnection(200));
        QCOMPARE(TestFiles::mode(dir), QString::number(dirMode, 8));
        QVERIFY(!later.sendMessage("[\"/tmp/a.pdf\"]", 500));
        QVERIFY(!planted.hasPendingConnections());
    }

    // Under umask 000 every directory the layer makes is still 0700, the
    // parents too: another user who can enter the cache directory must not be
    // able to rename the instance's directory away (a second instance on one
    // profile would follow). A parent an earlier version left open is closed.
    void everyDirectoryMadeIsPrivateUnderUmask000_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QString>("openedBefore");
        QTest::addColumn<QStringList>("made");
        const QString instance = "cache/Stilmar/instance-" + QSysInfo::machineHostName();
        QTest::newRow("no runtime directory, no cache directory")
            << false << QString() << QStringList{"cache", "cache/Stilmar", instance};
        QTest::newRow("parent left open by an earlier version")
            << false << QString("cache/Stilmar") << QStringList{"cache/Stilmar", instance};
        QTest::newRow("runtime directory") << true << QString() << QStringList{"run/Stilmar"};
    }
    void everyDirectoryMadeIsPrivateUnderUmask000()
    {
        QFETCH(bool, runtime);
        QFETCH(QString, openedBefore);
        QFETCH(QStringList, made);
        const QString root = privateDirectory();
        if (!openedBefore.isEmpty()) {
            QVERIFY(QDir().mkpath(root + "/" + openedBefore));
            QVERIFY(::chmod(QFile::encodeName(root + "/" + openedBefore).constData(), 0777) == 0);
        }
        if (runtime)
            QVERIFY(QDir().mkpath(root + "/run"));
        const ScopedEnvironment run("XDG_RUNTIME_DIR", runtime ? root + "/run" : QString());
        const ScopedEnvironment cache("XDG_CACHE_HOME", root + "/cache");
        const mode_t umask = ::umask(0);
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        SingleInstance first("umask", nullptr);
        QVERIFY(!first.isRunning());
        QVERIFY(QFileInfo::exists(first.serverName()));
        for (const QString &dir : made)
            QVERIFY2(TestFiles::mode(root + "/" + dir) == "700", qPrintable(dir + " " + TestFiles::mode(root + "/" + dir)));
    }

    // In a runtime directory every user can write to (sticky, as /tmp),
    // another user's link named "Stilmar" is not followed: the start runs
    // alone, and the directory it points to keeps its mode and stays empty.
    void aLinkOfAnotherUserInTheRuntimeDirectoryIsNotFollowed()
    {
        if (getuid() != 0)
            QSKIP("needs root to act as another user");
        const QString root = privateDirectory();
        const auto closeAgain = openToOthers(root);
        const QString shared = root + "/run";
        const QString mine = root + "/projekty";
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(mine));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(mine).constData(), 0755) == 0);
        QVERIFY(runAsNobody({"ln", "-s", mine, shared + "/Stilmar"}));
        QCOMPARE(QFileInfo(shared + "/Stilmar").symLinkTarget(), mine);

        const ScopedEnvironment run("XDG_RUNTIME_DIR", shared);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SingleInstance: running alone: cannot open .*/run/Stilmar"));
        SingleInstance start("planted", nullptr);
        QVERIFY(!start.isRunning());
        QCOMPARE(TestFiles::mode(mine), QString("755"));
        QCOMPARE(entries(mine), QStringList());
    }

    // The directory is checked once and then reached through its descriptor:
    // one renamed away and replaced after the check is not where the later
    // start sends (the replacement's listener gets nothing).
    void theSocketIsReachedThroughTheCheckedDirectory()
    {
        const QString dir = privateDirectory();
        SingleInstance first(dir, "moved", nullptr);
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        SingleInstance later(dir, "moved", nullptr);
        QVERIFY(later.isRunning());
        QVERIFY(later.sendMessage("[\"1\"]", 2000));

        QVERIFY(QDir().rename(dir, dir + "-away"));
        QVERIFY(QDir().mkpath(dir));
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        QLocalServer replacement;
        QVERIFY(replacement.listen(dir + "/moved"));
        QVERIFY2(later.sendMessage("[\"2\"]", 2000), qPrintable(later.errorString()));
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QString("[\"2\"]"));
        QVERIFY(!replacement.hasPendingConnections());
    }

    // When the instance ends, its name is free before its listener stops: a
    // start in that moment runs itself rather than reaching a listener that
    // goes away without an answer.
    void aStartWhileTheInstanceEndsRunsItself()
    {
        const QString dir = privateDirectory();
        auto *first = new SingleInstance(dir, "ending", nullptr);
        QVERIFY(!first->isRunning());
        bool laterRuns = false;
        bool laterHandedOver = false;
        SingleInstance::setBeforeListenerStopsForTesting([&] {
            SingleInstance later(dir, "ending", nullptr);
            laterHandedOver = later.isRunning();
            laterRuns = !later.isRunning() && QFileInfo::exists(later.serverName());
        });
        delete first;
        QVERIFY2(!laterHandedOver, "the later start reached the ending instance");
        QVERIFY(laterRuns);
        QVERIFY(!QFileInfo::exists(dir + "/ending"));
    }

    // A listener of another user on the instance's own name receives nothing:
    // the start runs as its own instance.
    void aListenerOfAnotherUserGetsNothing()
    {
        const QString dir = privateDirectory();
        QProcess squatter;
        QString error;
        if (!Fixtures::startForeignListener(squatter, dir + "/taken", &error)) {
            if (getuid() != 0)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("running alone: a process of user 65534 listens on"));
        SingleInstance later(dir, "taken", nullptr);
        QVERIFY(!later.isRunning());
        QVERIFY(!later.sendMessage("[\"/tmp/tajné.pdf\"]", 2000));
        QVERIFY2(later.errorString().contains("jiného uživatele"), qPrintable(later.errorString()));

        // Both connections reached it (the name was right) and carried nothing.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += squatter.readAllStandardOutput()).count("CLOSED") == 2, 10000);
        QCOMPARE(out.count("CLOSED 0\n"), 2);
        squatter.kill();
        squatter.waitForFinished();
    }

    void anotherUserIsRefused()
    {
        if (getuid() != 0)
            QSKIP("needs root to run a client as another user");
        // The directories are opened on purpose so that the client reaches the
        // listener's own check.
        const QString root = privateDirectory();
        const QString dir = root + "/open";
        SingleInstance first(dir, "open", nullptr);
        QVERIFY(!first.isRunning());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QTest::ignoreMessage(QtWarningMsg, "SingleInstance: connection of another user refused");
        const auto closeAgain = openToOthers(root);
        ::chmod(QFile::encodeName(dir).constData(), 0711);
        ::chmod(QFile::encodeName(first.serverName()).constData(), 0777);
        QString error;
        const QByteArray reply = Fixtures::sendAsForeignUser(first.serverName(), frame("[\"x\"]"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(reply, QByteArray());
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
