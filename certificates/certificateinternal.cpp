/*
 * Holds a PKCS #12 key store from the database and signs with it. loadPkcs12 keeps the bytes and
 * checks only their format; setPassword then decodes the certificate, the key and any extra
 * certificates into m_content, which the other methods read. signData builds a detached DER PKCS
 * #7 signature in memory with SHA-512. signPdfFile instead writes the raw store to a temporary
 * file and gives its path and the password to the PDF utility. Failures go out through sigMessage,
 * and the OpenSSL error queue is cleared after the calls here.
 */
#include "certificates/certificateinternal.h"

#include <QCoreApplication>
#include <QDebug>

#include <climits>
#include <new>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "certificates/fexlo.h"
#include "core/log.h"
#include "db/records.h"
#include "platform/crypto.h"

namespace {

// Detached: the signature holds no copy of the data. Binary: the bytes are signed as they are.
// Partial: PKCS7_sign only creates the structure, so the signer is added afterwards and
// PKCS7_final completes it.
const int signFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL;

// Translated in the base class's context, so these texts share its translations.
QString certTr(const char *text)
{
    return QCoreApplication::translate("Certificate", text);
}

} // namespace

CertificateInternal::CertificateInternal(QObject *parent)
    : Certificate(parent)
{
}

CertificateInternal::~CertificateInternal() = default;

void CertificateInternal::emitMessage(int type, const QString &title) const
{
    // sigMessage is not const, so const getters cast the constness away to report errors.
    emit const_cast<CertificateInternal *>(this)->sigMessage(WorkerMessage(type, title));
}

bool CertificateInternal::loadPkcs12(const QByteArray &keyStore)
{
    m_keyStore = keyStore;
    // With no password only the format is looked at.
    Platform::Crypto::Pkcs12Content none;
    // Any result other than NotPkcs12, a wrong password included, counts as a store here.
    m_isPkcs12 = Platform::Crypto::parsePkcs12(m_keyStore, {}, &none) != Platform::Crypto::Pkcs12Result::NotPkcs12;
    if (!m_isPkcs12) {
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se inicializovat certifikát ve formátu PKCS #12."));
        return false;
    }
    return true;
}

bool CertificateInternal::setPassword(const QString &password, const bool &quiet)
{
    // The password is kept even when it does not open the store.
    m_password = password;
    if (!m_isPkcs12) {
        emitMessage(WorkerMessage::Error, certTr("Nebylo načteno úložiště."));
        return false;
    }
    Platform::Crypto::Pkcs12Content content;
    // The whole store is decoded again from the kept bytes; only an Ok result replaces m_content,
    // so a failed try leaves earlier content as it was.
    if (Platform::Crypto::parsePkcs12(m_keyStore, {password.toUtf8()}, &content) != Platform::Crypto::Pkcs12Result::Ok) {
        if (!quiet)
            emitMessage(WorkerMessage::Error,
                        certTr("Nepodařilo se načíst certifikát a soukromý klíč z P12 úložiště. "
                               "Je heslo zadáno správně?"));
        return false;
    }
    m_content = std::move(content);

    // A certificate without its key is not paired but kept among the extras.
    if (!m_content.certificate && (m_content.key || !hasExtraCertificates()))
        emitMessage(WorkerMessage::Warning, certTr("Z úložiště nebyl extrahován certifikát."));
    // Missing parts only warn and the call still succeeds; a keyless store then fails later, in
    // addSigner.
    if (!m_content.key)
        emitMessage(WorkerMessage::Warning, certTr("Z úložiště nebyl extrahován soukromý klíč."));
    return true;
}

bool CertificateInternal::load(const QByteArray &keyStore, const QString &password)
{
    if (!loadPkcs12(keyStore))
        return false;
    return setPassword(password, false);
}

bool CertificateInternal::hasCertificate() const
{
    return m_content.certificate != nullptr;
}

bool CertificateInternal::hasPrivateKey() const
{
    return m_content.key != nullptr;
}

bool CertificateInternal::hasExtraCertificates() const
{
    return !m_content.others.empty();
}

bool CertificateInternal::init(const Db::dbt_certificates &row)
{
    // A failed load has already said why; this adds a general message.
    if (!load(row.key, row.password)) {
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se inicializovat certifikát."));
        return false;
    }
    return true;
}

