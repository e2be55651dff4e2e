#include "delivery/mail/smtpclient.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWaitCondition>

#include <memory>
#include <thread>

#include "delivery/mail/mimemessage.h"

namespace {

QList<QSslCertificate> &extraCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

constexpr int DefaultConnectionTimeout = 5000;
constexpr int DefaultResponseTimeout = 5000;
constexpr int DefaultResponseTimeoutCRLF = 30000;
constexpr int DefaultSendMessageTimeout = 60000;

// Large data reaches the socket in blocks of this size, and no more than
// twice as much waits in its buffers, so a big message is not copied whole
// into the socket's write buffer.
constexpr qint64 WriteBlock = 256 * 1024;

// A name lookup blocks without a time-out of its own (an unreachable DNS
// server takes long), so it runs in a thread of its own and is abandoned when
// the connection time-out ends first.
QList<QHostAddress> lookUp(const QString &host, int timeoutMsec, bool *timedOut)
{
    struct Lookup {
        QMutex mutex;
        QWaitCondition done;
        bool finished = false;
        QList<QHostAddress> addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        const QHostInfo info = QHostInfo::fromName(host);
        QMutexLocker locker(&lookup->mutex);
        lookup->addresses = info.addresses();
        lookup->finished = true;
        lookup->done.wakeAll();
    }).detach();
    QMutexLocker locker(&lookup->mutex);
    QDeadlineTimer deadline(timeoutMsec);
    while (!lookup->finished) {
        if (!lookup->done.wait(&lookup->mutex, deadline))
            break;
    }
    *timedOut = !lookup->finished;
    return lookup->addresses;
}

} // namespace

void SmtpClient::setExtraCaCertificatesForTesting(const QList<QSslCertificate> &certificates)
{
    extraCaCertificates() = certificates;
}

SmtpClient::SmtpClient(const QString &host, int port, ConnectionType connectionType)
    : socket(nullptr),
      name(QStringLiteral("localhost")),
      authMethod(AuthPlain),
      connectionTimeout(DefaultConnectionTimeout),
      responseTimeout(DefaultResponseTimeout),
      responseTimeoutCRLF(DefaultResponseTimeoutCRLF),
      sendMessageTimeout(DefaultSendMessageTimeout),
      responseCode(0)
{
    setConnectionType(connectionType);
    this->host = host;
    this->port = port;
}

SmtpClient::~SmtpClient()
{
    // Close gracefully when everything written has left; a connection whose
    // writes are stuck is aborted rather than waited for.
    if (socket && socket->state() == QAbstractSocket::ConnectedState && pendingBytes() > 0)
        socket->abort();
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    }
    delete socket;
}

const QString &SmtpClient::getHost() const { return host; }
void SmtpClient::setHost(const QString &h) { host = h; }
int SmtpClient::getPort() const { return port; }
void SmtpClient::setPort(int p) { port = p; }
SmtpClient::ConnectionType SmtpClient::getConnectionType() const { return connectionType; }
const QString &SmtpClient::getName() const { return name; }
void SmtpClient::setName(const QString &n) { name = n; }
const QString &SmtpClient::getUser() const { return user; }
void SmtpClient::setUser(const QString &u) { user = u; }
const QString &SmtpClient::getPassword() const { return password; }
void SmtpClient::setPassword(const QString &p) { password = p; }
SmtpClient::AuthMethod SmtpClient::getAuthMethod() const { return authMethod; }
void SmtpClient::setAuthMethod(AuthMethod method) { authMethod = method; }
int SmtpClient::getConnectionTimeout() const { return connectionTimeout; }
// A negative time-out would wait for ever; it means the default.
void SmtpClient::setConnectionTimeout(int msec) { connectionTimeout = msec < 0 ? DefaultConnectionTimeout : msec; }
int SmtpClient::getResponseTimeout() const { return responseTimeout; }
void SmtpClient::setResponseTimeout(int msec) { responseTimeout = msec < 0 ? DefaultResponseTimeout : msec; }
void SmtpClient::setResponseTimeoutCRLF(int msec) { responseTimeoutCRLF = msec < 0 ? DefaultResponseTimeoutCRLF : msec; }
int SmtpClient::getSendMessageTimeout() const { return sendMessageTimeout; }
void SmtpClient::setSendMessageTimeout(int msec) { sendMessageTimeout = msec < 0 ? DefaultSendMessageTimeout : msec; }
const QString &SmtpClient::getResponseText() const { return responseText; }
int SmtpClient::getResponseCode() const { return responseCode; }
QAbstractSocket::SocketError SmtpClient::connectionError() const { return lastConnectionError; }
const QString &SmtpClient::connectionErrorString() const { return lastConnectionErrorString; }
QTcpSocket *SmtpClient::getSocket() { return socket; }
bool SmtpClient::connectionMade() const { return madeConnection; }
SmtpClient::EndOfData SmtpClient::endOfData() const { return dataEnd; }

