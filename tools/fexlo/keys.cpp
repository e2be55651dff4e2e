#include "tools/fexlo/keys.h"

#include "tools/fexlo/failure.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#ifdef FEXLO_HAVE_CERTSTORE
#include "platform/certstore/certstore.h"
#endif

namespace Fexlo {

QString opensslErrors()
{
    QString text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromUtf8(buf);
    }
    return text;
}

void initCrypto()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
}

QString subjectCommonName(X509 *cert)
{
    X509_NAME *name = X509_get_subject_name(cert);
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0)
        return QString();
    unsigned char *text = nullptr;
    const int n = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (n < 0)
        return QString();
    const QString result = QString::fromUtf8(reinterpret_cast<char *>(text), n);
    OPENSSL_free(text);
    return result;
}

namespace {

struct Pkcs12Content {
    KeyPtr key;
    CertPtr certificate;
    std::vector<CertPtr> others;
};

enum class Pkcs12Result { Ok, Unreadable, NotPkcs12, BadPassword, Broken };

Pkcs12Result readPkcs12(const QString &path, const std::vector<QByteArray> &passwords, Pkcs12Content *out,
                        QString *detail)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *detail = file.errorString();
        return Pkcs12Result::Unreadable;
    }
    const QByteArray der = file.readAll();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, der.size()), PKCS12_free);
    if (!p12) {
        *detail = opensslErrors();
        return Pkcs12Result::NotPkcs12;
    }
    for (const QByteArray &pass : passwords) {
        const char *pw = pass.isNull() ? nullptr : pass.constData();
        if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pw, pw ? pass.size() : 0))
            continue;
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        STACK_OF(X509) *ca = nullptr;
        if (!PKCS12_parse(p12.get(), pw, &key, &cert, &ca)) {
            *detail = opensslErrors();
            return Pkcs12Result::Broken;
        }
        out->key.reset(key, PKeyDeleter());
        out->certificate.reset(cert, X509Deleter());
        for (int i = 0; i < sk_X509_num(ca); ++i)
            out->others.emplace_back(sk_X509_value(ca, i), X509Deleter());
        sk_X509_free(ca);
        return Pkcs12Result::Ok;
    }
    ERR_clear_error();
    return Pkcs12Result::BadPassword;
}

std::vector<QByteArray> candidatePasswords(const QString *first, const QString *second)
{
    std::vector<QByteArray> out;
    if (first)
        out.push_back(first->toUtf8());
    if (second && (!first || *second != *first))
        out.push_back(second->toUtf8());
    if (out.empty()) {
        out.push_back(QByteArray());
        out.push_back(QByteArray(""));
    }
    return out;
}

} // namespace

SigningKey loadPkcs12(const QString &path, const QString *storePass, const QString *keyPass, const QString &alias)
{
    initCrypto();
    Pkcs12Content content;
    QString detail;
    switch (readPkcs12(path, candidatePasswords(storePass, keyPass), &content, &detail)) {
    case Pkcs12Result::Unreadable:
        fail(KeystoreNotOpened, QStringLiteral("Keystore %1 nelze otevřít: %2").arg(path, detail));
    case Pkcs12Result::NotPkcs12:
        fail(KeystoreBroken, QStringLiteral("Keystore %1 není soubor PKCS #12: %2").arg(path, detail));
    case Pkcs12Result::BadPassword:
        fail(KeystoreBadPassword, QStringLiteral("Nesprávné heslo ke keystore %1.").arg(path));
    case Pkcs12Result::Broken:
        fail(KeystoreBroken, QStringLiteral("Keystore %1 nelze načíst: %2").arg(path, detail));
    case Pkcs12Result::Ok:
        break;
    }
    if (!content.certificate && !content.key && content.others.empty())
        fail(KeystoreEmpty, QStringLiteral("Keystore %1 je prázdný.").arg(path));
    if (!alias.isEmpty()) {
        int n = 0;
        const unsigned char *name = content.certificate ? X509_alias_get0(content.certificate.get(), &n) : nullptr;
        if (!name || QString::fromUtf8(reinterpret_cast<const char *>(name), n) != alias)
            fail(AliasNotFound, QStringLiteral("Certifikát s aliasem %1 v keystore není.").arg(alias));
    }
    if (!content.key || !content.certificate)
        fail(NoPrivateKey, QStringLiteral("Keystore %1 neobsahuje soukromý klíč s certifikátem.").arg(path));
    if (X509_check_private_key(content.certificate.get(), content.key.get()) != 1)
        fail(KeyDoesNotMatch, QStringLiteral("Soukromý klíč v %1 nepatří k certifikátu.").arg(path));
    return SigningKey{content.certificate, content.key, content.others};
}

