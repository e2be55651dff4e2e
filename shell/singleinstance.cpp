#include "shell/singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A half-sent frame must not hold the listener for long.
constexpr int FrameTimeoutMs = 5000;

bool peerIsOurUser(qintptr descriptor)
{
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

// One connection: collects a frame, answers "ack", hands the text on.
class Connection : public QObject
{
public:
    Connection(QLocalSocket *socket, std::function<void(const QString &)> deliver)
        : QObject(socket), m_socket(socket), m_deliver(std::move(deliver))
    {
        connect(socket, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(FrameTimeoutMs, socket, [socket] {
            qWarning() << "SingleInstance: incomplete message dropped";
            socket->abort();
            socket->deleteLater();
        });
    }

private:
    void read()
    {
        m_buffer += m_socket->readAll();
        if (m_buffer.size() < 4)
            return;
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
        if (length > SingleInstance::MaxFrame) {
            qWarning() << "SingleInstance: oversize message dropped" << length;
            drop();
            return;
        }
        if (m_buffer.size() < 4 + qint64(length))
            return;
        const QString text = QString::fromUtf8(m_buffer.mid(4, length));
        m_socket->write("ack");
        m_socket->flush();
        m_socket->disconnectFromServer();
        m_deliver(text);
        m_buffer.clear();
    }

    void drop()
    {
        m_socket->abort();
        m_socket->deleteLater();
    }

    QLocalSocket *m_socket;
    std::function<void(const QString &)> m_deliver;
    QByteArray m_buffer;
};

} // namespace

struct SingleInstance::Listener
{
    QThread thread;
    QObject context;                // moved into the thread; calls are queued to it
    QLocalServer *server = nullptr; // made and deleted in the thread
    bool listening = false;

    ~Listener()
    {
        if (thread.isRunning()) {
            QMetaObject::invokeMethod(&context, [this] { delete server; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    }
};

SingleInstance::SingleInstance(QObject *parent)
    : SingleInstance(nameFor(getuid(),
                             qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY")),
                             qEnvironmentVariable("XDG_RUNTIME_DIR"),
                             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()),
                     parent)
{
}

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent), m_listener(std::make_unique<Listener>()), m_name(name)
{

    Listener *l = m_listener.get();
    l->thread.setObjectName(QStringLiteral("SingleInstance"));
    l->context.moveToThread(&l->thread);
    l->thread.start();
    QPointer<SingleInstance> self(this);
    auto deliver = [self](const QString &text) {
        // Queued into the owner's thread; dropped when the owner is gone.
        QMetaObject::invokeMethod(
            self.data(),
            [self, text] {
                if (self)
                    emit self->messageReceived(text);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        &l->context,
        [l, name = m_name, deliver] {
            l->server = new QLocalServer;
            l->server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
            l->listening = l->server->listen(name);
            QObject::connect(l->server, &QLocalServer::newConnection, l->server, [l, deliver] {
                while (QLocalSocket *socket = l->server->nextPendingConnection()) {
                    if (!peerIsOurUser(socket->socketDescriptor())) {
                        qWarning() << "SingleInstance: connection of another user refused";
                        socket->abort();
                        socket->deleteLater();
                        continue;
                    }
                    new Connection(socket, deliver);
                }
            });
        },
        Qt::BlockingQueuedConnection);
    if (!l->listening)
        qDebug() << "SingleInstance: another instance holds" << m_name;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isRunning() const
{
    return !m_listener->listening;
}

QString SingleInstance::serverName() const
{
    return m_name;
}

QString SingleInstance::errorString() const
{
    return m_error;
}

QString SingleInstance::nameFor(uint uid, const QString &display, const QString &runtimeDir,
                                const QString &executable)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {QString::number(uid), display, runtimeDir, executable}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return QStringLiteral("stilmar-") + QString::fromLatin1(hash.result().toHex().left(32));
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    const QByteArray payload = message.toUtf8();
    if (payload.size() > MaxFrame) {
        m_error = tr("Zpráva pro běžící program je příliš dlouhá.");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime())))) {
        m_error = tr("Nelze se spojit s běžícím programem: %1").arg(socket.errorString());
        return false;
    }
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())))) {
            m_error = tr("Běžící program zprávu nepřevzal: %1").arg(socket.errorString());
            return false;
        }
    }
    QByteArray reply;
    while (reply.size() < 3) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime())))) {
            reply += socket.readAll();
            if (reply.size() >= 3)
                break;
            m_error = tr("Běžící program neodpověděl do %1 ms.").arg(timeoutMs);
            return false;
        }
        reply += socket.readAll();
    }
    if (!reply.startsWith("ack")) {
        m_error = tr("Běžící program odpověděl neočekávaně.");
        return false;
    }
    m_error.clear();
    return true;
}