void SmtpClient::setConnectionType(ConnectionType type)
{
    connectionType = type;
    delete socket;
    if (type == TcpConnection) {
        socket = new QTcpSocket(this);
    } else {
        auto *ssl = new QSslSocket(this);
        if (!extraCaCertificates().isEmpty()) {
            QSslConfiguration configuration = ssl->sslConfiguration();
            configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCaCertificates());
            ssl->setSslConfiguration(configuration);
        }
        connect(ssl, &QSslSocket::sslErrors, this, &SmtpClient::slotSslErrors);
        socket = ssl;
    }
    socket->setReadBufferSize(ReadBufferSize);
    connect(socket, &QAbstractSocket::stateChanged, this, &SmtpClient::socketStateChanged);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::socketError);
    connect(socket, &QIODevice::readyRead, this, &SmtpClient::socketReadyRead);
}

bool SmtpClient::openConnection()
{
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses.append(literal);
    } else {
        bool timedOut = false;
        addresses = lookUp(host, connectionTimeout, &timedOut);
        if (timedOut || addresses.isEmpty()) {
            qDebug() << "SmtpClient::connectToHost()" << (timedOut ? "host lookup timeout" : "host not found") << host;
            connectionFailed(timedOut ? QAbstractSocket::SocketTimeoutError : QAbstractSocket::HostNotFoundError, QString());
            return false;
        }
    }
    // The socket is given an address, so the certificate is checked against
    // the host name the user entered.
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (ssl)
        ssl->setPeerVerifyName(host);
    QElapsedTimer elapsed;
    elapsed.start();
    QAbstractSocket::SocketError error = QAbstractSocket::SocketTimeoutError;
    QString errorText;
    for (const QHostAddress &address : std::as_const(addresses)) {
        const int remaining = int(connectionTimeout - elapsed.elapsed());
        if (remaining <= 0)
            break;
        if (connectionType == SslConnection)
            ssl->connectToHostEncrypted(address.toString(), quint16(port), host);
        else
            socket->connectToHost(address, quint16(port));
        // With implicit TLS the handshake belongs to the connection: a
        // server that cannot be verified is named as such, not as a silent one.
        const bool connected = socket->waitForConnected(remaining);
        madeConnection = madeConnection || connected;
        if (connected
            && (connectionType != SslConnection
                || ssl->waitForEncrypted(qMax(1, int(connectionTimeout - elapsed.elapsed())))))
            return true;
        error = socket->error();
        errorText = socket->errorString();
        qDebug() << "SmtpClient::connectToHost()" << address.toString() << errorText;
        socket->abort();
    }
    connectionFailed(error, errorText);
    return false;
}

void SmtpClient::connectionFailed(QAbstractSocket::SocketError error, const QString &text)
{
    lastConnectionError = error;
    lastConnectionErrorString = text;
    emit smtpError(error == QAbstractSocket::SocketTimeoutError ? ConnectionTimeoutError : ConnectionFailedError);
}

void SmtpClient::unexpectedReply()
{
    if (responseCode < 400 || responseCode > 599)
        emit smtpError(ServerError);
}

