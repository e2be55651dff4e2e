// The manifest's RFC 3161 time stamp: the request (sent from memory), the
// exchange with the authority's URLs, and the reply checked before it is kept.
#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "certificates/certificateinternal.h"
#include "certificates/fexlo.h"
#include "core/log.h"
#include "platform/partfile.h"
#include "core/systemerror.h"
#include "delivery/networkerror.h"
#include "platform/truststore/truststore.h"

namespace {
constexpr int DefaultTimeout = 30000;
constexpr int MaxNonceBytes = 20;

int &timeoutForTesting()
{
    static int msecs = 0;
    return msecs;
}

QList<QSslCertificate> &extraCaForTesting()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

QString writeHint()
{
    return DocumentProjectWorker::tr("Zkontrolujte, zda máte oprávnění zapisovat do výstupního adresáře.");
}

template <typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using TsReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using MsgImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The integer's magnitude, big-endian, without leading zero bytes; null for
// a negative or unreadable value.
QByteArray integerBytes(const ASN1_INTEGER *value)
{
    if (!value)
        return QByteArray();
    BignumPtr bn(ASN1_INTEGER_to_BN(value, nullptr));
    if (!bn || BN_is_negative(bn.get()))
        return QByteArray();
    QByteArray bytes(BN_num_bytes(bn.get()), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes.isNull() ? QByteArray("") : bytes;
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
        if (bits && ASN1_BIT_STRING_get_bit(bits, n.bit))
            found << QLatin1String(n.name);
    }
    return found.join(QStringLiteral(", "));
}
} // namespace

void DocumentProjectWorker::setTimestampTimeoutForTesting(int msecs) { timeoutForTesting() = msecs; }

void DocumentProjectWorker::setExtraCaCertificatesForTesting(const QList<QSslCertificate> &certificates)
{
    extraCaForTesting() = certificates;
}

void DocumentProjectWorker::stepTimestampManifest()
{
    const QString manifest = manifestPath();
    const QString reply = manifest + QStringLiteral(".tsr");
    try {
        reportProgress(tr("Vytvářím žádost o časové razítko"));
        info(tr("Vytvářím žádost o časové razítko (soubor TSQ) souboru \"Overeni_UOZI.txt\"."), QFile(manifest));
        const QByteArray query = createTimestampQuery(manifestTemporaryPath());
        reportProgress(tr("Získávám časové razítko"));
        info(tr("Získávám časové razítko souboru \"Overeni_UOZI.txt\"."), QFile(reply));
        timestamp(manifest, query);
        if (!QFile::exists(reply))
            fileVanished(QFile(reply));
    } catch (...) {
        // Without its time stamp the signature certifies nothing anyone
        // receives: the folder is plainly unfinished, with no manifest (its
        // temporary goes when the run ends).
        for (const StayedOutput &file : removeManifestSet(inputIdentities()))
            qWarning().noquote() << STILMAR_FUNC << "cannot remove" << Log::quoted(file.path);
        throw;
    }
    // The manifest keeps its temporary name until the book entry is written.
    outputs << reply;
    emit sigStep(StepTimestamped);
}

QByteArray DocumentProjectWorker::createTimestampQuery(const QString &dataFile)
{
    BioPtr data(BIO_new_file(QFile::encodeName(dataFile).constData(), "rb"));
    if (!data)
        error(tr("Nepodařilo se otevřít datový soubor pro časové razítko."), writeHint(), QFile(manifestPath()));
    TsReqPtr request(buildTimestampQuery(data.get(), EVP_sha512(), true, true));
    unsigned char *der = nullptr;
    const int length = request ? i2d_TS_REQ(request.get(), &der) : 0;
    const QByteArray query = length > 0 ? QByteArray(reinterpret_cast<const char *>(der), length) : QByteArray();
    OPENSSL_free(der);
    if (query.isEmpty())
        error(tr("Nepodařilo se vytvořit žádost o časové razítko."), writeHint(), QFile(manifestPath()));
    return query;
}

