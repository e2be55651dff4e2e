/*
 * Keeps the user's personal certificates as a directory of PKCS #12 files, one per certificate,
 * each protected by a password derived from the data-protection key. Reads go through loadFrom and
 * parsePkcs12, which try every derivable password. Import parses the given file, builds a new file
 * with buildPkcs12 under the newest password, and writes it through a part file named by the SHA-1
 * thumbprint. The name helpers turn subjects into the system's X.500 and display forms, and
 * signAttached makes an attached PKCS #7 signature. The handle-level calls wrap all this in
 * StoreHandle and Context objects: a handle keeps itself alive through its self pointer until it
 * is closed, and each context that points at it also keeps it alive.
 */
#include "platform/certstore/certstore.h"

#include "platform/crypto.h"
#include "platform/datadirectory.h"
#include "platform/dataprotection.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace CertStore {

namespace {

// Uses the single "CertStore" context, so every message of this file is translated under one
// context even though these are free functions.
QString tr(const char *text)
{
    return QCoreApplication::translate("CertStore", text);
}

// Guards dirOverride between directory() and setDirectoryForTesting().
QMutex dirMutex;
QString dirOverride;

// The same purpose text is passed when writing and when reading, so a file written under
// storePassword() is found again among storePasswords().
const char *const Purpose = "stilmar-certstore-MY";

// The password an import protects a file with: the newest key's. Made, when
// there is no key at all, only under a stamped name: this tool cannot know
// whether stored values wait for a key a backup would put back.
QByteArray storePassword()
{
    // Base64 turns the raw secret into text with no zero bytes. buildPkcs12 hands the password to
    // OpenSSL as a C string, and a zero byte would cut it short there. An empty secret stays
    // empty, and import then refuses to store.
    const QByteArray secret = DataProtection::derivedSecret(Purpose);
    return secret.isEmpty() ? QByteArray() : secret.toBase64();
}

// The passwords a file of the store may be under, one per key file; a read
// never makes a key (one made now would not be in the user's backup).
std::vector<QByteArray> storePasswords()
{
    // Kept in the order DataProtection gives the secrets; parsePkcs12 tries them in that order and
    // stops at the first that fits.
    std::vector<QByteArray> passwords;
    for (const QByteArray &secret : DataProtection::derivedSecrets(Purpose))
        passwords.push_back(secret.toBase64());
    return passwords;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// OpenSSL converts any ASN.1 string type to UTF-8 into a buffer it allocates, which is freed after
// copying. A negative length means the value could not be converted and gives a null QString.
QString asn1ToUtf8(const ASN1_STRING *s)
{
    unsigned char *out = nullptr;
    const int len = ASN1_STRING_to_UTF8(&out, s);
    if (len < 0)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(out), len);
    OPENSSL_free(out);
    return text;
}

// Short keys for the listed attribute types. Any other type becomes "OID." plus its dotted number,
// because the last argument 1 forces the numeric form even for types OpenSSL has a name for.
QString attributeKey(const ASN1_OBJECT *obj)
{
    switch (OBJ_obj2nid(obj)) {
    case NID_commonName: return QStringLiteral("CN");
    case NID_localityName: return QStringLiteral("L");
    case NID_organizationName: return QStringLiteral("O");
    case NID_organizationalUnitName: return QStringLiteral("OU");
    case NID_pkcs9_emailAddress: return QStringLiteral("E");
    case NID_countryName: return QStringLiteral("C");
    case NID_stateOrProvinceName: return QStringLiteral("S");
    case NID_streetAddress: return QStringLiteral("STREET");
    case NID_title: return QStringLiteral("T");
    case NID_givenName: return QStringLiteral("G");
    case NID_initials: return QStringLiteral("I");
    case NID_surname: return QStringLiteral("SN");
    case NID_domainComponent: return QStringLiteral("DC");
    case NID_serialNumber: return QStringLiteral("SERIALNUMBER");
    case NID_postalCode: return QStringLiteral("PostalCode");
    case NID_description: return QStringLiteral("Description");
    default: break;
    }
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return QStringLiteral("OID.") + QString::fromLatin1(buf);
}

// Quotes when the value is empty, starts or ends with white space, or holds a special character;
// the loop stops at the first hit. Example: a"b,c becomes "a""b,c", with the inner quote doubled
// and the whole value wrapped.
QString quoteValue(const QString &value)
{
    static const QString special = QStringLiteral(",+=\"\n\r<>#;");
    bool quote = value.isEmpty() || value.front().isSpace() || value.back().isSpace();
    for (const QChar c : value) {
        if (quote)
            break;
        quote = special.contains(c);
    }
    if (!quote)
        return value;
    QString v = value;
    v.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// struct tm counts years from 1900 and months from 0, hence the offsets (tm_mon 0 becomes month
// 1). The conversion fills in UTC, so the result is tagged UTC.
QDateTime asn1Time(const ASN1_TIME *t)
{
    struct tm tm = {};
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// Attaches the shared deleter to a certificate the caller owns. A null pointer gives an X509Ptr
// that tests false, which buildPkcs12 checks after X509_dup.
X509Ptr wrap(X509 *x) { return X509Ptr(x, Crypto::X509Deleter()); }

// Maps each Crypto result to its own message. Even on Ok, a file without a key, without a
// certificate, or with a key that does not fit the certificate is refused with a null Entry.
Entry parsePkcs12(const QByteArray &bytes, const std::vector<QByteArray> &passwords, QString *error)
{
    Entry entry;
    Crypto::Pkcs12Content content;
    switch (Crypto::parsePkcs12(bytes, passwords, &content)) {
    case Crypto::Pkcs12Result::NotPkcs12:
        setError(error, tr("Soubor není platný PKCS #12 (je poškozený nebo má jiný formát)."));
        return entry;
    case Crypto::Pkcs12Result::BadPassword:
        setError(error, tr("Nesprávné heslo k souboru PKCS #12."));
        return entry;
    case Crypto::Pkcs12Result::Broken:
        setError(error, tr("Soubor PKCS #12 nelze otevřít: jeho obsah je poškozený."));
        return entry;
    case Crypto::Pkcs12Result::Ok:
        break;
    }
    if (content.certificate) {
        int len = 0;
        // The alias is not zero-terminated, so its length is used to read it as UTF-8; with no
        // alias the friendly name stays empty.
        const unsigned char *alias = X509_alias_get0(content.certificate.get(), &len);
        if (alias && len > 0)
            entry.friendlyName = QString::fromUtf8(reinterpret_cast<const char *>(alias), len);
        entry.certificate = content.certificate;
    }
    entry.key = content.key;
    entry.chain = content.others;
    if (!entry.key) {
        setError(error, tr("Soubor PKCS #12 neobsahuje soukromý klíč k certifikátu."));
        return Entry();
    }
    if (!entry.certificate) {
        setError(error, tr("Soubor PKCS #12 neobsahuje certifikát."));
        return Entry();
    }
    // The check returns 1 only on a match. The error queue is cleared so that the mismatch does
    // not show up in a later Crypto::errors().
    if (X509_check_private_key(entry.certificate.get(), entry.key.get()) != 1) {
        ERR_clear_error();
        setError(error, tr("Soukromý klíč v souboru PKCS #12 nepatří k certifikátu."));
        return Entry();
    }
    return entry;
}

// Builds the store's own .p12: AES-256 under the store password, friendly
// name as UTF-8 (the library's one-call form would store it as Latin-1).
QByteArray buildPkcs12(const Entry &entry, const QByteArray &password)
{
    const int iter = PKCS12_DEFAULT_ITER;
    const char *pass = password.constData();
    const QByteArray name = entry.friendlyName.toUtf8();
    unsigned char keyId[EVP_MAX_MD_SIZE];
    unsigned int keyIdLen = 0;
    // The certificate's SHA-1 digest is set as the local key id on both the certificate bag and
    // the key bag; readers pair the key with its certificate through it.
    X509_digest(entry.certificate.get(), EVP_sha1(), keyId, &keyIdLen);

    QByteArray result;
    STACK_OF(PKCS12_SAFEBAG) *certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG) *keyBags = nullptr;
    STACK_OF(PKCS7) *safes = nullptr;
    PKCS12 *p12 = nullptr;
    // The do/while(false) block lets any failed step break to the shared clean-up with result
    // still empty, which import treats as failure.
    do {
        // The bag would copy the alias and key id the certificate carries
        // from its old file; the attributes are set here instead.
        X509Ptr plain = wrap(X509_dup(entry.certificate.get()));
        if (!plain)
            break;
        X509_alias_set1(plain.get(), nullptr, 0);
        X509_keyid_set1(plain.get(), nullptr, 0);
        PKCS12_SAFEBAG *bag = PKCS12_add_cert(&certBags, plain.get());
        if (!bag || !PKCS12_add_localkeyid(bag, keyId, int(keyIdLen)))
            break;
        if (!name.isEmpty() && !PKCS12_add_friendlyname_utf8(bag, name.constData(), int(name.size())))
            break;
        // Once one chain certificate fails to add, the && skips the rest, and the whole build is
        // abandoned.
        bool chainOk = true;
        for (const X509Ptr &c : entry.chain)
            chainOk = chainOk && PKCS12_add_cert(&certBags, c.get());
        if (!chainOk)
            break;
        // The key is shrouded with AES-256-CBC under the store password, using the same iteration
        // count as the safes and the MAC.
        PKCS12_SAFEBAG *kbag = PKCS12_add_key(&keyBags, entry.key.get(), 0, iter, NID_aes_256_cbc, pass);
        if (!kbag || !PKCS12_add_localkeyid(kbag, keyId, int(keyIdLen)))
            break;
        if (!name.isEmpty() && !PKCS12_add_friendlyname_utf8(kbag, name.constData(), int(name.size())))
            break;
        // The certificate bags go into a safe encrypted with AES-256. The key bags, already
        // shrouded, go into an unencrypted safe (-1 and a null password).
        if (!PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, iter, pass) ||
            !PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr))
            break;
        p12 = PKCS12_add_safes(safes, 0);
        // The MAC over the safes uses SHA-256 and the same password. On reading, a MAC check is
        // what tells which of the candidate passwords fits.
        if (!p12 || !PKCS12_set_mac(p12, pass, -1, nullptr, 0, iter, EVP_sha256()))
            break;
        unsigned char *der = nullptr;
        const int len = i2d_PKCS12(p12, &der);
        if (len > 0)
            result = QByteArray(reinterpret_cast<const char *>(der), len);
        OPENSSL_free(der);
    } while (false);
    // Runs whether the block finished or broke early. Pointers that were never filled are still
    // null, and these free calls accept null.
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    return result;
}

