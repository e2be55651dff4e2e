#pragma once
// A blocking SMTP client for one message per connection: every command is
// written and its reply awaited on the socket with a time-out of its own, so
// it runs in the thread that owns it without returning to an event loop.
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTcpSocket>

class MimeMessage;

class SmtpClient : public QObject
{
    Q_OBJECT
public:
    enum AuthMethod { AuthPlain = 0, AuthLogin = 1 };
    Q_ENUM(AuthMethod)

    enum SmtpError {
        ConnectionTimeoutError = 0,
        ResponseTimeoutError = 1,
        SendDataTimeoutError = 2,
        AuthenticationFailedError = 3,
        ServerError = 4,
        ClientError = 5,
        // The connection could not be made for another reason than time:
        // connectionError() tells which.
        ConnectionFailedError = 6,
        // A reply line longer than MaxReplyLine, or a reply longer than
        // MaxReply: the exchange ends.
        ReplyTooLongError = 7,
        // The server sent something while the message was being written:
        // the connection is ended.
        EarlyReplyError = 8,
        // The server or the network closed or reset the connection, met
        // while a reply was awaited or while anything was written.
        ConnectionClosedError = 9,
        // A reply line that does not begin with three digits followed by a
        // blank, "-" or the line's end: the exchange ends.
        UnreadableReplyError = 10
    };
    Q_ENUM(SmtpError)

    enum ConnectionType { TcpConnection = 0, SslConnection = 1, TlsConnection = 2 };
    Q_ENUM(ConnectionType)

    // How far the last sendMail() got with the end of the data, "\r\n.\r\n".
    // Written means that nothing of it waits in the socket's buffers, not
    // that it was handed to the socket.
    enum class EndOfData {
        NotWritten,  // the server cannot have taken the message
        Unconfirmed, // written, but no valid reply came: the server may have it
        Refused,     // answered by a 4xx or 5xx reply
        Accepted     // answered by 250
    };
    Q_ENUM(EndOfData)

    class ResponseTimeoutException {};
    class ReplyTooLongException {};
    class EarlyReplyException {};
    class ConnectionClosedException {};
    class UnreadableReplyException {};

    // Servers exceed RFC 5321's 512 octets a line, but no reply needs more:
    // the limits keep a peer from filling the program's memory.
    static constexpr qsizetype MaxReplyLine = 4096; // octets, CR LF included
    static constexpr qsizetype MaxReply = 65536;    // octets of one reply, all lines
    // What the socket holds of a peer's data unread: one whole reply, so a
    // server that sends while nobody reads cannot fill the memory.
    static constexpr qsizetype ReadBufferSize = MaxReply;
    static_assert(ReadBufferSize > MaxReplyLine, "an over-long line must fit to be seen as one");
    class SendMessageTimeoutException {};

    SmtpClient(const QString &host = QStringLiteral("localhost"), int port = 25,
               ConnectionType connectionType = TcpConnection);
    ~SmtpClient() override;

    const QString &getHost() const;
    void setHost(const QString &host);
    int getPort() const;
    void setPort(int port);
    ConnectionType getConnectionType() const;
    // Replaces the socket.
    void setConnectionType(ConnectionType type);
    const QString &getName() const;
    void setName(const QString &name);
    const QString &getUser() const;
    void setUser(const QString &user);
    const QString &getPassword() const;
    void setPassword(const QString &password);
    AuthMethod getAuthMethod() const;
    void setAuthMethod(AuthMethod method);
    // Time-outs in milliseconds; a negative value means the default.
    int getConnectionTimeout() const;
    void setConnectionTimeout(int msec);
    int getResponseTimeout() const;
    void setResponseTimeout(int msec);
    void setResponseTimeoutCRLF(int msec);
    int getSendMessageTimeout() const;
    void setSendMessageTimeout(int msec);
    const QString &getResponseText() const;
    int getResponseCode() const;
    // Why the last connection failed: refused, host not found, TLS
    // handshake, time-out and so on, with the socket's own text.
    QAbstractSocket::SocketError connectionError() const;
    const QString &connectionErrorString() const;
    QTcpSocket *getSocket();
    // Whether the last connectToHost() made a TCP connection, whatever
    // failed after it (a handshake, a greeting).
    bool connectionMade() const;
    EndOfData endOfData() const;

    bool connectToHost();
    bool login();
    bool login(const QString &user, const QString &password, AuthMethod method = AuthPlain);
    bool sendMail(MimeMessage &email);
    void quit();

    // The command writer: the text and CR LF. Throws SendMessageTimeoutException
    // or ConnectionClosedException.
    void sendMessage(const QString &text);
    bool command(const QString &text, int expectedCode);
    // The reply reader; 0 stands for the response time-out, which counts
    // from the last data. Throws ResponseTimeoutException,
    // ConnectionClosedException, UnreadableReplyException, or
    // ReplyTooLongException past the limits above.
    void waitForResponse(int msec = 0);

    // Certificates trusted besides the system's CAs by the sockets made from
    // now on; lets tests bring their own CA without switching verification off.
    static void setExtraCaCertificatesForTesting(const QList<QSslCertificate> &certificates);

signals:
    void smtpError(SmtpClient::SmtpError e);

protected slots:
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();
    void slotSslErrors(const QList<QSslError> &errors);

private:
    bool openConnection();
    // Ends a failed connection attempt: keeps the socket's reason and
    // signals ConnectionTimeoutError or ConnectionFailedError.
    void connectionFailed(QAbstractSocket::SocketError error, const QString &text);
    // A reply other than the one expected; a 4xx or 5xx was signalled when read.
    void unexpectedReply();
    qint64 pendingBytes() const;
    // Hands bytes to the socket in blocks and waits until they have left it;
    // the send-message time-out runs from the last progress.
    void writeBytes(const QByteArray &bytes, bool flush);
    void waitForPendingBelow(qint64 limit);
    [[noreturn]] void earlyReply();
    void sendDotStuffed(const QByteArray &header, const QByteArray &content);
    [[noreturn]] void sendTimeout();
    [[noreturn]] void connectionClosed();
    // Signals a failure, except while QUIT is written: the message was
    // confirmed by then, and what fails after it is no error of the sending.
    void fail(SmtpError e);

    QTcpSocket *socket;
    QString host;
    int port;
    ConnectionType connectionType;
    QString name;
    QString user;
    QString password;
    AuthMethod authMethod;
    int connectionTimeout;
    int responseTimeout;
    int responseTimeoutCRLF;
    int sendMessageTimeout;
    QString responseText;
    int responseCode;
    QAbstractSocket::SocketError lastConnectionError = QAbstractSocket::UnknownSocketError;
    QString lastConnectionErrorString;
    bool writingBody = false;
    bool quitting = false;
    // The peer ended the connection, possibly only its TLS layer.
    bool peerClosed = false;
    bool madeConnection = false;
    EndOfData dataEnd = EndOfData::NotWritten;
};
