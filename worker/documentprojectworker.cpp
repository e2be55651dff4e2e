#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <optional>

#include "core/log.h"
#include "platform/systemerror.h"
#include "core/utils.h"
#include "login/currentuser.h"
#include "platform/rundirectory.h"
#include "platform/partfile.h"

const QString DocumentProjectWorker::GpDirName = QStringLiteral("gp");
const QString DocumentProjectWorker::ZpmzDirName = QStringLiteral("zpmz");
const QString DocumentProjectWorker::CaCertificatesDir = QStringLiteral(":/cacerts");

namespace {
std::function<bool(int)> &stepHook()
{
    static std::function<bool(int)> hook;
    return hook;
}

// Thrown by the test hook to end a run early without a failure.
struct StopForTesting
{
};
} // namespace

DocumentProjectWorker::DocumentProjectWorker()
    : QObject(nullptr),
      testDataMailbox(false),
      check24Hours(false),
      dsps(0),
      fileCounter(0),
      projectId(0),
      certificateId(0),
      timeAuthorityId(0),
      sendMail(false),
      sendDataMailbox(false),
      copyToMe(false),
      zip(false),
      packIntoRequest(false),
      progress(0),
      stepCount(0),
      certificationNumber(0),
      certificationYear(0),
      signingCertificate(nullptr),
      warnings(0)
{
    registerStepMetaType();
    user = currentUser()->user();
}

DocumentProjectWorker::~DocumentProjectWorker() = default;

void DocumentProjectWorker::registerStepMetaType()
{
    static QMutex mutex;
    static bool registered = false;
    QMutexLocker lock(&mutex);
    if (!registered) {
        qRegisterMetaType<DocumentProjectWorker::Step>("DocumentProjectWorker::Step");
        registered = true;
    }
}

void DocumentProjectWorker::setProjectId(int id) { projectId = id; }
void DocumentProjectWorker::setProjectCreation(const QString &storedCreation) { projectCreation = storedCreation; }
void DocumentProjectWorker::setCertificate(int id) { certificateId = id; }

void DocumentProjectWorker::setTimeAuthority(int id)
{
    qDebug() << STILMAR_FUNC << id;
    timeAuthorityId = id;
}

void DocumentProjectWorker::setFiles(const QList<ProjectFileInfo> &list) { files = list; }
void DocumentProjectWorker::setInputDir(const QDir &dir) { inputDir = dir; }
void DocumentProjectWorker::setZpmzNumber(const QString &number) { zpmzNumber = number; }
void DocumentProjectWorker::setZip(bool value) { zip = value; }
void DocumentProjectWorker::setPackIntoRequest(bool pack) { packIntoRequest = pack; }
void DocumentProjectWorker::setSendMail(bool send) { sendMail = send; }
void DocumentProjectWorker::setSendDataMailbox(bool send) { sendDataMailbox = send; }

void DocumentProjectWorker::setSender(const QString &address, const QString &name)
{
    senderAddress = address;
    senderName = name;
}

void DocumentProjectWorker::setDataMailboxCredentials(const QString &login, const QString &password)
{
    dataMailboxUser = login;
    dataMailboxPassword = password;
}

void DocumentProjectWorker::setRecipient(const QString &address, const QString &name)
{
    recipientAddress = address;
    recipientName = name;
}

void DocumentProjectWorker::setDataMailboxRecipient(const QString &id) { dataMailboxRecipient = id; }
void DocumentProjectWorker::setSubject(const QString &text) { subject = text; }
void DocumentProjectWorker::setBody(const QString &text) { body = text; }
void DocumentProjectWorker::setCopyToMe(bool copy) { copyToMe = copy; }
void DocumentProjectWorker::setZipName(const QString &name) { zipName = name; }
void DocumentProjectWorker::setCertificationNumber(int number) { certificationNumber = number; }
void DocumentProjectWorker::setCertificationYear(int year) { certificationYear = year; }

void DocumentProjectWorker::setBookEntryGate(std::shared_ptr<StepGate> gate) { bookEntryGate = std::move(gate); }

void StepGate::open(const QString &failure, const QString &detail)
{
    QMutexLocker lock(&m_mutex);
    if (m_open)
        return;
    m_open = true;
    m_failure = failure;
    m_detail = detail;
    m_opened.wakeAll();
}

