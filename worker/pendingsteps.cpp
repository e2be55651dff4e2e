// Steps that this build does not have yet: a run that reaches one ends with a
// clear error, never as a success without its outputs.
#include "worker/documentprojectworker.h"

namespace {
[[noreturn]] void missing(const char *step)
{
    throw WorkerMessage(WorkerMessage::Error,
                        DocumentProjectWorker::tr("Krok zpracování „%1“ tato verze programu neumí.")
                            .arg(QString::fromUtf8(step)),
                        DocumentProjectWorker::tr("Kontaktujte technickou podporu."));
}
} // namespace

void DocumentProjectWorker::stepZip() { if (zip) missing("ZIP archiv"); }
void DocumentProjectWorker::stepAttachToRequest() { missing("přiložení k žádance"); }
void DocumentProjectWorker::stepSignRequestWithAttachments() { if (packIntoRequest) missing("podpis žádanky"); }
void DocumentProjectWorker::stepSendMail() { if (sendMail) missing("e-mail"); }
void DocumentProjectWorker::stepSendDataBox() { if (sendDataMailbox) missing("datová schránka"); }
QString DocumentProjectWorker::outputPackagePath() const { return QString(); }
