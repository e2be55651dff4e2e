// stilmar-remote-help: its argument checks, and the real x11vnc on a
// throw-away Xvfb display reaching a listener on 127.0.0.1 without opening a
// listening socket of its own, until "-kill" ends it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

const QString Helper = QStringLiteral(STILMAR_BIN_DIR "/stilmar-remote-help");

int run(const QStringList &arguments, const QProcessEnvironment &env, QByteArray *err = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(Helper, arguments);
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