bool SmtpClient::connectToHost()
{
    lastConnectionError = QAbstractSocket::UnknownSocketError;
    lastConnectionErrorString.clear();
    madeConnection = false;
    peerClosed = false;
    if (!openConnection())
        return false;
    try {
        waitForResponse();
        if (responseCode != 220) {
            unexpectedReply();
            return false;
        }
        if (!command(QStringLiteral("EHLO ") + name, 250)) {
            unexpectedReply();
            return false;
        }
        if (connectionType != TlsConnection)
            return true;

        if (!command(QStringLiteral("STARTTLS"), 220)) {
            unexpectedReply();
            return false;
        }
        // Whatever came after the 220 was sent in clear before the handshake
        // and could pass for a reply to the encrypted dialogue: it is dropped
        // and the connection refused.
        if (socket->bytesAvailable() > 0) {
            const QByteArray injected = socket->readAll();
            qDebug() << "SmtpClient::connectToHost() data before the TLS handshake:" << injected.size() << "bytes";
            emit smtpError(ServerError);
            return false;
        }
        auto *ssl = static_cast<QSslSocket *>(socket);
        ssl->startClientEncryption();
        if (!ssl->waitForEncrypted(connectionTimeout)) {
            qDebug() << "SmtpClient::connectToHost()" << QStringLiteral("\"%1\"").arg(ssl->errorString());
            connectionFailed(ssl->error(), ssl->errorString());
            return false;
        }
        if (!command(QStringLiteral("EHLO ") + name, 250)) {
            unexpectedReply();
            return false;
        }
        return true;
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const ReplyTooLongException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        return false;
    } catch (const ConnectionClosedException &) {
        return false;
    } catch (const UnreadableReplyException &) {
        return false;
    }
}

bool SmtpClient::login()
{
    return login(user, password, authMethod);
}

bool SmtpClient::login(const QString &user, const QString &password, AuthMethod method)
{
    try {
        if (method == AuthLogin) {
            if (!command(QStringLiteral("AUTH LOGIN"), 334)
                || !command(QString::fromLatin1(user.toUtf8().toBase64()), 334)) {
                emit smtpError(AuthenticationFailedError);
                return false;
            }
            sendMessage(QString::fromLatin1(password.toUtf8().toBase64()));
            waitForResponse();
        } else {
            QByteArray payload;
            payload.append('\0').append(user.toUtf8()).append('\0').append(password.toUtf8());
            sendMessage(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(payload.toBase64()));
            waitForResponse();
        }
        if (responseCode != 235) {
            emit smtpError(AuthenticationFailedError);
            return false;
        }
        return true;
    } catch (const ResponseTimeoutException &) {
        emit smtpError(AuthenticationFailedError);
        return false;
    } catch (const ReplyTooLongException &) {
        // Said as it is: the login itself was not refused.
        return false;
    } catch (const UnreadableReplyException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        emit smtpError(AuthenticationFailedError);
        return false;
    } catch (const ConnectionClosedException &) {
        // Some servers close on a wrong password.
        emit smtpError(AuthenticationFailedError);
        return false;
    }
}

bool SmtpClient::sendMail(MimeMessage &email)
{
    dataEnd = EndOfData::NotWritten;
    // An address is written into a command line; one that could end the
    // line or the bracket early never reaches the server.
    QStringList addresses{email.getSender().getAddress()};
    for (auto type : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
        for (const EmailAddress *recipient : email.getRecipients(type))
            addresses.append(recipient->getAddress());
    }
    for (const QString &address : std::as_const(addresses)) {
        if (!EmailAddress::isSafeAddress(address)) {
            qDebug() << "SmtpClient::sendMail() address refused:" << address;
            return false;
        }
    }

    try {
        qDebug() << "Posilam MAIL FROM";
        if (!command(QStringLiteral("MAIL FROM: <") + email.getSender().getAddress() + QLatin1Char('>'), 250))
            return false;

        const struct { MimeMessage::RecipientType type; const char *line; } lists[] = {
            {MimeMessage::To, "Posilam RCPT TO"},
            {MimeMessage::Cc, "Posilam RCPT TO CC"},
            {MimeMessage::Bcc, "Posilam RCPT TO BCC"},
        };
        for (const auto &list : lists) {
            for (const EmailAddress *recipient : email.getRecipients(list.type)) {
                qDebug() << list.line;
                if (!command(QStringLiteral("RCPT TO: <") + recipient->getAddress() + QLatin1Char('>'), 250))
                    return false;
            }
        }

        qDebug() << "Posilam DATA";
        if (!command(QStringLiteral("DATA"), 354))
            return false;

        sendDotStuffed(email.headerBytes(), email.contentBytes());

        sendMessage(QStringLiteral("."));
        // A failed write empties the buffers as well, but leaves the socket
        // unconnected: only a connected socket with nothing left has sent it.
        if (socket->state() == QAbstractSocket::ConnectedState && pendingBytes() == 0)
            dataEnd = EndOfData::Unconfirmed;
        qDebug() << "Posilam CRLF";
        waitForResponse(responseTimeoutCRLF);
        if (responseCode == 250)
            dataEnd = EndOfData::Accepted;
        else if (responseCode >= 400 && responseCode <= 599)
            dataEnd = EndOfData::Refused;
        return responseCode == 250;
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const ReplyTooLongException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        return false;
    } catch (const EarlyReplyException &) {
        return false;
    } catch (const ConnectionClosedException &) {
        return false;
    } catch (const UnreadableReplyException &) {
        return false;
    }
}

