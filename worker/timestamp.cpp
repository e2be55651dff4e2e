// The manifest's RFC 3161 time stamp: the request (sent from memory), the
// exchange with the authority's URLs, and the reply checked before it is kept.
#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <openssl/x509.h>

#include "certificates/certificateinternal.h"
#include "certificates/fexlo.h"
#include "core/log.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"
#include "delivery/networkerror.h"
#include "platform/truststore/timestampprotocol.h"
#include "platform/truststore/truststore.h"

namespace {
// Obtains an RFC 3161 time stamp for the manifest and keeps it beside the manifest as a .tsr file.
// stepTimestampManifest builds the DER query from the manifest bytes in memory, remembering the
// request in m_query. timestamp then posts that query to the authority's URLs in turn, over TLS
// that trusts the system roots, the files in CaCertificatesDir and the trust store. Each reply is
// bounded in size and time, judged by replyFailure, and checked against m_query and the same
// trusted certificates before it is written and committed. DefaultTimeout is the wait per URL, 30
// s, unless a test value above zero is set.
constexpr int DefaultTimeout = 30000;

// A function-local static, so it exists on first use; zero means no override, and the timer in
// timestamp then uses DefaultTimeout.
int &timeoutForTesting()
{
    static int msecs = 0;
    return msecs;
}

// These are appended to the trust-store list in timestampTrust, so they count both for the TLS
// roots and for checking the reply.
QList<QSslCertificate> &extraCaForTesting()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

} // namespace

// The value is shared process-wide, so it affects every later timestamp call until it is set back
// to zero.
void DocumentProjectWorker::setTimestampTimeoutForTesting(int msecs) { timeoutForTesting() = msecs; }

void DocumentProjectWorker::setExtraCaCertificatesForTesting(const QList<QSslCertificate> &certificates)
{
    extraCaForTesting() = certificates;
}

// The reply path is the manifest path plus .tsr; for example, a/manifest.txt gives
// a/manifest.txt.tsr.
void DocumentProjectWorker::stepTimestampManifest()
{
    const QString manifest = manifestPath();
    const QString reply = manifest + QStringLiteral(".tsr");
    try {
        reportProgress(tr("Vytvářím žádost o časové razítko"));
        info(tr("Vytvářím žádost o časové razítko (soubor TSQ) souboru \"Overeni_UOZI.txt\"."), QFile(manifest));
        checkFolder();
        manifestTemporaryPath(); // the run ends when the manifest has vanished
        // The query must be built before timestamp is called, because it stores m_query, against
        // which every reply is checked.
        const QByteArray query = createTimestampQuery();
        reportProgress(tr("Získávám časové razítko"));
        info(tr("Získávám časové razítko souboru \"Overeni_UOZI.txt\"."), QFile(reply));
        timestamp(manifest, query);
    } catch (...) {
        // Without its time stamp the signature certifies nothing anyone
        // receives: the folder is plainly unfinished, with no manifest (its
        // temporary goes when the run ends).
        removeOwnManifestSet();
        // Rethrown, so the caller still sees the original failure after the cleanup.
        throw;
    }
    // The manifest keeps its temporary name until the book entry is written.
    outputs << reply;
    emit sigStep(StepTimestamped);
}

// On failure, error gets the reason from makeTimestampRequest. On success, the whole request is
// kept in m_query and only its DER encoding is returned for posting.
QByteArray DocumentProjectWorker::createTimestampQuery()
{
    TrustStore::TimestampRequest request;
    QString reason;
    if (!TrustStore::makeTimestampRequest(manifestBytes, &request, &reason))
        error(tr("Nepodařilo se vytvořit žádost o časové razítko."), reason, QFile(manifestPath()));
    m_query = request;
    return request.der;
}

// A missing, unopenable or non-DER file goes to error. A certificate outside its validity period
// only raises a warning and is still returned.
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
    // The comparison is in UTC; for example, a certificate that expired yesterday still loads but
    // produces a warning.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now < certificate.effectiveDate() || now > certificate.expiryDate())
        const_cast<DocumentProjectWorker *>(this)->warning(
            WorkerMessage(WorkerMessage::Warning, tr("Certifikát certifikační autority %1 je neplatný.").arg(name),
                          detail));
    return certificate;
}

// Every regular file in CaCertificatesDir is loaded in the iterator's order; an empty directory
// gives an empty list.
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

