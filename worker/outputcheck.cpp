// Before each step that writes or reads the run's outputs, and once after the
// last, the run makes sure that its folder is still what it wrote: the
// folder it locked, its lock file and each output. Inside a step done once
// per file (the copies, the attachments) it looks at the folder, the lock and
// that file only: a change to an earlier output is found before the next
// step, and the run stays linear in its files. Anything else that touched
// the folder meanwhile (a lock removed by hand and a second run let in, a
// folder moved away and made again, a file replaced or edited) stops the run
// before it writes, packs or sends anything more, and its own manifest set
// goes.
#include "worker/documentprojectworker.h"

#include "core/utils.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"

namespace {
int &manifestNameFailure()
{
    static int errnum = 0;
    return errnum;
}
} // namespace

void DocumentProjectWorker::setManifestNameFailureForTesting(int errnum) { manifestNameFailure() = errnum; }

void DocumentProjectWorker::recordOutput(const QString &path)
{
    if (!folder.record(path))
        fileVanished(QFile(path));
}

void DocumentProjectWorker::checkFolder()
{
    stopOnChange(folder.check());
}

void DocumentProjectWorker::checkFolder(const QStringList &outputs)
{
    stopOnChange(folder.check(outputs));
}

void DocumentProjectWorker::checkCopy(const PartFile &temporary, const QString &target)
{
    stopOnChange(folder.check(temporary, target));
}

void DocumentProjectWorker::stopOnChange(const OutputFolder::Change &change)
{
    if (!change)
        return;
    QString what;
    switch (change.kind) {
    case OutputFolder::Change::Folder:
        what = tr("Výstupní adresář %1 byl během zpracování přejmenován, přesunut nebo nahrazen jiným adresářem.")
                   .arg(Utils::nativeAbsolutePath(folder.dir()));
        break;
    case OutputFolder::Change::Lock:
        what = tr("Soubor zámku výstupního adresáře byl během zpracování odstraněn nebo nahrazen, do adresáře tak "
                  "mohlo zapisovat jiné zpracování.");
        break;
    case OutputFolder::Change::File:
    case OutputFolder::Change::None:
        what = tr("Soubor byl po zapsání změněn, nahrazen jiným nebo odstraněn.");
        break;
    }
    QString closing;
    switch (stage) {
    case Stage::Writing:
        closing = tr("Soubor \"Overeni_UOZI.txt\" proto nevznikl.");
        break;
    case Stage::Named:
        closing = tr("Výsledek proto nebyl zabalen ani odeslán.");
        break;
    case Stage::Packed:
        closing = tr("Výsledek proto nebyl odeslán.");
        break;
    case Stage::Delivered:
        closing = tr("Výsledek už byl odeslán, ale soubor %1 se potom změnil; výstupní adresář už neodpovídá "
                     "odeslanému výsledku.")
                      .arg(QDir::toNativeSeparators(change.path));
        break;
    }
    closing += QLatin1Char(' ') + tr("Zkontrolujte výstupní adresář a spusťte zpracování znovu.");
    // What is still the run's own goes, also after the manifest got its name
    // (the book entry stays); nothing another run or program put there.
    removeOwnManifestSet();
    const QString title = tr("Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno.");
    if (change.kind == OutputFolder::Change::Folder)
        error(title, what + QLatin1Char(' ') + closing);
    error(title, what + QLatin1Char(' ') + closing, QFile(change.path));
}

void DocumentProjectWorker::nameManifest()
{
    const QString manifest = manifestPath();
    const QString temporary = manifestPart->temporaryPath();
    try {
        checkFolder();
        if (manifestNameFailure())
            error(tr("Nepodařilo se zapsat soubor."), systemErrorText(manifestNameFailure()), QFile(manifest));
        commitOutput(*manifestPart, manifest, tr("Nepodařilo se zapsat soubor."));
    } catch (...) {
        removeOwnManifestSet();
        throw;
    }
    folder.forget(temporary);
    manifestPart.reset();
    stage = Stage::Named;
}

// By identity, never by name alone: in a folder made again under the same
// name, or after a second run got in, the files there are not this run's.
QList<DocumentProjectWorker::StayedOutput> DocumentProjectWorker::removeOwnManifestSet(QStringList *removed) const
{
    return folder.removeOwn(reservedOutputs(), removed);
}
