/*
 * Lets one process per user, display, runtime directory, executable and profile listen on a Unix
 * socket in a private directory; later starts find that socket and send their message there
 * instead of running on their own. The constructor opens and checks the directory, takes a lock
 * file and probes the socket by connecting to it. A probe that connects marks this start as
 * running; otherwise this start binds the socket and listens itself. Listening happens on the
 * Listener's thread, where a socket notifier accepts connections from the same user and each
 * Connection reads one length-prefixed frame, answers "ack" and queues the text to messageReceived
 * in the owner's thread. sendMessage writes such a frame and waits for the "ack"; the destructor
 * unlinks its own socket file, closes the socket on the listener thread and then stops that
 * thread.
 */
#include "shell/singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "platform/datadirectory.h"
#include "platform/filelock.h"
#include "platform/systemerror.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// A half-sent frame must not hold the listener for long.
constexpr int FrameTimeoutMs = 5000;
// Another start holds the lock only while it probes and binds.
constexpr int LockTimeoutMs = 5000;

// The peer's user id; -1 when it cannot be told.
uid_t peerUid(int fd)
{
    // SO_PEERCRED reports the credentials the peer had when the connection was made, so a later
    // change on the other side does not alter the answer.
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return uid_t(-1);
    return cred.uid;
}

QString modeText(const struct stat &st)
{
    // Only the permission bits are shown, in four octal digits: a directory with st_mode 040700
    // gives "0700", and 0755 gives "0755".
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

// Opens the place's directory, making each of its parts 0700 and checking it:
// entered without following a link, the user's own, and the last one writable
// by nobody else. Returns an open descriptor of the last part, or -1 and why
// it is not used.
int openPrivateDirectory(const QString &base, const QStringList &parts, QString *why)
{
    if (!Platform::makePrivateDirectory(base, why))
        return -1;
    // The base is opened once, and each part below is reached only through the descriptor of its
    // parent.
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(base, systemErrorText(errno));
        return -1;
    }
    QString dir = base;
    // Each part is created and opened relative to its parent's descriptor, so a component renamed
    // or replaced after its check is never looked up by name again.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        dir += QLatin1Char('/') + parts.at(i);
        const bool last = i == parts.size() - 1;
        const QByteArray part = QFile::encodeName(parts.at(i));
        int child = -1;
        // EEXIST is accepted: an existing directory goes through the same checks as a newly made
        // one.
        if (::mkdirat(fd, part.constData(), 0700) == 0 || errno == EEXIST)
            child = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may overwrite it, so the message names the mkdirat or
        // openat failure.
        const int error = errno;
        ::close(fd);
        fd = child;
        struct stat st = {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // ELOOP or ENOTDIR: someone put a link or a file where the directory goes.
            *why = QStringLiteral("cannot open %1 as a directory of its own: %2").arg(dir, systemErrorText(fd < 0 ? error : errno));
            break;
        }
        if (st.st_uid != getuid()) {
            *why = QStringLiteral("%1 belongs to user %2").arg(dir).arg(st.st_uid);
            break;
        }
        // Group or other write access is refused only on the last part. A parent with such bits,
        // or a last part such as 0750, is set to 0700 by the fchmod below.
        if (last && (st.st_mode & (S_IWGRP | S_IWOTH))) {
            *why = QStringLiteral("others can write to %1 (mode %2)").arg(dir, modeText(st));
            break;
        }
        // A umask took the owner's bits or left others some; an earlier version
        // made the parents under the umask (what is in them is checked here).
        if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
            *why = QStringLiteral("cannot make %1 private: %2").arg(dir, systemErrorText(errno));
            break;
        }
        // The caller owns the returned descriptor; start keeps it in m_dirFd, and the destructor
        // closes it.
        if (last)
            return fd;
    }
    // This is reached after any break, with the failing part's descriptor possibly still open.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The socket's address, always through the open directory: a path checked
// once is never looked up again, and it fits sun_path however long the
// directory's own path is.
struct Address
{
    sockaddr_un addr = {};
    socklen_t length = 0;