// A missing trust store and any other non-Ok status each go to error, with different advice. Test
// certificates that fromDer cannot convert are skipped.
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
    // i2d_X509 allocates der for each trusted X509. A length of zero or less adds no root, and
    // OPENSSL_free runs in every case.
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

    // url is tried before url2. Empty entries are left out, so one non-empty URL gives exactly one
    // try.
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
    // A client certificate is used only when the flag is set and a certificate id above zero is
    // stored; both its key and its certificate must be extractable.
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
    // Built once for all tries; for example, user a with password b gives "Basic YTpi".
    const QByteArray credentials =
        "Basic " + QStringLiteral("%1:%2").arg(authority.username, authority.password).toUtf8().toBase64();
    // Set on the first http URL used with a login, so the warning appears once even when both URLs
    // are http.
    bool warnedPlainLogin = false;

    // Any failure on one URL moves on to the next: an invalid URL, a network or HTTP failure, or
    // an unusable reply. Only a checked and written reply ends the method early.
    for (int i = 0; i < urls.size(); ++i) {
        info(tr("Zkouším %1 URL časové autority: %2").arg(i == 0 ? tr("první") : tr("druhou"), urls.at(i)), reply);
        // The PDF utility's own verdict on the URL, in the same words.
        QString invalid;
        // An invalid URL is skipped with the message the helper gives, and no request is sent.
        const QUrl url = TrustStore::authorityUrl(urls.at(i), &invalid);
        if (!url.isValid()) {
            warning(invalid);
            continue;
        }
        const QString scheme = url.scheme().toLower();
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
        // tooLarge keeps the abort to one call when both the announced length and the received
        // amount pass MaxReplyBytes.
        const auto limit = [networkReply, &tooLarge](qint64 size) {
            if (size > TrustStore::MaxReplyBytes && !tooLarge) {
                tooLarge = true;
                networkReply->abort();
            }
        };
        // Content-Length is used only when it parses as a number; without it, the check is left to
        // downloadProgress.
        connect(networkReply, &QNetworkReply::metaDataChanged, &tryScope, [networkReply, limit] {
            bool known = false;
            const qint64 length = networkReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known)
                limit(length);
        });
        connect(networkReply, &QNetworkReply::downloadProgress, &tryScope,
                [limit](qint64 received, qint64) { limit(received); });
        qDebug().noquote() << STILMAR_FUNC << "POST" << url.toString() << "user" << Log::quoted(authority.username);

        // The local event loop makes the exchange synchronous. It quits on the timer or when the
        // manager reports this reply finished, ignoring replies from earlier tries.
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
        // Skipped when the reply has already finished, since its finished signal has then passed
        // and the loop would only end on the timer.
        if (!networkReply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        qDebug().noquote() << STILMAR_FUNC << "Request hotov";

        // A reply cut off for its size is reported as too large rather than through replyFailure.
        const QString failure = tooLarge ? tr("Odpověď časové autority je příliš velká (více než 1 MiB).")
                                         : replyFailure(networkReply);
        if (failure.isEmpty()) {
            const QByteArray body = networkReply->readAll();
            // The PDF utility's own check: the two clients keep and refuse the same replies.
            const TrustStore::TimestampReply checked = TrustStore::checkTimestampReply(body, m_query, trusted);
            // A rejected reply is only a warning and the next URL is tried. The hint about an
            // untrusted authority is added only when the check marks the reply untrusted.
            if (!checked.problem.isEmpty()) {
                warning(WorkerMessage(WorkerMessage::Warning,
                                      tr("Odpověď časové autority nelze použít: %1").arg(checked.problem),
                                      checked.untrusted ? Fexlo::untrustedAuthorityHint() : QString()));
                continue;
            }
            info(tr("Přišla odpověď, vytvářím TSR soubor."), reply);
            const QString failed = tr("Nepodařilo se otevřít k zápisu soubor s časovým razítkem.");
            // The body goes to a PartFile for the reply's name and is then handed to commitOutput
            // with the same failure text.
            PartFile part(reply.fileName());
            if (!part.open() || !part.write(body))
                error(failed, systemErrorText(part.error()), reply);
            commitOutput(part, reply.fileName(), failed);
            // The manager is parented to this worker and released with deleteLater, both here on
            // success and below after the last failure.
            manager->deleteLater();
            return;
        }
        // Only a timeout leaves the reply unfinished here; it is aborted before the next URL is
        // tried.
        if (!networkReply->isFinished()) {
            qDebug().noquote() << STILMAR_FUNC << "Request hotov... timeout";
            networkReply->abort();
        }
        qDebug().noquote() << STILMAR_FUNC << "Failed try:" << Log::quoted(networkReply->errorString());
        warning(failure);
    }
    manager->deleteLater();
    // Reached only when every URL failed, each failure having already been reported as a warning.
    error(tr("Nepodařilo se získat časové razítko."), tr("Zkontrolujte nastavení časové autority."), reply);
}

// The manager's signal also passes the reply; this overload forwards so both signals give the same
// warnings.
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
    // A running reply is passed here only after the timer expired, hence the message about the
    // wait.
    if (!reply->isFinished())
        return tr("Trvá to příliš dlouho...");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A non-200 status is checked before the network error, so, for example, HTTP 404 is reported
    // as an HTTP error rather than through the error code Qt also sets.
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
    // Reached with status 200 or with no status; a 200 that still carries a network error, such as
    // a broken transfer, counts as a failure.
    if (reply->error() != QNetworkReply::NoError)
        return tr("Síťová chyba %1: %2").arg(int(reply->error())).arg(NetworkError::name(reply->error()));
    // No HTTP status and no network error means the answer did not come over HTTP.
    if (!status.isValid())
        return tr("Časová autorita neodpověděla protokolem HTTP.");
    return QString();
}
