#include "platform/partfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileidentity.h"
#include "platform/regularfile.h"

namespace {
const char *const Marker = ".stilmar-";
constexpr int SuffixLength = 6;
// Copies go through this much memory where the kernel cannot copy, and the
// kernel copies this much at a time.
constexpr size_t BlockSize = 1 << 20;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

std::function<void(const QString &, qint64)> &copyBlockHook()
{
    static std::function<void(const QString &, qint64)> hook;
    return hook;
}

std::function<int(int)> &directorySync()
{
    static std::function<int(int)> sync;
    return sync;
}

// 0, or the errno of the failure.
int syncDirectory(const QString &directory)
{
    const int fd = ::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    if (directorySync())
        result = directorySync()(fd);
    else if (::fsync(fd) != 0 && errno != EINVAL)
        result = errno;
    ::close(fd);
    return result;
}

// The longest name the directory takes; the usual 255 bytes when it does
// not say.
long nameMax(const QString &directory)
{
    const long max = ::pathconf(encoded(directory).constData(), _PC_NAME_MAX);
    return max > 0 ? max : 255;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A name open() gives: ".<name>.stilmar-" and the random suffix.
bool isTemporaryName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.stilmar-[a-z0-9]{%1}$").arg(SuffixLength));
    return pattern.match(fileName).hasMatch();
}
} // namespace

PartFile::PartFile(const QString &target) : m_target(QFileInfo(target).absoluteFilePath()) {}

PartFile::~PartFile() { discard(); }

bool PartFile::fail()
{
    m_error = errno ? errno : EIO;
    return false;
}

QString PartFile::temporaryName(const QString &fileName, long nameMax, const QString &suffix)
{
    const QString tail = QLatin1String(Marker) + suffix;
    const long room = nameMax - 1 - long(encoded(tail).size());
    QString name = fileName;
    // Whole characters only: a surrogate pair goes with its partner, and a
    // combining mark may part from its letter (the name is one's own).
    while (name.size() > 1 && long(encoded(name).size()) > room) {
        name.chop(1);
        if (name.size() > 1 && name.back().isHighSurrogate())
            name.chop(1);
    }
    return QLatin1Char('.') + name + tail;
}

bool PartFile::open()
{
    discard();
    m_committed = false;
    m_syncError = 0;
    const QFileInfo info(m_target);
    const long max = nameMax(info.absolutePath());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < SuffixLength; ++i)
            suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        const QString path = info.absolutePath() + QLatin1Char('/') + temporaryName(info.fileName(), max, suffix);
        const int fd = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = path;
            return true;
        }
        if (errno != EEXIST)
            return fail();
    }
    return fail();
}

bool PartFile::write(const QByteArray &data)
{
    if (m_fd < 0) {
        errno = EBADF;
        return fail();
    }
    return writeAll(m_fd, data.constData(), size_t(data.size())) || fail();
}

void PartFile::closeHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PartFile::commit(bool sync)
{
    if (m_temporary.isEmpty()) {
        errno = EBADF;
        return fail();
    }
    int fd = m_fd;
    m_fd = -1;
    if (fd < 0 && sync)
        fd = ::open(encoded(m_temporary).constData(), O_RDONLY | O_CLOEXEC);
    if (sync && (fd < 0 || ::fsync(fd) != 0)) {
        fail();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // close() reports a failed delayed write on some file systems (NFS).
    if (fd >= 0 && ::close(fd) != 0)
        return fail();
    if (::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0)
        return fail();
    m_committed = true;
    m_temporary.clear();
    if (sync)
        m_syncError = syncDirectory(QFileInfo(m_target).absolutePath());
    return true;
}

void PartFile::setDirectorySyncForTesting(std::function<int(int)> sync) { directorySync() = std::move(sync); }

void PartFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty() && !m_committed)
        ::unlink(encoded(m_temporary).constData());
    m_temporary.clear();
}

void PartFile::removeStale(const QString &directory, const std::function<bool(const QString &)> &keep)
{
    const QDir dir(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = dir.absoluteFilePath(name);
        if (isTemporaryName(name) && !QFileInfo(path).isSymLink() && !(keep && keep(path)))
            QFile::remove(path);
    }
}

