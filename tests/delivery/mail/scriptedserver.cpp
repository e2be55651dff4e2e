/*
 * Runs the scripted SMTP server on its own thread. run listens on a free localhost port, publishes
 * the port, releases the semaphore that startServer waits on, and then serves one connection. It
 * sends the first script entry as the greeting, then reads line by line, recording each command
 * line or whole data block under the mutex. After each one it hands the next entry to answer,
 * which acts on the markers and returns false once the connection is no longer served. Every wait
 * is a short poll, so stopRequested, set by the destructor, ends the thread promptly.
 */
#include "scriptedserver.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

// Locked because received() copies the list from the test's thread.
void ScriptedServer::record(const QByteArray &line)
{
    QMutexLocker locker(&mutex);
    lines.append(line);
}

bool ScriptedServer::answer(QTcpSocket &socket, QByteArray reply, bool &dataMode)
{
    if (reply == "<drop>") {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
        return false;
    }
    if (reply == "<reset>") {
        // A zero linger makes the close a reset, as a crashed server's.
        const linger immediately{1, 0};
        setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        socket.abort();
        return false;
    }
    if (reply == "<stall>")
        return true;
    const bool slowRead = reply.contains("<slowread>");
    reply.replace("<slowread>", "");
    const qsizetype repeatAt = reply.indexOf("<repeat>");
    if (repeatAt >= 0) {
        if (slowRead)
            socket.setReadBufferSize(4096);
        const QByteArray pattern = reply.mid(repeatAt + 8);
        QByteArray block;
        while (block.size() < 64 * 1024)
            block += pattern;
        socket.write(reply.left(repeatAt));
        // Each 64 KiB block is drained before the next one is sent, which keeps memory bounded and
        // lets stopRequested or a departing client end the flood.
        for (qint64 sent = 0; sent < RepeatLimit && !stopRequested
                              && socket.state() == QAbstractSocket::ConnectedState;) {
            sent += socket.write(block);
            if (slowRead)
                socket.read(1024);
            while (socket.bytesToWrite() > 0 && !stopRequested && socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(50);
        }
        // Silent afterwards, as a server that has said all it will.
        return true;
    }
    // Suffix markers are stripped from the end in this order, so when combined they must be
    // written as <cut N><close><noread>. <close> is then acted on first.
    const bool noRead = reply.endsWith("<noread>");
    if (noRead)
        reply.chop(8);
    const bool close = reply.endsWith("<close>");
    if (close)
        reply.chop(7);
    static const QRegularExpression cutMarker("<cut (\\d+)>$");
    const auto cut = cutMarker.match(QString::fromUtf8(reply));
    // The marker is ASCII, so its UTF-16 length equals its byte length.
    if (cut.hasMatch())
        reply.chop(cut.capturedLength());
    dataMode = reply.startsWith("354");

    // Worked: "250-a<pause 100>250 b" writes "250-a", sleeps 100 ms, then writes "250 b". Only
    // that final piece gets CR LF.
    static const QRegularExpression pause("<pause (\\d+)>");
    const QString text = QString::fromUtf8(reply);
    qsizetype from = 0;
    auto it = pause.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        socket.write(text.mid(from, m.capturedStart() - from).toUtf8());
        socket.waitForBytesWritten(1000);
        msleep(m.captured(1).toULong());
        from = m.capturedEnd();
    }
    socket.write(text.mid(from).toUtf8() + "\r\n");
    socket.waitForBytesWritten(1000);

    if (close) {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
        return false;
    }
    if (cut.hasMatch()) {
        msleep(cut.captured(1).toULong());
        socket.abort();
        return false;
    }
    if (noRead) {
        while (!stopRequested)
            msleep(20);
        return false;
    }
    return true;
}

void ScriptedServer::run()
{
    QTcpServer server;
    // Port 0 lets the system choose. port is stored before the release, so startServer returns the
    // real port.
    server.listen(QHostAddress::LocalHost, 0);
    port = server.serverPort();
    ready.release();

    while (!stopRequested && !server.hasPendingConnections())
        server.waitForNewConnection(50);
    if (stopRequested)
        return;
    QTcpSocket *socket = server.nextPendingConnection();
    // A 4 KiB receive buffer makes the client's writes block soon after the server stops reading.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);

    int next = 0;
    bool dataMode = false;
    QByteArray data;
    // With an empty script the client gets no greeting, and every line is recorded but never
    // answered.
    bool serving = replies.isEmpty() || answer(*socket, replies.at(next++), dataMode);
    while (serving && !stopRequested) {
        if (!socket->canReadLine()) {
            if (!socket->waitForReadyRead(50) && socket->state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        const QByteArray line = socket->readLine();
        if (dataMode) {
            // Data lines keep their CR LF, and the closing "." line is not part of the recorded
            // block.
            if (line != ".\r\n") {
                data += line;
                continue;
            }
            record(data);
            data.clear();
            dataMode = false;
        } else {
            record(line.endsWith("\r\n") ? line.chopped(2) : line);
        }
        // Once the script runs out, the server stays silent but keeps recording.
        if (next < replies.size())
            serving = answer(*socket, replies.at(next++), dataMode);
    }
    // Stay connected until the test is done, as a silent server would.
    while (!stopRequested && socket->state() == QAbstractSocket::ConnectedState)
        socket->waitForReadyRead(50);
    delete socket;
}
