/*
 * Signs a PDF by appending an incremental update through Increment and OutputFile. The update adds
 * an invisible signature widget whose /V is a signature dictionary written by hand, with a blank
 * /ByteRange and a zero-filled /Contents hole. The changed AcroForm and page objects and the new
 * cross-reference section follow it. Once the whole file is composed, the real byte range is
 * patched in and the file minus the hole is digested. The CMS signed attributes are then built and
 * signed here, a time-stamp token is added when asked for, and the DER is written as hex into the
 * hole before commit. The order matters because the patched /ByteRange lies inside the digested
 * bytes.
 */
#include "tools/fexlo/pdfsigner.h"

#include "tools/fexlo/failure.h"

#include <QDateTime>
#include <QFile>

#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace Fexlo {

// Case and dashes are ignored, so "sha-256", "SHA256" and "Sha-256" all give SHA-256. Any other
// name fails with DigestNotSupported.
const EVP_MD *digestByName(const QString &name)
{
    const QString n = name.toUpper().remove(QLatin1Char('-'));
    if (n == QLatin1String("SHA512"))
        return EVP_sha512();
    if (n == QLatin1String("SHA384"))
        return EVP_sha384();
    if (n == QLatin1String("SHA256"))
        return EVP_sha256();
    fail(DigestNotSupported, QStringLiteral("Algoritmus otisku %1 není podporován.").arg(name));
}

namespace {

// Deleter so a unique_ptr frees the CMS structure on every path out of signPdf, including
// failures.
struct CmsFree { void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); } };

// Picks the first "SignatureN", counting from 1, that no top-level field's /T uses. For example,
// with Signature1 and Signature3 taken it returns Signature2. When /Fields is not an array the
// result is Signature1.
QString uniqueFieldName(QPDFObjectHandle fields)
{
    std::set<std::string> taken;
    if (fields.isArray()) {
        for (int i = 0; i < fields.getArrayNItems(); ++i) {
            QPDFObjectHandle t = fields.getArrayItem(i).getKey("/T");
            if (t.isString())
                taken.insert(t.getUTF8Value());
        }
    }
    for (int i = 1;; ++i) {
        const std::string name = "Signature" + std::to_string(i);
        if (!taken.count(name))
            return QString::fromStdString(name);
    }
}

// Appends item to the array held under key of dict (which lives in the
// indirect object owner); returns the indirect object that changed.
QPDFObjectHandle appendToArray(QPDFObjectHandle dict, const char *key, QPDFObjectHandle item, QPDFObjectHandle owner)
{
    // An indirect array is its own object, so it is the object that must be rewritten. A direct
    // array lives inside owner, so owner is rewritten instead.
    QPDFObjectHandle array = dict.getKey(key);
    if (array.isArray()) {
        array.appendItem(item);
        return array.isIndirect() ? array : owner;
    }
    // No array yet: a new direct one is stored in dict, so owner is what changed.
    array = QPDFObjectHandle::newArray();
    array.appendItem(item);
    dict.replaceKey(key, array);
    return owner;
}

// Digests the bytes in [from, to) in 1 MiB reads. A read that returns nothing before reaching to
// means the file is shorter than expected, and it fails.
void feed(QFile &file, qint64 from, qint64 to, EVP_MD_CTX *digest)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    file.seek(from);
    while (from < to) {
        const qint64 n = file.read(buffer.data(), std::min<qint64>(buffer.size(), to - from));
        if (n <= 0)
            fail(OutputNotWritten, QStringLiteral("Čtení dočasného souboru selhalo."));
        EVP_DigestUpdate(digest, buffer.constData(), size_t(n));
        from += n;
    }
}

// DER length octets: short form below 0x80, otherwise 0x80 ORed with the byte count, followed by
// big-endian bytes. For example, 127 gives 7F and 300 (0x012C) gives 82 01 2C.
QByteArray derLength(qsizetype n)
{
    if (n < 0x80)
        return QByteArray(1, char(n));
    QByteArray bytes;
    while (n > 0) {
        bytes.prepend(char(n & 0xff));
        n >>= 8;
    }
    return char(0x80 | bytes.size()) + bytes;
}

// The signed attributes as the SET OF that the signature covers: DER, so
// the members sorted by their encodings.
QByteArray encodeSignedAttributes(CMS_SignerInfo *si)
{
    // Each attribute is DER-encoded on its own so the encodings can be sorted. CMS signs this SET
    // (tag 0x31), not the implicit tag that the attributes carry inside the SignerInfo.
    std::vector<QByteArray> parts;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char *der = nullptr;
        const int n = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        if (n <= 0)
            fail(SigningFailed, QStringLiteral("Atributy podpisu nelze zakódovat: %1").arg(opensslErrors()));
        parts.emplace_back(reinterpret_cast<char *>(der), n);
        OPENSSL_free(der);
    }
    std::sort(parts.begin(), parts.end(), [](const QByteArray &a, const QByteArray &b) {
        // Byte-wise comparison over the common length; when one encoding is a prefix of the other,
        // the shorter one sorts first.
        const int c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    QByteArray content;
    for (const QByteArray &p : parts)
        content += p;
    return char(0x31) + derLength(content.size()) + content;
}

} // namespace

