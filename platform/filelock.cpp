#include "platform/filelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileidentity.h"
#include "platform/regularfile.h"
#include "platform/systemerror.h"

namespace Platform {

namespace {

QMutex s_tableMutex;
QSet<QString> s_held;           // canonical paths held in this process
bool s_flockUnsupported = false;
bool s_writingExistingUnsupported = false;

// The lock file's directory resolved, so that two spellings of one folder
// (a symbolic link, "..") meet in the process table. Empty when the directory
// cannot be resolved.
QString canonicalKey(const QString &path)
{
    const QFileInfo info(path);
    char resolved[PATH_MAX];
    if (!realpath(QFile::encodeName(info.absolutePath()).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved) + QLatin1Char('/') + info.fileName();
}

bool sameFile(int fd, const QByteArray &path)
{
    return FileIdentity::ofDescriptor(fd).sameFile(FileIdentity::ofPath(path));
}

QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

QByteArray markerContent()
{
    return QSysInfo::machineHostName().toUtf8() + '\n' + QByteArray::number(getpid()) + '\n'
        + bootId() + '\n';
}

// A marker is stale when its process is certainly gone: this host, and either
// another boot or no such process. A marker of another host, or one that
// cannot be read, is never taken over.
bool isStale(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() < 3)
        return false;
    bool ok = false;
    const qint64 pid = lines.at(1).toLongLong(&ok);
    if (!ok || pid <= 0 || lines.at(0) != QSysInfo::machineHostName().toUtf8())
        return false;
    const QByteArray boot = bootId();
    if (!boot.isEmpty() && !lines.at(2).isEmpty() && lines.at(2) != boot)
        return true;
    // Our own pid here is a dead process's (this process's own holders are
    // in the table and never reach this point).
    if (pid == getpid())
        return true;
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Opened without blocking, so a planted pipe cannot hang the caller; false
// when the name holds no regular file.
bool readMarker(const QByteArray &path, QByteArray *content)
{
    content->clear();
    bool notRegular = false;
    const int fd = Platform::openRegularFile(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW, &notRegular);
    if (fd < 0) {
        struct stat st;
        return !notRegular && (lstat(path.constData(), &st) != 0 || S_ISREG(st.st_mode));
    }
    QByteArray bytes(256, '\0');
    const ssize_t n = read(fd, bytes.data(), bytes.size());
    close(fd);
    bytes.resize(n > 0 ? int(n) : 0);
    *content = bytes;
    return true;
}

// The errno that best names an entry that is no regular file.
int notRegularError(mode_t mode)
{
    return S_ISLNK(mode) ? ELOOP : S_ISDIR(mode) ? EISDIR : EINVAL;
}

} // namespace

QString fileLockMarkerPath(const QString &path)
{
    return path + QStringLiteral(".owner");
}

void FileLock::setFlockUnsupportedForTesting(bool unsupported)
{
    s_flockUnsupported = unsupported;
}

void FileLock::setWritingExistingUnsupportedForTesting(bool unsupported)
{
    s_writingExistingUnsupported = unsupported;
}

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::tryLock(const QString &path)
{
    unlock();
    m_path = path;
    m_error = 0;
    m_notRegular = false;
    const QString key = canonicalKey(path);
    if (key.isEmpty()) {
        m_error = errno ? errno : ENOENT;
        return Result::Failed;
    }
    {
        QMutexLocker locker(&s_tableMutex);
        if (s_held.contains(key))
            return Result::Busy;
        s_held.insert(key);
    }
    m_key = key;
    const auto giveUp = [this](Result result, int error) {
        m_error = error;
        QMutexLocker locker(&s_tableMutex);
        s_held.remove(m_key);
        m_key.clear();
        return result;
    };

    const QByteArray name = QFile::encodeName(path);
    // A holder removes the file on unlock: a lock taken on a file that is no
    // longer the one under the name is retried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat st;
        const bool existed = lstat(name.constData(), &st) == 0;
        if (existed && !S_ISREG(st.st_mode)) {
            m_notRegular = true;
            return giveUp(Result::Failed, notRegularError(st.st_mode));
        }
        bool notRegular = false;
        int fd = existed && s_writingExistingUnsupported
                     ? (errno = EOPNOTSUPP, -1)
                     : Platform::openRegularFile(AT_FDCWD, name, O_RDWR | O_CREAT | O_NOFOLLOW, &notRegular, 0644);
        // A gvfs share opens no existing file for writing, so a lock left
        // there (a killed run, smbnetfs's failed unlink) would close the
        // folder for good: flock needs no write descriptor there.
        if (fd < 0 && !notRegular && errno == EOPNOTSUPP) {
            fd = Platform::openRegularFile(AT_FDCWD, name, O_RDONLY | O_NOFOLLOW, &notRegular);
            if (fd < 0 && !notRegular && errno == ENOENT)
                continue; // removed by its holder meanwhile
        }
        if (fd < 0 && notRegular) {
            m_notRegular = true;
            return giveUp(Result::Failed, EINVAL);
        }
        if (fd < 0) {
            const int error = errno;
            // Planted between the look and the open.
            if (lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
                m_notRegular = true;
                return giveUp(Result::Failed, notRegularError(st.st_mode));
            }
            return giveUp(Result::Failed, error);
        }
        int rc;
        do {
            rc = s_flockUnsupported ? (errno = ENOLCK, -1) : flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK)
                return giveUp(Result::Busy, 0);
            if (error == ENOLCK || error == EOPNOTSUPP) {
                const Result result = takeMarker(fileLockMarkerPath(path));
                if (result == Result::Taken) {
                    m_locked = true;
                    return result;
                }
                return giveUp(result, m_error);
            }
            return giveUp(Result::Failed, error);
        }
        if (sameFile(fd, name)) {
            m_fd = fd;
            m_locked = true;
            return Result::Taken;
        }
        close(fd);
    }
    return giveUp(Result::Busy, 0);
}

