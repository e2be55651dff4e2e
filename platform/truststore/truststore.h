#pragma once
// The trust store for time-stamp authorities ("cacerts.jks" next to the
// program) and the check of a time-stamp token's signer against it. The PDF
// utility and the desktop program's own time-stamp client share both, so they
// trust and refuse the same tokens.
#include <QByteArray>
#include <QString>

#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace TrustStore {

using CertPtr = std::shared_ptr<X509>;
struct X509Deleter { void operator()(X509 *x) const { X509_free(x); } };
struct PKeyDeleter { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };

// Loads the legacy algorithms once, so older PKCS #12 files open.
void initCrypto();

// The texts of OpenSSL's error queue, which is emptied.
QString opensslErrors();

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

// A PKCS #12 file opened with the first of the passwords that fits (a null
// one means none).
struct Pkcs12Content {
    std::shared_ptr<EVP_PKEY> key;
    CertPtr certificate;
    std::vector<CertPtr> others;
};
enum class Pkcs12Result { Ok, Unreadable, NotPkcs12, BadPassword, Broken };
Pkcs12Result readPkcs12(const QString &path, const std::vector<QByteArray> &passwords, Pkcs12Content *out,
                        QString *detail);

// A store of the trusted certificates and the system's CA store: which CA an
// authority uses cannot be foreseen, and verification is never switched off.
// The caller frees it (X509_STORE_free).
X509_STORE *newStore(const std::vector<CertPtr> &trusted);

// Whether the reply's token is signed by a certificate with the time-stamping
// purpose that chains to the trusted certificates or the system's CA store
// (OpenSSL's TS_VFY_SIGNATURE | TS_VFY_VERSION). False and the reason in
// Czech otherwise.
bool verifyTokenSigner(TS_RESP *response, const std::vector<CertPtr> &trusted, QString *reason);

} // namespace TrustStore
