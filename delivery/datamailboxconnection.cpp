/*
 * Wraps the isds layer's C connection record for the Qt side. init builds the record against a CA
 * file and a host, and setCredentials stores the login. The sendPdf and sendFile overloads narrow
 * down to sendMessage, which calls ws_create_message once. The envelope is checked before anything
 * is sent, so a bad recipient or subject fails with its own WorkerMessage. When a call fails, the
 * helpers in the anonymous namespace read the facts the layer left on the record and turn them
 * into a Czech title and detail that say whether the message may have arrived anyway; errors are
 * thrown and warnings are emitted through sigMessage.
 */
#include "delivery/datamailboxconnection.h"

#include "core/log.h"
#include "delivery/isds/isds.h"
#include "delivery/networkerror.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Process-wide test settings that init reads for each connection made after they are set; they are
// atomic so that setting and reading them from different threads does not race.
std::atomic<int> testTimeout{0};
std::atomic<int> testTunnel{0};

// A peer's text shown in a detail is cut to what a person reads.
constexpr int ShownPeerText = 300;

QString tr(const char *text)
{
    return QCoreApplication::translate("DataMailboxConnection", text);
}

// A null text becomes empty. A text longer than ShownPeerText UTF-16 units keeps its first 300 and
// gains an ellipsis, so a 301-unit fault string shows as 300 units plus "…".
QString peerText(const char *text)
{
    const QString whole = QString::fromUtf8(text ? text : "");
    return whole.size() <= ShownPeerText ? whole : whole.left(ShownPeerText) + QStringLiteral("…");
}

// A null text counts as containing nothing.
bool contains(const char *text, const char *part)
{
    return text && std::strstr(text, part);
}

// The network table's name for an HTTP error status, as Qt Network gives it.
QString httpCause(int status)
{
    // Statuses with their own table entry come first and the rest fall into ranges below. For
    // example, 502 gives the unknown server error, 418 the unknown content error and 302 a
    // protocol failure.
    switch (status) {
    case 400: return NetworkError::name(QNetworkReply::ProtocolInvalidOperationError);
    case 403: return NetworkError::name(QNetworkReply::ContentAccessDenied);
    case 404: return NetworkError::name(QNetworkReply::ContentNotFoundError);
    case 405: return NetworkError::name(QNetworkReply::ContentOperationNotPermittedError);
    case 407: return NetworkError::name(QNetworkReply::ProxyAuthenticationRequiredError);
    case 409: return NetworkError::name(QNetworkReply::ContentConflictError);
    case 410: return NetworkError::name(QNetworkReply::ContentGoneError);
    case 500: return NetworkError::name(QNetworkReply::InternalServerError);
    case 501: return NetworkError::name(QNetworkReply::OperationNotImplementedError);
    case 503: return NetworkError::name(QNetworkReply::ServiceUnavailableError);
    default: break;
    }
    if (status >= 500)
        return NetworkError::name(QNetworkReply::UnknownServerError);
    if (status >= 400)
        return NetworkError::name(QNetworkReply::UnknownContentError);
    return NetworkError::name(QNetworkReply::ProtocolFailure);
}

