#include "delivery/datamailboxconnection.h"

#include "core/log.h"
#include "delivery/isds/isds.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace {
std::atomic<int> testTimeout{0};
}

DataMailboxConnection::DataMailboxConnection(QObject *parent) : QObject(parent)
{
}

DataMailboxConnection::~DataMailboxConnection()
{
    if (m_conn)
        isds_conn_delete(m_conn);
}

void DataMailboxConnection::setTimeoutsForTesting(int seconds)
{
    testTimeout = seconds;
}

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
    if (const int t = testTimeout.load())
        isds_conn_set_timeouts(m_conn, t, t, t);
    m_initialized = true;
}

void DataMailboxConnection::setCredentials(const char *username, const char *password)
{
    if (m_credentialsSet)
        qDebug().noquote() << STILMAR_FUNC << "Re-setting data mailbox connection credentials.";
    if (!m_conn)
        throw WorkerMessage(WorkerMessage::Error, tr("Připojení k datové schránce nebylo inicializováno."), QString());
    if (username && qstrlen(username) != 6)
        emit sigMessage(WorkerMessage(WorkerMessage::Warning, tr("Uživatelské jméno by mělo mít délku 6 znaků."),
                                      tr("Zkontrolujte uživatelské jméno pro přihlášení k datové schránce.")));
    if (isds_conn_set_credentials(m_conn, username, password) != ISDS_OK)
        throw WorkerMessage(WorkerMessage::Error, tr("Nastavení přihlašovacích údajů datové schránky selhalo."),
                            tr("Kontaktujte technickou podporu.\n%1").arg(errorDetail()));
    m_credentialsSet = true;
}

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

void DataMailboxConnection::sendPdf(const QString &dbIDRecipient, const QString &annotation, QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw WorkerMessage(WorkerMessage::Error, tr("Nepodařilo se otevřít soubor přílohy."), QString());
    const QByteArray content = file.readAll();
    // A short read would send a damaged document as if it were whole.
    const bool complete = file.error() == QFileDevice::NoError && (file.isSequential() || content.size() == file.size());
    const QString readError = file.errorString();
    file.close();
    if (!complete || content.size() > std::numeric_limits<int>::max())
        throw WorkerMessage(WorkerMessage::Error, tr("Nepodařilo se otevřít soubor přílohy."), readError);

    const QByteArray name = QFileInfo(file.fileName()).fileName().toUtf8();
    const QByteArray recipient = dbIDRecipient.toUtf8();
    const QByteArray subject = annotation.toUtf8();
    sendPdf(recipient.constData(), subject.constData(), content.constData(), int(content.size()), name.constData());
}

void DataMailboxConnection::sendPdf(const char *dbIDRecipient, const char *annotation, const char *content,
                                    int length, const char *fileName)
{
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
    checkEnvelope(dbIDRecipient, annotation);
    isds_out message;
    isds_out_init(&message);
    message.db_id_recipient = dbIDRecipient;
    message.dm_annotation = annotation;

    isds_file file;
    isds_file_init(&file);
    fileRecord(&file, content, length, fileName, mimeType);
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
    const QString recipient = QString::fromUtf8(dbIDRecipient ? dbIDRecipient : "");
    // Anchored whole: "$" would let a final line feed through.
    static const QRegularExpression boxId(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{7}")));
    if (!boxId.match(recipient).hasMatch())
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Neplatný identifikátor datové schránky příjemce: \"%1\"").arg(recipient),
                            tr("Identifikátor datové schránky má 7 znaků (písmena a číslice). Opravte jej u katastrálního pracoviště."));
    const qsizetype characters = QString::fromUtf8(annotation ? annotation : "").toUcs4().size();
    if (characters > MaxAnnotationLength)
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Věc zprávy do datové schránky je příliš dlouhá (%1 znaků).").arg(characters),
                            tr("Věc zprávy smí mít nejvýše %1 znaků. Zkraťte ji.").arg(MaxAnnotationLength));
}

void DataMailboxConnection::fileRecord(isds_file *file, const char *content, int length, const char *fileName,
                                       const char *mimeType)
{
    file->content_kind = 0;
    file->data = content;
    file->length = length;
    file->description = fileName;
    file->mime_type = mimeType;
}

void DataMailboxConnection::sendMessage(isds_out *message)
{
    if (!m_initialized || !m_credentialsSet || !m_conn)
        throw WorkerMessage(WorkerMessage::Error, tr("Připojení k datové schránce nebylo inicializováno."), QString());

    char *id = ws_create_message(m_conn, message);
    if (!id) {
        if (m_conn->error == ISDS_ERR_CALL && m_conn->soap_code == 401)
            throw WorkerMessage(WorkerMessage::Error, tr("Nezdařilo se přihlášení k datové schránce."),
                                tr("Zkontrolujte přístupové údaje k datové schránce."));
        throw WorkerMessage(WorkerMessage::Error, tr("Odeslání zprávy selhalo."), errorDetail());
    }
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("dmID: %1").arg(QString::fromUtf8(id));
    std::free(id);
}

QString DataMailboxConnection::errorDetail() const
{
    if (!m_conn)
        return QString();
    QStringList lines;
    lines << tr("ISDS chybový kód: %1").arg(m_conn->error);
    if (m_conn->error == ISDS_ERR_CALL)
        lines << tr("gSOAP chybový kód: %1").arg(m_conn->soap_code);
    lines << tr("ISDS status: %1 %2")
                 .arg(QString::fromUtf8(m_conn->status_code),
                      m_conn->status_message ? QString::fromUtf8(m_conn->status_message) : QString());
    return lines.join(QLatin1Char('\n'));
}