bool StepGate::wait(QString *failure, QString *detail)
{
    QMutexLocker lock(&m_mutex);
    while (!m_open)
        m_opened.wait(&m_mutex);
    *failure = m_failure;
    *detail = m_detail;
    return m_failure.isEmpty();
}

void DocumentProjectWorker::setStepHookForTesting(std::function<bool(int)> hook)
{
    stepHook() = std::move(hook);
}

// ---- Messages ----------------------------------------------------------------

void DocumentProjectWorker::info(const QString &title)
{
    emit sigMessage(WorkerMessage(WorkerMessage::Info, title));
}

void DocumentProjectWorker::info(const QString &title, const QFile &file)
{
    emit sigMessage(WorkerMessage(WorkerMessage::Info, title, QString(), Utils::nativeAbsoluteFilePath(file)));
}

void DocumentProjectWorker::warning(const QString &title)
{
    warning(WorkerMessage(WorkerMessage::Warning, title));
}

void DocumentProjectWorker::warning(const WorkerMessage &message)
{
    ++warnings;
    emit sigMessage(message);
}

void DocumentProjectWorker::error(const QString &title, const QFile &file) const
{
    throw WorkerMessage(WorkerMessage::Error, title, QString(), Utils::nativeAbsoluteFilePath(file));
}

void DocumentProjectWorker::error(const QString &title, const QString &detail) const
{
    throw WorkerMessage(WorkerMessage::Error, title, detail);
}

void DocumentProjectWorker::error(const QString &title, const QString &detail, const QFile &file) const
{
    throw WorkerMessage(WorkerMessage::Error, title, detail, Utils::nativeAbsoluteFilePath(file));
}

void DocumentProjectWorker::fileVanished(const QFile &file) const
{
    error(tr("Soubor během zpracování zmizel"),
          tr("Pravděpodobně byl odpojený síťový disk, nebo byl během zpracování smazaný uvedený soubor."), file);
}

void DocumentProjectWorker::commitOutput(PartFile &part, const QString &path, const QString &failure)
{
    checkFolder();
    if (!part.commit(true))
        error(failure, systemErrorText(part.error()), QFile(path));
    recordOutput(path);
    // The file is whole under its name; only a power failure could still
    // take the name away, so the run goes on.
    if (part.syncError())
        warning(WorkerMessage(WorkerMessage::Warning, tr("Uložení souboru na disk se nepodařilo potvrdit."),
                              tr("%1 Soubor je zapsaný celý, po výpadku napájení by však v adresáři nemusel být.")
                                  .arg(systemErrorText(part.syncError())),
                              Utils::nativeAbsoluteFilePath(QFile(path))));
}

void DocumentProjectWorker::reportProgress(const QString &step)
{
    emit sigProgress(progress, stepCount, step);
    ++progress;
}

QString DocumentProjectWorker::countSuffix() const
{
    return QStringLiteral(" (%1/%2)").arg(fileCounter).arg(files.size());
}

void DocumentProjectWorker::forwardMessages(QObject *sender, const char *senderName)
{
    // Signal to signal: the sender's messages reach the run's log unchanged and
    // are not counted among the run's warnings.
    if (!connect(sender, SIGNAL(sigMessage(WorkerMessage)), this, SIGNAL(sigMessage(WorkerMessage))))
        qDebug().noquote() << STILMAR_FUNC
                           << QStringLiteral("connect(%1::sigMessage, DocumentProjectWorker::sigMessage)")
                                  .arg(QLatin1String(senderName));
}

// ---- The run -------------------------------------------------------------------