// Makes the store directory (0700) when missing; false when it cannot be
// made or listed.
bool ensureDirectory(const QString &dir, QString *error)
{
    // After the directory is made, the read and search (execute) permissions are also required,
    // because both are needed to list the directory and open files in it.
    QString why;
    if (!Platform::makePrivateDirectory(dir, &why)) {
        setError(error, tr("Úložiště certifikátů %1 nelze vytvořit. %2").arg(QDir::toNativeSeparators(dir), why));
        return false;
    }
    const QFileInfo fi(dir);
    if (!fi.isDir() || !fi.isReadable() || !fi.isExecutable()) {
        setError(error, tr("Úložiště certifikátů %1 nelze číst.").arg(QDir::toNativeSeparators(dir)));
        return false;
    }
    return true;
}

// File-name order by plain code-unit comparison, so that "the file after
// this one" means the same at every step of a walk.
QStringList storeFiles(const QString &dir)
{
    // Only regular files ending in .p12 are listed. They are sorted by QString's operator<, which
    // compares UTF-16 code units, the same comparison nextCertificate uses in name <= after.
    QStringList names = QDir(dir).entryList(QStringList() << QStringLiteral("*.p12"), QDir::Files);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// ---- Entry -----------------------------------------------------------------

QString Entry::thumbprint() const
{
    // The SHA-1 digest has 20 bytes, which give 40 upper-case hex digits. That is the form
    // remove() checks for and import uses as the file name. The result is a null QString when
    // there is no certificate or the digest fails.
    if (!certificate)
        return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_digest(certificate.get(), EVP_sha1(), md, &len))
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex().toUpper());
}

