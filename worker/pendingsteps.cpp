// Steps that this build does not have yet: a run that reaches one ends with a
// clear error, never as a success without a time stamp.
#include "worker/documentprojectworker.h"

namespace {
[[noreturn]] void missing(const char *step)
{
    throw WorkerMessage(WorkerMessage::Error,
                        DocumentProjectWorker::tr("Krok zpracování „%1“ tato verze programu neumí.")
                            .arg(QLatin1String(step)),
                        DocumentProjectWorker::tr("Kontaktujte technickou podporu."));
}
} // namespace

void DocumentProjectWorker::stepTimestampManifest() { missing("časové razítko"); }
void DocumentProjectWorker::stepZip() { if (zip) missing("ZIP archiv"); }
void DocumentProjectWorker::stepAttachToRequest() { missing("přiložení k žádance"); }
void DocumentProjectWorker::stepSignRequestWithAttachments() { if (packIntoRequest) missing("podpis žádanky"); }
void DocumentProjectWorker::stepSendMail() { if (sendMail) missing("e-mail"); }
void DocumentProjectWorker::stepSendDataBox() { if (sendDataMailbox) missing("datová schránka"); }
QString DocumentProjectWorker::outputPackagePath() const { return QString(); }
void DocumentProjectWorker::slotSslErrors(QNetworkReply *, QList<QSslError> list) { slotSslErrors(list); }
void DocumentProjectWorker::slotSslErrors(QList<QSslError> errors)
{
    for (const QSslError &e : errors)
        warning(tr("Chyba SSL %2: %1").arg(e.errorString()).arg(int(e.error())));
}
void DocumentProjectWorker::slotNetworkReplyError(QNetworkReply::NetworkError) {}
void DocumentProjectWorker::setTimestampTimeoutForTesting(int) {}
void DocumentProjectWorker::setExtraCaCertificatesForTesting(const QList<QSslCertificate> &) {}
