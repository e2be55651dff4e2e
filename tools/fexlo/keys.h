#pragma once
// Keys and certificates: the signing key, the login certificate for a
// time-stamp authority, and the trust store.
#include <QString>

#include "platform/truststore/truststore.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace Fexlo {

using TrustStore::CertPtr;
using TrustStore::PKeyDeleter;
using TrustStore::X509Deleter;
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using Platform::Crypto::init;

// OpenSSL's error queue, for failures of signing itself (not of the input).
inline QString opensslErrors() { return Platform::Crypto::errors(); }

struct SigningKey {
    CertPtr certificate;
    KeyPtr key;
    std::vector<CertPtr> chain; // the other certificates of the store
};

// Signing key from a PKCS #12 file: the first entry with a private key, or
// the one whose friendly name is alias. Passwords: storePass for the file,
// keyPass for the key; absent ones are tried as none and as empty.
SigningKey loadPkcs12(const QString &path, const QString *storePass, const QString *keyPass,
                      const QString &alias);

// Signing key from the user's personal certificate store.
SigningKey loadFromPersonalStore(const QString &alias);

// Login certificate for TLS client authentication.
SigningKey loadClientPkcs12(const QString &path, const QString &type, const QString &password);

// Certificates of the trust store: a JKS or PKCS #12 trust store as keytool
// writes them (store password "changeit" or none), a PEM bundle, or a single
// DER certificate.
std::vector<CertPtr> loadTrustStore(const QString &path);

QString subjectCommonName(X509 *cert);

} // namespace Fexlo