QString Entry::displayName() const
{
    if (!certificate)
        return QString();
    if (!friendlyName.isEmpty())
        return friendlyName;
    return simpleDisplayName(X509_get_subject_name(certificate.get()), certificate.get());
}

QString Entry::alias() const
{
    QString name = displayName();
    // A cut that would leave half of a surrogate pair is shortened by one more unit. Example: a
    // 256-unit name whose units 255 and 256 form a pair ends up 254 units long, not 255.
    if (name.size() > MaxAliasLength) {
        name.truncate(MaxAliasLength);
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

// ---- Location ----------------------------------------------------------------

QString directory()
{
    {
        // The inner scope releases the mutex before dataDirectory() is called.
        QMutexLocker lock(&dirMutex);
        if (!dirOverride.isEmpty())
            return dirOverride;
    }
    return Platform::dataDirectory() + QStringLiteral("/certstore/MY");
}

void setDirectoryForTesting(const QString &dir)
{
    QMutexLocker lock(&dirMutex);
    // An empty text brings back the default, since directory() uses the override only when it is
    // not empty.
    dirOverride = dir;
}

// ---- Reading -----------------------------------------------------------------

namespace {
// The passwords come from the caller: finding them reads every key file,
// once for a whole listing rather than once per file.
Entry loadFrom(const QString &dir, const QString &fileName, const std::vector<QByteArray> &passwords,
               QString *error)
{
    const QString path = dir + QLatin1Char('/') + fileName;
    QFile f(path);
    // The file is opened before the passwords are checked, so an unreadable file is reported as
    // such even when there is no key.
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, tr("Soubor %1 nelze číst.").arg(QDir::toNativeSeparators(path)));
        return Entry();
    }
    if (passwords.empty()) {
        setError(error, tr("Klíč pro ochranu dat uživatele není k dispozici."));
        return Entry();
    }
    Entry e = parsePkcs12(f.readAll(), passwords, error);
    // fileName is set only on success. It records the name actually on disk, and that name is what
    // nextCertificate resumes from.
    if (!e.isNull())
        e.fileName = fileName;
    return e;
}
} // namespace