// Why a call that reached the transport failed, from the SOAP runtime's code
// with the system error, the HTTP status and what the layer measured.
QString transportCause(const isds_conn &c)
{
    // The runtime ends a reply past its limit as it ends a dropped or a
    // malformed one, or a text past its limit as one past the schema's length
    // (45): the bytes read tell which.
    if (c.received >= ISDS_REPLY_LIMIT || (c.soap_code == 45 && c.received >= ISDS_TEXT_LIMIT))
        return NetworkError::replyTooLarge();
    // The size test runs before this one, so a reply cut at its limit is reported as too large
    // even if the wait also ran out.
    if (c.timed_out)
        return NetworkError::name(QNetworkReply::TimeoutError);
    switch (c.soap_code) {
    case 1: // SOAP faults of the service: client, server, other
    case 2:
    case 12:
        return tr("služba datových schránek ohlásila chybu");
    case 28: // the connection could not be made
        // For a failed connect, the system error is checked before the runtime's fault texts:
        // first a refused connection, then a time-out, then a failed name lookup, and otherwise a
        // general network error.
        if (c.sys_errno == ECONNREFUSED)
            return NetworkError::name(QNetworkReply::ConnectionRefusedError);
        if (c.sys_errno == ETIMEDOUT || contains(c.fault_string, "Timeout"))
            return NetworkError::name(QNetworkReply::TimeoutError);
        if (contains(c.fault_detail, "getaddrinfo") || contains(c.fault_detail, "host by name"))
            return NetworkError::name(QNetworkReply::HostNotFoundError);
        return NetworkError::name(QNetworkReply::UnknownNetworkError);
    case 30: // TLS
        // tls_verify_error holds the reason the certificate was refused, taken from the layer's
        // verify callback or from a host-name mismatch in the fault detail. Without one, the
        // handshake failed for some other cause.
        return c.tls_verify_error ? NetworkError::untrustedCertificate()
                                  : NetworkError::name(QNetworkReply::SslHandshakeFailedError);
    case -1: // no more data, and no time-out
        return NetworkError::name(QNetworkReply::RemoteHostClosedError);
    default:
        // ws_create_message copies an HTTP status other than 200 into soap_code, so 503 arrives
        // here and reads as the service-unavailable name followed by "(HTTP 503)".
        if (c.soap_code >= 300 && c.soap_code < 600)
            return tr("%1 (HTTP %2)").arg(httpCause(c.soap_code)).arg(c.soap_code);
        break;
    }
    // Any other code means the server answered, but not with a usable service reply.
    return tr("%1 (server neposlal platnou odpověď služby)").arg(NetworkError::name(QNetworkReply::ProtocolFailure));
}

// Once the whole request is out, only the service's own readable "no"
// rules a delivery out: a refusing status, a SOAP fault, a refused login.
bool refusedReadably(const isds_conn &c)
{
    // A readable refusal is a non-"0000" status on a well-formed answer, a SOAP fault, or HTTP
    // 401/403, which ws_create_message stores as the code. A time-out or a dropped connection
    // after sending is not a refusal.
    return (c.error == ISDS_OK && std::strcmp(c.status_code, "0000") != 0)
           || (c.error == ISDS_ERR_CALL
               && (c.soap_code == 1 || c.soap_code == 2 || c.soap_code == 12 || c.soap_code == 401 || c.soap_code == 403));
}

// Whether a failed sending may have delivered the message: the title and
// the detail say it alike.
enum class Arrival { NotDelivered, IdDespiteRefusal, Unconfirmed };

// A returned id outranks everything else, because the service named the message while refusing it.
// Otherwise a request that went out whole with no readable refusal is Unconfirmed, for example a
// reply that timed out after request_sent was set. Everything else is NotDelivered.
Arrival arrivalOf(const isds_conn &c)
{
    if (c.refused_id)
        return Arrival::IdDespiteRefusal;
    return c.request_sent && !refusedReadably(c) ? Arrival::Unconfirmed : Arrival::NotDelivered;
}

// The title follows the same three cases as errorDetail, so the title never says "failed" above a
// detail line saying the message may have arrived.
QString sendFailureTitle(const isds_conn &c)
{
    switch (arrivalOf(c)) {
    case Arrival::IdDespiteRefusal:
        return tr("Služba datových schránek zprávu odmítla, ale vrátila její identifikátor, takže zpráva mohla být "
                  "doručena.");
    case Arrival::Unconfirmed:
        return tr("Zpráva byla odeslána celá, ale služba datových schránek její přijetí nepotvrdila, takže mohla být "
                  "doručena.");
    case Arrival::NotDelivered:
        break;
    }
    return tr("Odeslání zprávy selhalo.");
}

} // namespace

DataMailboxConnection::DataMailboxConnection(QObject *parent) : QObject(parent)
{
}

// The record belongs to this object; isds_conn_delete also releases the runtime and wipes the
// stored password.
DataMailboxConnection::~DataMailboxConnection()
{
    if (m_conn)
        isds_conn_delete(m_conn);
}

void DataMailboxConnection::setTimeoutsForTesting(int seconds)
{
    testTimeout = seconds;
}

void DataMailboxConnection::setTunnelForTesting(int port)
{
    testTunnel = port;
}

