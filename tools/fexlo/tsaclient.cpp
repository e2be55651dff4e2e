/*
 * Sends a time-stamp query to a time-stamp authority over HTTP or HTTPS and returns the token from
 * its checked reply. TsaClient::post opens a Connection, which is a non-blocking socket with
 * optional TLS verified against the configured trust store and an optional client certificate. It
 * writes one HTTP/1.1 POST with Connection: close, then feeds each read into HttpReply until that
 * reports the reply whole. One timer, started when the Connection is built, bounds connecting,
 * handshake, writing and reading together. Failures go through fail, which does not return, with a
 * category and a Czech message.
 */
#include "tools/fexlo/tsaclient.h"

#include "tools/fexlo/failure.h"
#include "platform/launcher.h"
#include "platform/truststore/peername.h"
#include "platform/truststore/timestampprotocol.h"

#include <QElapsedTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Fexlo {

// The variable's raw text is handed on as it is; parsing it and any fallback are left to
// Platform::fexloNetworkTimeoutMs.
int defaultNetworkTimeoutMs()
{
    // Tests shorten the wait for an authority that never answers.
    return Platform::fexloNetworkTimeoutMs(qEnvironmentVariable("FEXLO_NETWORK_TIMEOUT_MS"));
}

namespace {

// Process-wide override of the address actually connected to; while it is empty, the URL's host is
// used. The URL's host still drives SNI, the peer-name check and the Host header.
QString &connectAddress()
{
    // A function-local static, so it is constructed on first use rather than at static
    // initialisation.
    static QString address;
    return address;
}

// A failed connection's cause in Czech.
QString socketErrorText(int error)
{
    // Unlisted codes fall back to their number, so the message always names a cause.
    switch (error) {
    case ECONNREFUSED: return QStringLiteral("spojení odmítnuto");
    case ETIMEDOUT: return QStringLiteral("vypršel čas spojení");
    case ECONNRESET:
    case EPIPE: return QStringLiteral("server spojení přerušil");
    case ENETUNREACH:
    case ENETDOWN: return QStringLiteral("síť není dostupná");
    case EHOSTUNREACH:
    case EHOSTDOWN: return QStringLiteral("server není dostupný");
    default: return QStringLiteral("systémová chyba %1").arg(error);
    }
}

// Compares only the reason part of the packed OpenSSL error code. A handshake-failure alert also
// counts, so handleSslError reports any of these as the server refusing the certificate login.
bool isCertificateAlert(unsigned long err)
{
    switch (ERR_GET_REASON(err)) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return true;
    default:
        return false;
    }
}

