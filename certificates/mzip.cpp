#include "certificates/mzip.h"

#include "core/log.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"
#include "core/workermessage.h"
#include "platform/launcher.h"
#include "platform/rundirectory.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <memory>

#include <sys/statvfs.h>

namespace {

const int defaultTimeout = 60000;
int timeoutOverride = 0;
qint64 freeSpaceOverride = -1;

[[noreturn]] void fail(const QString &title, const QString &detail = QString())
{
    throw WorkerMessage(WorkerMessage::Error, title, detail);
}

// What zip said about a failure: its error and warning lines, else its last
// line; the progress lines ("adding: …") say nothing.
QString outputGist(const QByteArray &output)
{
    QStringList gist;
    QString last;
    for (const QString &line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (text.isEmpty())
            continue;
        last = text;
        if (text.contains(QLatin1String("error"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("warning"), Qt::CaseInsensitive))
            gist << text;
    }
    if (gist.isEmpty() && !last.isEmpty())
        gist << last;
    return gist.join(QLatin1Char('\n'));
}

quint32 le(const QByteArray &bytes, int at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return quint32(value);
}

quint64 le64(const QByteArray &bytes, int at)
{
    return quint64(le(bytes, at, 4)) | (quint64(le(bytes, at + 4, 4)) << 32);
}

bool isUtf8Beyond7Bit(const QByteArray &name)
{
    bool wide = false;
    for (char c : name)
        wide = wide || quint8(c) >= 0x80;
    if (!wide)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(name);
    return !decoder.hasError();
}

// Sets the ZIP "language encoding" flag (general-purpose bit 11) for the
// UTF-8 names that zip stored without it, in the central directory and in
// each entry's local header. Debian's zip sets it only when an en_US.UTF-8
// locale happens to be installed; readers that follow the format take an
// unflagged name for code page 437. No checksum covers these bits.
bool flagUtf8Names(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    const qint64 tailSize = qMin<qint64>(size, 0xFFFF + 22);
    if (tailSize < 22 || !file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    int end = -1;
    for (int i = tail.size() - 22; i >= 0; --i) {
        if (tail.mid(i, 4) == QByteArrayLiteral("PK\x05\x06") && i + 22 + int(le(tail, i + 20, 2)) == tail.size()) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return false;
    quint64 entries = le(tail, end + 10, 2);
    quint64 directorySize = le(tail, end + 12, 4);
    quint64 directoryOffset = le(tail, end + 16, 4);
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // ZIP64: the locator just before the end record points at the
        // ZIP64 end record.
        if (end < 20 || tail.mid(end - 20, 4) != QByteArrayLiteral("PK\x06\x07"))
            return false;
        if (!file.seek(qint64(le64(tail, end - 20 + 8))))
            return false;
        const QByteArray record = file.read(56);
        if (record.size() != 56 || !record.startsWith(QByteArrayLiteral("PK\x06\x06")))
            return false;
        entries = le64(record, 32);
        directorySize = le64(record, 40);
        directoryOffset = le64(record, 48);
    }
    if (directorySize > quint64(256) << 20 || !file.seek(qint64(directoryOffset)))
        return false;
    QByteArray directory = file.read(qint64(directorySize));
    if (quint64(directory.size()) != directorySize)
        return false;

    bool changed = false;
    int at = 0;
    for (quint64 n = 0; n < entries; ++n) {
        if (at + 46 > directory.size() || directory.mid(at, 4) != QByteArrayLiteral("PK\x01\x02"))
            return false;
        const quint32 flags = le(directory, at + 8, 2);
        const int nameLength = int(le(directory, at + 28, 2));
        const int extraLength = int(le(directory, at + 30, 2));
        const int commentLength = int(le(directory, at + 32, 2));
        if (at + 46 + nameLength + extraLength + commentLength > directory.size())
            return false;
        const QByteArray name = directory.mid(at + 46, nameLength);
        if (!(flags & 0x800) && isUtf8Beyond7Bit(name)) {
            quint64 local = le(directory, at + 42, 4);
            if (local == 0xFFFFFFFF) {
                // In the ZIP64 extra field after the sizes that overflowed.
                int extra = at + 46 + nameLength;
                const int extraEnd = extra + extraLength;
                local = ~quint64(0);
                while (extra + 4 <= extraEnd) {
                    const quint32 id = le(directory, extra, 2);
                    const int length = int(le(directory, extra + 2, 2));
                    if (extra + 4 + length > extraEnd)
                        return false; // a subfield longer than the extra field holding it
                    if (id == 0x0001) {
                        int field = extra + 4;
                        if (le(directory, at + 24, 4) == 0xFFFFFFFF)
                            field += 8;
                        if (le(directory, at + 20, 4) == 0xFFFFFFFF)
                            field += 8;
                        if (field + 8 <= extra + 4 + length)
                            local = le64(directory, field);
                        break;
                    }
                    extra += 4 + length;
                }
                if (local == ~quint64(0))
                    return false;
            }
            if (!file.seek(qint64(local)))
                return false;
            QByteArray header = file.read(30);
            if (header.size() != 30 || !header.startsWith(QByteArrayLiteral("PK\x03\x04")))
                return false;
            const quint32 localFlags = le(header, 6, 2) | 0x800;
            const char bytes[2] = {char(localFlags & 0xFF), char(localFlags >> 8)};
            if (!file.seek(qint64(local) + 6) || file.write(bytes, 2) != 2)
                return false;
            directory[at + 8] = char((flags | 0x800) & 0xFF);
            directory[at + 9] = char((flags | 0x800) >> 8);
            changed = true;
        }
        at += 46 + nameLength + extraLength + commentLength;
    }
    if (changed && (!file.seek(qint64(directoryOffset)) || file.write(directory) != directory.size()))
        return false;
    return file.flush();
}

// Bytes an ordinary user may still write in the file system holding path;
// -1 when that cannot be told.
qint64 freeSpace(const QString &path)
{
    if (freeSpaceOverride >= 0)
        return freeSpaceOverride;
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// What the archive of these entries takes at most: their bytes stored as
// they are (zip stores what does not compress), folders walked.
qint64 packedSize(const QDir &dir, const QStringList &entries)
{
    qint64 total = 0;
    for (const QString &entry : entries) {
        const QFileInfo info(dir.absoluteFilePath(entry));
        if (!info.isDir()) {
            total += info.size();
            continue;
        }
        QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
    }
    return total;
}

} // namespace

int MZip::timeLimit(qint64 entryBytes)
{
    const qint64 limit = qint64(timeoutOverride > 0 ? timeoutOverride : defaultTimeout) + Platform::slowLinkMs(entryBytes);
    return int(std::min<qint64>(limit, INT_MAX));
}

void MZip::setTimeoutForTesting(int msecs)
{
    timeoutOverride = msecs;
}

void MZip::setTemporaryFreeSpaceForTesting(qint64 bytes)
{
    freeSpaceOverride = bytes;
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

    // The temporary archive, and zip's own working files beside it, live in
    // the run's private directory: in the shared temporary directory another
    // user could plant an archive under a freed name, and zip would add to
    // it; and a killed run's leftovers are swept with that directory.
    std::unique_ptr<Platform::RunDirectory> own;
    const Platform::RunDirectory *work = Platform::RunDirectory::currentOr(own);
    if (!work->isValid())
        fail(tr("Nelze vytvořit dočasný adresář pro ZIP archiv."), systemErrorText(work->error()));
    QString archive;
    {
        QTemporaryFile name(work->path() + QStringLiteral("/stilmar-XXXXXX.zip"));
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

    // Counted before zip starts: on a slow share the walk must not eat into its wait.
    const int limit = timeLimit(packedSize(dir, entries));
    QProcess process;
    Platform::prepare(process, QStringLiteral("zip.exe"), arguments);
    // zip takes options from these variables; the run's options are ours.
    QProcessEnvironment environment = process.processEnvironment();
    environment.remove(QStringLiteral("ZIP"));
    environment.remove(QStringLiteral("ZIPOPT"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dirPath);
    // Read while waiting (QProcess drains the pipe), kept for the failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(30000))
        fail(tr("Nelze spustit proces zabalení do ZIP archivu."));
    if (!process.waitForFinished(limit)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            qWarning().noquote() << STILMAR_FUNC << QStringLiteral("zip stopped after its time limit of %1 ms.").arg(limit);
            fail(tr("Proces zabalení do ZIP archivu nebyl dokončen v časovém limitu (%1 s) a byl ukončen.")
                     .arg(std::max<qint64>(1, (qint64(limit) + 500) / 1000)),
                 tr("Disk nebo síťové úložiště je příliš pomalé."));
        }
    }
    const QString said = outputGist(process.readAll());
    if (!said.isEmpty() && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0))
        qWarning().noquote() << STILMAR_FUNC << "zip:" << said;
    const QString detail = said.isEmpty() ? QString() : tr("Program zip: %1").arg(said);
    if (process.exitStatus() == QProcess::CrashExit)
        fail(tr("Proces zabalení do ZIP archivu spadl."), detail);
    if (process.exitCode() != 0) {
        // zip says only "No space left on device", and the user would look
        // at the output disk: the whole archive is first built here. zip has
        // removed its partial archive by now, so what counts is whether the
        // archive could fit at all.
        const qint64 free = freeSpace(work->path());
        if (free >= 0 && free < packedSize(dir, entries))
            fail(tr("V dočasném adresáři %1 není dost místa pro ZIP archiv. Uvolněte v něm místo, nebo nastavte "
                    "proměnnou prostředí TMPDIR na adresář na jiném disku.")
                     .arg(QDir::toNativeSeparators(QFileInfo(work->path()).absolutePath())),
                 detail);
        fail(tr("Proces zabalení do ZIP archivu selhal s chybou %1.").arg(process.exitCode()), detail);
    }

    qDebug().noquote() << STILMAR_FUNC << Log::quoted(archive) << Log::quoted(targetPath);
    const bool archiveExists = QFileInfo::exists(archive);
    if (!archiveExists)
        fail(tr("Program zip nevytvořil ZIP archiv."), detail);
    if (!flagUtf8Names(archive)) {
        QFile::remove(archive);
        fail(tr("ZIP archiv vytvořený programem zip nelze přečíst."), detail);
    }
    // Through a temporary file beside the target, renamed when complete.
    int reason = 0;
    const bool copied = PartFile::copy(archive, targetPath, &reason) == PartFile::CopyResult::Copied;
    QFile::remove(archive);
    if (!copied)
        fail(tr("ZIP archiv se nepodařilo uložit do %1.").arg(QDir::toNativeSeparators(targetPath)),
             systemErrorText(reason));
    return true;
}
