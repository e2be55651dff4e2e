// Copying the project's files into the output directories, signing the PDFs
// and the manifest.
#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <memory>

#include <unistd.h>

#include "certificates/certificate.h"
#include "core/log.h"
#include "core/utils.h"

namespace {
// Copies and digests go through this much memory, whatever the file's size.
constexpr qint64 BlockSize = 1 << 20;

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
} // namespace

void DocumentProjectWorker::certificateLine(const char *function) const
{
    qDebug().noquote() << function << "pouzity certifikat" << Log::quoted(signingCertificate->commonName())
                       << Log::quoted(signingCertificate->validTo().toString(QStringLiteral("yyyy-MM-dd")));
}

// Before anything is removed or copied: no target may be an input of the run
// (a link or ".." would let the removal delete it), and no two inputs may
// share one output path (the later copy would replace the earlier).
void DocumentProjectWorker::checkOutputPaths() const
{
    QHash<QString, QString> sources; // identity -> input path
    for (const ProjectFileInfo &file : files) {
        if (!file.path.isNull())
            sources.insert(identity(file.path), file.path);
    }
    QHash<QString, QString> targets; // identity -> input path
    for (const ProjectFileInfo &file : files) {
        if (file.path.isNull())
            continue;
        const QString target = identity(outputFilePath(file));
        const auto input = sources.constFind(target);
        if (input != sources.constEnd())
            error(tr("Cesta ke vstupnímu souboru se shoduje s cestou k výstupnímu souboru."),
                  tr("Zvolte výstupní adresář tak, aby nekolidoval se vstupními soubory."), QFile(input.value()));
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

void DocumentProjectWorker::copyFile(const QString &source, const QString &target)
{
    QFile in(source);
    QFile out(target);
    const auto fail = [&] {
        out.close();
        out.remove();
        error(tr("Nepodařilo se zkopírovat soubor do výstupního adresáře."),
              tr("Zkontrolujte, zda máte oprávnění zapisovat do uvedeného adresáře."), in);
    };
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        error(tr("Nepodařilo se zkopírovat soubor do výstupního adresáře."),
              tr("Zkontrolujte, zda máte oprávnění zapisovat do uvedeného adresáře."), in);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        error(tr("Nepodařilo se zkopírovat soubor do výstupního adresáře."),
              tr("Zkontrolujte, zda máte oprávnění zapisovat do uvedeného adresáře."), in);
    // In the kernel where the file system allows it (as cp does), else
    // through one block of memory.
    bool kernelCopy = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, size_t(64) << 20, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if ((errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) && out.size() == 0) {
            kernelCopy = false;
            break;
        }
        fail();
    }
    if (!kernelCopy) {
        std::unique_ptr<char[]> buffer(new char[BlockSize]);
        for (;;) {
            const qint64 n = in.read(buffer.get(), BlockSize);
            if (n < 0)
                fail();
            if (n == 0)
                break;
            if (out.write(buffer.get(), n) != n)
                fail();
        }
    }
    if (!out.flush())
        fail();
    out.close();
    if (out.error() != QFileDevice::NoError)
        fail();
}

void DocumentProjectWorker::stepCopyInput()
{
    requestPath.clear();
    outputs.clear();
    checkOutputPaths();

    for (const ProjectFileInfo &file : qAsConst(files)) {
        reportProgress(tr("Kopíruji soubory do výstupního adresáře"));
        if (file.path.isNull())
            qDebug().noquote() << STILMAR_FUNC << "Filename is null";
        const QString target = outputFilePath(file);
        QFile source(file.path);
        if (QFileInfo(target).absoluteFilePath() == QFileInfo(file.path).absoluteFilePath())
            error(tr("Cesta ke vstupnímu souboru se shoduje s cestou k výstupnímu souboru."),
                  tr("Zvolte výstupní adresář tak, aby nekolidoval se vstupními soubory."), source);
        QFile targetFile(target);
        if (targetFile.exists() && !targetFile.remove())
            error(tr("Nepodařilo se smazat soubor."),
                  tr("Zkontrolujte, zda máte oprávnění mazat soubory v uvedeném umístění."), targetFile);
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
        if (file.gp) {
            if (!signGp(target))
                error(tr("Nepodařilo se podepsat dokument."), target);
        } else {
            certificateLine(STILMAR_FUNC);
            if (!signingCertificate->signPdf(target, nullptr))
                error(tr("Nepodařilo se podepsat dokument."), target);
        }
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
    return zpmzDir.absoluteFilePath(QStringLiteral("Overeni_UOZI.txt"));
}

void DocumentProjectWorker::stepSignManifest()
{
    const QString manifest = manifestPath();
    const QString signature = manifest + QStringLiteral(".p7s");
    reportProgress(tr("Podepisuji \"Overeni_UOZI.txt\""));
    info(tr("Podepisuji \"Overeni_UOZI.txt\"."), QFile(signature));
    certificateLine(STILMAR_FUNC);
    QFile input(manifest);
    QFile output(signature);
    if (!signingCertificate->signFile(input, output))
        error(tr("Nepodařilo se podepsat soubor."), tr("Zkontrolujte nastavení certifikátu."), input);
    outputs << signature;
    emit sigStep(StepSigned);
}