SigningKey loadFromPersonalStore(const QString &alias)
{
#ifdef FEXLO_HAVE_CERTSTORE
    initCrypto();
    QString error;
    QList<Platform::CertStore::Entry> found;
    if (alias.isEmpty()) {
        if (!Platform::CertStore::entries(&found, &error))
            fail(KeyAccessDenied, QStringLiteral("Úložiště certifikátů nelze přečíst: %1").arg(error));
        if (found.isEmpty())
            fail(KeystoreEmpty, QStringLiteral("Úložiště certifikátů je prázdné."));
    } else {
        found = Platform::CertStore::findByAlias(alias, &error);
        if (found.isEmpty())
            fail(AliasNotFound, QStringLiteral("Certifikát %1 v úložišti není. %2").arg(alias, error));
    }
    const Platform::CertStore::Entry &entry = found.first();
    if (!entry.key)
        fail(NoPrivateKey, QStringLiteral("Certifikát %1 nemá soukromý klíč.").arg(entry.displayName()));
    SigningKey result{entry.certificate, entry.key, {}};
    for (const auto &c : entry.chain)
        result.chain.push_back(c);
    return result;
#else
    fail(AliasNotFound, QStringLiteral("Úložiště certifikátů není v této sestavě k dispozici (alias %1).").arg(alias));
#endif
}

SigningKey loadClientPkcs12(const QString &path, const QString &type, const QString &password)
{
    initCrypto();
    if (type.compare(QStringLiteral("pkcs12"), Qt::CaseInsensitive) != 0)
        fail(ClientKeystoreNotOpened, QStringLiteral("Nepodporovaný typ přihlašovacího keystore: %1").arg(type));
    Pkcs12Content content;
    QString detail;
    switch (readPkcs12(path, {password.toUtf8()}, &content, &detail)) {
    case Pkcs12Result::Unreadable:
    case Pkcs12Result::NotPkcs12:
        fail(ClientKeystoreNotOpened, QStringLiteral("Přihlašovací keystore %1 nelze načíst: %2").arg(path, detail));
    case Pkcs12Result::BadPassword:
        fail(ClientKeystoreBadPassword, QStringLiteral("Nesprávné heslo k přihlašovacímu keystore %1.").arg(path));
    case Pkcs12Result::Broken:
        fail(ClientKeystoreNotOpened, QStringLiteral("Přihlašovací keystore %1 nelze načíst: %2").arg(path, detail));
    case Pkcs12Result::Ok:
        break;
    }
    if (!content.key || !content.certificate)
        fail(ClientKeystoreNoKey, QStringLiteral("Přihlašovací keystore %1 neobsahuje soukromý klíč.").arg(path));
    return SigningKey{content.certificate, content.key, content.others};
}

namespace {

// A JKS key store as keytool writes it: magic FEEDFEED, version 1 or 2, the
// entry count, then per entry a tag (1 private key, 2 trusted certificate),
// the alias, a time, and the certificates, each with its type (version 2)
// and DER length; a SHA-1 over the password and the content ends the file.
// Only the trusted certificates are taken. Their integrity needs no password
// (keytool too lists them without one), and the key entries stay unread.
class JksReader
{
public:
    explicit JksReader(const QByteArray &data) : m_data(data) {}