QString CertificateInternal::commonName() const
{
    if (!m_content.certificate) {
        emitMessage(WorkerMessage::Error, certTr("Certifikát nebyl inicializován."));
        return QString();
    }
    // The entry itself, as UTF-8 text: the one-line form of the name would
    // escape every non-ASCII byte, and the name goes into the manifest.
    X509_NAME *subject = X509_get_subject_name(m_content.certificate.get());
    // The first CN entry when the subject has several; -1 starts the search at the beginning.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return QString();
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char *utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the buffer, which is freed below with OPENSSL_free. A negative
    // length means the conversion failed, and there is nothing to free.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        ERR_clear_error();
        return QString();
    }
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return name;
}

QDateTime date(const ASN1_TIME *time)
{
    // Zero-initialised so no field is left undefined; tm_year counts from 1900 and tm_mon from
    // zero, hence the +1900 and +1 below.
    struct tm tm = {};
    // A null time or a failed parse gives a null date, which checkPeriod reports as a date that
    // cannot be found.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return QDateTime();
    }
    // The certificate's time is UTC; callers and the database work in local time.
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                        QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    // Converted with the system's time zone as it is at the moment of the call.
    const QDateTime local = utc.toLocalTime();
    qDebug().noquote() << STILMAR_FUNC << utc.toString(Qt::ISODate) << local.toString(Qt::ISODate);
    return local;
}

QDateTime CertificateInternal::validFrom() const
{
    if (!m_content.certificate) {
        emitMessage(WorkerMessage::Error, certTr("Certifikát nebyl inicializován."));
        return QDateTime();
    }
    return date(X509_get0_notBefore(m_content.certificate.get()));
}

QDateTime CertificateInternal::validTo() const
{
    if (!m_content.certificate) {
        emitMessage(WorkerMessage::Error, certTr("Certifikát nebyl inicializován."));
        return QDateTime();
    }
    return date(X509_get0_notAfter(m_content.certificate.get()));
}

bool CertificateInternal::isTrusted() const
{
    // Always false for a key-store certificate.
    qDebug().noquote() << STILMAR_FUNC << "Not supported";
    return false;
}

bool CertificateInternal::isValidEngineer() const
{
    qDebug().noquote() << STILMAR_FUNC << "Not supported";
    return false;
}

bool CertificateInternal::signData(const QByteArray &data, QByteArray *signature)
{
    // BIO_new_mem_buf takes an int length, so data above INT_MAX is refused up front. The BIO
    // borrows the bytes of data, which must stay alive until it is freed below.
    BIO *in = data.size() <= INT_MAX ? BIO_new_mem_buf(data.constData(), int(data.size())) : nullptr;
    if (!in) {
        ERR_clear_error();
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se inicializovat PKCS #7 podpis."));
        return false;
    }
    // No certificate or key yet: with PKCS7_PARTIAL this only makes an empty signed structure, to
    // which addSigner adds the signer.
    PKCS7 *p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, signFlags);
    if (!p7)
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se inicializovat PKCS #7 podpis."));
    // Each step runs only if all before it succeeded; p7 and in are freed on every path below.
    bool ok = p7 && addSigner(p7);
    // PKCS7_final reads the data through the digest and completes the signature.
    if (ok && !PKCS7_final(p7, in, signFlags)) {
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se finalizovat PKCS #7 podpis."));
        ok = false;
    }
    if (ok)
        ok = writeSignature(p7, signature);
    PKCS7_free(p7);
    BIO_free(in);
    // Clears whatever the failed or finished calls left in the queue, so it is not blamed on a
    // later OpenSSL call.
    ERR_clear_error();
    return ok;
}

bool CertificateInternal::addSigner(PKCS7 *p7)
{
    if (!m_content.certificate || !m_content.key) {
        emitMessage(WorkerMessage::Error, certTr("Nebyl inicializován certifikát nebo soukromý klíč."));
        return false;
    }
    // Signs with SHA-512; the same flags keep the signature detached and binary.
    if (!PKCS7_sign_add_signer(p7, m_content.certificate.get(), m_content.key.get(), EVP_sha512(), signFlags)) {
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se přidat podpis."));
        return false;
    }
    return true;
}