// Can be called again: the old record, together with the login stored in it, is deleted and a new
// one is made.
void DataMailboxConnection::init(const char *cacerts_file, const char *host)
{
    if (m_initialized)
        qDebug().noquote() << STILMAR_FUNC << "Re-initializing a data mailbox connection.";
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("cacerts_file: %1").arg(QString::fromUtf8(cacerts_file));
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("host: %1").arg(QString::fromUtf8(host));

    if (m_conn) {
        isds_conn_delete(m_conn);
        m_conn = nullptr;
    }
    m_conn = isds_conn_new(cacerts_file, host);
    if (!m_conn)
        throw WorkerMessage(WorkerMessage::Error, tr("Inicializace připojení k datové schránce selhala."),
                            tr("Kontaktujte technickou podporu."));
    // A test time-out of 0 keeps the record's defaults; a positive one applies to connect, send
    // and receive alike.
    if (const int t = testTimeout.load())
        isds_conn_set_timeouts(m_conn, t, t, t);
    // Port 0 sets no proxy; a positive port routes the connection through 127.0.0.1.
    isds_conn_set_tunnel_for_testing(m_conn, testTunnel.load());
    m_initialized = true;
}

// Needs init first. The layer keeps its own copies of both texts, so the caller's buffers may be
// wiped once this returns.
void DataMailboxConnection::setCredentials(const char *username, const char *password)
{
    if (m_credentialsSet)
        qDebug().noquote() << STILMAR_FUNC << "Re-setting data mailbox connection credentials.";
    if (!m_conn)
        throw WorkerMessage(WorkerMessage::Error, tr("Připojení k datové schránce nebylo inicializováno."), QString());
    // A username of another length only draws a warning and is not refused. A null username skips
    // the check, and the layer stores an empty one.
    if (username && qstrlen(username) != 6)
        emit sigMessage(WorkerMessage(WorkerMessage::Warning, tr("Uživatelské jméno by mělo mít délku 6 znaků."),
                                      tr("Zkontrolujte uživatelské jméno pro přihlášení k datové schránce.")));
    if (isds_conn_set_credentials(m_conn, username, password) != ISDS_OK)
        throw WorkerMessage(WorkerMessage::Error, tr("Nastavení přihlašovacích údajů datové schránky selhalo."),
                            tr("Kontaktujte technickou podporu.\n%1").arg(errorDetail()));
    m_credentialsSet = true;
}

// The UTF-8 copy of the password is zeroed on both the normal and the throwing path, after the
// layer has made its own copy.
void DataMailboxConnection::setCredentials(const QString &username, const QString &password)
{
    const QByteArray user = username.toUtf8();
    QByteArray pass = password.toUtf8();
    try {
        setCredentials(user.constData(), pass.constData());
    } catch (...) {
        pass.fill('\0');
        throw;
    }
    pass.fill('\0');
}

// The file is read whole into memory, then closed and given back its original name on every path
// before the bytes go to the char overload. The file-name part, not the full path, becomes the
// attachment's description.
void DataMailboxConnection::sendPdf(const QString &dbIDRecipient, const QString &annotation, QFile &file)
{
    const QString path = file.fileName();
    QString reason;
    if (!openFileForReading(file, &reason)) {
        file.setFileName(path);
        throw WorkerMessage(WorkerMessage::Error, tr("Nepodařilo se otevřít soubor přílohy."), reason);
    }
    QByteArray content;
    // A short read would send a damaged document as if it were whole.
    const bool complete = readWholeFile(file, &content, &reason);
    file.close();
    file.setFileName(path);
    if (!complete)
        throw WorkerMessage(WorkerMessage::Error, tr("Nepodařilo se otevřít soubor přílohy."), reason);
    // The layer takes the length as an int, so a larger buffer is refused as an over-large file
    // (EFBIG).
    if (content.size() > std::numeric_limits<int>::max())
        throw WorkerMessage(WorkerMessage::Error, tr("Nepodařilo se otevřít soubor přílohy."), systemErrorText(EFBIG));

    const QByteArray name = QFileInfo(file.fileName()).fileName().toUtf8();
    const QByteArray recipient = dbIDRecipient.toUtf8();
    const QByteArray subject = annotation.toUtf8();
    // content must stay alive until this returns, because the file record points at these bytes
    // instead of copying them.
    sendPdf(recipient.constData(), subject.constData(), content.constData(), int(content.size()), name.constData());
}

