#include "certificates/mzip.h"

#include "core/log.h"
#include "core/workermessage.h"
#include "platform/launcher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

int timeoutOverride = 0;

[[noreturn]] void fail(const QString &title)
{
    throw WorkerMessage(WorkerMessage::Error, title);
}

} // namespace

void MZip::setTimeoutForTesting(int msecs)
{
    timeoutOverride = msecs;
}

bool MZip::zip(const QString &target, const QString &directory)
{
    return zip(target, directory, QStringList() << QStringLiteral("."));
}

bool MZip::zip(const QString &target, const QString &directory, const QStringList &files)
{
    const QDir dir(directory);
    const QString dirPath = dir.absolutePath();
    const QString targetPath = dir.absoluteFilePath(target);

    // An earlier archive of that name goes now, also when packing then fails.
    QFile::remove(targetPath);

    // The temporary archive lives in a directory only we can enter: in the
    // shared temporary directory another user could plant an archive under
    // a freed name, and zip would add to it.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/stilmar-XXXXXX"));
    if (!work.isValid())
        fail(tr("Nelze vytvořit dočasný adresář pro ZIP archiv."));
    QString archive;
    {
        QTemporaryFile name(work.path() + QStringLiteral("/stilmar-XXXXXX.zip"));
        if (!name.open())
            fail(tr("Nelze vytvořit dočasný adresář pro ZIP archiv."));
        archive = name.fileName();
    } // removed: zip makes the file itself

    QStringList entries;
    for (QString entry : files) {
        // Only whole path components count: "/out" is no prefix of "/output/a".
        if (entry == dirPath || entry.startsWith(dirPath + QLatin1Char('/')))
            entry.remove(0, dirPath.size() + (entry.size() > dirPath.size() ? 1 : 0));
        // A file named like an option ("-T", "-TT cmd") must stay a file name.
        if (entry.startsWith(QLatin1Char('-')))
            entry.prepend(QStringLiteral("./"));
        entries << entry;
    }
    // zip skips a missing file with a warning and still ends with 0: the
    // archive would silently lack it.
    for (const QString &entry : entries) {
        if (!entry.isEmpty() && !QFileInfo::exists(dir.absoluteFilePath(entry)))
            fail(tr("Soubor %1 určený k zabalení do ZIP archivu neexistuje.")
                     .arg(QDir::toNativeSeparators(dir.absoluteFilePath(entry))));
    }

    const QStringList arguments = QStringList() << QStringLiteral("-r") << archive << entries;
    qDebug().noquote() << STILMAR_FUNC << "zip" << Log::quoted(arguments.join(QLatin1Char(' ')));

    QProcess process;
    Platform::prepare(process, QStringLiteral("zip.exe"), arguments);
    process.setWorkingDirectory(dirPath);
    // Its output is not read; nothing may block on a full pipe.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(30000))
        fail(tr("Nelze spustit proces zabalení do ZIP archivu."));
    if (!process.waitForFinished(timeoutOverride > 0 ? timeoutOverride : 60000)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            fail(tr("Proces zabalení do ZIP archivu nebyl dokončen v časovém limitu a byl ukončen."));
        }
    }
    if (process.exitStatus() == QProcess::CrashExit)
        fail(tr("Proces zabalení do ZIP archivu spadl."));
    if (process.exitCode() != 0)
        fail(tr("Proces zabalení do ZIP archivu selhal s chybou %1.").arg(process.exitCode()));

    qDebug().noquote() << STILMAR_FUNC << Log::quoted(archive) << Log::quoted(targetPath);
    const bool archiveExists = QFileInfo::exists(archive);
    // QFile::copy writes a temporary file beside the target and renames it,
    // so a failed copy leaves nothing half-written there.
    const bool copied = archiveExists && QFile::copy(archive, targetPath);
    QFile::remove(archive);
    if (!archiveExists)
        fail(tr("Program zip nevytvořil ZIP archiv."));
    if (!copied || !QFileInfo::exists(targetPath)) {
        QFile::remove(targetPath);
        fail(tr("ZIP archiv se nepodařilo uložit do %1.").arg(QDir::toNativeSeparators(targetPath)));
    }
    return true;
}
