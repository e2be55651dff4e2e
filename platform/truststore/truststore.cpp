/*
 * Loads trusted certificates from a file in one of four layouts and checks a time-stamp token's
 * signer against them together with the system's CA store. read() picks the layout from the bytes,
 * not the file name: JKS magic, then a PEM marker, then PKCS #12 under two passwords, then one DER
 * certificate. verifyTokenSigner builds a store with newStore() and lets OpenSSL's time-stamp
 * check decide. On failure it rebuilds the signer's chain with chainError() to name the reason in
 * Czech through verifyErrorText().
 */
#include "platform/truststore/truststore.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

namespace TrustStore {

CertPtr fromDer(const QByteArray &der)
{
    // d2i_X509 reads one certificate from the front of the bytes; bytes it cannot parse give a
    // null CertPtr.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *x = d2i_X509(nullptr, &p, long(der.size()));
    return x ? CertPtr(x, X509Deleter()) : CertPtr();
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
    // Keeps only a reference to data, so the bytes must outlive the reader, as they do for the
    // temporary reader in read().
    explicit JksReader(const QByteArray &data) : m_data(data) {}

    bool read(std::vector<CertPtr> *certs)
    {
        quint32 magic = 0, version = 0, count = 0;
        // The header must be whole and of a known version before any entry is read.
        if (!u32(&magic) || magic != 0xFEEDFEEDu || !u32(&version) || (version != 1 && version != 2) || !u32(&count))
            return false;
        // count comes from the file, but every entry consumes bytes, so a huge count ends at the
        // first short read.
        for (quint32 i = 0; i < count; ++i) {
            quint32 tag = 0;
            // Each entry starts with its tag, its alias (skipped as text) and an 8-byte time.
            if (!u32(&tag) || !skipText() || !skip(8))
                return false;
            if (tag == 1) {
                quint32 keyLength = 0, chain = 0;
                // A key entry's protected key is skipped by its length, and its certificate chain
                // is walked only to reach the next entry.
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
        // Big-endian: the bytes 00 00 00 02 read as 2.
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData() + m_at);
        *value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        m_at += 4;
        return true;
    }
    bool skip(qint64 n)
    {
        // Lengths are compared against the remaining bytes, so no addition can overflow past the
        // end.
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
        // A two-byte big-endian length, then that many bytes: 00 05 followed by five bytes moves
        // seven bytes in all.
        return skip((p[0] << 8) | p[1]);
    }
    bool certificate(quint32 version, std::vector<CertPtr> *certs)
    {
        quint32 length = 0;
        // Version 2 puts a certificate type text before the length, and the length is checked
        // against what remains before mid() copies the bytes.
        if ((version == 2 && !skipText()) || !u32(&length) || m_data.size() - m_at < qint64(length))
            return false;
        const QByteArray der = m_data.mid(m_at, length);
        m_at += length;
        // With a null certs the certificate is only stepped over, never parsed.
        if (!certs)
            return true;
        CertPtr x = fromDer(der);
        if (!x)
            return false;
        certs->push_back(x);
        return true;
    }

    const QByteArray &m_data;
    qint64 m_at = 0;
};

Contents failed(Status status, const QString &message)
{
    Contents c;
    c.status = status;
    c.message = message;
    return c;
}

// The errors where the chain ends at a certificate the store does not trust; verifyErrorText words
// the same codes as an untrusted or missing issuer.
bool chainUntrusted(long error)
{
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return true;
    default:
        return false;
    }
}

// The signer's certificate verified as OpenSSL's time-stamp check builds its
// chain: X509_V_OK, or why not; -1 when the token names no signer.
long chainError(PKCS7 *token, X509_STORE *store)
{
    // Only a signed token carries certificates; they serve both to find the signer and as
    // intermediates for its chain.
    STACK_OF(X509) *carried = PKCS7_type_is_signed(token) ? token->d.sign->cert : nullptr;
    STACK_OF(X509) *signers = PKCS7_get0_signers(token, carried, 0);
    // Exactly one signer is required; only the stack is freed, and the certificate stays with the
    // token.
    X509 *signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    ERR_clear_error();
    if (!signer)
        return -1;
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    // Stays unspecified when the context cannot be created or set up.
    long error = X509_V_ERR_UNSPECIFIED;
    if (ctx && X509_STORE_CTX_init(ctx, store, signer, carried)) {
        // The time-stamping purpose fails a signer whose certificate is not meant for
        // time-stamping, which verifyErrorText words under INVALID_PURPOSE.
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_TIMESTAMP_SIGN);
        error = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    }
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return error;
}

} // namespace

