// stilmar-remote-help: its argument checks, and the real x11vnc on a
// throw-away Xvfb display reaching a listener on 127.0.0.1 without opening a
// listening socket of its own, until "-kill" ends it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Helper = QStringLiteral(STILMAR_BIN_DIR "/stilmar-remote-help");

// Another local user, for the rows about a runtime directory users share.
constexpr uid_t Nobody = 65534;

int run(const QStringList &arguments, const QProcessEnvironment &env, QByteArray *err = nullptr, uid_t as = ::geteuid(),
        const QString &program = Helper)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (as != ::geteuid()) {
        p.setChildProcessModifier([as] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(as) != 0 || ::setuid(as) != 0)
                ::_exit(126);
        });
    }
    p.start(program, arguments);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Inodes of the sockets the process has open.
QSet<QString> socketInodes(qint64 pid)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        char buffer[256];
        const QByteArray path = fds.filePath(fd).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (n > 0) {
            const QString target = QString::fromLocal8Bit(buffer, int(n));
            if (target.startsWith("socket:["))
                inodes << target.mid(8).chopped(1);
        }
    }
    return inodes;
}

// Listening TCP sockets (IPv4 and IPv6) among the inodes.
int listeningSockets(const QSet<QString> &inodes)
{
    int count = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();
        while (!f.atEnd()) {
            const QStringList fields = QString::fromLatin1(f.readLine()).simplified().split(' ');
            if (fields.size() > 9 && fields.at(3) == "0A" && inodes.contains(fields.at(9)))
                ++count;
        }
    }
    return count;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(nelze číst)");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A directory under /tmp that every user may enter; "shared" makes it
// world-writable with the sticky bit, as a runtime directory users share.
QString publicDirectory(QTemporaryDir &dir, const QString &name, bool shared)
{
    const QString path = QDir(dir.path()).filePath(name);
    if (!QDir().mkpath(path) || ::chmod(QFile::encodeName(path).constData(), shared ? 01777 : 0755) != 0)
        return QString();
    return path;
}

} // namespace

class TestStilmarRemoteHelp : public QObject
{
    Q_OBJECT

    QProcess m_xvfb;
    QString m_display;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        return env;
    }