FileLock::Result FileLock::takeMarker(const QString &markerPath)
{
    const QByteArray name = QFile::encodeName(markerPath);
    const QByteArray content = markerContent();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            if (write(fd, content.constData(), size_t(content.size())) != content.size()) {
                m_error = errno ? errno : EIO;
                close(fd);
                unlink(name.constData());
                return Result::Failed;
            }
            m_markerFd = fd;
            return Result::Taken;
        }
        if (errno != EEXIST) {
            m_error = errno;
            return Result::Failed;
        }
        QByteArray existing;
        struct stat st;
        if (!readMarker(name, &existing)) {
            m_notRegular = true;
            m_error = lstat(name.constData(), &st) == 0 ? notRegularError(st.st_mode) : EINVAL;
            return Result::Failed;
        }
        // Two starts that find one stale marker at once can both take it
        // over; flock-less shares leave that small window open.
        if (!isStale(existing))
            return Result::Busy;
        unlink(name.constData());
    }
    return Result::Busy;
}

bool FileLock::isStillNamed() const
{
    if (!m_locked)
        return false;
    if (m_markerFd >= 0)
        return sameFile(m_markerFd, QFile::encodeName(fileLockMarkerPath(m_path)));
    return m_fd >= 0 && sameFile(m_fd, QFile::encodeName(m_path));
}

QString FileLock::failureText() const
{
    if (m_notRegular)
        return QCoreApplication::translate("FileLock",
                                           "Soubor zámku není obyčejný soubor: na jeho místě je adresář, symbolický "
                                           "odkaz, pojmenovaná roura nebo jiný zvláštní soubor.");
    return systemErrorText(m_error);
}

void FileLock::unlock()
{
    if (!m_locked)
        return;
    const QByteArray name = QFile::encodeName(m_path);
    if (m_fd >= 0) {
        // Removed while still held: a waiting taker then sees that its file
        // is gone and retries (see tryLock).
        if (sameFile(m_fd, name))
            unlink(name.constData());
        close(m_fd);
        m_fd = -1;
    }
    if (m_markerFd >= 0) {
        const QByteArray marker = QFile::encodeName(fileLockMarkerPath(m_path));
        if (sameFile(m_markerFd, marker))
            unlink(marker.constData());
        close(m_markerFd);
        m_markerFd = -1;
        unlink(name.constData());
    }
    m_locked = false;
    QMutexLocker locker(&s_tableMutex);
    s_held.remove(m_key);
    m_key.clear();
}

} // namespace Platform