TS_REQ *DocumentProjectWorker::buildTimestampQuery(BIO *data, const EVP_MD *md, bool nonce, bool certReq)
{
    m_queryDigest.clear();
    m_queryNonce.clear();
    const auto failed = [this] {
        info(tr("Nepodařilo se vytvořit query pro časové razítko"));
        return nullptr;
    };
    TsReqPtr request(TS_REQ_new());
    if (!request || !TS_REQ_set_version(request.get(), 1))
        return failed();

    AlgorPtr algorithm(X509_ALGOR_new());
    if (!algorithm || !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr))
        return failed();
    const QByteArray digest = imprintDigest(data, md);
    if (digest.isEmpty())
        return failed();
    MsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    if (!imprint || !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get())
        || !TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char *>(const_cast<char *>(digest.data())),
                                   digest.size())
        || !TS_REQ_set_msg_imprint(request.get(), imprint.get()))
        return failed();

    if (nonce) {
        IntegerPtr value(randomNonce(64));
        if (!value || !TS_REQ_set_nonce(request.get(), value.get()))
            return failed();
        m_queryNonce = integerBytes(value.get());
    }
    if (!TS_REQ_set_cert_req(request.get(), certReq ? 1 : 0))
        return failed();
    m_queryDigest = digest;
    return request.release();
}

QByteArray DocumentProjectWorker::imprintDigest(BIO *data, const EVP_MD *md)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr))
        return QByteArray();
    unsigned char buffer[4096];
    int n;
    // A read error ends the reading like the end of the data.
    while ((n = BIO_read(data, buffer, sizeof buffer)) > 0) {
        if (!EVP_DigestUpdate(ctx.get(), buffer, size_t(n)))
            return QByteArray();
    }
    unsigned char md_value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), md_value, &length))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(md_value), int(length));
}

ASN1_INTEGER *DocumentProjectWorker::randomNonce(int bits)
{
    const int length = (bits - 1) / 8 + 1;
    unsigned char buffer[MaxNonceBytes];
    if (length > MaxNonceBytes || RAND_bytes(buffer, length) != 1) {
        warning(tr("Nepodařilo se vytvořit nonce"));
        return nullptr;
    }
    int skip = 0;
    while (skip < length && buffer[skip] == 0)
        ++skip;
    BignumPtr bn(BN_bin2bn(buffer + skip, length - skip, nullptr));
    ASN1_INTEGER *value = bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr;
    if (!value)
        warning(tr("Nepodařilo se vytvořit nonce"));
    return value;
}

// Why the authority's reply cannot be kept; empty when it is a granted time
// stamp of our request whose signature verifies.
QString DocumentProjectWorker::checkTimestampReply(const QByteArray &reply,
                                                  const std::vector<std::shared_ptr<X509>> &trusted,
                                                  bool *untrusted) const
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(reply.constData());
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, reply.size()));
    if (!response || p != reinterpret_cast<const unsigned char *>(reply.constData()) + reply.size())
        return tr("odpověď není odpovědí časové autority podle RFC 3161");

    TS_STATUS_INFO *status = TS_RESP_get_status_info(response.get());
    const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    if (code != TS_STATUS_GRANTED && code != TS_STATUS_GRANTED_WITH_MODS) {
        QStringList texts;
        const STACK_OF(ASN1_UTF8STRING) *text = TS_STATUS_INFO_get0_text(status);
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(text); ++i) {
            const ASN1_UTF8STRING *s = sk_ASN1_UTF8STRING_value(text, i);
            texts << QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        }
        const QString info = failureInfo(TS_STATUS_INFO_get0_failure_info(status));
        if (!info.isEmpty())
            texts << info;
        return tr("časová autorita žádost odmítla (stav %1)").arg(code)
               + (texts.isEmpty() ? QString() : QStringLiteral(": ") + texts.join(QStringLiteral("; ")));
    }

    PKCS7 *token = TS_RESP_get_token(response.get());
    TS_TST_INFO *tstInfo = TS_RESP_get_tst_info(response.get());
    if (!token || !tstInfo)
        return tr("odpověď neobsahuje časové razítko");

    TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(tstInfo);
    const X509_ALGOR *algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OCTET_STRING *digest = TS_MSG_IMPRINT_get_msg(imprint);
    const QByteArray tokenDigest(reinterpret_cast<const char *>(ASN1_STRING_get0_data(digest)),
                                 ASN1_STRING_length(digest));
    if (OBJ_obj2nid(algorithm->algorithm) != NID_sha512 || tokenDigest != m_queryDigest)
        return tr("časové razítko patří k jiným datům (otisk nesouhlasí s manifestem)");
    if (integerBytes(TS_TST_INFO_get_nonce(tstInfo)) != m_queryNonce || m_queryNonce.isNull())
        return tr("časové razítko nepatří k této žádosti (nesouhlasí nonce)");

    // The same check as the PDF utility's: a signature that merely verifies
    // with the certificate the token carries proves nothing.
    // Only an untrusted chain earns the hint to add the authority's CA.
    QString reason;
    TrustStore::verifyTokenSigner(response.get(), trusted, &reason, untrusted);
    return reason;
}