// Owns the socket, the TLS context and the TLS session for one request. While m_ssl is null, reads
// and writes go to the plain socket; after startTls they go through TLS.
class Connection
{
public:
    // The timer starts here, so m_timeout is one deadline for the whole exchange, not a limit per
    // step.
    Connection(int timeoutMs, bool withClientKey) : m_withClientKey(withClientKey) { m_timer.start(); m_timeout = timeoutMs; }
    ~Connection()
    {
        // SSL_set_fd does not take ownership of the socket, so the descriptor is closed
        // separately, after the TLS objects are freed.
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Tries each resolved address in turn with a non-blocking connect and keeps the first that
    // succeeds. lastError holds the cause from the last attempt. Once the deadline passes, waitFor
    // returns false at once, so the remaining addresses fail quickly.
    void connectTo(const QString &host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        const QByteArray h = (connectAddress().isEmpty() ? host : connectAddress()).toUtf8();
        const QByteArray p = QByteArray::number(port);
        // Any resolver failure, including an unknown name, is reported as a host that cannot be
        // found.
        if (const int rc = ::getaddrinfo(h.constData(), p.constData(), &hints, &list); rc != 0)
            fail(TsaConnectFailed, QStringLiteral("Server %1 nelze najít.").arg(host));
        QString lastError;
        for (addrinfo *a = list; a; a = a->ai_next) {
            // Non-blocking, so connect returns EINPROGRESS and poll can bound the wait by the
            // deadline. Close-on-exec keeps the descriptor out of launched processes.
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            // Writability only means the attempt ended, so SO_ERROR must still be read to learn
            // whether it succeeded.
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && waitFor(fd, POLLOUT))) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0) {
                    m_fd = fd;
                    break;
                }
                lastError = socketErrorText(err);
            } else {
                // When the deadline has run out, errno is left over from the pending connect and
                // says nothing, so a timeout text is used instead.
                lastError = remainingMs() <= 0 ? QStringLiteral("vypršel čas") : socketErrorText(errno);
            }
            ::close(fd);
        }
        ::freeaddrinfo(list);
        // m_fd is still -1 here when no address connected, including when the resolver returned
        // none.
        if (m_fd < 0)
            fail(TsaConnectFailed, QStringLiteral("K serveru %1:%2 se nelze připojit: %3.").arg(host).arg(port).arg(lastError));
    }

    // Requires TLS 1.2 or newer and verifies the server against a store built from the trusted
    // certificates. SSL_OP_IGNORE_UNEXPECTED_EOF makes a close without close_notify read as a
    // normal end, which readSome turns into an empty result. That lets a reply with no length end
    // at the close.
    void startTls(const QString &host, const std::vector<CertPtr> &trusted, const std::optional<SigningKey> &client)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_cert_store(m_ctx, TrustStore::newStore(trusted));
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // Learn whether the server asks for a certificate we do not have.
        SSL_CTX_set_client_cert_cb(m_ctx, [](SSL *ssl, X509 **, EVP_PKEY **) {
            // Returning 0 offers no certificate from the callback; the flag lets handleSslError
            // blame a refused certificate login when the connection later drops. It needs the app
            // data set just below, before the handshake.
            static_cast<Connection *>(SSL_get_app_data(ssl))->m_certificateRequested = true;
            return 0;
        });
        m_ssl = SSL_new(m_ctx);
        SSL_set_app_data(m_ssl, this);
        SSL_set_fd(m_ssl, m_fd);
        const QByteArray h = host.toUtf8();
        unsigned char ip[16];
        // SNI is sent only for host names, never for IP literals. The 16-byte buffer fits an IPv6
        // address.
        if (::inet_pton(AF_INET, h.constData(), ip) != 1 && ::inet_pton(AF_INET6, h.constData(), ip) != 1)
            SSL_set_tlsext_host_name(m_ssl, h.constData());
        // Binds the expected host name to the verification parameters, so a name mismatch shows up
        // as a failed verify result in handleSslError.
        if (!TrustStore::requirePeerName(SSL_get0_param(m_ssl), host))
            fail(TsaConnectFailed, QStringLiteral("Server %1 nelze najít.").arg(host));
        // SSL_use_PrivateKey fails when the key does not match the certificate, hence the combined
        // message. Chain certificates are added with add1, so the session holds its own
        // references.
        if (client) {
            if (SSL_use_certificate(m_ssl, client->certificate.get()) != 1
                || SSL_use_PrivateKey(m_ssl, client->key.get()) != 1)
                fail(ClientLoginFailed, QStringLiteral("Přihlašovací certifikát nelze použít: klíč nepatří k certifikátu nebo jej TLS nepodporuje."));
            for (const CertPtr &c : client->chain)
                SSL_add1_chain_cert(m_ssl, c.get());
        }
        // handleSslError either returns after the socket is ready for the wanted direction, so the
        // handshake is retried, or fails.
        for (;;) {
            // Cleared before each call so SSL_get_error and the later ERR_peek_last_error see only
            // this call's errors.
            ERR_clear_error();
            const int rc = SSL_connect(m_ssl);
            if (rc == 1)
                return;
            handleSslError(rc, QStringLiteral("Navázání TLS selhalo"));
        }
    }

    void writeAll(const QByteArray &data)
    {
        qint64 done = 0;
        while (done < data.size()) {
            if (m_ssl) {
                ERR_clear_error();
                const int n = SSL_write(m_ssl, data.constData() + done, int(data.size() - done));
                if (n > 0)
                    done += n;
                else
                    handleSslError(n, QStringLiteral("Odeslání žádosti selhalo"));
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that
                // would end the process.
                const ssize_t n = ::send(m_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
                if (n > 0)
                    done += n;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    waitOrFail(POLLOUT);
                else
                    fail(TsaConnectFailed, QStringLiteral("Odeslání žádosti selhalo: %1.").arg(socketErrorText(errno)));
            }
        }
    }

    // Reads what is there; an empty result means the peer closed.
    QByteArray readSome()
    {
        // 16384 bytes is the largest plaintext a single TLS record carries.
        char buf[16384];
        for (;;) {
            if (m_ssl) {
                ERR_clear_error();
                const int n = SSL_read(m_ssl, buf, sizeof buf);
                if (n > 0)
                    return QByteArray(buf, n);
                // A close_notify, or an EOF without one because of the context option, means the
                // peer finished.
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_ZERO_RETURN)
                    return QByteArray();
                handleSslError(n, QStringLiteral("Čtení odpovědi selhalo"));
            } else {
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n > 0)
                    return QByteArray(buf, int(n));
                // recv returns 0 only on an orderly close by the peer.
                if (n == 0)
                    return QByteArray();
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    waitOrFail(POLLIN);
                else
                    fail(TsaConnectFailed, QStringLiteral("Čtení odpovědi selhalo: %1.").arg(socketErrorText(errno)));
            }
        }
    }

