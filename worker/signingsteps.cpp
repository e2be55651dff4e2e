// Copying the project's files into the output directories, signing the PDFs
// and the manifest.
#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include <cerrno>

#include <unistd.h>

#include "certificates/certificate.h"
#include "core/filenamecheck.h"
#include "core/log.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"
#include "core/utils.h"

namespace {
// The path a file is known by on disk: links and ".." resolved, also for a
// target that does not exist yet (through its directory).
QString identity(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString dir = info.absoluteDir().canonicalPath();
    return dir.isEmpty() ? info.absoluteFilePath() : dir + QLatin1Char('/') + info.fileName();
}

// Outputs as the recipient may unpack them: on a case-insensitive system, or
// shown alike whether composed or not ("Ž" as one character or "Z" and a
// caron), two of these names are one file. Taken from the path's identity.
QString outputKey(const QString &pathIdentity)
{
    return pathIdentity.normalized(QString::NormalizationForm_C).toCaseFolded();
}
} // namespace

void DocumentProjectWorker::certificateLine(const char *function) const
{
    qDebug().noquote() << function << "pouzity certifikat" << Log::quoted(signingCertificate->commonName())
                       << Log::quoted(signingCertificate->validTo().toString(QStringLiteral("yyyy-MM-dd")));
}

QList<Platform::FileIdentity> DocumentProjectWorker::inputIdentities() const
{
    QList<Platform::FileIdentity> result;
    for (const ProjectFileInfo &file : files) {
        if (!file.path.isNull())
            result << Platform::FileIdentity::ofPath(file.path, true);
    }
    return result;
}

bool DocumentProjectWorker::isInput(const QList<Platform::FileIdentity> &inputs, const QString &path)
{
    const Platform::FileIdentity found = Platform::FileIdentity::ofPath(path);
    return std::any_of(inputs.cbegin(), inputs.cend(),
                       [&found](const Platform::FileIdentity &input) { return input.sameFile(found); });
}

// The files the run itself writes: the manifest, its signature, the time
// stamp's reply and the archive when there is one. The request is sent from
// memory: ".tsq" is reserved only so that earlier versions' leftovers go.
QStringList DocumentProjectWorker::reservedOutputs() const
{
    const QString manifest = manifestPath();
    QStringList result{manifest, manifest + QStringLiteral(".p7s"), manifest + QStringLiteral(".tsq"),
                       manifest + QStringLiteral(".tsr")};
    if (zip)
        result << folder.dir().absoluteFilePath(zipName);
    return result;
}

// Before anything is made, removed or copied: no target may be an input of
// the run (a link or ".." would let the removal delete it), no input may go
// where the run writes its own outputs, and no two inputs may share one
// output (the later copy would replace the earlier). Outputs are compared
// with each other by outputKey; an input with an output exactly, as two
// real folders may differ in case alone.
void DocumentProjectWorker::checkOutputPaths() const
{
    QHash<QString, QString> sources; // identity -> input path
    for (const ProjectFileInfo &file : files) {
        if (!file.path.isNull())
            sources.insert(identity(file.path), file.path);
    }
    QStringList ownOutputs = reservedOutputs();
    // A copy there would replace the lock that keeps other runs out, or the
    // record of whose outputs the folder holds.
    ownOutputs << folder.lockPath() << folder.recordPath();
    QHash<QString, QString> reserved; // outputKey -> output path
    const auto sameAsInput = [this](const QString &input) {
        error(tr("Cesta ke vstupnímu souboru se shoduje s cestou k výstupnímu souboru."),
              tr("Zvolte výstupní adresář tak, aby nekolidoval se vstupními soubory."), QFile(input));
    };
    for (const QString &path : qAsConst(ownOutputs)) {
        const QString id = identity(path);
        reserved.insert(outputKey(id), path);
        const auto input = sources.constFind(id);
        if (input != sources.constEnd())
            sameAsInput(input.value());
    }

    QHash<QString, QString> targets; // outputKey -> input path
    for (const ProjectFileInfo &file : files) {
        if (file.path.isNull())
            continue;
        const QString forbidden = FileNameCheck::forbiddenCharacterText(file.path);
        if (!forbidden.isNull())
            error(forbidden, QFile(file.path));
        const QString path = outputFilePath(file);
        const QString id = identity(path);
        const auto input = sources.constFind(id);
        if (input != sources.constEnd())
            sameAsInput(input.value());
        const QString target = outputKey(id);
        const auto own = reserved.constFind(target);
        if (own != reserved.constEnd())
            error(tr("Soubor projektu má název vyhrazený pro výstup zpracování: %1").arg(QFileInfo(file.path).fileName()),
                  tr("Do souboru „%1“ zapisuje zpracování ověření, jeho podpis, časové razítko nebo ZIP archiv. "
                     "Přejmenujte soubor projektu nebo jej z projektu odeberte.")
                      .arg(QDir::toNativeSeparators(own.value())),
                  QFile(file.path));
        const auto other = targets.constFind(target);
        if (other != targets.constEnd())
            error(tr("Dva soubory projektu mají stejný název: %1").arg(QFileInfo(file.path).fileName()),
                  tr("Do výstupního adresáře by se zkopíroval jen jeden z nich. Přejmenujte jeden ze souborů "
                     "„%1“ a „%2“ nebo jej z projektu odeberte.")
                      .arg(QDir::toNativeSeparators(other.value()), QDir::toNativeSeparators(file.path)),
                  QFile(file.path));
        targets.insert(target, file.path);
    }
}