Contents read(const QString &path)
{
    QFile file(path);
    // An empty path, a folder or any other path that is not a regular file counts as missing
    // before any open is tried.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return failed(Status::Missing, QStringLiteral("TrustStore %1 nebyl nalezen.").arg(path));
    const QByteArray data = file.readAll();
    // A file of whitespace alone counts as empty, not unreadable.
    if (data.trimmed().isEmpty())
        return failed(Status::Empty, QStringLiteral("TrustStore %1 je prázdný.").arg(path));
    Contents result;
    std::vector<CertPtr> &certs = result.certificates;
    if (data.startsWith("\xFE\xED\xFE\xED")) {
        if (!JksReader(data).read(&certs))
            return failed(Status::Unreadable, QStringLiteral("TrustStore %1 (JKS) nelze přečíst.").arg(path));
    } else if (data.contains("-----BEGIN")) {
        BIO *bio = BIO_new_mem_buf(data.constData(), int(data.size()));
        // Reads certificates until none is left; the error OpenSSL queues at the end of the data
        // is cleared below.
        while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            certs.emplace_back(x, X509Deleter());
        BIO_free(bio);
        ERR_clear_error();
        if (certs.empty())
            return failed(Status::Unreadable, QStringLiteral("TrustStore %1 nelze přečíst.").arg(path));
    } else {
        // keytool's default store password, or none at all.
        Platform::Crypto::Pkcs12Content content;
        const Platform::Crypto::Pkcs12Result opened =
            Platform::Crypto::parsePkcs12(data, {QByteArray("changeit"), QByteArray()}, &content);
        if (opened == Platform::Crypto::Pkcs12Result::BadPassword)
            return failed(Status::Unreadable,
                          QStringLiteral("TrustStore %1 (PKCS #12) nelze otevřít: heslo není \"changeit\" ani prázdné.").arg(path));
        if (opened == Platform::Crypto::Pkcs12Result::Broken)
            return failed(Status::Unreadable,
                          QStringLiteral("TrustStore %1 (PKCS #12) nelze přečíst: obsah je poškozený.").arg(path));
        // The main certificate and every other one in the bundle are all trusted.
        if (opened == Platform::Crypto::Pkcs12Result::Ok) {
            if (content.certificate)
                certs.push_back(content.certificate);
            certs.insert(certs.end(), content.others.begin(), content.others.end());
        } else {
            CertPtr x = fromDer(data);
            ERR_clear_error();
            if (!x)
                return failed(Status::Unreadable,
                              QStringLiteral("TrustStore %1 nelze přečíst (očekáván JKS, PKCS #12, PEM nebo DER).").arg(path));
            certs.push_back(x);
        }
    }
    // A JKS holding only key entries, or a PKCS #12 without certificates, ends here as empty.
    if (certs.empty())
        return failed(Status::Empty, QStringLiteral("TrustStore %1 neobsahuje žádný certifikát.").arg(path));
    return result;
}

X509_STORE *newStore(const std::vector<CertPtr> &trusted)
{
    // Trusted certificates go in before the system's default locations; errors from either step
    // are cleared so they do not surface in a later report.
    X509_STORE *store = X509_STORE_new();
    for (const CertPtr &c : trusted)
        X509_STORE_add_cert(store, c.get());
    X509_STORE_set_default_paths(store);
    ERR_clear_error();
    return store;
}

bool verifyTokenSigner(TS_RESP *response, const std::vector<CertPtr> &trusted, QString *reason, bool *untrusted)
{
    if (untrusted)
        *untrusted = false;
    std::unique_ptr<TS_VERIFY_CTX, decltype(&TS_VERIFY_CTX_free)> ctx(TS_VERIFY_CTX_new(), TS_VERIFY_CTX_free);
    // Only the signature and the version are checked here, since checkTimestampReply compares
    // imprint and nonce itself.
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION);
    X509_STORE *store = newStore(trusted);
    TS_VERIFY_CTX_set_store(ctx.get(), store); // the context frees it
    ERR_clear_error();
    if (TS_RESP_verify_response(ctx.get(), response) == 1)
        return true;
    ERR_clear_error();
    PKCS7 *token = TS_RESP_get_token(response);
    // The chain is rebuilt only to name the failure: -1 means no signer, X509_V_OK means the chain
    // verifies so the signature itself is wrong, and anything else is the chain's own error.
    const long error = token ? chainError(token, store) : -1;
    if (error == -1)
        *reason = QStringLiteral("časové razítko neobsahuje certifikát, kterým je podepsané");
    else if (error == X509_V_OK)
        *reason = QStringLiteral("podpis časového razítka není platný");
    else
        *reason = verifyErrorText(error);
    // untrusted was cleared on entry, so a success always leaves it false.
    if (untrusted)
        *untrusted = chainUntrusted(error);
    return false;
}

QString verifyErrorText(long x509Error)
{
    // Codes with one cause share one text; any other code gets a generic text with its number
    // appended.
    switch (x509Error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("certifikát časové autority vede k autoritě, které Stilmar nedůvěřuje");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("k certifikátu časové autority chybí důvěryhodný vydavatel (kořenový nebo mezilehlý certifikát)");
    case X509_V_ERR_INVALID_PURPOSE:
        return QStringLiteral("certifikát časové autority není určen k vydávání časových razítek");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("platnost certifikátu časové autority skončila");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("certifikát časové autority ještě není platný");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QStringLiteral("podpis certifikátu časové autority nesouhlasí s jeho vydavatelem");
    case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("certifikát časové autority byl zneplatněn");
    case X509_V_ERR_INVALID_CA:
        return QStringLiteral("vydavatel certifikátu časové autority není certifikační autorita");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("certifikát serveru časové autority patří jinému serveru");
    default:
        return QStringLiteral("certifikát časové autority není důvěryhodný (chyba ověření č. %1)").arg(x509Error);
    }
}

} // namespace TrustStore
