/*
 * Builds an RFC 3161 TimeStampReq over the SHA-512 of some data with a random nonce, and judges a
 * reply's DER against the request it answers. makeTimestampRequest records the DER, digest and
 * nonce in a TimestampRequest, and checkTimestampReply needs that same object to match imprint and
 * nonce. It then leaves the signer's chain to verifyTokenSigner and returns the token re-encoded
 * on its own. Every failure comes back as a Czech reason.
 */
#include "platform/truststore/timestampprotocol.h"

#include <QStringList>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <memory>

namespace TrustStore {

namespace {

// Deleter that calls an OpenSSL free function, so each unique_ptr below releases its object on
// every return path.
template <typename T, void (*F)(T *)>
struct Free
{
    void operator()(T *p) const { F(p); }
};
using TsReqPtr = std::unique_ptr<TS_REQ, Free<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Free<TS_RESP, TS_RESP_free>>;
using MsgImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, Free<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Free<X509_ALGOR, X509_ALGOR_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Free<ASN1_INTEGER, ASN1_INTEGER_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;

constexpr int NonceBytes = 8;

// The integer's magnitude, big-endian, without leading zero bytes (empty,
// not null, for zero); null for a missing, negative or unreadable value.
QByteArray integerBytes(const ASN1_INTEGER *value)
{
    if (!value)
        return QByteArray();
    BignumPtr bn(ASN1_INTEGER_to_BN(value, nullptr));
    if (!bn || BN_is_negative(bn.get()))
        return QByteArray();
    // BN_num_bytes counts only significant bytes, so the eight random bytes 00 3A … yield seven;
    // request and token nonces are both compared in this form.
    QByteArray bytes(BN_num_bytes(bn.get()), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char *>(bytes.data()));
    // A zero value has no bytes; returning a non-null empty array keeps it apart from the null
    // that means missing or negative.
    return bytes.isNull() ? QByteArray("") : bytes;
}

QString asn1Text(const ASN1_STRING *s)
{
    // Status texts are UTF8Strings, taken as UTF-8 with their stated length, so no terminating NUL
    // is needed.
    return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The failure information of a rejection, by the names RFC 3161 gives them.
QString failureInfo(const ASN1_BIT_STRING *bits)
{
    static const struct {
        int bit;
        const char *name;
    } names[] = {{TS_INFO_BAD_ALG, "badAlg"},
                 {TS_INFO_BAD_REQUEST, "badRequest"},
                 {TS_INFO_BAD_DATA_FORMAT, "badDataFormat"},
                 {TS_INFO_TIME_NOT_AVAILABLE, "timeNotAvailable"},
                 {TS_INFO_UNACCEPTED_POLICY, "unacceptedPolicy"},
                 {TS_INFO_UNACCEPTED_EXTENSION, "unacceptedExtension"},
                 {TS_INFO_ADD_INFO_NOT_AVAILABLE, "addInfoNotAvailable"},
                 {TS_INFO_SYSTEM_FAILURE, "systemFailure"}};
    QStringList found;
    for (const auto &n : names) {
        // A reply without failure information yields an empty string, which the caller leaves out
        // of its message.
        if (bits && ASN1_BIT_STRING_get_bit(bits, n.bit))
            found << QLatin1String(n.name);
    }
    return found.join(QStringLiteral(", "));
}

TimestampReply refused(const QString &problem, bool untrusted = false)
{
    TimestampReply reply;
    reply.problem = problem;
    reply.untrusted = untrusted;
    return reply;
}

} // namespace

QUrl authorityUrl(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    bool blank = false;
    for (const QChar c : text)
        blank = blank || c.isSpace();
    // port() is -1 when no port is written, so only an explicit ":0" fails that test.
    if (blank || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || url.port() == 0) {
        *error = QStringLiteral("Neplatná URL časové autority: %1").arg(text);
        return QUrl();
    }
    return url;
}

bool makeTimestampRequest(const QByteArray &data, TimestampRequest *request, QString *error)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // SHA-512 gives 64 bytes; the request names the same algorithm, and the reply's imprint must
    // equal these bytes.
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &digestLength, EVP_sha512(), nullptr) != 1) {
        *error = QStringLiteral("otisk dat nelze spočítat");
        return false;
    }
    unsigned char nonceBytes[NonceBytes];
    if (RAND_bytes(nonceBytes, NonceBytes) != 1) {
        // The error queue is emptied on each failure so a later OpenSSL caller does not see this
        // one's leftovers.
        ERR_clear_error();
        *error = QStringLiteral("náhodné číslo žádosti (nonce) nelze vytvořit");
        return false;
    }
    const BignumPtr bn(BN_bin2bn(nonceBytes, NonceBytes, nullptr));
    // A missing bignum leaves nonce null, which the condition below turns into the shared failure.
    const IntegerPtr nonce(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
    const TsReqPtr req(TS_REQ_new());
    const MsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    unsigned char *der = nullptr;
    int length = 0;
    // Each step runs only if the one before succeeded; if any fails, length stays 0 and the single
    // check below reports it. Setting the certificate request to 1 asks the authority to carry its
    // signing certificate in the token, which the signer's chain check needs.
    if (nonce && req && imprint && algorithm
        && X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha512), V_ASN1_NULL, nullptr) == 1
        && TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1
        && TS_MSG_IMPRINT_set_msg(imprint.get(), digest, int(digestLength)) == 1
        && TS_REQ_set_version(req.get(), 1) == 1 && TS_REQ_set_msg_imprint(req.get(), imprint.get()) == 1
        && TS_REQ_set_nonce(req.get(), nonce.get()) == 1 && TS_REQ_set_cert_req(req.get(), 1) == 1)
        length = i2d_TS_REQ(req.get(), &der);
    if (length <= 0) {
        OPENSSL_free(der);
        ERR_clear_error();
        *error = QStringLiteral("žádost nelze sestavit");
        return false;
    }
    request->der = QByteArray(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    request->digest = QByteArray(reinterpret_cast<const char *>(digest), int(digestLength));
    // Stored in the same form integerBytes gives the token's nonce, so the two compare byte for
    // byte.
    request->nonce = integerBytes(nonce.get());
    return true;
}

