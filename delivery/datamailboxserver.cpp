/*
 * Describes one service environment and gives a DataMailboxConnection what it needs to start: a
 * real CA file path and a host. effectiveHost prefers a non-empty QSettings value to the built-in
 * host, but checks its form first. initializeConnection copies a Qt resource certificate to a
 * temporary file because the layer reads a real file, and keeps that copy alive until init has
 * read it. production and testing are the built-in instances.
 */
#include "delivery/datamailboxserver.h"

#include "core/log.h"
#include "core/workermessage.h"
#include "delivery/datamailboxconnection.h"
#include "platform/rundirectory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <optional>

// The hosts since the service moved in 2026.
DataMailboxServer DataMailboxServer::production("ws1.datovka.gov.cz", QStringLiteral(":/ds_cacerts/release.crt"), nullptr,
                                                QStringLiteral("datovka/host"));
DataMailboxServer DataMailboxServer::testing("ws1.datovka-test.gov.cz", QStringLiteral(":/ds_cacerts/testing.crt"), nullptr,
                                             QStringLiteral("datovka/test-host"));

DataMailboxServer::DataMailboxServer(const char *host, const QString &caResource, QObject *parent,
                                     const QString &hostSetting)
    : QObject(parent), m_host(host), m_caResource(caResource), m_hostSetting(hostSetting)
{
}

QByteArray DataMailboxServer::effectiveHost() const
{
    // With no setting name, the built-in host is used. The value is trimmed, so a setting of only
    // spaces also falls back.
    const QString configured =
        m_hostSetting.isEmpty() ? QString() : QSettings().value(m_hostSetting).toString().trimmed();
    if (configured.isEmpty())
        return QByteArray(m_host);
    // Credentials go to this host: only TLS, and nothing that would change
    // the path of the service.
    static const QRegularExpression hostForm(QRegularExpression::anchoredPattern(
        QStringLiteral("(https://)?(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(:[0-9]{1,5})?")));
    const QRegularExpressionMatch form = hostForm.match(configured);
    const int port = form.captured(3).isEmpty() ? 443 : form.captured(3).mid(1).toInt();
    if (!form.hasMatch() || port < 1 || port > 65535)
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Datová schránka: Neplatná adresa serveru v nastavení \"%1\": %2").arg(m_hostSetting, configured),
                            tr("Zadejte název serveru (například ws1.datovka.gov.cz), případně s portem nebo s https://."));
    return configured.toUtf8();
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
    // temporary copy in the run's private directory, which is removed when
    // this goes out of scope.
    QString path = m_caResource;
    std::optional<Platform::RunFile> copy;
    // Resource paths such as ":/…" are not native paths; a plain file is passed to the layer as it
    // is.
    if (!QFileInfo(m_caResource).isNativePath()) {
        QFile resource(m_caResource);
        const QByteArray bytes = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
        // The copy is made only when all of the resource's bytes were read, so a short read leaves
        // the path empty.
        if (resource.isOpen() && bytes.size() == resource.size())
            copy.emplace(QStringLiteral("cacerts-XXXXXX.crt"), bytes);
        path = copy ? copy->fileName() : QString();
        qDebug().noquote() << STILMAR_FUNC << QStringLiteral("DS cacerts temporary filename: %1").arg(path);
    }
    if (path.isEmpty())
        throw WorkerMessage(WorkerMessage::Error,
                            tr("Datová schránka: Neplatný název dočasného souboru s certifikátem serveru datových schránek"),
                            tr("Kontaktujte technickou podporu."));

    const QByteArray host = effectiveHost();
    // copy is still in scope here, so the temporary file exists while init reads it.
    connection->init(path.toUtf8().constData(), host.constData());
}
