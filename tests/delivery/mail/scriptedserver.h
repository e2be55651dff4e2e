#pragma once
// A one-connection SMTP server on 127.0.0.1 that answers from a script, for
// the replies a real server will not give: error codes at every step,
// multi-line and late replies, silence, a dropped connection.
//
// The first reply is the greeting; every later one answers one command line
// or, after a reply beginning with 354, the whole data up to its "." line.
// Replies are sent with CR LF after them and may hold these markers:
//   "<pause N>"  send what came before, wait N ms, go on
//   "<stall>"    answer nothing (a reply missing from the script does too)
//   "<drop>"     close the connection instead of answering
//   "<reset>"    reset the connection (RST) instead of answering
//   "<close>"    after the reply, close the connection
//   "<noread>"   after the reply, read nothing more, so writes to us block
//   "<cut N>"    after the reply, read nothing for N ms, then close the
//                connection with the client's data unread
//   "<repeat>"   send what came before, then what follows again and again,
//                up to RepeatLimit octets or until the client leaves (a
//                hostile server's endless line or reply)
//   "<slowread>" with "<repeat>": meanwhile take the client's data slowly,
//                1 KiB for every 64 KiB sent
#include <QByteArrayList>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>

class ScriptedServer : public QThread
{
public:
    // Enough to overflow any sane reply many times over, little enough that a
    // client without a limit still ends its test.
    static constexpr qint64 RepeatLimit = 64 * 1024 * 1024;

    explicit ScriptedServer(const QByteArrayList &replies) : replies(replies) {}
    ~ScriptedServer() override
    {
        stopRequested = true;
        wait(10000);
    }

    quint16 startServer()
    {
        start();
        ready.acquire();
        return port;
    }

    // Command lines as received (without CR LF), each data block as one entry.
    QByteArrayList received()
    {
        QMutexLocker locker(&mutex);
        return lines;
    }

protected:
    void run() override;

private:
    bool answer(class QTcpSocket &socket, QByteArray reply, bool &dataMode);
    void record(const QByteArray &line);

    QByteArrayList replies;
    QByteArrayList lines;
    QMutex mutex;
    QSemaphore ready;
    quint16 port = 0;
    std::atomic<bool> stopRequested{false};
};