QSslCertificate DocumentProjectWorker::loadCaCertificate(const QString &path) const
{
    const QString name = QFileInfo(path).fileName();
    const QString detail = tr("Kontaktujte technickou podporu.");
    QFile file(path);
    if (!file.exists())
        error(tr("Certifikát certifikační autority %1 neexistuje.").arg(name), detail);
    if (!file.open(QIODevice::ReadOnly))
        error(tr("Certifikát certifikační autority %1 se nepodařilo otevřít.").arg(name), detail);
    const QSslCertificate certificate(file.readAll(), QSsl::Der);
    if (certificate.isNull())
        error(tr("Certifikát certifikační autority %1 se nepodařilo načíst.").arg(name), detail);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now < certificate.effectiveDate() || now > certificate.expiryDate())
        const_cast<DocumentProjectWorker *>(this)->warning(
            WorkerMessage(WorkerMessage::Warning, tr("Certifikát certifikační autority %1 je neplatný.").arg(name),
                          detail));
    return certificate;
}

QList<QSslCertificate> DocumentProjectWorker::caCertificates() const
{
    qDebug().noquote() << STILMAR_FUNC << "Initializing CA certificates.";
    QList<QSslCertificate> result;
    QDirIterator it(CaCertificatesDir, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        qDebug().noquote() << STILMAR_FUNC << QStringLiteral("Adding CA certificate \"%1\".").arg(path);
        result << loadCaCertificate(path);
    }
    return result;
}

std::vector<std::shared_ptr<X509>> DocumentProjectWorker::timestampTrust() const
{
    const QString path = Fexlo::trustStorePath();
    const TrustStore::Contents store = TrustStore::read(path);
    if (store.status == TrustStore::Status::Missing)
        error(tr("Soubor TrustStore (cacerts.jks) nebyl nalezen."),
              tr("Přeinstalujte aplikaci a v případě, že problém setrvává, kontaktujte technickou podporu."), QFile(path));
    if (store.status != TrustStore::Status::Ok)
        error(store.message,
              tr("Kontaktujte technickou podporu."), QFile(path));
    std::vector<std::shared_ptr<X509>> trusted = store.certificates;
    for (const QSslCertificate &c : extraCaForTesting()) {
        if (const TrustStore::CertPtr x = TrustStore::fromDer(c.toDer()))
            trusted.push_back(x);
    }
    return trusted;
}

QSslConfiguration DocumentProjectWorker::sslConfiguration(const std::vector<std::shared_ptr<X509>> &trusted)
{
    // The system's roots stay trusted beside the program's own: which CA the
    // authorities' web servers use cannot be fixed in the program. The trust
    // store counts as for the PDF utility, so an authority added there works
    // for both.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = configuration.caCertificates();
    roots << caCertificates();
    for (const std::shared_ptr<X509> &x : trusted) {
        unsigned char *der = nullptr;
        const int length = i2d_X509(x.get(), &der);
        if (length > 0)
            roots << QSslCertificate(QByteArray(reinterpret_cast<const char *>(der), length), QSsl::Der);
        OPENSSL_free(der);
    }
    configuration.setCaCertificates(roots);
    return configuration;
}