TimestampReply checkTimestampReply(const QByteArray &reply, const TimestampRequest &request,
                                   const std::vector<CertPtr> &trusted)
{
    // One TimeStampResp and nothing after it: bytes behind it are not part of
    // what the authority signed, and a reply with them is not one.
    const auto *begin = reinterpret_cast<const unsigned char *>(reply.constData());
    const unsigned char *p = begin;
    // d2i advances p over what it parsed; a p short of the end means trailing bytes, so a
    // 2000-byte body whose response ends at byte 1990 is refused.
    const TsRespPtr response(d2i_TS_RESP(nullptr, &p, long(reply.size())));
    ERR_clear_error();
    if (!response || p != begin + reply.size())
        return refused(QStringLiteral("odpověď není odpovědí časové autority podle RFC 3161"));

    TS_STATUS_INFO *status = TS_RESP_get_status_info(response.get());
    const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    // Only granted and grantedWithMods carry a token; any other status is reported with the
    // authority's own texts and failure names, such as "(stav 2): badAlg".
    if (code != TS_STATUS_GRANTED && code != TS_STATUS_GRANTED_WITH_MODS) {
        QStringList texts;
        const STACK_OF(ASN1_UTF8STRING) *text = TS_STATUS_INFO_get0_text(status);
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(text); ++i)
            texts << asn1Text(sk_ASN1_UTF8STRING_value(text, i));
        const QString info = failureInfo(TS_STATUS_INFO_get0_failure_info(status));
        if (!info.isEmpty())
            texts << info;
        return refused(QStringLiteral("časová autorita žádost odmítla (stav %1)").arg(code)
                       + (texts.isEmpty() ? QString() : QStringLiteral(": ") + texts.join(QStringLiteral("; "))));
    }

    PKCS7 *token = TS_RESP_get_token(response.get());
    TS_TST_INFO *tstInfo = TS_RESP_get_tst_info(response.get());
    if (!token || !tstInfo)
        return refused(QStringLiteral("odpověď neobsahuje časové razítko"));

    // Imprint, nonce and version first: a mismatch is a wrong answer, not an
    // untrusted authority.
    const TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(tstInfo);
    const X509_ALGOR *algorithm = TS_MSG_IMPRINT_get_algo(const_cast<TS_MSG_IMPRINT *>(imprint));
    const ASN1_OCTET_STRING *digest = TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT *>(imprint));
    const QByteArray tokenDigest(reinterpret_cast<const char *>(ASN1_STRING_get0_data(digest)),
                                 ASN1_STRING_length(digest));
    // An empty request digest is refused outright, so a request never filled in matches nothing,
    // not even a token with an empty imprint.
    if (!algorithm || OBJ_obj2nid(algorithm->algorithm) != NID_sha512 || request.digest.isEmpty()
        || tokenDigest != request.digest)
        return refused(QStringLiteral("časové razítko patří k jiným datům (otisk nesouhlasí)"));
    // A null request nonce likewise matches nothing, and a token without a nonce gives null bytes
    // that differ from any stored nonce.
    if (request.nonce.isNull() || integerBytes(TS_TST_INFO_get_nonce(tstInfo)) != request.nonce)
        return refused(QStringLiteral("časové razítko nepatří k této žádosti (nesouhlasí nonce)"));
    const long version = TS_TST_INFO_get_version(tstInfo);
    if (version != 1)
        return refused(QStringLiteral("časové razítko má nepodporovanou verzi %1").arg(version));

    // A signature that merely verifies with the certificate the token
    // carries proves nothing: the signer must chain to a trusted root.
    TimestampReply result;
    // verifyTokenSigner writes problem and untrusted straight into result, so on failure they are
    // returned as they stand, with the token empty.
    if (!verifyTokenSigner(response.get(), trusted, &result.problem, &result.untrusted))
        return result;
    unsigned char *der = nullptr;
    // Only the token is re-encoded: the caller keeps the signed CMS structure, not the status
    // wrapper around it.
    const int length = i2d_PKCS7(token, &der);
    if (length <= 0) {
        OPENSSL_free(der);
        ERR_clear_error();
        return refused(QStringLiteral("časové razítko nelze zakódovat"));
    }
    result.token = QByteArray(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return result;
}

} // namespace TrustStore
