/*
 * Turns the service settings into URLs and network requests. text reads a setting and trims it.
 * endpointOf accepts only a bare https origin and puts the given path on it. remoteHelpServers
 * appends the fixed port to each listed host and keeps the addresses Platform::parseHostPort
 * accepts. request sets manual redirects, a transfer time-out and an SSL configuration with the
 * test CAs added.
 */
#include "support/service.h"

#include <QNetworkRequest>
#include <QRegularExpression>

#include "core/msettings.h"
#include "platform/hostport.h"

namespace Service {

const char *const VersionUrlKey = "service/version-url";
const char *const UploadUrlKey = "service/upload-url";
const char *const RemoteHelpHostsKey = "service/remote-help-hosts";
const char *const WebUrlKey = "service/web-url";
const char *const CompanyKey = "service/company";
const char *const EmailKey = "service/email";

namespace {

QList<QSslCertificate> &testCertificates()
{
    // Created on first use and never cleared, so CAs added by one test stay for every later
    // request in the process.
    static QList<QSslCertificate> certificates;
    return certificates;
}

} // namespace

QString text(const char *key)
{
    return MSettings::instance()->value(QLatin1String(key), QString()).toString().trimmed();
}

QUrl endpointOf(const QString &origin, const QString &path)
{
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return QUrl();
    QUrl result = url;
    result.setPath(path);
    return result;
}

QUrl endpoint(const char *key, const QString &path)
{
    return endpointOf(text(key), path);
}

QStringList remoteHelpServers()
{
    QStringList servers;
    // Example: "a, b  c" splits into a, b and c, with no empty entries.
    const QStringList hosts = text(RemoteHelpHostsKey).split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString &host : hosts) {
        const QString server = host + QLatin1Char(':') + QString::number(RemoteHelpPort);
        if (parseHostPort(server))
            servers << server;
    }
    return servers;
}

bool parseHostPort(const QString &text, QString *host, int *port)
{
    return Platform::parseHostPort(text, host, port);
}

QNetworkRequest request(const QUrl &url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    // A 3xx reply is handed to the caller as it is, not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    // Starts each time from the default configuration, so the system CAs stay trusted alongside
    // the test ones.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!testCertificates().isEmpty())
        ssl.addCaCertificates(testCertificates());
    request.setSslConfiguration(ssl);
    return request;
}

void addCaCertificatesForTesting(const QList<QSslCertificate> &certificates)
{
    testCertificates() << certificates;
}

} // namespace Service