void DocumentProjectWorker::timestamp(const QString &dataFile, const QByteArray &query)
{
    QFile reply(dataFile + QStringLiteral(".tsr"));
    const Db::dbt_timeauths authority = timeAuthority();

    auto *manager = new QNetworkAccessManager(this);
    // A redirect could carry the login to another host; the authority's URL
    // is the one to use.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(manager, &QNetworkAccessManager::sslErrors, this,
            qOverload<QNetworkReply *, QList<QSslError>>(&DocumentProjectWorker::slotSslErrors));

    QStringList urls;
    if (!authority.url.isEmpty())
        urls << authority.url;
    if (!authority.url2.isEmpty())
        urls << authority.url2;
    qDebug().noquote() << STILMAR_FUNC << "URL:" << Log::quoted(authority.url) << "URL2:" << Log::quoted(authority.url2);
    if (urls.isEmpty())
        error(tr("Seznam URL adres pro časová razítka je příliš prázdný."),
              tr("Nastavte časové autoritě alespoň jednu URL adresu."), reply);

    const std::vector<std::shared_ptr<X509>> trusted = timestampTrust();
    QSslConfiguration configuration = sslConfiguration(trusted);
    if (authority.use_certificate && authority.certificate > 0) {
        CertificateInternal *login = certificateInternal(authority.certificate);
        const QSslKey key = login->sslKey();
        if (key.isNull())
            error(tr("Nepodařilo se extrahovat soukromý klíč z přihlašovacího certifikátu pro časovou autoritu."),
                  QString(), reply);
        configuration.setPrivateKey(key);
        const QSslCertificate certificate = login->sslCertificate();
        if (certificate.isNull())
            error(tr("Nepodařilo se extrahovat veřejný přihlašovací certifikát pro časovou autoritu."), QString(),
                  reply);
        configuration.setLocalCertificate(certificate);
    }
    // An authority without a user name is used without login, as by the PDF
    // utility.
    const bool withLogin = !authority.username.isEmpty();
    const QByteArray credentials =
        "Basic " + QStringLiteral("%1:%2").arg(authority.username, authority.password).toUtf8().toBase64();
    bool warnedPlainLogin = false;

    for (int i = 0; i < urls.size(); ++i) {
        const QUrl url(urls.at(i));
        info(tr("Zkouším %1 URL časové autority: %2").arg(i == 0 ? tr("první") : tr("druhou"), urls.at(i)), reply);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            warning(tr("URL časové autority není adresa http ani https: %1").arg(urls.at(i)));
            continue;
        }
        if (scheme == QLatin1String("http") && !warnedPlainLogin && withLogin) {
            warnedPlainLogin = true;
            warning(tr("Přihlašovací jméno a heslo časové autority se posílají nešifrovaně (http)."));
        }

        QNetworkRequest request(url);
        request.setSslConfiguration(configuration);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/timestamp-query"));
        if (withLogin)
            request.setRawHeader("Authorization", credentials);
        QNetworkReply *networkReply = manager->post(request, query);
        connect(networkReply, &QNetworkReply::sslErrors, this,
                qOverload<QList<QSslError>>(&DocumentProjectWorker::slotSslErrors));
        // A reply too large to be a time stamp is cut off as soon as that is
        // known, from its announced length or from what has arrived.
        bool tooLarge = false;
        QObject tryScope; // ends these connections with the try
        const auto limit = [networkReply, &tooLarge](qint64 size) {
            if (size > TrustStore::MaxReplyBytes && !tooLarge) {
                tooLarge = true;
                networkReply->abort();
            }
        };
        connect(networkReply, &QNetworkReply::metaDataChanged, &tryScope, [networkReply, limit] {
            bool known = false;
            const qint64 length = networkReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known)
                limit(length);
        });
        connect(networkReply, &QNetworkReply::downloadProgress, &tryScope,
                [limit](qint64 received, qint64) { limit(received); });
        qDebug().noquote() << STILMAR_FUNC << "POST" << url.toString() << "user" << Log::quoted(authority.username);

        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(manager, &QNetworkAccessManager::finished, &loop,
                [&loop, networkReply](QNetworkReply *r) {
                    if (r == networkReply)
                        loop.quit();
                });
        timer.start(timeoutForTesting() > 0 ? timeoutForTesting() : DefaultTimeout);
        if (!networkReply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        qDebug().noquote() << STILMAR_FUNC << "Request hotov";

        const QString failure = tooLarge ? tr("Odpověď časové autority je příliš velká (více než 1 MiB).")
                                         : replyFailure(networkReply);
        if (failure.isEmpty()) {
            const QByteArray body = networkReply->readAll();
            bool untrusted = false;
            const QString problem = checkTimestampReply(body, trusted, &untrusted);
            if (!problem.isEmpty()) {
                warning(WorkerMessage(WorkerMessage::Warning, tr("Odpověď časové autority nelze použít: %1").arg(problem),
                                      untrusted ? Fexlo::untrustedAuthorityHint() : QString()));
                continue;
            }
            info(tr("Přišla odpověď, vytvářím TSR soubor."), reply);
            const QString failed = tr("Nepodařilo se otevřít k zápisu soubor s časovým razítkem.");
            PartFile part(reply.fileName());
            if (!part.open() || !part.write(body))
                error(failed, systemErrorText(part.error()), reply);
            commitOutput(part, reply.fileName(), failed);
            manager->deleteLater();
            return;
        }
        if (!networkReply->isFinished()) {
            qDebug().noquote() << STILMAR_FUNC << "Request hotov... timeout";
            networkReply->abort();
        }
        qDebug().noquote() << STILMAR_FUNC << "Failed try:" << Log::quoted(networkReply->errorString());
        warning(failure);
    }
    manager->deleteLater();
    error(tr("Nepodařilo se získat časové razítko."), tr("Zkontrolujte nastavení časové autority."), reply);
}