void DataMailboxConnection::sendPdf(const char *dbIDRecipient, const char *annotation, const char *content,
                                    int length, const char *fileName)
{
    // The suffix is whatever follows the last dot, compared without regard to case. "scan.PDF" and
    // "a.tar.pdf" pass, while "scan" warns with an empty suffix; either way the file is still sent
    // as application/pdf.
    const QString name = QString::fromUtf8(fileName);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    if (suffix.compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        emit sigMessage(WorkerMessage(WorkerMessage::Warning,
                                      tr("Přípona přílohy \"%2\" by měla být PDF, ale je %1.").arg(suffix, name),
                                      QString()));
    sendFile(dbIDRecipient, annotation, content, length, fileName, "application/pdf");
}

void DataMailboxConnection::sendFile(const char *dbIDRecipient, const char *annotation, const char *content,
                                     int length, const char *fileName, const char *mimeType)
{
    // The envelope is checked before the records are built, so a rejected one never reaches the
    // transport.
    checkEnvelope(dbIDRecipient, annotation);
    // Both records live in this stack frame and point at the caller's strings and bytes, which
    // only need to outlive this call.
    isds_out message;
    isds_out_init(&message);
    message.db_id_recipient = dbIDRecipient;
    message.dm_annotation = annotation;

    isds_file file;
    isds_file_init(&file);
    fileRecord(&file, content, length, fileName, mimeType);
    // In the layer's setupFile, meta type 1 marks this file as the message's main document.
    file.file_meta_type = 1;
    isds_out_add(&message, &file);

    try {
        sendMessage(&message);
    } catch (...) {
        isds_out_done(&message);
        throw;
    }
    isds_out_done(&message);
}

// The service refuses these with a bare status code; checked here, the user
// learns what to change before anything is sent.
void DataMailboxConnection::checkEnvelope(const char *dbIDRecipient, const char *annotation)
{
    // A null recipient becomes empty and so fails the pattern.
    const QString recipient = QString::fromUtf8(dbIDRecipient ? dbIDRecipient : "");
    // Anchored whole: "$" would let a final line feed through.
    static const QRegularExpression boxId(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{7}")));
    if (!boxId.match(recipient).hasMatch())
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Neplatný identifikátor datové schránky příjemce: \"%1\"").arg(recipient),
                            tr("Identifikátor datové schránky má 7 znaků (písmena a číslice). Opravte jej u katastrálního pracoviště."));
    // Stateless decoding turns a malformed UTF-8 sequence into U+FFFD and sets hasError, which the
    // loop below reports.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString subject = utf8(QByteArray(annotation ? annotation : ""));
    // The length is counted in code points, not UTF-16 units, so an emoji counts as one of the
    // 255.
    const QList<uint> characters = subject.toUcs4();
    if (characters.size() > MaxAnnotationLength)
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Věc zprávy do datové schránky je příliš dlouhá (%1 znaků).").arg(characters.size()),
                            tr("Věc zprávy smí mít nejvýše %1 znaků. Zkraťte ji.").arg(MaxAnnotationLength));
    // XML 1.0 carries no other characters: the request would not be
    // well-formed, and the service would refuse it without naming the subject.
    for (const uint c : characters) {
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
                             || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        // A decoding error is reported at the first character checked and names U+FFFD. Otherwise
        // the code point is shown in hex padded to four digits: a tab passes, while 0x1 is shown
        // as U+0001.
        if (!allowed || utf8.hasError())
            throw WorkerMessage(WorkerMessage::Error,
                                tr("Věc zprávy do datové schránky obsahuje nepovolený znak (U+%1).")
                                    .arg(utf8.hasError() ? QStringLiteral("FFFD") : QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'))),
                                tr("Věc zprávy nesmí obsahovat řídicí ani jiné znaky, které nelze poslat v XML. Odstraňte je."));
    }
}