    bool read(std::vector<CertPtr> *certs)
    {
        quint32 magic = 0, version = 0, count = 0;
        if (!u32(&magic) || magic != 0xFEEDFEEDu || !u32(&version) || (version != 1 && version != 2) || !u32(&count))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            quint32 tag = 0;
            if (!u32(&tag) || !skipText() || !skip(8))
                return false;
            if (tag == 1) {
                quint32 keyLength = 0, chain = 0;
                if (!u32(&keyLength) || !skip(keyLength) || !u32(&chain))
                    return false;
                for (quint32 c = 0; c < chain; ++c) {
                    if (!certificate(version, nullptr))
                        return false;
                }
            } else if (tag == 2) {
                if (!certificate(version, certs))
                    return false;
            } else {
                return false;
            }
        }
        // The integrity digest.
        return m_data.size() - m_at == 20;
    }

private:
    bool u32(quint32 *value)
    {
        if (m_data.size() - m_at < 4)
            return false;
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData() + m_at);
        *value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        m_at += 4;
        return true;
    }
    bool skip(qint64 n)
    {
        if (n < 0 || m_data.size() - m_at < n)
            return false;
        m_at += n;
        return true;
    }
    bool skipText()
    {
        if (m_data.size() - m_at < 2)
            return false;
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData() + m_at);
        m_at += 2;
        return skip((p[0] << 8) | p[1]);
    }
    bool certificate(quint32 version, std::vector<CertPtr> *certs)
    {
        quint32 length = 0;
        if ((version == 2 && !skipText()) || !u32(&length) || m_data.size() - m_at < qint64(length))
            return false;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(m_data.constData() + m_at);
        m_at += length;
        if (!certs)
            return true;
        X509 *x = d2i_X509(nullptr, &p, long(length));
        if (!x)
            return false;
        certs->emplace_back(x, X509Deleter());
        return true;
    }

    const QByteArray &m_data;
    qint64 m_at = 0;
};

} // namespace

std::vector<CertPtr> loadTrustStore(const QString &path)
{
    initCrypto();
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        fail(TrustStoreMissing, QStringLiteral("TrustStore %1 nebyl nalezen.").arg(path));
    const QByteArray data = file.readAll();
    if (data.trimmed().isEmpty())
        fail(TrustStoreEmpty, QStringLiteral("TrustStore %1 je prázdný.").arg(path));
    std::vector<CertPtr> certs;
    if (data.startsWith("\xFE\xED\xFE\xED")) {
        if (!JksReader(data).read(&certs))
            fail(TrustStoreUnreadable, QStringLiteral("TrustStore %1 (JKS) nelze přečíst.").arg(path));
    } else if (data.contains("-----BEGIN")) {
        BIO *bio = BIO_new_mem_buf(data.constData(), data.size());
        while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            certs.emplace_back(x, X509Deleter());
        BIO_free(bio);
        ERR_clear_error();
        if (certs.empty())
            fail(TrustStoreUnreadable, QStringLiteral("TrustStore %1 nelze přečíst.").arg(path));
    } else {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data.constData());
        std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, data.size()), PKCS12_free);
        ERR_clear_error();
        if (p12) {
            // keytool's default store password, or none at all.
            Pkcs12Content content;
            QString detail;
            switch (readPkcs12(path, {QByteArray("changeit"), QByteArray(), QByteArray("")}, &content, &detail)) {
            case Pkcs12Result::Ok:
                break;
            case Pkcs12Result::BadPassword:
                fail(TrustStoreUnreadable, QStringLiteral("TrustStore %1 (PKCS #12) nelze otevřít: heslo není \"changeit\" ani prázdné.").arg(path));
            default:
                fail(TrustStoreUnreadable, QStringLiteral("TrustStore %1 (PKCS #12) nelze přečíst: %2").arg(path, detail));
            }
            if (content.certificate)
                certs.push_back(content.certificate);
            certs.insert(certs.end(), content.others.begin(), content.others.end());
            if (certs.empty())
                fail(TrustStoreEmpty, QStringLiteral("TrustStore %1 neobsahuje žádný certifikát.").arg(path));
        } else {
            p = reinterpret_cast<const unsigned char *>(data.constData());
            X509 *x = d2i_X509(nullptr, &p, data.size());
            if (!x)
                fail(TrustStoreUnreadable,
                     QStringLiteral("TrustStore %1 nelze přečíst (čekán JKS, PKCS #12, PEM nebo DER).").arg(path));
            certs.emplace_back(x, X509Deleter());
        }
    }
    if (certs.empty())
        fail(TrustStoreEmpty, QStringLiteral("TrustStore %1 neobsahuje žádný certifikát.").arg(path));
    return certs;
}

} // namespace Fexlo
