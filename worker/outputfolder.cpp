#include "worker/outputfolder.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/partfile.h"
#include "platform/regularfile.h"
#include "platform/systemerror.h"

const QString OutputFolder::LockName = QStringLiteral(".stilmar.lock");
const QString OutputFolder::RecordName = QStringLiteral(".stilmar.projekt");

namespace {
const QByteArray ProjectKey = "projekt=";
const QByteArray CreatedKey = "zalozeno=";
// A record is a few dozen bytes; anything longer is not one.
constexpr int RecordLimit = 4096;
} // namespace

void OutputFolder::setPaths(const QDir &dir, const QDir &gpDir, const QDir &zpmzDir)
{
    m_dir = dir;
    m_gpDir = gpDir;
    m_zpmzDir = zpmzDir;
}

Platform::FileLock::Result OutputFolder::lock()
{
    m_written.clear();
    const Platform::FileLock::Result result = m_lock.tryLock(lockPath());
    // The folder the lock was taken in: a folder moved away and made again
    // under the name is another one.
    if (result == Platform::FileLock::Result::Taken)
        m_dirIdentity = Platform::FileIdentity::ofPath(m_dir.absolutePath(), true);
    return result;
}

void OutputFolder::unlock()
{
    m_lock.unlock();
}

bool OutputFolder::record(const QString &path)
{
    const Platform::FileIdentity identity = Platform::FileIdentity::ofPath(path);
    if (!identity.exists())
        return false;
    m_written.insert(path, identity);
    return true;
}

void OutputFolder::forget(const QString &path)
{
    m_written.remove(path);
}

bool OutputFolder::isOwn(const QString &path) const
{
    const auto written = m_written.constFind(path);
    return written != m_written.cend() && Platform::FileIdentity::ofPath(path) == written.value();
}

// The folder and its lock.
OutputFolder::Change OutputFolder::checkPlace() const
{
    if (!Platform::FileIdentity::ofPath(m_dir.absolutePath(), true).sameFile(m_dirIdentity))
        return {Change::Folder, m_dir.absolutePath()};
    if (!m_lock.isStillNamed())
        return {Change::Lock, lockPath()};
    return {};
}

OutputFolder::Change OutputFolder::check() const
{
    if (const Change change = checkPlace())
        return change;
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        if (Platform::FileIdentity::ofPath(it.key()) != it.value())
            return {Change::File, it.key()};
    }
    return {};
}

OutputFolder::Change OutputFolder::check(const QStringList &paths) const
{
    if (const Change change = checkPlace())
        return change;
    for (const QString &path : paths) {
        const auto written = m_written.constFind(path);
        if (written != m_written.cend() && Platform::FileIdentity::ofPath(path) != written.value())
            return {Change::File, path};
    }
    return {};
}

OutputFolder::Change OutputFolder::check(const PartFile &temporary, const QString &target) const
{
    if (const Change change = checkPlace())
        return change;
    // Another file put under the temporary's name would get the target's.
    if (Platform::FileIdentity::ofPath(temporary.temporaryPath())
        != Platform::FileIdentity::ofDescriptor(temporary.handle()))
        return {Change::File, target};
    return {};
}

QList<OutputFolder::Stayed> OutputFolder::removeOwn(const QStringList &paths, QStringList *removed) const
{
    QList<Stayed> stayed;
    for (const QString &path : paths) {
        if (!isOwn(path))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            if (removed)
                *removed << path;
        } else if (errno != ENOENT) {
            qWarning().noquote() << STILMAR_FUNC << "cannot remove" << Log::quoted(path) << systemErrorText(errno);
            stayed << Stayed{path, errno};
        }
    }
    return stayed;
}

OutputFolder::ProjectRecord OutputFolder::readRecord(const QString &directory)
{
    ProjectRecord record;
    const QByteArray path = QFile::encodeName(QDir(directory).absoluteFilePath(RecordName));
    // Not followed and never waited on: the folder may be shared with others.
    const int fd = Platform::openRegularFile(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return record;
    QByteArray bytes(RecordLimit, '\0');
    qsizetype length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data() + length, size_t(bytes.size() - length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += n;
        if (length == bytes.size())
            break;
    }
    ::close(fd);
    bytes.truncate(length);
    record.present = true;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.startsWith(ProjectKey))
            record.project = QString::fromUtf8(line.mid(ProjectKey.size()));
        else if (line.startsWith(CreatedKey))
            record.created = QString::fromUtf8(line.mid(CreatedKey.size()));
    }
    return record;
}

bool OutputFolder::writeRecord(int id, const QString &creation) const
{
    QString created = creation;
    created.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray text = ProjectKey + QByteArray::number(id) + '\n' + CreatedKey + created.toUtf8() + '\n';
    PartFile part(recordPath());
    if (!part.open() || !part.write(text) || !part.commit(true)) {
        errno = part.error();
        return false;
    }
    return true;
}
