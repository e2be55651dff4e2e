#pragma once
// One connection to the ISDS web services: initialised against a server, given
// the data-box login, it sends one PDF as a data-box message. Failures are
// thrown as WorkerMessage values, warnings go out through sigMessage.
#include "core/workermessage.h"

#include <QObject>
#include <QString>

class QFile;
struct isds_conn;
struct isds_file;
struct isds_out;

class DataMailboxConnection : public QObject
{
    Q_OBJECT

public:
    explicit DataMailboxConnection(QObject *parent = nullptr);
    ~DataMailboxConnection() override;

    void init(const char *cacerts_file, const char *host);
    void setCredentials(const char *username, const char *password);
    void setCredentials(const QString &username, const QString &password);
    // The file is opened and read here.
    void sendPdf(const QString &dbIDRecipient, const QString &annotation, QFile &file);
    void sendPdf(const char *dbIDRecipient, const char *annotation, const char *content, int length,
                 const char *fileName);
    // The recipient must be a data-box id of 7 letters or digits and the
    // annotation at most MaxAnnotationLength characters, all of them ones
    // XML 1.0 carries; otherwise a WorkerMessage is thrown before anything
    // is sent.
    void sendFile(const char *dbIDRecipient, const char *annotation, const char *content, int length,
                  const char *fileName, const char *mimeType);
    static constexpr int MaxAnnotationLength = 255;
    static void fileRecord(isds_file *file, const char *content, int length, const char *fileName,
                           const char *mimeType);
    // Throws unless the service took the message and gave it an id; the
    // failure's detail is errorDetail(), marked as plain text.
    void sendMessage(isds_out *message);
    // The last failure: its Czech cause, the service's own words and whether
    // the message may have arrived all the same, then the layer's codes and
    // the service's status (peer texts cut to a readable length).
    QString errorDetail() const;

    // Shorter network time-outs (seconds) for connections initialised later;
    // 0 restores the defaults.
    static void setTimeoutsForTesting(int seconds);
    // Connections initialised later reach a stand-in on 127.0.0.1 at port
    // (as an HTTP proxy's CONNECT) whatever their host, whose name the
    // server's certificate must still carry; 0 connects directly.
    static void setTunnelForTesting(int port);

signals:
    void sigMessage(WorkerMessage message);

private:
    static void checkEnvelope(const char *dbIDRecipient, const char *annotation);

    isds_conn *m_conn = nullptr;
    bool m_initialized = false;
    bool m_credentialsSet = false;
};