    Address(int dirFd, const QString &name)
    {
        addr.sun_family = AF_UNIX;
        // The path goes through the descriptor's /proc entry: with dirFd 7 and name "abc" it is
        // "/proc/self/fd/7/abc", whatever the real directory's path is.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(dirFd) + '/' + QFile::encodeName(name);
        // The check is >= so that the terminating zero, already there from the zeroed addr, fits.
        // A path that is too long leaves length 0 and the address invalid.
        if (size_t(path.size()) >= sizeof(addr.sun_path))
            return;
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        // The length counts the family field, the path and its terminating zero.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    }
    bool isValid() const { return length > 0; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&addr); }
};

// A connected socket, or -1 with errno (EAGAIN: a listener with a full queue).
int connectTo(const Address &address)
{
    if (!address.isValid()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The socket is non-blocking, so connecting to a listener whose queue is full fails at once
    // with EAGAIN instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, address.get(), address.length) == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// Takes the lock on a file in the private directory, reached through its
// descriptor, waiting while another start holds it; false with errno
// (EWOULDBLOCK: still held at the deadline).
bool takeLock(Platform::FileLock &lock, int dirFd, const QString &name)
{
    const QString path = QStringLiteral("/proc/self/fd/%1/").arg(dirFd) + name;
    QDeadlineTimer deadline(LockTimeoutMs);
    for (;;) {
        // Busy is retried every 10 ms until LockTimeoutMs has passed; Failed ends the wait at once
        // with the lock's own error.
        switch (lock.tryLock(path)) {
        case Platform::FileLock::Result::Taken:
            return true;
        case Platform::FileLock::Result::Failed:
            errno = lock.error();
            return false;
        case Platform::FileLock::Result::Busy:
            break;
        }
        if (deadline.hasExpired()) {
            errno = EWOULDBLOCK;
            return false;
        }
        ::usleep(10000);
    }
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        // The remaining time is clamped at zero, so an expired deadline polls once without
        // waiting; after EINTR the loop polls again with whatever time is left.
        const int r = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (r > 0)
            return true;
        // A timeout and a poll error both give false; the caller tells them apart by errno if it
        // needs to.
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// One connection: collects a frame, answers "ack", hands the text on.
class Connection : public QObject
{
public:
    // The Connection is a child of its socket, so it is destroyed whenever the socket is.
    Connection(QLocalSocket *socket, std::function<void(const QString &)> deliver)
        : QObject(socket), m_socket(socket), m_deliver(std::move(deliver))
    {
        connect(socket, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The timer is bound to the socket, so it fires only if the socket still exists
        // FrameTimeoutMs after the connection was taken. A socket deleted after disconnected never
        // fires it.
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
        // The frame starts with a four-byte big-endian length: bytes 00 00 00 05 followed by
        // "hello" make a nine-byte frame carrying "hello".
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
        // An oversize length is refused as soon as the prefix arrives, before any payload is
        // buffered.
        if (length > SingleInstance::MaxFrame) {
            qWarning() << "SingleInstance: oversize message dropped" << length;
            drop();
            return;
        }
        // Reading waits for more data until the whole payload has arrived.
        if (m_buffer.size() < 4 + qint64(length))
            return;
        const QString text = QString::fromUtf8(m_buffer.mid(4, length));
        // The "ack" is written and flushed before the text is handed on, so the sender's wait ends
        // even if delivery takes a while.
        m_socket->write("ack");
        m_socket->flush();
        m_socket->disconnectFromServer();
        m_deliver(text);
        // Any bytes after the frame are discarded with the buffer.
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

std::function<void()> &beforeListenerStops()
{
    // The hook is a function-local static, so it exists on first use and is shared by every
    // instance.
    static std::function<void()> hook;
    return hook;
}

} // namespace

struct SingleInstance::Listener
{
    QThread thread;
    QObject context;          // moved into the thread; calls are queued to it
    QObject *holder = nullptr; // made and deleted in the thread: the notifier and the connections
    // The notifier is owned by holder; closeSocket deletes it earlier so the descriptor is no
    // longer watched when it is closed.
    QSocketNotifier *notifier = nullptr;

    // Stops accepting and closes the listening socket in the thread that
    // watches it; connections already taken go on.
    void closeSocket(int fd)
    {
        // When the thread never started, no notifier watches fd, so the descriptor is closed right
        // here.
        if (!thread.isRunning()) {
            ::close(fd);
            return;
        }
        // The call blocks until the notifier is gone and fd is closed, so no accept can run on a
        // closed or reused descriptor.
        QMetaObject::invokeMethod(
            &context,
            [this, fd] {
                delete notifier;
                notifier = nullptr;
                ::close(fd);
            },
            Qt::BlockingQueuedConnection);
    }

    ~Listener()
    {
        if (thread.isRunning()) {
            // Deleting holder on its own thread destroys the notifier and every accepted socket
            // with its Connection there; only then is the thread stopped and joined.
            QMetaObject::invokeMethod(&context, [this] { delete holder; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    }
};

// Two starts share a socket only when the uid, the display (DISPLAY, else WAYLAND_DISPLAY), the
// runtime directory, the canonical executable path and the profile all match.
SingleInstance::SingleInstance(QObject *parent)
    : SingleInstance(nameFor(getuid(),
                             qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY")),
                             qEnvironmentVariable("XDG_RUNTIME_DIR"),
                             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(), profile()),
                     parent)
{
}

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : SingleInstance(defaultPlace(), name, parent)
{
}

// The directory is split into its parent and its last component, and only the last one is made and
// checked as a part: "/run/user/1000/x" becomes base "/run/user/1000" with parts {"x"}.
SingleInstance::SingleInstance(const QString &directory, const QString &name, QObject *parent)
    : SingleInstance(Place{QFileInfo(QDir::cleanPath(directory)).absolutePath(),
                           {QFileInfo(QDir::cleanPath(directory)).fileName()}},
                     name, parent)
{
}

SingleInstance::SingleInstance(const Place &place, const QString &name, QObject *parent)
    : QObject(parent), m_listener(std::make_unique<Listener>()), m_directory(place.path()), m_name(name)
{
    start(place);
}

void SingleInstance::start(const Place &place)
{
    QString why;
    // On any failure in start, the object stays not running with no listener, and the program runs
    // on its own.
    m_dirFd = openPrivateDirectory(place.base, place.parts, &why);
    if (m_dirFd < 0) {
        qWarning().noquote() << "SingleInstance: running alone:" << why;
        return;
    }
    const Address address(m_dirFd, m_name);
    if (!address.isValid()) {
        qWarning().noquote() << "SingleInstance: running alone: the name is too long for a socket:" << m_name;
        return;
    }
    Platform::FileLock lock;
    // The lock is held from here through the probe and the bind, and it ends with this local
    // object when start returns.
    if (!takeLock(lock, m_dirFd, m_name + QStringLiteral(".lock"))) {
        const int error = errno;
        qWarning().noquote() << "SingleInstance: running alone: cannot lock" << serverName() + QStringLiteral(".lock")
                             << systemErrorText(error);
        return;
    }
    const QByteArray fileName = QFile::encodeName(m_name);
    const int probe = connectTo(address);
    // A probe that connects means another process is listening; its owner is checked before this
    // start hands anything to it.
    if (probe >= 0) {
        const uid_t uid = peerUid(probe);
        if (uid != getuid()) {
            qWarning().noquote() << "SingleInstance: running alone: a process of user" << int(uid) << "listens on"
                                 << serverName();
            ::close(probe);
            return;
        }
        qDebug().noquote() << "SingleInstance: another instance holds" << serverName();
        // The probe connection is kept for sendMessage's first attempt, which then needs no new
        // connect.
        m_connectedFd = probe;
        m_running = true;
        return;
    }
    const int connectError = errno;
    if (connectError == EAGAIN) {
        // A listener whose queue is full; the send tells whether it answers.
        qDebug().noquote() << "SingleInstance: another instance holds" << serverName();
        m_running = true;
        return;
    }
    if (connectError == ECONNREFUSED) {
        // Left by an instance that was killed; nobody else binds while we hold the lock.
        qDebug().noquote() << "SingleInstance: taking over" << serverName();
        // Once the stale file is removed (ENOENT meaning it is already gone), this start binds the
        // name itself.
        if (::unlinkat(m_dirFd, fileName.constData(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            qWarning().noquote() << "SingleInstance: running alone: cannot remove" << serverName() << systemErrorText(error);
            return;
        }
    } else if (connectError != ENOENT) {
        qWarning().noquote() << "SingleInstance: running alone: cannot reach" << serverName() << systemErrorText(connectError);
        return;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct stat st = {};
    // fstatat records the device and inode of the file this bind created, so the destructor
    // removes only that file.
    if (fd < 0 || ::bind(fd, address.get(), address.length) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::fstatat(m_dirFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        qWarning().noquote() << "SingleInstance: running alone: cannot listen on" << serverName() << systemErrorText(error);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_socketDevice = st.st_dev;
    m_socketInode = st.st_ino;

    Listener *l = m_listener.get();
    l->thread.setObjectName(QStringLiteral("SingleInstance"));
    l->context.moveToThread(&l->thread);
    l->thread.start();
    // The QPointer lets a queued delivery notice that the owner was deleted before the delivery
    // ran.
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
    // The call blocks until the notifier exists, so connections are watched before the constructor
    // returns.
    QMetaObject::invokeMethod(
        &l->context,
        [l, fd, deliver] {
            l->holder = new QObject;
            l->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, l->holder);
            QObject::connect(l->notifier, &QSocketNotifier::activated, l->holder, [l, fd, deliver] {
                int client;
                // Each activation drains every pending connection, ending when accept4 fails,
                // which for this non-blocking socket means none are left.
                while ((client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                    if (peerUid(client) != getuid()) {
                        qWarning() << "SingleInstance: connection of another user refused";
                        ::close(client);
                        continue;
                    }
                    // The socket is created on the listener thread as a child of holder, so it
                    // lives and is destroyed on that thread.
                    auto *socket = new QLocalSocket(l->holder);
                    if (!socket->setSocketDescriptor(client)) {
                        ::close(client);
                        delete socket;
                        continue;
                    }
                    // The Connection deletes itself with its socket, through the disconnected,
                    // timeout and oversize paths.
                    new Connection(socket, deliver);
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

SingleInstance::~SingleInstance()
{
    if (m_listenFd >= 0) {
        // The name goes first: a start from now on finds no socket and runs
        // itself, instead of reaching a listener about to stop. A file of
        // another inode belongs to a later start.
        const QByteArray fileName = QFile::encodeName(m_name);
        struct stat st = {};
        if (::fstatat(m_dirFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_socketDevice
            && st.st_ino == m_socketInode)
            ::unlinkat(m_dirFd, fileName.constData(), 0);
        // The socket is closed only after its file has been removed, so no new start connects to a
        // listener that is about to stop.
        m_listener->closeSocket(m_listenFd);
        m_listenFd = -1;
        // std::exchange clears the hook, so it runs at most once.
        if (const auto hook = std::exchange(beforeListenerStops(), {}))
            hook();
    }
    // Connections already taken end with the listener.
    m_listener.reset();
    // A probe connection that sendMessage never took is closed here.
    if (m_connectedFd >= 0)
        ::close(m_connectedFd);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

void SingleInstance::setBeforeListenerStopsForTesting(std::function<void()> hook)
{
    beforeListenerStops() = std::move(hook);
}

bool SingleInstance::isRunning() const
{
    return m_running;
}

QString SingleInstance::serverName() const
{
    return QDir(m_directory).filePath(m_name);
}

QString SingleInstance::errorString() const
{
    return m_error;
}

QString SingleInstance::nameFor(uint uid, const QString &display, const QString &runtimeDir,
                                const QString &executable, const QStringList &profile)
{
    // Each part is followed by a zero byte, so ("ab", "c") and ("a", "bc") hash differently. The
    // name is the first 32 hex digits, that is 128 bits, of the SHA-256 digest.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : QStringList{QString::number(uid), display, runtimeDir, executable} + profile) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toHex().left(32));
}

QStringList SingleInstance::profile()
{
    // A default-constructed QSettings depends on the organization and application names, so these
    // must be set before this is called.
    const QSettings settings;
    return {Platform::configDirectory(), Platform::dataDirectory(),
            settings.value(QStringLiteral("database/file")).toString()};
}

QString SingleInstance::Place::path() const
{
    return QDir::cleanPath(base + QLatin1Char('/') + parts.join(QLatin1Char('/')));
}

SingleInstance::Place SingleInstance::placeFor(const QString &runtimeDir, const QString &cacheDir, const QString &host)
{
    // An absolute runtime directory gives "/run/user/1000/Stilmar". An empty or relative one falls
    // back to the cache with a host part: cache "/home/u/.cache" on host "pc" gives
    // "/home/u/.cache/Stilmar/instance-pc".
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir))
        return {QDir::cleanPath(runtimeDir), {QStringLiteral("Stilmar")}};
    // A home shared between hosts must not show one host's socket to another as stale.
    return {QDir::cleanPath(cacheDir), {QStringLiteral("Stilmar"), QStringLiteral("instance-") + host}};
}

QString SingleInstance::directoryFor(const QString &runtimeDir, const QString &cacheDir, const QString &host)
{
    return placeFor(runtimeDir, cacheDir, host).path();
}

SingleInstance::Place SingleInstance::defaultPlace()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // An empty or relative cache location falls back to ".cache" in the home directory.
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return placeFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), cache, QSysInfo::machineHostName());
}

QString SingleInstance::defaultDirectory()
{
    return defaultPlace().path();
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    const QByteArray payload = message.toUtf8();
    // A payload over MaxFrame would be dropped by the receiving Connection, so it is refused here
    // before connecting.
    if (payload.size() > MaxFrame) {
        m_error = tr("Zpráva pro běžící program je příliš dlouhá.");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    // The kept probe connection is used once; later calls connect anew.
    int fd = std::exchange(m_connectedFd, -1);
    // Connecting is retried every 20 ms while the listener's queue is full, until the deadline;
    // with no open directory there is nothing to connect to.
    while (fd < 0 && m_dirFd >= 0) {
        fd = connectTo(Address(m_dirFd, m_name));
        if (fd >= 0 || errno != EAGAIN || deadline.hasExpired())
            break;
        ::usleep(20000);
    }
    if (fd < 0) {
        m_error = tr("Nelze se spojit s běžícím programem.");
        return false;
    }
    // The guard closes the descriptor on every return below.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Not a byte to a process of another user.
    if (peerUid(fd) != getuid()) {
        m_error = tr("Soket běžícího programu drží proces jiného uživatele; soubory mu předány nebudou.");
        return false;
    }
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;
    qsizetype sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL makes a peer that has gone away give an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        // On this non-blocking socket, a full buffer waits for POLLOUT until the deadline, then
        // sending resumes where it stopped.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLOUT, deadline))
            continue;
        // A hard send error gives the first message; a full buffer still full at the deadline
        // gives the timeout message.
        m_error = n < 0 && errno != EAGAIN ? tr("Běžící program zprávu nepřevzal.")
                                           : tr("Běžící program nepřevzal zprávu do %1 ms.").arg(timeoutMs);
        return false;
    }
    QByteArray reply;
    // Reading stops once three bytes have arrived; recv returning 0 means the peer closed the
    // connection without answering.
    while (reply.size() < 3) {
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            reply.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLIN, deadline))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            m_error = tr("Běžící program neodpověděl do %1 ms.").arg(timeoutMs);
        else
            m_error = tr("Běžící program ukončil spojení bez odpovědi.");
        return false;
    }
    // Only the first three bytes are compared; anything after "ack" is ignored.
    if (!reply.startsWith("ack")) {
        m_error = tr("Běžící program odpověděl neočekávaně.");
        return false;
    }
    m_error.clear();
    return true;
}
