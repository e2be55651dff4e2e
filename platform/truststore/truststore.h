#pragma once
// The trust store for time-stamp authorities ("cacerts.jks" next to the
// program) and the check of a time-stamp token's signer against it. The PDF
// utility and the desktop program's own time-stamp client share both, so they
// trust and refuse the same tokens.
#include <QByteArray>
#include <QString>

#include "platform/crypto.h"

#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace TrustStore {

using CertPtr = Platform::Crypto::CertPtr;
using X509Deleter = Platform::Crypto::X509Deleter;
using PKeyDeleter = Platform::Crypto::PKeyDeleter;

// A time-stamp reply is a few kilobytes; the program and the PDF utility
// refuse anything larger than this unread.
constexpr qint64 MaxReplyBytes = 1024 * 1024;

// A certificate from DER bytes; null when they are not one.
CertPtr fromDer(const QByteArray &der);

enum class Status { Ok, Missing, Empty, Unreadable };

struct Contents {
    Status status = Status::Ok;
    QString message; // Czech, naming the file; empty when Ok
    std::vector<CertPtr> certificates;
};

// The certificates of a trust store: a JKS or PKCS #12 trust store as keytool
// writes them (store password "changeit" or none), a PEM bundle, or a single
// DER certificate.
Contents read(const QString &path);

// A store of the trusted certificates and the system's CA store: which CA an
// authority uses cannot be foreseen, and verification is never switched off.
// The caller frees it (X509_STORE_free).
X509_STORE *newStore(const std::vector<CertPtr> &trusted);

// Whether the reply's token is signed by a certificate with the time-stamping
// purpose that chains to the trusted certificates or the system's CA store
// (OpenSSL's TS_VFY_SIGNATURE | TS_VFY_VERSION). False and the reason in
// Czech otherwise; *untrusted tells whether the signer's chain ends at no
// trusted root, the one failure that adding the authority's CA to the trust
// store mends.
bool verifyTokenSigner(TS_RESP *response, const std::vector<CertPtr> &trusted, QString *reason,
                       bool *untrusted = nullptr);

// OpenSSL's verification result in Czech, for a certificate of the
// time-stamp authority (its token signer or its web server).
QString verifyErrorText(long x509Error);

} // namespace TrustStore