// One command and its reply; timeouts propagate as exceptions to the caller.
bool SmtpClient::command(const QString &text, int expectedCode)
{
    sendMessage(text);
    waitForResponse();
    return responseCode == expectedCode;
}

void SmtpClient::quit()
{
    quitting = true;
    const auto done = qScopeGuard([this] { quitting = false; });
    try {
        sendMessage(QStringLiteral("QUIT"));
    } catch (const SendMessageTimeoutException &) {
        qDebug() << "SmtpClient::quit() QUIT not written in time";
    } catch (const ConnectionClosedException &) {
        qDebug() << "SmtpClient::quit() the connection was closed before QUIT";
    }
}

void SmtpClient::sendMessage(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    qDebug() << "SmtpClient::sendMessage() timeout" << sendMessageTimeout << "size" << bytes.size();
    bytes += "\r\n";
    writeBytes(bytes, true);
}

// The message text is sent as one command, ended by one more CR LF. SMTP
// lines end in CR LF: a lone LF or CR (a body typed with line feeds) is
// written as CR LF, since servers either refuse bare line ends or read lines
// differently from us, which would let a lone period end the data early. A
// period that starts a line gets a second one.
void SmtpClient::sendDotStuffed(const QByteArray &header, const QByteArray &content)
{
    qDebug() << "SmtpClient::sendMessage() timeout" << sendMessageTimeout << "size" << header.size() + content.size();
    writingBody = true;
    const auto written = qScopeGuard([this] { writingBody = false; });
    QByteArray block(WriteBlock + 8, Qt::Uninitialized);
    char *out = block.data();
    qsizetype used = 0;
    bool lineStart = true;
    bool afterCR = false;
    auto flushBlock = [&](bool last) {
        writeBytes(QByteArray::fromRawData(out, used), last);
        used = 0;
    };
    for (const QByteArray *text : {&header, &content}) {
        const char *data = text->constData();
        const qsizetype size = text->size();
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            const bool crBefore = afterCR;
            afterCR = false;
            if (crBefore && c != '\n') {
                out[used++] = '\n';
                lineStart = true;
            }
            if (c == '\r') {
                out[used++] = '\r';
                afterCR = true;
            } else if (c == '\n') {
                if (!crBefore)
                    out[used++] = '\r';
                out[used++] = '\n';
                lineStart = true;
            } else {
                if (lineStart && c == '.')
                    out[used++] = '.';
                out[used++] = c;
                lineStart = false;
            }
            if (used >= WriteBlock)
                flushBlock(false);
        }
    }
    if (afterCR)
        out[used++] = '\n';
    out[used++] = '\r';
    out[used++] = '\n';
    flushBlock(true);
}

qint64 SmtpClient::pendingBytes() const
{
    qint64 pending = socket->bytesToWrite();
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

void SmtpClient::fail(SmtpError e)
{
    if (!quitting)
        emit smtpError(e);
}

void SmtpClient::sendTimeout()
{
    qDebug() << "SmtpClient::sendMessage() timeout error";
    fail(SendDataTimeoutError);
    throw SendMessageTimeoutException();
}

void SmtpClient::connectionClosed()
{
    qDebug() << "SmtpClient: connection closed:" << socket->errorString();
    fail(ConnectionClosedError);
    throw ConnectionClosedException();
}

// No server answers before the message's final period: whatever comes while
// the body is written is a refusal or a flood, and waiting for the writes
// would read it all in.
void SmtpClient::earlyReply()
{
    qDebug() << "SmtpClient::sendMessage() the server sent" << socket->bytesAvailable() << "bytes during the data";
    socket->abort();
    responseText.clear();
    responseCode = 0;
    emit smtpError(EarlyReplyError);
    throw EarlyReplyException();
}

void SmtpClient::waitForPendingBelow(qint64 limit)
{
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 pending = pendingBytes();
    while (pending > limit) {
        if (writingBody && socket->bytesAvailable() > 0)
            earlyReply();
        // A failed write leaves the socket unconnected as well.
        if (socket->state() != QAbstractSocket::ConnectedState)
            connectionClosed();
        const qint64 remaining = sendMessageTimeout - sinceProgress.elapsed();
        if (remaining <= 0)
            sendTimeout();
        socket->waitForBytesWritten(int(qMin<qint64>(remaining, 1000)));
        if (writingBody && socket->bytesAvailable() > 0)
            earlyReply();
        const qint64 now = pendingBytes();
        if (now < pending)
            sinceProgress.restart();
        pending = now;
    }
}

void SmtpClient::writeBytes(const QByteArray &bytes, bool flush)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        waitForPendingBelow(WriteBlock);
        const qsizetype take = qMin<qsizetype>(WriteBlock, bytes.size() - pos);
        if (socket->state() != QAbstractSocket::ConnectedState)
            connectionClosed();
        if (socket->write(bytes.constData() + pos, take) != take) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                connectionClosed();
            sendTimeout();
        }
        pos += take;
    }
    if (flush)
        waitForPendingBelow(0);
}

