// The single-instance layer: who runs, hand-off frames, and the peers and
// frames it must refuse without stalling the next start.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

#include "shell/singleinstance.h"

namespace {

// Raw client for frames a real start never sends; returns what the peer answered.
QByteArray sendRaw(const QString &name, const QByteArray &bytes, int waitMs = 1000)
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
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

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void secondStartHandsItsArgumentsOver()
    {
        SingleInstance first;
        QVERIFY(!first.isRunning());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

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
        {
            SingleInstance first;
            QVERIFY(!first.isRunning());
        }
        SingleInstance again;
        QVERIFY(!again.isRunning());
    }

    void namesKeepSessionsAndProgramsApart_data()
    {
        QTest::addColumn<QStringList>("other");
        QTest::newRow("another user") << QStringList{"1001", ":0", "/run/user/0", "/usr/bin/stilmar"};
        QTest::newRow("another display") << QStringList{"0", ":1", "/run/user/0", "/usr/bin/stilmar"};
        QTest::newRow("another runtime dir") << QStringList{"0", ":0", "/tmp/x", "/usr/bin/stilmar"};
        QTest::newRow("another executable") << QStringList{"0", ":0", "/run/user/0", "/opt/stilmar"};
        QTest::newRow("parts shifted") << QStringList{"0", ":0/run/user/0", "", "/usr/bin/stilmar"};
    }
    void namesKeepSessionsAndProgramsApart()
    {
        QFETCH(QStringList, other);
        const QString base = SingleInstance::nameFor(0, ":0", "/run/user/0", "/usr/bin/stilmar");
        QVERIFY(base != SingleInstance::nameFor(other[0].toUInt(), other[1], other[2], other[3]));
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
        pending.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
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
        QLocalServer silent;
        silent.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        QVERIFY(silent.listen("stilmar-test-silent"));
        SingleInstance later("stilmar-test-silent", nullptr);
        QVERIFY(later.isRunning());
        QElapsedTimer t;
        t.start();
        QVERIFY(!later.sendMessage("[]", 500));
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(!later.errorString().isEmpty());
    }

    void nothingListeningFailsTheSend()
    {
        SingleInstance *first = new SingleInstance("stilmar-test-gone", nullptr);
        SingleInstance later("stilmar-test-gone", nullptr);
        delete first;
        QVERIFY(!later.sendMessage("[]", 500));
    }

    void anotherUserIsRefused()
    {
        if (getuid() != 0)
            QSKIP("needs root to run a client as another user");
        SingleInstance first;
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QProcess client;
        client.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                 QCoreApplication::applicationFilePath(), "--send-raw", first.serverName()});
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.readAllStandardOutput().trimmed(), QByteArray("refused"));
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);
    }
};

int main(int argc, char *argv[])
{
    // Client mode for the other-user test: one frame, prints whether it was taken.
    if (argc == 3 && qstrcmp(argv[1], "--send-raw") == 0) {
        QCoreApplication app(argc, argv);
        const QByteArray reply = sendRaw(QString::fromLocal8Bit(argv[2]), frame("[\"x\"]"));
        printf("%s\n", reply.startsWith("ack") ? "ack" : "refused");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