Entry load(const QString &fileName, QString *error)
{
    return loadFrom(directory(), fileName, storePasswords(), error);
}

bool entries(QList<Entry> *out, QString *error)
{
    // The list is cleared first, so a failed call never leaves earlier results in it.
    out->clear();
    const QString dir = directory();
    if (!ensureDirectory(dir, error))
        return false;
    // The passwords are derived once for the whole listing, not once per file.
    const std::vector<QByteArray> passwords = storePasswords();
    for (const QString &name : storeFiles(dir)) {
        QString why;
        // Each file's failure goes to a local message, not to *error. The call still returns true
        // when every file is skipped.
        Entry e = loadFrom(dir, name, passwords, &why);
        if (e.isNull()) {
            qWarning().noquote() << "Certificate store: skipping" << name << ":" << why;
            continue;
        }
        out->append(e);
    }
    return true;
}

QList<Entry> findByAlias(const QString &alias, QString *error)
{
    QList<Entry> all;
    QList<Entry> found;
    if (!entries(&all, error))
        return found;
    // Compares alias(), which is cut to MaxAliasLength, so a lookup text longer than that never
    // matches. The list is empty both on failure and when nothing matches; *error is set only on
    // failure.
    for (const Entry &e : all)
        if (e.alias() == alias)
            found.append(e);
    return found;
}

