/*
 * Builds OpenSSL material for the tests in a temporary directory and drives the recording program
 * that takes the place of the PDF utility. KeyStorePki works through files: makeKey writes
 * "<name>.key", makeCertificate reads that key and any issuer's .crt and .key back, and makeStore
 * packs them into "<name>.p12" with the openssl command. So for each name the calls must come in
 * that order, and an issuer must exist before anything it signs. FakeFexlo links the program into
 * its own directory, points the launcher search and the trust-store lookup there, writes
 * control.json and reads calls.jsonl back.
 */
#include "keystorefixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certificates/fexlo.h"
#include "platform/launcher.h"

namespace {

// Null when the file cannot be opened or parsed. The caller frees the key.
EVP_PKEY *readKey(const QString &file)
{
    BIO *bio = BIO_new_file(QFile::encodeName(file).constData(), "r");
    // No password callback, so only an unencrypted PEM key can be read, which is what makeKey
    // writes.
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

X509 *readCert(const QString &file)
{
    BIO *bio = BIO_new_file(QFile::encodeName(file).constData(), "r");
    X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return cert;
}

} // namespace

KeyStorePki::KeyStorePki() = default;

QString KeyStorePki::path(const QString &name) const
{
    return m_dir.filePath(name);
}

void KeyStorePki::makeKey(const QString &name, KeyType type)
{
    EVP_PKEY *key = nullptr;
    if (type == Rsa) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    } else if (type == Ec) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else {
        // DSA needs domain parameters first: 1024-bit p and 160-bit q are generated, then a key is
        // made from them.
        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
        EVP_PKEY *params = nullptr;
        EVP_PKEY_paramgen_init(pctx);
        EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024);
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 160);
        EVP_PKEY_paramgen(pctx, &params);
        EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
        EVP_PKEY_keygen_init(kctx);
        EVP_PKEY_keygen(kctx, &key);
        EVP_PKEY_CTX_free(kctx);
        EVP_PKEY_free(params);
        EVP_PKEY_CTX_free(pctx);
    }
    BIO *out = BIO_new_file(QFile::encodeName(path(name + ".key")).constData(), "w");
    // Written with no cipher, so readKey and "openssl -inkey" need no password.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    EVP_PKEY_free(key);
}

void KeyStorePki::makeCertificate(const QString &name, const Subject &subject, time_t notBefore,
                              time_t notAfter, const QString &issuer, bool ca)
{
    EVP_PKEY *key = readKey(path(name + ".key"));
    // With an empty issuer, the certificate is self-signed: its own subject becomes the issuer
    // name and its own key signs it.
    X509 *issuerCert = issuer.isEmpty() ? nullptr : readCert(path(issuer + ".crt"));
    EVP_PKEY *issuerKey = issuer.isEmpty() ? nullptr : readKey(path(issuer + ".key"));

    X509 *cert = X509_new();
    // Version numbers are zero-based, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63, so it is a positive integer that fits in 8
    // bytes.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_NAME *subjectName = X509_get_subject_name(cert);
    // Entries are added in list order. Length -1 lets OpenSSL measure the UTF-8 text itself.
    for (const auto &entry : subject)
        X509_NAME_add_entry_by_txt(subjectName, entry.first.toUtf8().constData(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(entry.second.toUtf8().constData()),
                                   -1, -1, 0);
    X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : subjectName);
    ASN1_TIME_set(X509_getm_notBefore(cert), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert), notAfter);
    X509_set_pubkey(cert, key);

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    // Signed with SHA-256 by the issuer's key, or by the certificate's own key when it is
    // self-signed.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());

    BIO *out = BIO_new_file(QFile::encodeName(path(name + ".crt")).constData(), "w");
    PEM_write_bio_X509(out, cert);
    BIO_free(out);
    X509_free(cert);
    // These free functions accept null, so the self-signed path needs no separate branch.
    X509_free(issuerCert);
    EVP_PKEY_free(issuerKey);
    EVP_PKEY_free(key);
}

QByteArray KeyStorePki::makeStore(const QString &name, StoreFormat format, const QString &password,
                              bool withKey, const QString &chain)
{
    QStringList args { "pkcs12", "-export", "-in", path(name + ".crt"), "-out", path(name + ".p12"),
                       "-passout", "pass:" + password };
    if (withKey)
        args << "-inkey" << path(name + ".key");
    else
        args << "-nokeys";
    if (!chain.isEmpty())
        args << "-certfile" << path(chain + ".crt");
    if (format == Legacy)
        args << "-legacy";
    // Only a null password leaves the store unprotected. An empty but non-null password still
    // encrypts with "".
    if (password.isNull())
        args << "-keypbe" << "NONE" << "-certpbe" << "NONE" << "-nomac";
    // An openssl failure gives an empty array.
    if (openssl(args) != 0)
        return QByteArray();
    QFile f(path(name + ".p12"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

int KeyStorePki::openssl(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // Merged, so the optional output holds both stdout and stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    // Waits at most 30 s. On a time-out the process is killed and reaped, and the result is -1.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash also gives -1, never a leftover exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

FakeFexlo::FakeFexlo()
{
    // The link is named "fexlo" inside m_dir, so the program started through it finds control.json
    // and calls.jsonl here.
    QFile::link(QStringLiteral(FAKE_FEXLO_PATH), m_dir.filePath("fexlo"));
    Platform::setSearchDirectoriesForTesting({ m_dir.path() });
    Fexlo::setTrustStoreDirectoryForTesting(m_dir.path());
}

FakeFexlo::~FakeFexlo()
{
    // Both seams are reset to empty, not to any earlier value.
    Platform::setSearchDirectoriesForTesting({});
    Fexlo::setTrustStoreDirectoryForTesting(QString());
}

void FakeFexlo::setControl(const QJsonObject &control)
{
    QFile f(m_dir.filePath("control.json"));
    // Truncated so that keys from an earlier control do not remain. The program reads this file
    // once, at its start.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(control).toJson());
}

QList<QJsonObject> FakeFexlo::lines() const
{
    QList<QJsonObject> result;
    QFile f(m_dir.filePath("calls.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    // One compact JSON object per line. The blank tail after the last newline is skipped.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            result << QJsonDocument::fromJson(line).object();
    return result;
}

QList<QJsonObject> FakeFexlo::calls() const
{
    QList<QJsonObject> result;
    // Lines with "woke" are written after a sleep; these are left out so that only starts are
    // counted.
    for (const QJsonObject &line : lines())
        if (!line.contains("woke"))
            result << line;
    return result;
}

bool FakeFexlo::wokeUp() const
{
    for (const QJsonObject &line : lines())
        if (line.contains("woke"))
            return true;
    return false;
}

QString FakeFexlo::trustStorePath() const
{
    return m_dir.filePath("cacerts.jks");
}

void FakeFexlo::setTrustStore(bool present)
{
    QFile f(trustStorePath());
    if (present) {
        f.open(QIODevice::WriteOnly);
        f.write("trust");
    } else {
        f.remove();
    }
}

QString envValue(const QJsonObject &call, const QString &name)
{
    const QJsonObject env = call.value("env").toObject();
    // A missing variable gives a null QString. envHas tells it apart from a variable that is set
    // but empty.
    return env.contains(name) ? env.value(name).toString() : QString();
}

bool envHas(const QJsonObject &call, const QString &name)
{
    return call.value("env").toObject().contains(name);
}

QStringList callArgs(const QJsonObject &call)
{
    QStringList args;
    // A non-string element turns into an empty string.
    for (const QJsonValue &v : call.value("args").toArray())
        args << v.toString();
    return args;
}
