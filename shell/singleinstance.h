#pragma once
// One running instance per user, display, session and executable. Whoever
// binds the local socket name runs; later starts hand their arguments to it.
//
// The name lives in Linux's abstract socket namespace, so a killed instance
// frees it at once. It is a hash of the user id, the display, the runtime
// directory and the canonical executable path. A frame is a 4-byte big-endian
// length and that many bytes of UTF-8 text (at most 1 MiB); the listener
// answers "ack". The listener runs in its own thread, so a busy GUI thread
// never delays the answer, and it takes only peers of its own user id.
#include <QObject>
#include <memory>

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // Tries to bind the name at once; isRunning() tells whether another
    // instance holds it.
    explicit SingleInstance(QObject *parent = nullptr);
    // The same under a given socket name.
    SingleInstance(const QString &name, QObject *parent);
    ~SingleInstance() override;

    // True when another instance already runs (this one does not listen).
    bool isRunning() const;

    // Sends one message to the running instance; true only when it answered
    // "ack" within timeoutMs. errorString() tells why not.
    bool sendMessage(const QString &message, int timeoutMs = 5000);
    QString errorString() const;

    // The socket name this process uses (for tests and the log).
    QString serverName() const;

    // The name for the given parts; the default uses this process's values.
    static QString nameFor(uint uid, const QString &display, const QString &runtimeDir,
                           const QString &executable);

    static constexpr qint64 MaxFrame = 1024 * 1024;

signals:
    // A received message, delivered in the thread this object lives in.
    void messageReceived(const QString &message);

private:
    struct Listener;
    std::unique_ptr<Listener> m_listener;
    QString m_name;
    QString m_error;
};