// ---- Changing ----------------------------------------------------------------

Entry import(const QByteArray &pkcs12, const QString &password, const QString *friendlyName, QString *error)
{
    // The file's own password is the only candidate, taken as UTF-8.
    Entry e = parsePkcs12(pkcs12, {password.toUtf8()}, error);
    if (e.isNull())
        return e;
    // Any non-null pointer replaces the name, an empty text included; a null pointer keeps the
    // alias the file carried.
    if (friendlyName)
        e.friendlyName = *friendlyName;
    const QString dir = directory();
    if (!ensureDirectory(dir, error))
        return Entry();
    // The store password is checked only after parsing, so a wrong file password or a broken file
    // is reported first.
    const QByteArray storePass = storePassword();
    if (storePass.isEmpty()) {
        setError(error, tr("Klíč pro ochranu dat uživatele není k dispozici."));
        return Entry();
    }
    const QByteArray bytes = buildPkcs12(e, storePass);
    if (bytes.isEmpty()) {
        setError(error, tr("Certifikát nelze uložit: %1").arg(Crypto::errors()));
        return Entry();
    }
    // The name comes from the thumbprint, so importing the same certificate again writes to the
    // same path and replaces the earlier file.
    e.fileName = e.thumbprint() + QStringLiteral(".p12");
    const QString path = dir + QLatin1Char('/') + e.fileName;
    // The key is the user's alone from its first byte on.
    PartFile part(path);
    // Holds the error code of the first step that failed; it stays 0 when every step succeeds.
    int failure = 0;
    if (!part.open())
        failure = part.error();
    else if (::fchmod(part.handle(), 0600) != 0)
        failure = errno;
    else if (!part.write(bytes) || !part.commit(true))
        failure = part.error();
    if (failure) {
        setError(error, tr("Soubor %1 nelze zapsat: %2").arg(QDir::toNativeSeparators(path), systemErrorText(failure)));
        return Entry();
    }
    return e;
}

bool remove(const QString &thumbprint, QString *error)
{
    // The text is trimmed and upper-cased before ".P12" is stripped, so " ab…ef.p12 " and "AB…EF"
    // name the same file.
    QString name = thumbprint.trimmed().toUpper();
    if (name.endsWith(QLatin1String(".P12")))
        name.chop(4);
    static const QString hex = QStringLiteral("0123456789ABCDEF");
    // Requires exactly 40 hex digits, the form thumbprint() produces, so the path built below can
    // only name a file shaped like those import writes.
    bool valid = name.size() == 40;
    for (const QChar c : name)
        valid = valid && hex.contains(c);
    if (!valid) {
        setError(error, tr("\"%1\" není otisk certifikátu (40 šestnáctkových číslic).").arg(thumbprint));
        return false;
    }
    const QString dir = directory();
    if (!ensureDirectory(dir, error))
        return false;
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".p12");
    // Existence is checked separately so that a missing entry gets its own message rather than the
    // delete-failure one.
    if (!QFileInfo::exists(path)) {
        setError(error, tr("Certifikát s otiskem %1 v úložišti není.").arg(name));
        return false;
    }
    if (!QFile::remove(path)) {
        setError(error, tr("Soubor %1 nelze smazat.").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

// ---- Names and dates -----------------------------------------------------------

QString x500String(const X509_NAME *name)
{
    if (!name)
        return QString();
    QString out;
    int lastSet = -1;
    const int n = X509_NAME_entry_count(name);
    for (int i = 0; i < n; ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        // X509_NAME_ENTRY_set gives the index of the RDN an entry belongs to. Consecutive entries
        // with the same index form one multi-valued RDN: two entries in set 0 give "CN=A + O=B",
        // while separate sets give "CN=A, O=B".
        const int set = X509_NAME_ENTRY_set(e);
        if (i > 0)
            out += set == lastSet ? QStringLiteral(" + ") : QStringLiteral(", ");
        lastSet = set;
        out += attributeKey(X509_NAME_ENTRY_get_object(e)) + QLatin1Char('=') +
               quoteValue(asn1ToUtf8(X509_NAME_ENTRY_get_data(e)));
    }
    return out;
}

QStringList nameValues(const X509_NAME *name, int nid)
{
    QStringList values;
    if (!name)
        return values;
    // Starting from -1, each search resumes after the last index found, until -1 comes back.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i))
        values << asn1ToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    return values;
}

QString simpleDisplayName(const X509_NAME *name, const X509 *certForAltNames)
{
    // Takes the first value of the first attribute, in this order, whose first value is not empty.
    // An attribute that is present but empty falls through to the next one.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const QStringList v = nameValues(name, nid);
        if (!v.isEmpty() && !v.first().isEmpty())
            return v.first();
    }
    if (certForAltNames) {
        // The extension comes back as a decoded copy, or null when it is absent. The loop and
        // GENERAL_NAMES_free both accept null, and the copy is freed once the first e-mail address
        // has been taken.
        auto *alt = static_cast<GENERAL_NAMES *>(
            X509_get_ext_d2i(certForAltNames, NID_subject_alt_name, nullptr, nullptr));
        QString mail;
        for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt) && mail.isEmpty(); ++i) {
            const GENERAL_NAME *g = sk_GENERAL_NAME_value(alt, i);
            if (g->type == GEN_EMAIL)
                mail = asn1ToUtf8(g->d.rfc822Name);
        }
        GENERAL_NAMES_free(alt);
        if (!mail.isEmpty())
            return mail;
    }
    // The last fallback is the first entry's value, whatever its type.
    if (name && X509_NAME_entry_count(name) > 0)
        return asn1ToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
    return QString(QLatin1String(""));
}

