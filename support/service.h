#pragma once
// The maker's services as settings with empty defaults: no address of a host
// we do not control is built in. An origin that is empty or not https turns
// its feature off. Requests to the services follow no redirect and trust the
// system's CA store (plus a test CA through the seam below).
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkRequest;

namespace Service {

// Settings keys, each with the default "" (README lists them).
extern const char *const VersionUrlKey;     // https origin of the version service
extern const char *const UploadUrlKey;      // https origin of the support upload
extern const char *const RemoteHelpHostsKey; // host names, separated by commas or blanks
extern const char *const WebUrlKey;         // the maker's web site (product page, manual)
extern const char *const CompanyKey;
extern const char *const EmailKey;

// Port the remote-help viewers listen on.
constexpr int RemoteHelpPort = 5500;

// The origin of the setting with the path appended; an empty URL when the
// setting is empty, not a valid https origin, or carries a path, query or
// user information of its own.
QUrl endpoint(const char *key, const QString &path);
// The same rule on a given text (for tests and the About texts).
QUrl endpointOf(const QString &origin, const QString &path);

// A setting's text, trimmed.
QString text(const char *key);

// "host:5500" for each configured remote-help host that passes the check
// below, in the setting's order.
QStringList remoteHelpServers();

// A remote-help address "host:port": host a DNS name or an IPv4 address (no
// leading "-", no blank), port 1-65535. False for anything else.
bool parseHostPort(const QString &text, QString *host = nullptr, int *port = nullptr);

// A request to the URL that follows no redirect and trusts the system's CA
// store plus the test CAs.
QNetworkRequest request(const QUrl &url, int transferTimeoutMs);

// Tests add the CA of their local HTTPS server here.
void addCaCertificatesForTesting(const QList<QSslCertificate> &certificates);

} // namespace Service