SignResult signPdf(PdfDocument &doc, const QString &output, bool force, const EVP_MD *digest,
                   const SigningKey &key, const TsaClient *tsa)
{
    QPDF &qpdf = doc.qpdf();
    QPDFObjectHandle root = doc.root();
    QPDFObjectHandle page = doc.firstPage();

    // The output is opened before the input is copied, so an existing target without force, or an
    // unwritable folder, stops the command here.
    OutputFile out(output, force);
    Increment inc(doc, out);

    // Room for the signature: certificates, signed attributes and, with a
    // time stamp, the authority's token with its own certificates.
    qint64 reserve = 8192 + (tsa ? 24576 : 0);
    // i2d_X509 with a null buffer only returns the DER size. For example, a 1500-byte certificate
    // and a 1200-byte chain certificate with no time stamp reserve 8192+2700 = 10892 bytes, which
    // is 21784 hex digits.
    auto addCert = [&](X509 *x) { reserve += i2d_X509(x, nullptr); };
    addCert(key.certificate.get());
    for (const CertPtr &c : key.chain)
        addCert(c.get());

    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    if (!acroForm.isDictionary()) {
        acroForm = QPDFObjectHandle::newDictionary();
        root.replaceKey("/AcroForm", acroForm);
    }
    // /AcroForm is looked up again after a possible replacement. When it is indirect it is its own
    // object to rewrite; otherwise root is.
    const QPDFObjectHandle acroOwner = ownerOf(root, root.getKey("/AcroForm"));
    const QString fieldName = uniqueFieldName(acroForm.getKey("/Fields"));

    // The signature dictionary's number is reserved now so that the widget's /V can refer to it.
    // Its body is written by hand below, never through writeObject.
    const QPDFObjGen sigId = inc.reserve();
    // /Rect [0 0 0 0] makes the field invisible. /F 132 sets the Print (4) and Locked (128)
    // annotation flags.
    QPDFObjectHandle widget = QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /F 132 >>");
    widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString(fieldName.toStdString()));
    widget.replaceKey("/V", qpdf.getObject(sigId));
    widget.replaceKey("/P", page);
    widget = inc.makeIndirect(widget);

    // May hold the same object more than once, for example acroOwner both here and from /Fields
    // when the array is direct. It is deduplicated when written.
    std::vector<QPDFObjectHandle> changed;
    changed.push_back(appendToArray(acroForm, "/Fields", widget, acroOwner));
    // Sets SignaturesExist (1) and AppendOnly (2).
    acroForm.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    changed.push_back(acroOwner);
    changed.push_back(appendToArray(page, "/Annots", widget, page));

    // The certificate's common name, turned into a PDF string literal.
    const QByteArray signerName =
        QByteArray::fromStdString(QPDFObjectHandle::newUnicodeString(subjectCommonName(key.certificate.get()).toStdString()).unparse());
    // 62 bytes of room, later overwritten in place by a byte range of exactly the same length.
    const QByteArray byteRangePlaceholder = '[' + QByteArray(60, ' ') + ']';
    inc.beginObject(sigId);
    out.write("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M ("
              + pdfDate(QDateTime::currentDateTime()) + ") /Name " + signerName + " /ByteRange ");
    // Offsets are recorded as the dictionary is written so the placeholders can be patched in
    // place later.
    const qint64 byteRangeAt = out.pos();
    out.write(byteRangePlaceholder);
    out.write(" /Contents ");
    // contentsAt points at '<' and contentsEnd just past '>', so the hole left out of the digest
    // includes both delimiters.
    const qint64 contentsAt = out.pos();
    out.write("<" + QByteArray(int(reserve * 2), '0') + ">");
    const qint64 contentsEnd = out.pos();
    out.write(" >>");
    inc.endObject();

    inc.writeObject(widget);
    std::set<QPDFObjGen> written;
    for (const QPDFObjectHandle &o : changed) {
        if (written.insert(o.getObjGen()).second)
            inc.writeObject(o);
    }
    // Writes the cross-reference section and trailer; the file is complete after this, apart from
    // the two holes.
    inc.finish();

    QFile &file = out.file();
    // The ByteRange is padded with spaces before ']' to keep its 62 bytes. For example, with
    // contentsAt 50000, contentsEnd 71786 and total 73000 it reads "[0 50000 71786 1214", then
    // spaces, then "]".
    const qint64 total = out.pos();
    // The signed ranges are file offsets and cover the whole file, even
    // bytes in front of a header that does not start it.
    const QByteArray byteRange = ("[0 " + QByteArray::number(contentsAt) + ' ' + QByteArray::number(contentsEnd)
                                  + ' ' + QByteArray::number(total - contentsEnd))
                                     .leftJustified(byteRangePlaceholder.size() - 1, ' ') + ']';
    // This must be patched before digesting, because the /ByteRange lies in the digested part.
    file.seek(byteRangeAt);
    out.write(byteRange);
    // Flushing reports a failed write now, with its reason, before the bytes are read back for the
    // digest.
    out.flush();

    // The signature itself.
    STACK_OF(X509) *certs = sk_X509_new_null();
    // Only the chain goes in here; the signer's own certificate is added with the signer.
    // sk_X509_free frees just the stack, and key.chain keeps the certificates.
    for (const CertPtr &c : key.chain)
        sk_X509_push(certs, c.get());
    // Detached: the content is not embedded. Binary: no MIME canonicalisation. Partial: the
    // structure stays open so the signer and attributes can be added. NoSMIMECap: no S/MIME
    // capabilities attribute.
    const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(CMS_sign(nullptr, nullptr, certs, nullptr, flags));
    sk_X509_free(certs);
    if (!cms)
        fail(SigningFailed, QStringLiteral("Podpis nelze vytvořit: %1").arg(opensslErrors()));
    CMS_SignerInfo *si = CMS_add1_signer(cms.get(), key.certificate.get(), key.key.get(), digest, flags | CMS_CADES);
    if (!si)
        fail(UnsupportedKey, QStringLiteral("Klíčem nelze podepsat: %1").arg(opensslErrors()));
    // The signature is made here rather than by the CMS layer, which would
    // add a signing-time attribute that PAdES forbids (the time is /M).
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Digests exactly the two ranges named in /ByteRange.
    EVP_DigestInit_ex(md.get(), digest, nullptr);
    feed(file, 0, contentsAt, md.get());
    feed(file, contentsEnd, total, md.get());
    unsigned char contentDigest[EVP_MAX_MD_SIZE];
    unsigned int contentDigestLength = 0;
    EVP_DigestFinal_ex(md.get(), contentDigest, &contentDigestLength);
    // These are the two attributes every CMS signature needs. The message digest is the one just
    // computed over the file.
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1
        || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, contentDigest,
                                       int(contentDigestLength)) != 1)
        fail(SigningFailed, QStringLiteral("Atributy podpisu nelze vytvořit: %1").arg(opensslErrors()));
    const QByteArray signedAttributes = encodeSignedAttributes(si);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> signer(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t signatureLength = 0;
    // The first call with a null buffer only yields the largest signature size; the second call
    // signs and sets the real length.
    if (EVP_DigestSignInit(signer.get(), nullptr, digest, nullptr, key.key.get()) != 1
        || EVP_DigestSign(signer.get(), nullptr, &signatureLength,
                          reinterpret_cast<const unsigned char *>(signedAttributes.constData()),
                          size_t(signedAttributes.size())) != 1)
        fail(UnsupportedKey, QStringLiteral("Klíčem nelze podepsat: %1").arg(opensslErrors()));
    std::vector<unsigned char> signatureValue(signatureLength);
    if (EVP_DigestSign(signer.get(), signatureValue.data(), &signatureLength,
                       reinterpret_cast<const unsigned char *>(signedAttributes.constData()),
                       size_t(signedAttributes.size())) != 1
        || ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signatureValue.data(), int(signatureLength)) != 1)
        fail(SigningFailed, QStringLiteral("Podpis nelze vytvořit: %1").arg(opensslErrors()));

    SignResult result{fieldName, false};
    // The time stamp covers the signature value bytes. The token's DER goes in as an unsigned
    // attribute, so the signed attributes stay as they were signed.
    if (tsa) {
        const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
        const QByteArray token = tsa->timeStampToken(QByteArray(
            reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)));
        if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                          token.constData(), token.size()) != 1)
            fail(SigningFailed, QStringLiteral("Časové razítko nelze vložit: %1").arg(opensslErrors()));
        result.timeStamped = true;
    }

    unsigned char *der = nullptr;
    const int derLength = i2d_CMS_ContentInfo(cms.get(), &der);
    if (derLength <= 0)
        fail(SigningFailed, QStringLiteral("Podpis nelze zakódovat: %1").arg(opensslErrors()));
    const QByteArray hex = QByteArray(reinterpret_cast<char *>(der), derLength).toHex();
    OPENSSL_free(der);
    // The hex must fit the zero-filled hole. Any zeros left after it remain as padding, so the
    // byte range stays valid.
    if (hex.size() > reserve * 2)
        fail(SigningFailed, QStringLiteral("Podpis je větší než místo pro něj vyhrazené."));
    // Skips the '<' so the hex starts right inside the hole.
    file.seek(contentsAt + 1);
    out.write(hex);
    // Releases the input document before the output replaces the target.
    inc.commit();
    return result;
}

} // namespace Fexlo