// A null certificate, or a time that cannot be read, gives a null QDateTime.
QDateTime notBefore(const X509 *cert) { return cert ? asn1Time(X509_get0_notBefore(cert)) : QDateTime(); }
QDateTime notAfter(const X509 *cert) { return cert ? asn1Time(X509_get0_notAfter(cert)) : QDateTime(); }

// ---- Signing -------------------------------------------------------------------

QByteArray signAttached(const Entry &entry, const QByteArray &data, QString *error)
{
    if (entry.isNull() || !entry.key) {
        setError(error, tr("Certifikát nemá soukromý klíč."));
        return QByteArray();
    }
    // Clears the error queue first, so that Crypto::errors() on failure reports only what this
    // signing attempt left.
    ERR_clear_error();
    // BINARY keeps the data free of line-ending translation, and NOATTR leaves out the signed
    // attributes. PARTIAL keeps PKCS7_sign from finishing, so the signer can be added with SHA-512
    // before PKCS7_final reads the data.
    const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
    QByteArray result;
    PKCS7 *p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
    BIO *in = BIO_new_mem_buf(data.constData(), int(data.size()));
    BIO *out = BIO_new(BIO_s_mem());
    if (p7 && in && out &&
        PKCS7_sign_add_signer(p7, entry.certificate.get(), entry.key.get(), EVP_sha512(), flags) &&
        PKCS7_final(p7, in, flags) && i2d_PKCS7_bio(out, p7)) {
        char *buf = nullptr;
        // The pointer refers into the BIO's own buffer, so the bytes are copied before BIO_free
        // below.
        const long len = BIO_get_mem_data(out, &buf);
        result = QByteArray(buf, int(len));
    } else {
        setError(error, tr("Podpis se nepodařil: %1").arg(Crypto::errors()));
    }
    // Each of these accepts null, so the clean-up is the same whichever step failed.
    BIO_free(in);
    BIO_free(out);
    PKCS7_free(p7);
    return result;
}

// ---- Handle-level calls ----------------------------------------------------------

struct StoreData {
    QString dir;
};

// A handle lives while it is open or any of its contexts lives, as the
// system's stores do.
struct StoreHandle {
    // Shared, so that every context of a handle reaches the same directory.
    std::shared_ptr<StoreData> data;
    // Points back at this same handle while the store is open; closeStore resets it.
    std::shared_ptr<StoreHandle> self;
};