void DocumentProjectWorker::start()
{
    warnings = 0;
    progress = 0;
    stepCount = 2 * files.size() + 3 + (zip ? 1 : 0) + (sendMail ? 1 : 0);
    fileCounter = 0;
    if (!files.isEmpty())
        std::stable_sort(files.begin(), files.end());

    // The run's temporaries (key-store copies, zip's work) go into a private
    // directory of its own, removed when the run ends however it ends.
    std::optional<Platform::RunDirectory> temporaries(std::in_place);
    bool failed = false;
    try {
        if (!temporaries->isValid())
            error(tr("Nepodařilo se vytvořit dočasný adresář zpracování."), systemErrorText(temporaries->error()));
        runSteps();
    } catch (const StopForTesting &) {
    } catch (const WorkerMessage &message) {
        emit sigMessage(message);
        failed = true;
    } catch (const std::exception &e) {
        // Not part of the steps' protocol (memory, a library): the run ends,
        // the program does not.
        emit sigMessage(WorkerMessage(WorkerMessage::Error, tr("Při zpracování došlo k neočekávané chybě."),
                                      QString::fromLocal8Bit(e.what())));
        failed = true;
    } catch (...) {
        emit sigMessage(WorkerMessage(WorkerMessage::Error, tr("Při zpracování došlo k neočekávané chybě.")));
        failed = true;
    }
    // A manifest that did not get its signature and time stamp goes with
    // its temporary name.
    manifestPart.reset();
    // Gone before the run says it has ended.
    temporaries.reset();
    if (failed)
        qWarning().noquote() << STILMAR_FUNC << "processing failed";
    // Free before the end is announced: a run started on that signal finds
    // the folder free.
    folder.unlock();

    reportProgress(failed ? tr("Zpracování skončilo chybou") : tr("Hotovo"));
    // The summary is the receiver's to write: its own saves of the run's
    // dates may still fail and count.
    emit sigFinished(!failed, warnings);
}

QString DocumentProjectWorker::summary(int warnings, int critical)
{
    return tr("Celkový počet chyb: %1 varování, %2")
        .arg(warnings)
        .arg(Utils::czechCount(critical, tr("kritická"), tr("kritické"), tr("kritických")));
}

bool DocumentProjectWorker::afterStep(int step)
{
    const std::function<bool(int)> &hook = stepHook();
    if (hook && !hook(step))
        throw StopForTesting();
    return true;
}

void DocumentProjectWorker::runSteps()
{
    stage = Stage::Writing;
    stepInitCertificate();
    afterStep(1);
    stepCreateOutputDirs();
    afterStep(2);
    stepCopyInput();
    afterStep(3);
    stepSignPdf();
    afterStep(4);
    stepCreateManifest();
    afterStep(5);
    stepSignManifest();
    afterStep(6);
    // The manifest gets its name only once its number is in the book and the
    // folder still holds what the run wrote: a kill or a failure until then
    // leaves no manifest.
    stepTimestampManifest();
    waitForBookEntry();
    nameManifest();
    afterStep(7);
    stepZip();
    afterStep(8);
    if (packIntoRequest) {
        stepAttachToRequest();
        afterStep(9);
    }
    stepSignRequestWithAttachments();
    afterStep(10);
    stepSendMail();
    afterStep(11);
    stepSendDataBox();
    afterStep(12);
    // What the run reports as its result is what the folder holds now.
    checkFolder();
}

void DocumentProjectWorker::waitForBookEntry()
{
    if (!bookEntryGate)
        return;
    QString failure;
    QString detail;
    if (bookEntryGate->wait(&failure, &detail))
        return;
    // The manifest names a number the book does not hold for this project:
    // without it the output directory is plainly unfinished and nobody sends
    // it on by hand. The user hears which files are still there.
    QStringList removed;
    const QList<StayedOutput> stayed = removeOwnManifestSet(&removed);
    const auto name = [this](const QString &path) {
        return QDir::toNativeSeparators(folder.dir().relativeFilePath(path));
    };
    QStringList removedNames;
    for (const QString &path : qAsConst(removed))
        removedNames << name(path);
    QStringList stayedNames;
    for (const StayedOutput &file : stayed)
        stayedNames << tr("%1 (%2)").arg(name(file.path), systemErrorText(file.error));
    if (!detail.isEmpty())
        detail += QLatin1Char('\n');
    detail += tr("Výsledek nebyl zabalen ani odeslán, zpracování není dokončené.");
    if (!removedNames.isEmpty())
        detail += QLatin1Char('\n')
                  + tr("Z výstupního adresáře bylo odstraněno: %1.").arg(removedNames.join(QStringLiteral(", ")));
    if (!stayedNames.isEmpty())
        detail += QLatin1Char('\n')
                  + tr("Nepodařilo se odstranit: %1. Odstraňte je ručně, uvádějí číslo ověření, které kniha ověření "
                       "tomuto projektu nepřiřadila.")
                        .arg(stayedNames.join(QStringLiteral(", ")));
    error(failure, detail);
}