bool CertificateInternal::writeSignature(PKCS7 *p7, QByteArray *signature)
{
    // In memory: the caller writes the file, and names it once it is whole.
    BIO *mem = BIO_new(BIO_s_mem());
    // i2d_PKCS7_bio returns 1 on success. The DER is then copied out of the memory BIO before the
    // BIO is freed, because readBio's pointer belongs to it.
    const bool encoded = mem && i2d_PKCS7_bio(mem, p7) == 1;
    const QByteArray der = encoded ? readBio(mem) : QByteArray();
    BIO_free(mem);
    // An empty result counts as failure, so an empty signature is never returned as success.
    if (der.isEmpty()) {
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se vytvořit P7S podpis."));
        return false;
    }
    *signature = der;
    return true;
}

bool CertificateInternal::signPdfFile(const QString &file, const TsaAccess &tsa, Fexlo *fexlo)
{
    if (!fexlo)
        throw std::bad_alloc();
    // The temporary copy is owned by the unique_ptr, so it exists only until signPkcs12 returns
    // and this function ends.
    const std::unique_ptr<Platform::RunFile> keyStore = keyStoreCopy();
    if (!keyStore)
        return false;
    // The same path in and out signs the PDF in place; the empty alias makes signPkcs12 leave out
    // --key-alias.
    return fexlo->signPkcs12(file, file, keyStore->fileName(), m_password, QString(), tsa);
}

std::unique_ptr<Platform::RunFile> CertificateInternal::keyStoreCopy() const
{
    // A store that was never loaded is only logged; the copy is still attempted.
    if (m_keyStore.isNull())
        qDebug().noquote() << STILMAR_FUNC << "Certificate data have not been initialized.";
    auto copy = std::make_unique<Platform::RunFile>(QStringLiteral("stilmar-XXXXXX.p12"), m_keyStore);
    if (copy->isValid())
        return copy;
    emitMessage(WorkerMessage::Error, certTr("Nepodařilo se uložit dočasnou kopii souboru s certifikátem."));
    return nullptr;
}

QByteArray CertificateInternal::readBio(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data points data into the BIO's own buffer and returns its length, so the bytes
    // are copied here. A length of zero or below gives an empty array.
    return length > 0 ? QByteArray(data, int(length)) : QByteArray();
}

QByteArray CertificateInternal::privateKeyPem() const
{
    BIO *mem = BIO_new(BIO_s_mem());
    QByteArray pem;
    // Written unencrypted: no cipher and no passphrase.
    if (mem && PEM_write_bio_PrivateKey(mem, m_content.key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        pem = readBio(mem);
    BIO_free(mem);
    ERR_clear_error();
    if (pem.isEmpty())
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se exportovat soukromý klíč do formátu PEM."));
    return pem;
}

QByteArray CertificateInternal::certificatePem() const
{
    BIO *mem = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (mem && PEM_write_bio_X509(mem, m_content.certificate.get()))
        pem = readBio(mem);
    BIO_free(mem);
    ERR_clear_error();
    if (pem.isEmpty())
        emitMessage(WorkerMessage::Error, certTr("Nepodařilo se exportovat certifikát do formátu PEM."));
    return pem;
}

QSslKey CertificateInternal::sslKey() const
{
    if (!m_content.key)
        return QSslKey();
    QSsl::KeyAlgorithm algorithm;
    // Only RSA and DSA map to a key algorithm of the TLS layer; any other key type is refused with
    // a message.
    switch (EVP_PKEY_get_base_id(m_content.key.get())) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        break;
    case EVP_PKEY_DSA:
        algorithm = QSsl::Dsa;
        break;
    default:
        emitMessage(WorkerMessage::Error, certTr("Pro soukromý klíč jsou podporována pouze kódování RSA a DSA."));
        return QSslKey();
    }
    // Logs 0 for RSA and 1 for DSA.
    qDebug().noquote() << STILMAR_FUNC << QStringLiteral("SSL private key type: %1").arg(algorithm == QSsl::Rsa ? 0 : 1);
    const QByteArray pem = privateKeyPem();
    if (pem.isEmpty())
        return QSslKey();
    // The PEM is unencrypted, so the passphrase is empty.
    return QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, QByteArray());
}

QSslCertificate CertificateInternal::sslCertificate() const
{
    if (!m_content.certificate)
        return QSslCertificate();
    const QByteArray pem = certificatePem();
    if (pem.isEmpty())
        return QSslCertificate();
    return QSslCertificate(pem, QSsl::Pem);
}
