// The manifest's RFC 3161 time stamp: the request beside the manifest, the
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
#include "core/log.h"
#include "core/partfile.h"
#include "core/systemerror.h"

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
    const QString query = manifest + QStringLiteral(".tsq");
    const QString reply = manifest + QStringLiteral(".tsr");
    reportProgress(tr("Vytvářím žádost o časové razítko"));
    info(tr("Vytvářím žádost o časové razítko (soubor TSQ) souboru \"Overeni_UOZI.txt\"."), QFile(query));
    createTimestampQuery(manifest);
    reportProgress(tr("Získávám časové razítko"));
    info(tr("Získávám časové razítko souboru \"Overeni_UOZI.txt\"."), QFile(reply));
    timestamp(manifest);
    if (!QFile::exists(reply))
        fileVanished(QFile(reply));
    outputs << reply;
    QFile::remove(query);
    emit sigStep(StepTimestamped);
}

bool DocumentProjectWorker::createTimestampQuery(const QString &dataFile)
{
    const QString query = dataFile + QStringLiteral(".tsq");
    BioPtr data(BIO_new_file(dataFile.toUtf8().constData(), "rb"));
    if (!data)
        error(tr("Nepodařilo se otevřít datový soubor pro časové razítko."), writeHint(), QFile(dataFile));
    TsReqPtr request(buildTimestampQuery(data.get(), EVP_sha512(), true, true));
    if (!request)
        error(tr("Nepodařilo se vytvořit žádost o časové razítko."), writeHint(), QFile(dataFile));
    PartFile part(query);
    if (!part.open())
        error(tr("Nepodařilo se vytvořit soubor s žádostí o časové razítko."), systemErrorText(part.error()),
              QFile(query));
    part.closeHandle();
    BioPtr out(BIO_new_file(QFile::encodeName(part.temporaryPath()).constData(), "wb"));
    if (!out)
        error(tr("Nepodařilo se vytvořit soubor s žádostí o časové razítko."), writeHint(), QFile(query));
    if (!i2d_TS_REQ_bio(out.get(), request.get()) || BIO_flush(out.get()) != 1)
        error(tr("Nepodařilo se zapsat žádost o časové razítko do souboru."), writeHint(), QFile(query));
    out.reset();
    data.reset();
    if (!part.commit(true))
        error(tr("Nepodařilo se zapsat žádost o časové razítko do souboru."), systemErrorText(part.error()),
              QFile(query));
    if (!QFile::exists(query))
        error(tr("Nepodařilo se vytvořit žádost o časové razítko."), writeHint(), QFile(query));
    return true;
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
QString DocumentProjectWorker::checkTimestampReply(const QByteArray &reply) const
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

    // The signature must verify with the certificate the token carries; whom
    // that certificate belongs to is the verifier's question, not ours.
    BioPtr content(BIO_new(BIO_s_mem()));
    if (!content || PKCS7_verify(token, nullptr, nullptr, nullptr, content.get(), PKCS7_NOVERIFY) != 1)
        return tr("podpis časového razítka není platný");
    return QString();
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

QSslConfiguration DocumentProjectWorker::sslConfiguration()
{
    // The system's roots stay trusted beside the program's own: which CA the
    // authorities' web servers use cannot be fixed in the program.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = configuration.caCertificates();
    roots << caCertificates() << extraCaForTesting();
    configuration.setCaCertificates(roots);
    return configuration;
}

bool DocumentProjectWorker::timestamp(const QString &dataFile)
{
    QFile query(dataFile + QStringLiteral(".tsq"));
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

    QSslConfiguration configuration = sslConfiguration();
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
        if (scheme == QLatin1String("http") && !warnedPlainLogin
            && !(authority.username.isEmpty() && authority.password.isEmpty())) {
            warnedPlainLogin = true;
            warning(tr("Přihlašovací jméno a heslo časové autority se posílají nešifrovaně (http)."));
        }

        QNetworkRequest request(url);
        request.setSslConfiguration(configuration);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/timestamp-query"));
        request.setRawHeader("Authorization", credentials);
        if (!query.open(QIODevice::ReadOnly))
            error(tr("Nepodařilo se otevřít soubor s žádostí o časové razítko."), QString(), query);
        QNetworkReply *networkReply = manager->post(request, &query);
        connect(networkReply, &QNetworkReply::sslErrors, this,
                qOverload<QList<QSslError>>(&DocumentProjectWorker::slotSslErrors));
        connect(networkReply, &QNetworkReply::errorOccurred, this, &DocumentProjectWorker::slotNetworkReplyError);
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

        if (networkReply->isFinished() && networkReply->error() == QNetworkReply::NoError) {
            query.close();
            const QByteArray body = networkReply->readAll();
            const QString problem = checkTimestampReply(body);
            if (!problem.isEmpty()) {
                warning(tr("Odpověď časové autority nelze použít: %1").arg(problem));
                continue;
            }
            info(tr("Přišla odpověď, vytvářím TSR soubor."), reply);
            PartFile part(reply.fileName());
            if (!part.open() || !part.write(body) || !part.commit(true))
                error(tr("Nepodařilo se otevřít k zápisu soubor s časovým razítkem."), systemErrorText(part.error()),
                      reply);
            manager->deleteLater();
            return true;
        }
        if (!networkReply->isFinished()) {
            qDebug().noquote() << STILMAR_FUNC << "Request hotov... timeout";
            warning(tr("Trvá to příliš dlouho..."));
            networkReply->abort();
        }
        query.close();
        warning(tr("Síťová chyba: %1").arg(networkReply->errorString()));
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

void DocumentProjectWorker::slotNetworkReplyError(QNetworkReply::NetworkError code)
{
    warning(tr("Síťová chyba %1: %2").arg(int(code)).arg(networkErrorName(code)));
}

QString DocumentProjectWorker::networkErrorName(QNetworkReply::NetworkError code)
{
    switch (int(code)) {
    case 1: return QStringLiteral("Connection Refused Error");
    case 2: return QStringLiteral("Remote Host Closed Error");
    case 3: return QStringLiteral("Host Not Found Error");
    case 4: return QStringLiteral("Timeout Error");
    case 5: return QStringLiteral("Operation Canceled Error");
    case 6: return QStringLiteral("Ssl Handshake Failed Error");
    case 7: return QStringLiteral("Temporary Network Failure Error");
    case 99: return QStringLiteral("UnknownNetworkError");
    case 101: return QStringLiteral("Proxy Connection Refused Error");
    case 102: return QStringLiteral("Proxy Connection Closed Error");
    case 103: return QStringLiteral("Proxy Not Found Error");
    case 104: return QStringLiteral("Proxy Timeout Error");
    case 105: return QStringLiteral("Proxy Authentication Required Error");
    case 199: return QStringLiteral("Unknown Proxy Error");
    case 201: return QStringLiteral("Content Access Denied");
    case 202: return QStringLiteral("Content Operation Not Permitted Error");
    case 203: return QStringLiteral("Content Not Found Error");
    case 204: return QStringLiteral("Authentication Required Error");
    case 205: return QStringLiteral("Content ReSend Error");
    case 299: return QStringLiteral("Unknown Content Error");
    case 301: return QStringLiteral("Protocol Unknown Error");
    case 302: return QStringLiteral("Protocol Invalid Operation Error");
    case 399: return QStringLiteral("Protocol Failure");
    default: return QString();
    }
}
