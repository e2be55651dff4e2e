#include "delivery/datamailboxserver.h"

#include "core/log.h"
#include "core/workermessage.h"
#include "delivery/datamailboxconnection.h"

#include <QDebug>
#include <QFile>
#include <QTemporaryFile>

#include <memory>

DataMailboxServer DataMailboxServer::production("ws1.mojedatovaschranka.cz", QStringLiteral(":/ds_cacerts/release.crt"));
DataMailboxServer DataMailboxServer::testing("ws1.czebox.cz", QStringLiteral(":/ds_cacerts/testing.crt"));

DataMailboxServer::DataMailboxServer(const char *host, const QString &caResource, QObject *parent)
    : QObject(parent), m_host(host), m_caResource(caResource)
{
}

void DataMailboxServer::setForTesting(const char *host, const QString &caResource)
{
    m_host = host;
    m_caResource = caResource;
}

void DataMailboxServer::initializeConnection(DataMailboxConnection *connection) const
{
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("cacertsFilename: %1").arg(m_caResource);
    if (!QFile::exists(m_caResource))
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Datová schránka: Soubor s certifikátem serveru datových schránek nebyl nalezen."),
                            tr("Kontaktujte technickou podporu."));

    // The layer reads the certificates from a real file; a resource gets a
    // temporary copy, which is removed when this goes out of scope.
    std::unique_ptr<QTemporaryFile> copy(QTemporaryFile::createNativeFile(m_caResource));
    const QString path = copy ? copy->fileName() : m_caResource;
    if (copy)
        qDebug().noquote() << STILMAR_FUNC << QStringLiteral("DS cacerts temporary filename: %1").arg(path);
    if (path.isEmpty())
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Datová schránka: Neplatný název dočasného souboru s certifikátem serveru datových schránek"),
                            tr("Kontaktujte technickou podporu."));

    connection->init(path.toUtf8().constData(), m_host);
}