// Content kind 0 makes setupFile send these bytes Base64-encoded straight from this pointer.
// Nothing is copied, so content must outlive the send.
void DataMailboxConnection::fileRecord(isds_file *file, const char *content, int length, const char *fileName,
                                       const char *mimeType)
{
    file->content_kind = 0;
    file->data = content;
    file->length = length;
    file->description = fileName;
    file->mime_type = mimeType;
}

// Calls ws_create_message once. On success it logs the id and frees it with std::free, since the
// layer allocated it with malloc.
void DataMailboxConnection::sendMessage(isds_out *message)
{
    if (!m_initialized || !m_credentialsSet || !m_conn)
        throw WorkerMessage(WorkerMessage::Error, tr("Připojení k datové schránce nebylo inicializováno."), QString());

    char *id = ws_create_message(m_conn, message);
    if (!id) {
        // The layer stores HTTP 401 as the runtime code, so a refused login gets its own message
        // instead of the general detail.
        if (m_conn->error == ISDS_ERR_CALL && m_conn->soap_code == 401)
            throw WorkerMessage(WorkerMessage::Error, tr("Nezdařilo se přihlášení k datové schránce."),
                                tr("Zkontrolujte přístupové údaje k datové schránce."));
        WorkerMessage failure(WorkerMessage::Error, sendFailureTitle(*m_conn), errorDetail());
        // The detail quotes the service's own texts.
        failure.detailIsPlain = true;
        throw failure;
    }
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("dmID: %1").arg(QString::fromUtf8(id));
    std::free(id);
}

QString DataMailboxConnection::errorDetail() const
{
    if (!m_conn)
        return QString();
    const isds_conn &c = *m_conn;
    QStringList lines;
    // First what the user can act on: the cause, the service's own words,
    // and whether the message may have arrived all the same.
    QString cause;
    // The cause depends on the layer's error. A failed call goes to transportCause, and a missing
    // or overlong status gets a fixed text. With ISDS_OK, a non-"0000" status means a refusal and
    // "0000" means no id came back. Other errors, such as a memory failure, give no cause line.
    if (c.error == ISDS_ERR_CALL)
        cause = transportCause(c);
    else if (c.error == ISDS_ERR_STATUS)
        cause = tr("odpověď služby datových schránek nemá platný stav zprávy");
    else if (c.error == ISDS_OK && std::strcmp(c.status_code, "0000") != 0)
        cause = tr("služba datových schránek zprávu nepřijala");
    else if (c.error == ISDS_OK)
        cause = tr("služba datových schránek nevrátila identifikátor zprávy");
    if (!cause.isEmpty())
        lines << tr("Příčina: %1.").arg(cause);
    // The fault text is quoted only for the service's own SOAP faults; for transport failures, the
    // cause line already covers it.
    if (c.error == ISDS_ERR_CALL && (c.soap_code == 1 || c.soap_code == 2 || c.soap_code == 12) && c.fault_string
        && *c.fault_string)
        lines << tr("Text chyby: %1").arg(peerText(c.fault_string));
    const Arrival arrival = arrivalOf(c);
    if (arrival == Arrival::IdDespiteRefusal)
        lines << tr("Služba přesto vrátila identifikátor zprávy %1, zpráva tedy mohla být doručena. "
                    "Před dalším odesláním zkontrolujte odeslané zprávy v datové schránce.")
                     .arg(peerText(c.refused_id));
    else if (arrival == Arrival::Unconfirmed)
        lines << tr("Požadavek byl odeslán celý, ale platná odpověď nepřišla, zpráva tedy mohla být doručena. "
                    "Před dalším odesláním zkontrolujte odeslané zprávy v datové schránce.");

    // The raw codes come last: the layer's error always, and the runtime's code only when a call
    // reached the transport.
    lines << tr("ISDS chybový kód: %1").arg(c.error);
    if (c.error == ISDS_ERR_CALL)
        lines << tr("gSOAP chybový kód: %1").arg(c.soap_code);
    // Until a status has been read, status_code is empty and status_message is null, which gives
    // an empty status line.
    lines << tr("ISDS status: %1 %2").arg(QString::fromUtf8(c.status_code), peerText(c.status_message));
    return lines.join(QLatin1Char('\n'));
}