private:
    // Goes negative once the deadline has passed; callers treat zero or less as expired.
    qint64 remainingMs() const { return m_timeout - m_timer.elapsed(); }

    // Polls with whatever time is left and recomputes it after each interruption by a signal. It
    // returns false on timeout or on any other poll error.
    bool waitFor(int fd, short events)
    {
        for (;;) {
            const qint64 left = remainingMs();
            if (left <= 0)
                return false;
            pollfd p{fd, events, 0};
            const int rc = ::poll(&p, 1, int(left));
            if (rc > 0)
                return true;
            if (rc == 0)
                return false;
            if (errno != EINTR)
                return false;
        }
    }

    // The timeout is shown in seconds as a double: 30000 ms gives 30, and 2500 ms gives 2.5.
    void waitOrFail(short events)
    {
        if (!waitFor(m_fd, events))
            fail(TsaConnectFailed, QStringLiteral("Časová autorita neodpověděla včas (%1 s).").arg(m_timeout / 1000.0));
    }

    // Checked in this order: WANT_READ and WANT_WRITE wait and return so the caller retries; a
    // failed server verification outranks everything else; then certificate alerts, then errors
    // during a client-certificate login, and anything left is a plain connection failure.
    void handleSslError(int rc, const QString &what)
    {
        const int e = SSL_get_error(m_ssl, rc);
        if (e == SSL_ERROR_WANT_READ) {
            waitOrFail(POLLIN);
            return;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            waitOrFail(POLLOUT);
            return;
        }
        // This is X509_V_OK unless verification of the server's chain or name failed.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK)
            fail(TsaNotTrusted, QStringLiteral("Certifikát serveru časové autority není důvěryhodný: %1.")
                                    .arg(TrustStore::verifyErrorText(verify)));
        const unsigned long err = ERR_peek_last_error();
        // Cleared so this error cannot be mistaken for a later call's.
        ERR_clear_error();
        if (err && isCertificateAlert(err))
            fail(ClientCertificateRefused, QStringLiteral("%1: server odmítl přihlášení certifikátem.").arg(what));
        // Any other TLS failure while logging in with a certificate.
        if (m_withClientKey && e == SSL_ERROR_SSL)
            fail(ClientLoginFailed, QStringLiteral("%1: přihlášení certifikátem selhalo.").arg(what));
        // With TLS 1.3 the refusal of a client certificate comes after the
        // handshake, and the connection may be gone before its alert is read.
        if (m_withClientKey || m_certificateRequested)
            fail(ClientCertificateRefused, QStringLiteral("%1: server ukončil spojení při přihlášení certifikátem.").arg(what));
        // A queued error means the TLS protocol failed; an empty queue means the connection simply
        // ended.
        fail(TsaConnectFailed, QStringLiteral("%1: %2.").arg(what, err ? QStringLiteral("zabezpečené spojení se nepodařilo navázat")
                                                                         : QStringLiteral("spojení přerušeno")));
    }

    // -1 until connectTo succeeds.
    int m_fd = -1;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    QElapsedTimer m_timer;
    qint64 m_timeout = 0;
    bool m_withClientKey = false;
    // Set from the client certificate callback when the server asked for a certificate.
    bool m_certificateRequested = false;
};