struct Context {
    // Keeps the handle, and with it the directory, alive after closeStore for as long as this
    // context exists.
    std::shared_ptr<StoreHandle> handle;
    Entry entry;
};

StoreHandle *openSystemStore(const QString &name)
{
    // Any other name gives null without touching the disk.
    if (name != QLatin1String("MY"))
        return nullptr;
    const QString dir = directory();
    QString why;
    if (!ensureDirectory(dir, &why)) {
        qWarning().noquote() << "Certificate store:" << why;
        return nullptr;
    }
    auto h = std::make_shared<StoreHandle>();
    h->data = std::make_shared<StoreData>();
    h->data->dir = dir;
    // The handle holds itself. The raw pointer returned stays valid until closeStore resets self
    // and the last context holding the handle is freed.
    h->self = h;
    return h.get();
}

void closeStore(StoreHandle *store)
{
    if (store)
        store->self.reset(); // gone now unless a context still holds it
}

const Context *nextCertificate(StoreHandle *store, const Context *previous)
{
    // The name is copied before previous is freed below.
    const QString after = previous ? previous->entry.fileName : QString();
    // Hold the handle across the release: a closed store lives only through
    // its contexts.
    std::shared_ptr<StoreHandle> keep;
    // Uses previous's handle when it belongs to this store, because after closeStore store->self
    // is empty and only the context still holds the handle.
    if (previous && previous->handle.get() == store)
        keep = previous->handle;
    else if (store)
        keep = store->self;
    freeContext(previous);
    if (!keep)
        return nullptr;
    // The directory is listed afresh at each step, like a live store: files
    // added or removed meanwhile are seen by the rest of the walk.
    for (const QString &name : storeFiles(keep->data->dir)) {
        // Skips every name up to and including the previous one, in the same order storeFiles
        // sorts by. Example: with A.p12 and B.p12 and previous at A.p12, A is skipped and B is
        // returned. A null name starts from the first file.
        if (!after.isNull() && name <= after)
            continue;
        QString why;
        // The passwords are derived again at every step, unlike entries(), which derives them
        // once.
        Entry e = loadFrom(keep->data->dir, name, storePasswords(), &why);
        if (e.isNull()) {
            qWarning().noquote() << "Certificate store: skipping" << name << ":" << why;
            continue;
        }
        // The caller owns the new context and releases it with freeContext or by passing it back
        // here as previous.
        auto *c = new Context;
        c->handle = keep;
        c->entry = e;
        return c;
    }
    return nullptr;
}

void freeContext(const Context *context)
{
    // Deleting null does nothing. Freeing the last context of a closed store also releases the
    // handle and its StoreData.
    delete context;
}

const Context *duplicateContext(const Context *context)
{
    // The copy shares the handle and the entry's certificate and key pointers, and it keeps the
    // store alive on its own.
    return context ? new Context(*context) : nullptr;
}

StoreHandle *storeOf(const Context *context)
{
    return context ? context->handle.get() : nullptr;
}

const Entry &entryOf(const Context *context)
{
    // A null context gets a static null Entry, so callers always receive a valid reference.
    static const Entry none;
    return context ? context->entry : none;
}

QString friendlyDisplayName(const Context *context)
{
    return context ? context->entry.displayName() : QString();
}

QString subjectString(const Context *context)
{
    if (!context || !context->entry.certificate)
        return QString();
    return x500String(X509_get_subject_name(context->entry.certificate.get()));
}

bool signMessage(const Context *context, const QByteArray &data, QByteArray *signedMessage)
{
    if (!context)
        return false;
    QString why;
    *signedMessage = signAttached(context->entry, data, &why);
    if (signedMessage->isEmpty()) {
        qWarning().noquote() << "Certificate store:" << why;
        return false;
    }
    return true;
}

} // namespace CertStore
} // namespace Platform