// Inputs stay (checkOutputPaths has refused any at those paths; checked
// again here); a link is removed, not what it points to.
QList<DocumentProjectWorker::StayedOutput>
DocumentProjectWorker::removeManifestSet(const QList<Platform::FileIdentity> &inputs) const
{
    QList<StayedOutput> stayed;
    for (const QString &path : reservedOutputs()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (isInput(inputs, path) && !info.isSymLink())
            continue;
        if (info.isDir() && !info.isSymLink())
            continue; // not ours; the write there fails with its reason
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            stayed << StayedOutput{path, errno};
    }
    return stayed;
}

// What an earlier run of the same names left would look like this run's
// result: its manifest, signature, time stamp and archive go before the
// first copy, and so do the temporary files of a killed run.
void DocumentProjectWorker::removeEarlierOutputs()
{
    const QList<Platform::FileIdentity> inputs = inputIdentities();
    const QList<StayedOutput> stayed = removeManifestSet(inputs);
    if (!stayed.isEmpty())
        error(tr("Nepodařilo se smazat soubor."), systemErrorText(stayed.first().error), QFile(stayed.first().path));
    QStringList dirs{folder.dir().absolutePath()};
    for (const QDir &dir : {folder.gpDir(), folder.zpmzDir()}) {
        if (!dirs.contains(dir.absolutePath()))
            dirs << dir.absolutePath();
    }
    for (const QString &dir : dirs)
        PartFile::removeStale(dir, [&inputs](const QString &path) { return isInput(inputs, path); });
}

void DocumentProjectWorker::copyFile(const QString &source, const QString &target)
{
    int reason = 0;
    // Checked again just before the copy gets its name: the copy may have
    // taken minutes.
    const PartFile::CopyResult result = PartFile::copy(
        source, target, &reason, [this, &target](const PartFile &temporary) { checkCopy(temporary, target); });
    if (result == PartFile::CopyResult::Copied) {
        recordOutput(target);
        return;
    }
    const QString title = tr("Nepodařilo se zkopírovat soubor do výstupního adresáře.");
    if (result == PartFile::CopyResult::SourceChanged)
        error(title,
              tr("Vstupní soubor se během kopírování změnil, zpracování nebylo dokončeno. Počkejte, až ho jiný "
                 "program přestane měnit, a spusťte zpracování znovu."),
              QFile(source));
    if (result == PartFile::CopyResult::SourceFailed || result == PartFile::CopyResult::SourceNotRegular)
        error(title,
              tr("Vstupní soubor nelze přečíst: %1")
                  .arg(result == PartFile::CopyResult::SourceNotRegular ? notRegularFileText()
                                                                        : systemErrorText(reason)),
              QFile(source));
    error(title,
          tr("Do souboru %1 nelze zapsat: %2").arg(QDir::toNativeSeparators(target), systemErrorText(reason)),
          QFile(source));
}