// An HTTP reply taken as it arrives: its head once, then its body by the
// announced length, by chunks, or up to the end of the connection. What is
// taken is never looked at again, and a body larger than a time-stamp reply
// can be is refused as soon as that is known, from its announced length
// before any of it is read.
class HttpReply
{
public:
    // Takes the next data (closed: the peer has closed); true once the reply
    // is whole.
    bool add(const QByteArray &data, bool closed)
    {
        // Everything is collected in m_pending first, because the head's end may arrive split
        // across reads.
        m_pending += data;
        if (!m_headDone) {
            // The head ends at the first empty line.
            const qsizetype end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                // A head that grows past 64 KiB without ending is taken as not being HTTP.
                if (m_pending.size() > MaxHeadBytes)
                    fail(SigningFailed, QStringLiteral("Časová autorita neodpověděla protokolem HTTP."));
                if (closed)
                    fail(SigningFailed, QStringLiteral("Časová autorita ukončila spojení bez odpovědi."));
                return false;
            }
            // The head excludes the blank line; the 4 removed bytes are its CRLF CRLF.
            readHead(m_pending.left(end));
            m_pending.remove(0, end + 4);
            // Only the body of an HTTP 200 answer is of use.
            if (m_status != 200)
                return true;
            // m_length is -1 without Content-Length, so only an announced size is checked here,
            // before any body byte is kept.
            if (m_length > TrustStore::MaxReplyBytes)
                tooLarge();
        }
        // Chunked encoding takes precedence over Content-Length.
        if (m_chunked) {
            takeChunks();
        } else {
            m_body += m_pending;
            m_pending.clear();
            // With Content-Length 10 and 12 bytes received, the body is cut to 10, the reply is
            // complete and the extra bytes are dropped.
            if (m_length >= 0 && m_body.size() >= m_length) {
                m_body.truncate(m_length);
                m_complete = true;
            }
        }
        if (m_body.size() > TrustStore::MaxReplyBytes)
            tooLarge();
        // Without a length and without chunks, the close itself ends the body.
        if (closed && !m_complete && !m_chunked && m_length < 0)
            m_complete = true;
        // For example, Content-Length 100 with only 60 bytes received when the peer closes.
        if (closed && !m_complete)
            fail(SigningFailed, QStringLiteral("Odpověď časové autority je neúplná."));
        return m_complete;
    }

    int status() const { return m_status; }
    const QByteArray &body() const { return m_body; }

private:
    // Also bounds a chunk-size line that has not ended yet.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;

    [[noreturn]] static void tooLarge()
    {
        fail(SigningFailed, QStringLiteral("Odpověď časové autority je příliš velká (více než 1 MiB)."));
    }

    // Lines are split on LF and trimmed, which also drops the CR. A status code that is not a
    // number gives 0. Header names are compared case-insensitively; for a repeated Content-Length,
    // the last value wins.
    void readHead(const QByteArray &head)
    {
        m_headDone = true;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        if (!statusLine.value(0).startsWith("HTTP/"))
            fail(SigningFailed, QStringLiteral("Časová autorita neodpověděla protokolem HTTP."));
        m_status = statusLine.value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (key == "content-length") {
                bool ok = false;
                m_length = value.toLongLong(&ok);
                if (!ok || m_length < 0)
                    fail(SigningFailed, QStringLiteral("Odpověď časové autority je poškozená."));
            } else if (key == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_chunked = true;
            }
        }
    }

    // Each chunk is a hexadecimal size line, with any extension after ';' ignored, then CRLF, the
    // data and CRLF. For "5\r\nhello\r\n0\r\n\r\n": eol is 1 and size is 5, so 1+2+5+2 = 10 bytes
    // are needed, "hello" is taken, and the next line "0" completes the body. Anything after the
    // zero-size line is not read.
    void takeChunks()
    {
        while (!m_complete) {
            const qsizetype eol = m_pending.indexOf("\r\n");
            if (eol < 0) {
                if (m_pending.size() > MaxHeadBytes)
                    fail(SigningFailed, QStringLiteral("Odpověď časové autority je poškozená."));
                return;
            }
            bool ok = false;
            const qint64 size = m_pending.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                fail(SigningFailed, QStringLiteral("Odpověď časové autority je poškozená."));
            // Against what is left of the limit, so that no sum is formed
            // with a size near 2^63: the body never exceeds the limit, and
            // the offsets below stay small.
            if (size > TrustStore::MaxReplyBytes - m_body.size())
                tooLarge();
            if (size == 0) {
                m_complete = true;
                return;
            }
            // Waits until the whole chunk and its closing CRLF have arrived.
            if (m_pending.size() < eol + 2 + size + 2)
                return;
            m_body += m_pending.mid(eol + 2, size);
            m_pending.remove(0, eol + 2 + size + 2);
        }
    }

    // m_length is -1 while no Content-Length was seen, and m_status is 0 until the head is read.
    QByteArray m_pending; // the head until it is read, then body bytes not yet taken
    QByteArray m_body;
    bool m_headDone = false;
    bool m_chunked = false;
    bool m_complete = false;
    int m_status = 0;
    qint64 m_length = -1;
};

} // namespace

