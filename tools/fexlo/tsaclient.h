#pragma once
// RFC 3161 time stamps over HTTP or HTTPS.
#include "tools/fexlo/keys.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace Fexlo {

struct TsaSettings {
    QString url;
    QString trustStore;
    std::optional<QString> username; // Basic login when set
    QString password;
    std::optional<SigningKey> clientKey; // TLS client certificate when set
    int timeoutMs = 20000;
};

class TsaClient
{
public:
    // Checks the URL and reads the trust store, so that bad settings fail
    // before any work is done.
    explicit TsaClient(const TsaSettings &settings);

    // A time-stamp token (CMS SignedData, DER) over the SHA-512 digest of
    // data, checked for status, imprint, nonce and a signer that chains to
    // the trust store.
    QByteArray timeStampToken(const QByteArray &data) const;

private:
    QByteArray post(const QByteArray &body) const;

    TsaSettings m_settings;
    QUrl m_url;
    std::vector<CertPtr> m_trusted;
};

// The network time-out: well under the 30 s the desktop program waits.
int defaultNetworkTimeoutMs();

// Tests: connections go to this address whatever the URL's host, whose name
// the server's certificate must still carry; empty connects to the host.
void setConnectAddressForTesting(const QString &address);

} // namespace Fexlo
