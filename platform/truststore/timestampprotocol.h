#pragma once
// The RFC 3161 exchange without its transport: the authority's URL, the
// request for the SHA-512 of some data, and the check of the authority's
// reply. The desktop program's worker and the PDF utility both ask and judge
// through these, so they accept and refuse the same URLs and replies; each
// brings its own HTTP client (the utility has no Qt Network).
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "platform/truststore/truststore.h"

#include <vector>

namespace TrustStore {

// The authority's URL: http or https, a host, a port from 1 to 65535 when one
// is given, and no blank anywhere (a blank is never part of a real address).
// An invalid QUrl otherwise, with *error "Neplatná URL časové autority: <URL>".
QUrl authorityUrl(const QString &text, QString *error);

struct TimestampRequest
{
    QByteArray der;    // the TimeStampReq as it is sent
    QByteArray digest; // the SHA-512 of the data, the request's imprint
    QByteArray nonce;  // the nonce's magnitude, big-endian, without leading zero bytes
};

// A request for the SHA-512 of data with a fresh random 64-bit nonce, asking
// for the signer's certificate. False, with the Czech reason in *error, when
// any step fails (no random bytes, no digest, no encoding).
bool makeTimestampRequest(const QByteArray &data, TimestampRequest *request, QString *error);

struct TimestampReply
{
    // Why the reply cannot be kept, in Czech, to follow "…nelze použít: ";
    // empty when it can.
    QString problem;
    // The one failure that adding the authority's CA to the trust store mends.
    bool untrusted = false;
    // The token (CMS SignedData, DER) of a reply that can be kept.
    QByteArray token;
};

// Checks a whole reply body against the request: one TimeStampResp and
// nothing after it, status granted or grantedWithMods, a token of TSTInfo
// version 1 whose imprint is the request's SHA-512 and whose nonce is the
// request's, signed by a certificate with the time-stamping purpose that
// chains to the trusted certificates or the system's CA store.
TimestampReply checkTimestampReply(const QByteArray &reply, const TimestampRequest &request,
                                   const std::vector<CertPtr> &trusted);

} // namespace TrustStore