QStringList PartFile::removeStaleOf(const QString &target)
{
    const QFileInfo info(resolvedTarget(target));
    const QString folder = info.absolutePath();
    const long max = nameMax(folder);
    const QString name = info.fileName();
    const QString marker = QLatin1String(Marker);
    QStringList removed;
    removeStale(folder, [&](const QString &path) {
        const QString entry = QFileInfo(path).fileName();
        const QString suffix = entry.mid(entry.lastIndexOf(marker) + marker.size());
        if (entry != temporaryName(name, max, suffix))
            return true;
        removed << path;
        return false;
    });
    return removed;
}

QString PartFile::resolvedTarget(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : canonical;
}

void PartFile::setCopyBlockHookForTesting(std::function<void(const QString &, qint64)> hook)
{
    copyBlockHook() = std::move(hook);
}

PartFile::CopyResult PartFile::copy(const QString &source, const QString &target, int *errnum,
                                    const std::function<void(const PartFile &temporary)> &beforeRename)
{
    *errnum = 0;
    const auto failed = [&](CopyResult result) {
        *errnum = errno ? errno : EIO;
        return result;
    };
    // Without blocking: a pipe put in the input's place would hold the run
    // (and the folder's lock) until someone wrote into it.
    bool notRegular = false;
    const int in = Platform::openRegularFile(AT_FDCWD, encoded(source), O_RDONLY, &notRegular);
    if (in < 0)
        return notRegular ? CopyResult::SourceNotRegular : failed(CopyResult::SourceFailed);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closeIn{in};
    // What the copy must end up equal to: another program writing the input
    // meanwhile would leave a copy that is neither version.
    const Platform::FileIdentity atOpen = Platform::FileIdentity::ofDescriptor(in);
    if (!atOpen.exists())
        return failed(CopyResult::SourceFailed);
    PartFile out(target);
    if (!out.open()) {
        errno = out.error();
        return failed(CopyResult::TargetFailed);
    }
    const auto block = [&](qint64 copied) {
        if (copyBlockHook())
            copyBlockHook()(source, copied);
    };
    // In the kernel (as cp does), else through one block of memory. Which
    // side failed is told by the read/write fallback when the kernel copy
    // fails at once.
    bool kernelCopy = true;
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out.handle(), nullptr, BlockSize, 0);
        if (n > 0) {
            copied += n;
            block(copied);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (copied == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernelCopy = false;
            break;
        }
        // The reason is known, not the side: read again to see whether the
        // source is readable where the copy stopped.
        const int reason = errno;
        char probe;
        const bool readable = ::pread(in, &probe, 1, copied) >= 0;
        errno = reason;
        return failed(readable ? CopyResult::TargetFailed : CopyResult::SourceFailed);
    }
    if (!kernelCopy) {
        std::unique_ptr<char[]> buffer(new char[BlockSize]);
        for (;;) {
            const ssize_t n = ::read(in, buffer.get(), BlockSize);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failed(CopyResult::SourceFailed);
            if (n == 0)
                break;
            if (!writeAll(out.handle(), buffer.get(), size_t(n)))
                return failed(CopyResult::TargetFailed);
            copied += n;
            block(copied);
        }
    }
    // Whole and unchanged: every byte the input had at open, the same size
    // and modification time now, and its name still on that file (not one
    // saved over it by renaming).
    if (qint64(copied) != atOpen.size || Platform::FileIdentity::ofDescriptor(in) != atOpen
        || !Platform::FileIdentity::ofPath(encoded(source), true).sameFile(atOpen))
        return CopyResult::SourceChanged;
    if (beforeRename)
        beforeRename(out);
    // Not waited for on the disk (nor does cp): the rename already keeps a
    // killed copy from its name, and waiting for gigabytes to be written
    // would double the copy's time.
    if (!out.commit(false)) {
        errno = out.error();
        return failed(CopyResult::TargetFailed);
    }
    return CopyResult::Copied;
}
