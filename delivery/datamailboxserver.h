#pragma once
// One ISDS environment: the host of its web services and the certificate
// chain its server is checked against.
#include <QObject>
#include <QString>

class DataMailboxConnection;

class DataMailboxServer : public QObject
{
    Q_OBJECT

public:
    DataMailboxServer(const char *host, const QString &caResource, QObject *parent = nullptr);

    // Gives the connection a record for this server; throws WorkerMessage.
    void initializeConnection(DataMailboxConnection *connection) const;
    void initializeConnection(DataMailboxConnection &connection) const { initializeConnection(&connection); }

    const char *host() const { return m_host; }
    QString caResource() const { return m_caResource; }

    // Points the server at a local service and its CA file (a resource or a
    // plain file); verification stays as it is.
    void setForTesting(const char *host, const QString &caResource);

    static DataMailboxServer production;
    static DataMailboxServer testing;

private:
    const char *m_host;   // not owned
    QString m_caResource;
};
