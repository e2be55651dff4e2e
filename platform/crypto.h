#pragma once
// OpenSSL for the whole program and its tools: the providers set up once per
// process, the text of OpenSSL's error queue, and the one reader of PKCS #12
// files that the key-store certificates, the personal certificate store and
// the trust-store reader share, so a file opens in one place when it opens in
// another.
#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <vector>

namespace Platform {
namespace Crypto {

struct X509Deleter { void operator()(X509 *x) const { X509_free(x); } };
struct PKeyDeleter { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
using CertPtr = std::shared_ptr<X509>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

// Loads the "legacy" provider beside "default", once per process; safe from
// any thread, and no caller returns before the providers are in place. Older
// PKCS #12 files (RC2, 3DES) need the legacy one: without it a right password
// looks wrong.
void init();

// Tests only: called inside init()'s one-time set-up before the providers
// load, so a test can hold it while another thread calls init().
void setSetUpHookForTesting(std::function<void()> hook);

// The texts of OpenSSL's error queue, which is emptied. For logs: they are
// English.
QString errors();

// What a PKCS #12 file holds: the key with its certificate (either may be
// missing) and the file's other certificates.
struct Pkcs12Content {
    KeyPtr key;
    CertPtr certificate;
    std::vector<CertPtr> others;
};

enum class Pkcs12Result {
    Ok,
    NotPkcs12,   // the bytes are no PKCS #12 file
    BadPassword, // none of the passwords fits
    Broken,      // a password fits but the content cannot be read
};

// Opens PKCS #12 bytes with the first of the passwords that fits. A null or
// empty password stands for both none and the empty one, as the two are
// written differently. With no passwords only whether the bytes are a
// PKCS #12 file is told (NotPkcs12 or BadPassword).
Pkcs12Result parsePkcs12(const QByteArray &der, const std::vector<QByteArray> &passwords, Pkcs12Content *out);

} // namespace Crypto
} // namespace Platform