void DocumentProjectWorker::stepCopyInput()
{
    requestPath.clear();
    outputs.clear();

    for (const ProjectFileInfo &file : qAsConst(files)) {
        reportProgress(tr("Kopíruji soubory do výstupního adresáře"));
        if (file.path.isNull())
            qDebug().noquote() << STILMAR_FUNC << "Filename is null";
        const QString target = outputFilePath(file);
        QFile source(file.path);
        if (QFileInfo(target).absoluteFilePath() == QFileInfo(file.path).absoluteFilePath())
            error(tr("Cesta ke vstupnímu souboru se shoduje s cestou k výstupnímu souboru."),
                  tr("Zvolte výstupní adresář tak, aby nekolidoval se vstupními soubory."), source);
        copyFile(file.path, target);

        if (file.request) {
            if (packIntoRequest && !requestPath.isNull())
                warning(WorkerMessage(
                    WorkerMessage::Warning,
                    tr("V projektu je více než jedna žádanka. Soubory budou přibaleny k žádance: %1").arg(requestPath),
                    QString(), Utils::nativeAbsoluteFilePath(source)));
            if (requestPath.isNull())
                requestPath = target;
        }
        outputs << target;
    }
    if (packIntoRequest && requestPath.isEmpty())
        error(tr("V projektu chybí žádanka."), tr("Doplňte žádanku nebo zvolte jiný způsob zabalení výstupu."));
}

void DocumentProjectWorker::stepSignPdf()
{
    for (const ProjectFileInfo &file : qAsConst(files)) {
        QFile target(outputFilePath(file));
        if (!target.exists())
            fileVanished(target);
        const bool signRequest = file.request && !packIntoRequest;
        if (!file.gp && !signRequest)
            continue;

        reportProgress(tr("Podepisuji dokumenty"));
        ++fileCounter;
        info(tr("Podepisuji dokument.") + countSuffix(), QFile(file.path));
        // fexlo signs the copy in place: never a file that is no longer the run's.
        checkFolder();
        if (file.gp) {
            if (!signGp(target))
                error(tr("Nepodařilo se podepsat dokument."), target);
        } else {
            certificateLine(STILMAR_FUNC);
            if (!signingCertificate->signPdf(target, nullptr))
                error(tr("Nepodařilo se podepsat dokument."), target);
        }
        // The signed file the utility put in the copy's place.
        recordOutput(target.fileName());
    }
}

bool DocumentProjectWorker::signGp(const QFile &file) const
{
    certificateLine(STILMAR_FUNC);
    const Db::dbt_timeauths authority = timeAuthority();
    QFile pdf(file.fileName());
    return signingCertificate->signPdf(pdf, &authority);
}

QString DocumentProjectWorker::manifestPath() const
{
    return folder.zpmzDir().absoluteFilePath(QStringLiteral("Overeni_UOZI.txt"));
}

QString DocumentProjectWorker::manifestTemporaryPath() const
{
    if (!manifestPart || !QFile::exists(manifestPart->temporaryPath()))
        fileVanished(QFile(manifestPath()));
    return manifestPart->temporaryPath();
}

void DocumentProjectWorker::stepSignManifest()
{
    const QString manifest = manifestPath();
    const QString signature = manifest + QStringLiteral(".p7s");
    reportProgress(tr("Podepisuji \"Overeni_UOZI.txt\""));
    info(tr("Podepisuji \"Overeni_UOZI.txt\"."), QFile(signature));
    certificateLine(STILMAR_FUNC);
    checkFolder();
    manifestTemporaryPath(); // the run ends when the manifest has vanished
    // Made in memory and written as the manifest is: a failed write is the
    // disk's, with its reason, not the certificate's.
    QByteArray der;
    if (!signingCertificate->signData(manifestBytes, &der))
        error(tr("Nepodařilo se podepsat soubor."), tr("Zkontrolujte nastavení certifikátu."), QFile(manifest));
    PartFile part(signature);
    if (!part.open())
        error(tr("Nepodařilo se otevřít soubor k zápisu."), systemErrorText(part.error()), QFile(signature));
    if (!part.write(der))
        error(tr("Nepodařilo se zapsat soubor."), systemErrorText(part.error()), QFile(signature));
    commitOutput(part, signature, tr("Nepodařilo se zapsat soubor."));
    outputs << signature;
    emit sigStep(StepSigned);
}
