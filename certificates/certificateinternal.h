#pragma once
// A certificate whose key and certificate come from a PKCS #12 key store held
// in a certificates row of kind "INTERNAL".
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

#include <memory>

#include "certificates/certificate.h"
#include "platform/crypto.h"
#include "platform/rundirectory.h"

typedef struct asn1_string_st ASN1_TIME;
typedef struct evp_md_st EVP_MD;
typedef struct bio_st BIO;
typedef struct pkcs7_st PKCS7;

class CertificateInternal : public Certificate
{
    Q_OBJECT
public:
    explicit CertificateInternal(QObject *parent = nullptr);
    ~CertificateInternal() override;

    bool init(const Db::dbt_certificates &row) override;
    QString commonName() const override;
    bool signData(const QByteArray &data, QByteArray *signature) override;
    bool isTrusted() const override;
    bool isValidEngineer() const override;
    QDateTime validFrom() const override;
    QDateTime validTo() const override;
    bool signPdfFile(const QString &file, const TsaAccess &tsa, Fexlo *fexlo) override;

    // Keeps and decodes the key-store bytes; no password needed yet.
    bool loadPkcs12(const QByteArray &keyStore);
    // Opens the decoded store with the password (a null text: none). Quiet
    // suppresses only the wrong-password message, so an import can try
    // passwords silently.
    bool setPassword(const QString &password, const bool &quiet = false);
    bool load(const QByteArray &keyStore, const QString &password);
    bool hasCertificate() const;
    bool hasPrivateKey() const;
    // Certificates of the store other than the key's own (a keyless store
    // keeps its certificates only here).
    bool hasExtraCertificates() const;

    // The key and certificate as the TLS layer takes them (RSA and DSA keys).
    QSslKey sslKey() const;
    QSslCertificate sslCertificate() const;

    // A copy of the key store for the PDF utility, to be kept only while it
    // runs; null, with a message, when it cannot be written.
    std::unique_ptr<Platform::RunFile> keyStoreCopy() const;

private:
    bool addSigner(PKCS7 *p7);
    bool writeSignature(PKCS7 *p7, QByteArray *signature);
    QByteArray privateKeyPem() const;
    QByteArray certificatePem() const;
    static QByteArray readBio(BIO *bio);
    void emitMessage(int type, const QString &title) const;

    QByteArray m_keyStore;
    QString m_password;
    bool m_isPkcs12 = false;
    Platform::Crypto::Pkcs12Content m_content;
};

// The ASN.1 time as a local date-time (null when it cannot be read).
QDateTime date(const ASN1_TIME *time);