void DocumentProjectWorker::slotSslErrors(QNetworkReply *nr, QList<QSslError> list)
{
    Q_UNUSED(nr)
    slotSslErrors(list);
}

void DocumentProjectWorker::slotSslErrors(QList<QSslError> errors)
{
    for (const QSslError &e : qAsConst(errors))
        warning(tr("Chyba SSL %2: %1").arg(e.errorString()).arg(int(e.error())));
}

// Why a finished (or, when not finished, timed-out) exchange gives no usable
// answer, in one message; empty for an HTTP 200 answer received whole.
QString DocumentProjectWorker::replyFailure(QNetworkReply *reply)
{
    if (!reply->isFinished())
        return tr("Trvá to příliš dlouho...");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        const int code = status.toInt();
        if (code >= 300 && code < 400) {
            const QByteArray location = reply->rawHeader("Location");
            const QString target =
                location.isEmpty() ? QString() : reply->url().resolved(QUrl::fromEncoded(location)).toString();
            return tr("Časová autorita přesměrovává (HTTP %1) na %2; přesměrování se nenásleduje, zkontrolujte URL.")
                .arg(code)
                .arg(target.isEmpty() ? tr("neuvedenou adresu") : target);
        }
        if (code == 401)
            return tr("Časová autorita odmítla přihlášení (HTTP 401); zkontrolujte jméno a heslo.");
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return tr("Časová autorita odpověděla chybou HTTP %1%2.")
            .arg(code)
            .arg(phrase.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(phrase));
    }
    if (reply->error() != QNetworkReply::NoError)
        return tr("Síťová chyba %1: %2").arg(int(reply->error())).arg(NetworkError::name(reply->error()));
    if (!status.isValid())
        return tr("Časová autorita neodpověděla protokolem HTTP.");
    return QString();
}
