#pragma once
// One running instance per user, display, session, executable and profile.
// Whoever listens on the instance socket runs; later starts of the same user
// hand their arguments to it.
//
// The socket is a file in a private directory ("$XDG_RUNTIME_DIR/Stilmar",
// else "Stilmar/instance-<host>" under the user's cache directory). Each of
// these directories is made 0700, opened without following a link and must
// be the user's own; the last one must be writable by nobody else. One that is
// not makes the start run alone. The socket is always addressed through the
// checked directory's descriptor, never its path again. The socket's name is a hash of the user id, the
// display, the runtime directory, the canonical executable path and the
// profile (settings and data directories, "database/file"). A socket left by
// a killed instance is taken over under a lock on a file in the same
// directory, so starts at once never remove each other's live socket.
//
// A frame is a 4-byte big-endian length and that many bytes of UTF-8 text (at
// most 1 MiB); the listener answers "ack". Both ends check the peer's user id
// (SO_PEERCRED) before they read or send anything. The listener runs in its
// own thread, so a busy GUI thread never delays the answer.
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // Takes the instance socket of this process's session and profile at once,
    // or finds the running instance there.
    explicit SingleInstance(QObject *parent = nullptr);
    // The same under another socket name in the default directory.
    SingleInstance(const QString &name, QObject *parent);
    // The same in a given directory; only its last part is made and checked.
    SingleInstance(const QString &directory, const QString &name, QObject *parent);
    ~SingleInstance() override;

    // True when an instance of this user already listens (this one does not).
    // False when this one listens, and when it runs alone because the
    // directory or the socket's holder cannot be trusted (logged).
    bool isRunning() const;

    // Sends one message to the running instance; true only when it answered
    // "ack" within timeoutMs. Nothing is sent to a listener of another user.
    // errorString() tells why not, in Czech.
    bool sendMessage(const QString &message, int timeoutMs = 5000);
    QString errorString() const;

    // The socket file's path (for tests and the log).
    QString serverName() const;

    // The socket's name for the given parts.
    static QString nameFor(uint uid, const QString &display, const QString &runtimeDir,
                           const QString &executable, const QStringList &profile);
    // This process's profile: settings directory, data directory and the
    // "database/file" setting.
    static QStringList profile();
    // The private directory for the given runtime directory (may be empty),
    // cache directory and host name.
    static QString directoryFor(const QString &runtimeDir, const QString &cacheDir, const QString &host);
    // This process's private directory.
    static QString defaultDirectory();

    static constexpr qint64 MaxFrame = 1024 * 1024;

    // Called once, at the next exit of an instance that listens, between
    // closing its socket and stopping its listener (tests only).
    static void setBeforeListenerStopsForTesting(std::function<void()> hook);

signals:
    // A received message, delivered in the thread this object lives in.
    void messageReceived(const QString &message);

private:
    // A directory the user already has (followed as it is, made when missing)
    // and the parts below it that this layer makes and checks.
    struct Place
    {
        QString base;
        QStringList parts;
        QString path() const;
    };
    SingleInstance(const Place &place, const QString &name, QObject *parent);
    static Place placeFor(const QString &runtimeDir, const QString &cacheDir, const QString &host);
    static Place defaultPlace();

    void start(const Place &place);

    struct Listener;
    std::unique_ptr<Listener> m_listener;
    QString m_directory;
    QString m_name;
    QString m_error;
    int m_dirFd = -1;
    int m_listenFd = -1;
    int m_connectedFd = -1;   // kept from the start's probe for the first send
    bool m_running = false;
    quint64 m_socketDevice = 0; // the socket file bound, removed at the end only if still ours
    quint64 m_socketInode = 0;
};
