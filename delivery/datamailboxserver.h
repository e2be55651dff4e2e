#pragma once
// One ISDS environment: the host of its web services and the certificate
// chain its server is checked against. The operator moves hosts, so a
// setting, when not empty, names the host instead of the built-in one.
#include <QObject>
#include <QString>

class DataMailboxConnection;

class DataMailboxServer : public QObject
{
    Q_OBJECT

public:
    DataMailboxServer(const char *host, const QString &caResource, QObject *parent = nullptr,
                      const QString &hostSetting = QString());

    // Gives the connection a record for this server; throws WorkerMessage.
    void initializeConnection(DataMailboxConnection *connection) const;
    void initializeConnection(DataMailboxConnection &connection) const { initializeConnection(&connection); }

    const char *host() const { return m_host; }
    // The host the next connection goes to: the setting when it is not
    // empty, else the built-in one. Throws WorkerMessage when the setting
    // holds something other than a host, "host:port" or "https://host[:port]".
    QByteArray effectiveHost() const;
    QString caResource() const { return m_caResource; }

    // Points the server at a local service and its CA file (a resource or a
    // plain file); verification stays as it is.
    void setForTesting(const char *host, const QString &caResource);

    static DataMailboxServer production;
    static DataMailboxServer testing;

private:
    const char *m_host;   // not owned
    QString m_caResource;
    QString m_hostSetting;
};
