// Before the manifest gets its name, the run makes sure that what it is
// about to certify is still what it wrote: the output folder it locked, its
// lock file and each output. Anything else that touched the folder meanwhile
// (a lock removed by hand and a second run let in, a folder moved away and
// made again, a file replaced) ends the run with no manifest.
#include "worker/documentprojectworker.h"

#include <QDebug>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/systemerror.h"
#include "core/utils.h"
#include "platform/partfile.h"

namespace {
int &manifestNameFailure()
{
    static int errnum = 0;
    return errnum;
}
} // namespace

void DocumentProjectWorker::setManifestNameFailureForTesting(int errnum) { manifestNameFailure() = errnum; }

DocumentProjectWorker::FileIdentity DocumentProjectWorker::identityOf(const QString &path, bool follow)
{
    FileIdentity identity;
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if ((follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    identity.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

void DocumentProjectWorker::recordOutput(const QString &path)
{
    const FileIdentity identity = identityOf(path);
    if (identity.size < 0)
        fileVanished(QFile(path));
    writtenOutputs.insert(path, identity);
}

void DocumentProjectWorker::checkOutputsUnchanged() const
{
    const QString title = tr("Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno.");
    const QString closing = tr("Soubor \"Overeni_UOZI.txt\" proto nevznikl. Zkontrolujte výstupní adresář a spusťte "
                               "zpracování znovu.");
    if (!identityOf(outputDir.absolutePath(), true).sameFile(outputDirIdentity))
        error(title,
              tr("Výstupní adresář %1 byl během zpracování přejmenován, přesunut nebo nahrazen jiným adresářem.")
                      .arg(Utils::nativeAbsolutePath(outputDir))
                  + QLatin1Char(' ') + closing);
    if (!outputLock.isStillNamed())
        error(title,
              tr("Soubor zámku výstupního adresáře byl během zpracování odstraněn nebo nahrazen, do adresáře tak "
                 "mohlo zapisovat jiné zpracování.")
                  + QLatin1Char(' ') + closing,
              QFile(outputLock.path()));
    for (auto it = writtenOutputs.cbegin(); it != writtenOutputs.cend(); ++it) {
        if (identityOf(it.key()) != it.value())
            error(title, tr("Soubor byl po zapsání změněn, nahrazen jiným nebo odstraněn.") + QLatin1Char(' ') + closing,
                  QFile(it.key()));
    }
}

void DocumentProjectWorker::nameManifest()
{
    const QString manifest = manifestPath();
    try {
        checkOutputsUnchanged();
        if (manifestNameFailure())
            error(tr("Nepodařilo se zapsat soubor."), systemErrorText(manifestNameFailure()), QFile(manifest));
        commitOutput(*manifestPart, manifest, tr("Nepodařilo se zapsat soubor."));
    } catch (...) {
        removeOwnManifestSet();
        throw;
    }
    manifestPart.reset();
}

// By identity, never by name alone: in a folder made again under the same
// name, or after a second run got in, the files there are not this run's.
QList<DocumentProjectWorker::StayedOutput> DocumentProjectWorker::removeOwnManifestSet(QStringList *removed) const
{
    QList<StayedOutput> stayed;
    for (const QString &path : reservedOutputs()) {
        const auto written = writtenOutputs.constFind(path);
        if (written == writtenOutputs.cend() || identityOf(path) != written.value())
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            if (removed)
                *removed << path;
        } else if (errno != ENOENT) {
            qWarning().noquote() << STILMAR_FUNC << "cannot remove" << Log::quoted(path) << systemErrorText(errno);
            stayed << StayedOutput{path, errno};
        }
    }
    return stayed;
}