private slots:
    // A run cut short may have left its pid file behind.
    void initTestCase() { QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/stilmar-remote-help.pid"); }

    void cleanupTestCase()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished();
            }
        }
    }

    void argumentsAreChecked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("unknown") << QStringList{"-bogus"};
        QTest::newRow("connect without address") << QStringList{"-connect"};
        QTest::newRow("option as host") << QStringList{"-connect", "-x:5500"};
        QTest::newRow("blank in host") << QStringList{"-connect", "a b:5500"};
        QTest::newRow("line feed ending the host") << QStringList{"-connect", "h\n:5500"};
        QTest::newRow("line feed ending the port") << QStringList{"-connect", "h:5500\n"};
        QTest::newRow("port 0") << QStringList{"-connect", "h:0"};
        QTest::newRow("port 70000") << QStringList{"-connect", "h:70000"};
        QTest::newRow("empty address") << QStringList{"-connect", ""};
        QTest::newRow("a path as host") << QStringList{"-connect", "/etc/passwd:1"};
        QTest::newRow("extra argument") << QStringList{"-kill", "now"};
    }
    void argumentsAreChecked()
    {
        QFETCH(QStringList, arguments);
        QByteArray err;
        QVERIFY(run(arguments, QProcessEnvironment::systemEnvironment(), &err) > 0);
        QVERIFY(err.startsWith("stilmar-remote-help: "));
        QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/stilmar-remote-help.pid"));
    }

    // "-kill" ends the x11vnc its pid file names only when that file is the
    // user's own: a link, or a file another user planted or may write, in a
    // runtime directory users share must not choose the process it ends.
    void killTrustsOnlyTheUsersOwnPidFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the user's own file") << "own" << true;
        QTest::newRow("link to a file naming the server") << "link" << false;
        QTest::newRow("file others may write") << "writable" << false;
        QTest::newRow("another user's file") << "foreign" << false;
        QTest::newRow("hard link to the user's file") << "hardlink" << false;
        QTest::newRow("named pipe") << "pipe" << false;
    }
    void killTrustsOnlyTheUsersOwnPidFile()
    {
        QFETCH(QString, planted);
        QFETCH(bool, ends);
        if (planted == "foreign" && ::geteuid() != 0)
            QSKIP("Only root can plant a file owned by another user.");

        QTemporaryDir top(QStringLiteral("/tmp/stilmar-rh-XXXXXX"));
        QVERIFY(top.isValid());
        ::chmod(QFile::encodeName(top.path()).constData(), 0755);
        const QString runtime = publicDirectory(top, QStringLiteral("běh sdílený"), true);
        const QString elsewhere = publicDirectory(top, QStringLiteral("jinde"), false);
        QVERIFY(!runtime.isEmpty() && !elsewhere.isEmpty());

        // A stand-in for a server of the user's: the name "/proc" shows is "x11vnc".
        const QString fake = elsewhere + QStringLiteral("/x11vnc");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fake));
        QVERIFY(QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QProcess server;
        server.start(fake, {QStringLiteral("60")});
        QVERIFY(server.waitForStarted(10000));
        const QByteArray pid = QByteArray::number(server.processId()) + '\n';

        const QString pidFile = runtime + QStringLiteral("/stilmar-remote-help.pid");
        const QString target = elsewhere + QStringLiteral("/pid");
        if (planted == "pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(pidFile).constData(), 0600), 0);
        } else if (planted == "own" || planted == "writable" || planted == "foreign") {
            QVERIFY(writeFile(pidFile, pid));
            ::chmod(QFile::encodeName(pidFile).constData(), planted == "writable" ? 0666 : 0600);
            if (planted == "foreign")
                QCOMPARE(::chown(QFile::encodeName(pidFile).constData(), Nobody, Nobody), 0);
        } else {
            QVERIFY(writeFile(target, pid));
            ::chmod(QFile::encodeName(target).constData(), 0600);
            if (planted == "link")
                QVERIFY(QFile::link(target, pidFile));
            else
                QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(pidFile).constData()), 0);
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QCOMPARE(run({"-kill"}, env), 0);
        QCOMPARE(server.waitForFinished(ends ? 15000 : 500), ends);
        if (!ends) {
            QCOMPARE(server.state(), QProcess::Running);
            server.kill();
            server.waitForFinished();
        }
        // The planted file's target is left as it was.
        if (planted == "link" || planted == "hardlink")
            QCOMPARE(readAll(target), pid);
    }

    // Another user's link in the shared runtime directory must not make
    // "-connect" truncate and overwrite a file of the user's. The link is
    // owned by the directory's owner, so the kernel's link protection lets the
    // user follow it and the sticky bit keeps the user from removing it.
    void connectWritesNoPidThroughALink()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to run the helper as a second user beside the link's owner.");
        if (QStandardPaths::findExecutable(QStringLiteral("x11vnc")).isEmpty())
            QSKIP("x11vnc is not installed.");
        QTemporaryDir top(QStringLiteral("/tmp/stilmar-rh-XXXXXX"));
        QVERIFY(top.isValid());
        ::chmod(QFile::encodeName(top.path()).constData(), 0755);
        const QString runtime = publicDirectory(top, QStringLiteral("běh sdílený"), true);
        const QString home = publicDirectory(top, QStringLiteral("domov uživatele"), false);
        QVERIFY(!runtime.isEmpty() && !home.isEmpty());
        const QString victim = home + QStringLiteral("/důležité.txt");
        QVERIFY(writeFile(victim, "moje data\n"));
        QCOMPARE(::chown(QFile::encodeName(victim).constData(), Nobody, Nobody), 0);
        const QString pidFile = runtime + QStringLiteral("/stilmar-remote-help.pid");
        QVERIFY(QFile::link(victim, pidFile));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // No server could start on this display anyway.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":239"));
        // The second user may not enter the build folder (a checkout under /root): it runs a copy.
        const QString helper = top.path() + QStringLiteral("/stilmar-remote-help");
        QVERIFY(QFile::copy(Helper, helper));
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QByteArray err;
        QVERIFY(run({"-connect", "127.0.0.1:1"}, env, &err, Nobody, helper) > 0);
        QCOMPARE(readAll(victim), QByteArray("moje data\n"));
        QVERIFY2(err.contains(QFile::encodeName(pidFile)), err.constData());
        QVERIFY(QFileInfo(pidFile).isSymLink());
    }

    void runNeedsADisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        QByteArray err;
        QCOMPARE(run({"-run"}, env, &err), 1);
        QVERIFY(err.contains("DISPLAY"));
    }

    void serverReachesTheViewerAndStops()
    {
        // A display nobody uses.
        int n = 140;
        while (n < 200 && (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QString("/tmp/.X%1-lock").arg(n))))
            ++n;
        m_display = QString(":%1").arg(n);
        m_xvfb.start("Xvfb", {m_display, "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)), 15000);

        QTcpServer viewer;
        QVERIFY(viewer.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(run({"-run"}, environment()), 0);

        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(Helper, {"-connect", QString("127.0.0.1:%1").arg(viewer.serverPort())});
        QVERIFY(server.waitForStarted(10000));
        QVERIFY2(viewer.waitForNewConnection(30000), server.readAllStandardError().constData());
        QTcpSocket *client = viewer.nextPendingConnection();
        QByteArray greeting;
        while (greeting.size() < 12 && client->waitForReadyRead(10000))
            greeting += client->readAll();
        QCOMPARE(greeting.left(4), QByteArray("RFB "));
        QVERIFY(greeting.startsWith("RFB 003."));

        const QSet<QString> inodes = socketInodes(server.processId());
        QVERIFY(!inodes.isEmpty());
        QCOMPARE(listeningSockets(inodes), 0);
        const QString pidFile = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/stilmar-remote-help.pid";
        QVERIFY(QFile::exists(pidFile));

        QCOMPARE(run({"-kill"}, environment()), 0);
        QVERIFY(server.waitForFinished(15000));
        QVERIFY(!QFile::exists(pidFile));
        // Nothing left to stop: still a success.
        QCOMPARE(run({"-kill"}, environment()), 0);
    }
};

QTEST_MAIN(TestStilmarRemoteHelp)
#include "tst_stilmar_remote_help.moc"
