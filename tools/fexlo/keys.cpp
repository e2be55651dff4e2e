/*
 * Loads and checks what fexlo signs with: a signing key and certificate from a PKCS #12 file or
 * the personal certificate store, a login key for the time-stamp authority, and the trust store's
 * certificates. Every problem goes through fail(), which throws a Failure carrying the exit code
 * for that case, so a loader either returns a usable result or does not return. Both PKCS #12
 * loaders share readFile and Platform::Crypto::parsePkcs12. They differ in the passwords they try,
 * in the checks they make and in the codes their failures map to.
 */
#include "tools/fexlo/keys.h"

#include "tools/fexlo/failure.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>

#ifdef FEXLO_HAVE_CERTSTORE
#include "platform/certstore/certstore.h"
#endif

namespace Fexlo {

// Returns the first common-name entry of the subject, converted to UTF-8. It is empty when the
// subject has none or the conversion fails, and the buffer ASN1_STRING_to_UTF8 allocates is freed
// after the copy.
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

using Platform::Crypto::Pkcs12Content;
using Platform::Crypto::Pkcs12Result;

// Builds the passwords to try, in order: first, then second unless it equals first. Both "abc"
// gives one try, while "abc" and "xyz" give two. With neither given, the list holds one empty
// array, so it is never empty.
std::vector<QByteArray> candidatePasswords(const QString *first, const QString *second)
{
    std::vector<QByteArray> out;
    if (first)
        out.push_back(first->toUtf8());
    if (second && (!first || *second != *first))
        out.push_back(second->toUtf8());
    if (out.empty())
        out.push_back(QByteArray());
    return out;
}

// The file's bytes; false and the reason in Czech when it cannot be read.
bool readFile(const QString &path, QByteArray *bytes, QString *reason)
{
    QFile file(path);
    // A missing path and a directory both fail here with the same reason, before open is tried.
    if (!QFileInfo(path).isFile()) {
        *reason = QStringLiteral("soubor neexistuje");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("soubor nelze číst");
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

SigningKey loadPkcs12(const QString &path, const QString *storePass, const QString *keyPass, const QString &alias)
{
    QByteArray bytes;
    QString reason;
    if (!readFile(path, &bytes, &reason))
        fail(KeystoreNotOpened, QStringLiteral("Úložiště klíčů %1 nelze otevřít: %2.").arg(path, reason));
    Pkcs12Content content;
    switch (Platform::Crypto::parsePkcs12(bytes, candidatePasswords(storePass, keyPass), &content)) {
    case Pkcs12Result::NotPkcs12:
        fail(KeystoreBroken, QStringLiteral("Úložiště klíčů %1 není soubor PKCS #12.").arg(path));
    case Pkcs12Result::BadPassword:
        fail(KeystoreBadPassword, QStringLiteral("Nesprávné heslo k úložišti klíčů %1.").arg(path));
    case Pkcs12Result::Broken:
        fail(KeystoreBroken, QStringLiteral("Úložiště klíčů %1 nelze načíst: jeho obsah je poškozený.").arg(path));
    case Pkcs12Result::Ok:
        break;
    }
    // Only a store with nothing parsed counts as empty; one holding just extra certificates gets
    // past this and fails below for lacking a key.
    if (!content.certificate && !content.key && content.others.empty())
        fail(KeystoreEmpty, QStringLiteral("Úložiště klíčů %1 je prázdné.").arg(path));
    // The alias is compared exactly, case included, with the friendly name of the one certificate
    // parsePkcs12 returned, and a certificate without a friendly name fails any alias. This runs
    // before the key check, so an alias given for a store without a certificate yields
    // AliasNotFound rather than NoPrivateKey.
    if (!alias.isEmpty()) {
        int n = 0;
        const unsigned char *name = content.certificate ? X509_alias_get0(content.certificate.get(), &n) : nullptr;
        if (!name || QString::fromUtf8(reinterpret_cast<const char *>(name), n) != alias)
            fail(AliasNotFound, QStringLiteral("Certifikát s aliasem %1 v úložišti klíčů není.").arg(alias));
    }
    if (!content.key || !content.certificate)
        fail(NoPrivateKey, QStringLiteral("Úložiště klíčů %1 neobsahuje soukromý klíč s certifikátem.").arg(path));
    // X509_check_private_key returns 1 only when the key pairs with the certificate's public key.
    if (X509_check_private_key(content.certificate.get(), content.key.get()) != 1)
        fail(KeyDoesNotMatch, QStringLiteral("Soukromý klíč v %1 nepatří k certifikátu.").arg(path));
    return SigningKey{content.certificate, content.key, content.others};
}

SigningKey loadFromPersonalStore(const QString &alias)
{
#ifdef FEXLO_HAVE_CERTSTORE
    QString error;
    QList<Platform::CertStore::Entry> found;
    // Without an alias every entry is listed; with one, only the entries findByAlias returns are
    // used. Either way the first entry is taken and any further matches are ignored.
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
    // Builds without the store reject Windows-MY with AliasNotFound whatever the alias, an empty
    // one included.
    fail(AliasNotFound, QStringLiteral("Úložiště certifikátů není v této sestavě k dispozici (alias %1).").arg(alias));
#endif
}

SigningKey loadClientPkcs12(const QString &path, const QString &type, const QString &password)
{
    if (type.compare(QStringLiteral("pkcs12"), Qt::CaseInsensitive) != 0)
        fail(ClientKeystoreNotOpened, QStringLiteral("Nepodporovaný typ přihlašovacího úložiště klíčů: %1").arg(type));
    QByteArray bytes;
    QString reason;
    if (!readFile(path, &bytes, &reason))
        fail(ClientKeystoreNotOpened, QStringLiteral("Přihlašovací úložiště klíčů %1 nelze načíst: %2.").arg(path, reason));
    Pkcs12Content content;
    // Exactly the given password is tried, with no fallback. Unlike loadPkcs12 there is no alias
    // or key-match check, and every parse failure except a bad password maps to
    // ClientKeystoreNotOpened.
    switch (Platform::Crypto::parsePkcs12(bytes, {password.toUtf8()}, &content)) {
    case Pkcs12Result::NotPkcs12:
        fail(ClientKeystoreNotOpened, QStringLiteral("Přihlašovací úložiště klíčů %1 není soubor PKCS #12.").arg(path));
    case Pkcs12Result::BadPassword:
        fail(ClientKeystoreBadPassword, QStringLiteral("Nesprávné heslo k přihlašovacímu úložišti klíčů %1.").arg(path));
    case Pkcs12Result::Broken:
        fail(ClientKeystoreNotOpened,
             QStringLiteral("Přihlašovací úložiště klíčů %1 nelze načíst: jeho obsah je poškozený.").arg(path));
    case Pkcs12Result::Ok:
        break;
    }
    if (!content.key || !content.certificate)
        fail(ClientKeystoreNoKey, QStringLiteral("Přihlašovací úložiště klíčů %1 neobsahuje soukromý klíč.").arg(path));
    return SigningKey{content.certificate, content.key, content.others};
}

std::vector<CertPtr> loadTrustStore(const QString &path)
{
    TrustStore::Contents store = TrustStore::read(path);
    // Each status other than Ok becomes its own exit code and passes on the trust store's own
    // message.
    switch (store.status) {
    case TrustStore::Status::Ok:
        break;
    case TrustStore::Status::Missing:
        fail(TrustStoreMissing, store.message);
    case TrustStore::Status::Empty:
        fail(TrustStoreEmpty, store.message);
    case TrustStore::Status::Unreadable:
        fail(TrustStoreUnreadable, store.message);
    }
    return store.certificates;
}

} // namespace Fexlo
