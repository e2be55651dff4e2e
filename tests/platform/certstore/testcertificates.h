/*
 * Builds self-signed certificates in memory with OpenSSL for the store tests. make creates a P-256
 * key, writes a version 3 certificate from the given subject and dates, and signs it with its own
 * key using SHA-256. It returns the certificate as PEM and the key with the certificate as DER
 * PKCS#12, which is encrypted with the given password in one of three formats.
 */
#pragma once
// Small self-signed certificates for tests, made in memory (EC P-256 keys,
// which are quick to generate).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace TestCertificates {

using Subject = QList<QPair<QByteArray, QString>>; // (attribute short name or OID, value) in encoded order

// pkcs12 stays empty when PKCS12_create fails. certificatePem is filled in every case.
struct Made {
    QByteArray pkcs12;
    QByteArray certificatePem;
};

// Modern uses OpenSSL's default PKCS#12 algorithms. Legacy uses triple-DES for the key and 40-bit
// RC2 for the certificate. NoKey packs the certificate without a private key.
enum class Format { Modern, Legacy, NoKey };

// The default dates are computed on each call: valid from a day ago until a year ahead. An empty
// friendly name leaves the file without one.
inline Made make(const Subject &subject, const QString &password,
                 const QByteArray &friendlyNameAscii = QByteArray(),
                 const QDateTime &from = QDateTime::currentDateTimeUtc().addDays(-1),
                 const QDateTime &to = QDateTime::currentDateTimeUtc().addDays(365),
                 Format format = Format::Modern)
{
    Made made;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The version is zero-based, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    // The serial comes from the current time, so two certificates made in the same millisecond
    // share a serial.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(QDateTime::currentMSecsSinceEpoch() % 1000000007));
    X509_NAME *name = X509_get_subject_name(cert);
    // Each attribute is appended at the end of the name (location -1), so the encoded order is the
    // list order. The first element may be a short name or a dotted OID.
    for (const auto &attr : subject) {
        const QByteArray v = attr.second.toUtf8();
        X509_NAME_add_entry_by_txt(name, attr.first.constData(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(v.constData()), int(v.size()), -1, 0);
    }
    // Issuer equals subject: the certificate is self-signed.
    X509_set_issuer_name(cert, name);
    ASN1_TIME_set(X509_getm_notBefore(cert), time_t(from.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert), time_t(to.toSecsSinceEpoch()));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());

    BIO *pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, cert);
    char *data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the QByteArray before BIO_free.
    const long pemLen = BIO_get_mem_data(pem, &data);
    made.certificatePem = QByteArray(data, int(pemLen));
    BIO_free(pem);

    // The old algorithms live in OpenSSL's legacy provider. Once a provider is loaded by hand, the
    // default one is no longer loaded on its own, so both are loaded.
    if (format == Format::Legacy) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    }
    const QByteArray pass = password.toUtf8();
    // 0 for either algorithm lets PKCS12_create use its defaults.
    const int nidKey = format == Format::Legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    const int nidCert = format == Format::Legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    PKCS12 *p12 = PKCS12_create(pass.constData(),
                                friendlyNameAscii.isEmpty() ? nullptr : friendlyNameAscii.constData(),
                                format == Format::NoKey ? nullptr : key, cert, nullptr, nidKey, nidCert, 0, 0, 0);
    if (p12) {
        unsigned char *der = nullptr;
        // i2d_PKCS12 allocates der. It is copied and then freed with OPENSSL_free.
        const int len = i2d_PKCS12(p12, &der);
        made.pkcs12 = QByteArray(reinterpret_cast<const char *>(der), len);
        OPENSSL_free(der);
        PKCS12_free(p12);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

} // namespace TestCertificates