void SmtpClient::waitForResponse(int msec)
{
    const int timeout = msec == 0 ? responseTimeout : msec;
    qDebug() << "SmtpClient::waitForResponse()" << "timeout" << timeout;
    QElapsedTimer sinceData;
    sinceData.start();
    qsizetype replySize = 0;
    const auto tooLong = [this](qsizetype size) {
        qDebug() << "SmtpClient::waitForResponse()" << "reply too long" << size;
        responseText.clear();
        responseCode = 0;
        emit smtpError(ReplyTooLongError);
        throw ReplyTooLongException();
    };
    while (true) {
        while (socket->canReadLine()) {
            // Read no further than the limit (readLine keeps one byte of its
            // size for a terminator): a line not ended within it is too long.
            const QByteArray line = socket->readLine(MaxReplyLine + 1);
            if (!line.endsWith('\n'))
                tooLong(line.size());
            replySize += line.size();
            if (replySize > MaxReply)
                tooLong(replySize);
            responseText = QString::fromUtf8(line);
            // "2.0.0 Ok" or "ok" is no SMTP reply: taken for a continuation
            // it would wait for an end that never comes, and taken for an end
            // it would pass as an answer.
            const auto digit = [&line](int i) { return line.at(i) >= '0' && line.at(i) <= '9'; };
            const QByteArray rest = line.size() >= 3 ? line.mid(3) : QByteArray();
            const bool coded = line.size() >= 3 && digit(0) && digit(1) && digit(2);
            const bool more = coded && rest.startsWith('-');
            const bool last = coded && (rest.startsWith(' ') || rest == "\r\n" || rest == "\n");
            if (!more && !last) {
                qDebug() << "SmtpClient::waitForResponse()" << "unreadable reply" << line.left(200);
                responseCode = 0;
                emit smtpError(UnreadableReplyError);
                throw UnreadableReplyException();
            }
            responseCode = line.left(3).toInt();
            if (more)
                continue;
            // One signal for a reply, however many lines it has.
            if (responseCode >= 400 && responseCode <= 599) {
                qDebug() << "SmtpClient::waitForResponse()" << responseText.trimmed();
                emit smtpError(responseCode < 500 ? ServerError : ClientError);
            }
            return;
        }
        // An unended line already past the limit need not be waited for;
        // the socket's buffer grows by at most one read between the checks.
        if (socket->bytesAvailable() > MaxReplyLine)
            tooLong(socket->bytesAvailable());
        const qint64 remaining = timeout - sinceData.elapsed();
        // In slices: a TLS close without the TCP one leaves the socket
        // connected, and only the signal tells it.
        if (remaining > 0 && socket->state() == QAbstractSocket::ConnectedState && !peerClosed) {
            if (socket->waitForReadyRead(int(qMin<qint64>(remaining, 250))))
                sinceData.restart();
            continue;
        }
        if (socket->canReadLine())
            continue;
        if (socket->state() != QAbstractSocket::ConnectedState || peerClosed)
            connectionClosed();
        qDebug() << "SmtpClient::waitForResponse()" << "response timeout" << socket->errorString();
        emit smtpError(ResponseTimeoutError);
        throw ResponseTimeoutException();
    }
}

void SmtpClient::socketStateChanged(QAbstractSocket::SocketState) {}
void SmtpClient::socketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        peerClosed = true;
}
void SmtpClient::socketReadyRead() {}

// The errors stay in force: a server that cannot be verified ends the handshake.
void SmtpClient::slotSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        qDebug() << "SmtpClient::slotSslErrors()" << error.errorString();
}