// An empty address restores connecting to the URL's host.
void setConnectAddressForTesting(const QString &address)
{
    connectAddress() = address;
}

// The trust store is loaded once and serves every request, both for the TLS handshake and for
// checking replies.
TsaClient::TsaClient(const TsaSettings &settings)
    : m_settings(settings)
{
    QString error;
    m_url = TrustStore::authorityUrl(settings.url, &error);
    if (!m_url.isValid())
        fail(BadTsaUrl, error);
    m_trusted = loadTrustStore(settings.trustStore);
}

// One connection per call; the request asks the server to close, so the reply can end with the
// connection.
QByteArray TsaClient::post(const QByteArray &body) const
{
    const bool tls = m_url.scheme().toLower() == QLatin1String("https");
    // An explicit port in the URL wins over the scheme's default of 443 or 80.
    const int port = m_url.port(tls ? 443 : 80);
    Connection c(m_settings.timeoutMs, m_settings.clientKey.has_value());
    c.connectTo(m_url.host(), port);
    if (tls)
        c.startTls(m_url.host(), m_trusted, m_settings.clientKey);
    else if (m_settings.clientKey)
        fail(ClientLoginFailed, QStringLiteral("Přihlášení certifikátem vyžaduje URL https."));

    // An empty path becomes "/", and the query is appended still encoded.
    QByteArray path = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (m_url.hasQuery())
        path += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    // An IPv6 literal contains ':' and must be bracketed. The port is added only when the URL
    // names one, since port() returns -1 otherwise.
    QByteArray hostHeader = m_url.host(QUrl::FullyEncoded).toUtf8();
    if (hostHeader.contains(':'))
        hostHeader = '[' + hostHeader + ']';
    if (m_url.port() > 0)
        hostHeader += ':' + QByteArray::number(m_url.port());
    QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader
                         + "\r\nUser-Agent: fexlo\r\nContent-Type: application/timestamp-query\r\n"
                           "Accept: application/timestamp-reply\r\nConnection: close\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n";
    // Basic authentication is the Base64 of "name:password", sent only when a name is configured.
    if (m_settings.username)
        request += "Authorization: Basic " + (m_settings.username->toUtf8() + ':' + m_settings.password.toUtf8()).toBase64() + "\r\n";
    request += "\r\n" + body;
    c.writeAll(request);

    HttpReply response;
    // An empty read marks the close. On close, add either completes or fails, so the loop always
    // ends.
    for (;;) {
        const QByteArray chunk = c.readSome();
        if (response.add(chunk, chunk.isEmpty()))
            break;
    }
    // Whether credentials were sent tells a refused login from a missing one.
    if (response.status() == 401) {
        if (m_settings.username)
            fail(TsaLoginRefused, QStringLiteral("Časová autorita odmítla jméno a heslo."));
        fail(TsaNeedsLogin, QStringLiteral("Časová autorita vyžaduje jméno a heslo."));
    }
    if (response.status() != 200)
        fail(SigningFailed, QStringLiteral("Časová autorita odpověděla HTTP %1.").arg(response.status()));
    return response.body();
}

// The reply is checked against the request it answers and against the trust store. The token is
// returned only when the check reports no problem.
QByteArray TsaClient::timeStampToken(const QByteArray &data) const
{
    TrustStore::TimestampRequest request;
    QString error;
    if (!TrustStore::makeTimestampRequest(data, &request, &error))
        fail(SigningFailed, QStringLiteral("Žádost o časové razítko nelze vytvořit: %1.").arg(error));
    const TrustStore::TimestampReply reply = TrustStore::checkTimestampReply(post(request.der), request, m_trusted);
    // Only a chain that ends at no trusted root is mended by adding the
    // authority's CA to the trust store.
    if (!reply.problem.isEmpty())
        fail(reply.untrusted ? TsaNotTrusted : SigningFailed,
             QStringLiteral("Odpověď časové autority nelze použít: %1.").arg(reply.problem));
    return reply.token;
}

} // namespace Fexlo
