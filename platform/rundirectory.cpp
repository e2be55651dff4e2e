#include "platform/rundirectory.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filelock.h"

namespace Platform {

namespace {

thread_local RunDirectory *currentDirectory = nullptr;

const char prefix[] = "stilmar-run-";
const QString lockName = QStringLiteral("lock");
// Written into the lock file once it is held: only a directory carrying it
// is the program's own, whatever else is named like one. A run killed before
// it marked its directory leaves that (empty) directory behind.
const QByteArray ownMark = "Stilmar: adresar docasnych souboru zpracovani\n";

bool isRunDirectoryName(const char *name)
{
    const size_t length = sizeof prefix - 1;
    return std::strncmp(name, prefix, length) == 0 && std::strlen(name) == length + 6;
}

// The names in the open directory that the filter takes, "." and ".." left
// out; the directory's own descriptor stays open.
QList<QByteArray> namesIn(int fd, const std::function<bool(const QByteArray &)> &take)
{
    QList<QByteArray> names;
    const int listed = ::dup(fd);
    DIR *dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && take(name))
            names << name;
    }
    ::closedir(dir);
    return names;
}

// Removes everything below the directory except the names kept; symbolic
// links are removed, never followed.
void clearDirectory(int fd, const QList<QByteArray> &keep = {})
{
    const QList<QByteArray> names = namesIn(fd, [&keep](const QByteArray &name) { return !keep.contains(name); });
    for (const QByteArray &name : names) {
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                clearDirectory(sub);
                ::close(sub);
            }
            ::unlinkat(fd, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.constData(), 0);
        }
    }
}

// Removes a run directory whose lock the caller holds: the contents, then the
// lock (which removes its file), then the directory itself.
void removeLocked(const QString &path, int fd, FileLock &lock)
{
    const QByteArray lockFile = QFile::encodeName(lockName);
    const QByteArray marker = QFile::encodeName(fileLockMarkerPath(lockName));
    clearDirectory(fd, {lockFile, marker});
    lock.unlock();
    // Fails harmlessly when another sweep has just locked it again.
    ::rmdir(QFile::encodeName(path).constData());
}

int openDirectory(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Marks the directory as the program's: the mark goes into the lock file,
// which its run holds already, so no sweep can take it in between.
bool writeMark(const QString &lockPath)
{
    const int fd = Platform::openRegularFile(AT_FDCWD, QFile::encodeName(lockPath), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, ownMark.constData(), size_t(ownMark.size())) == ownMark.size();
    ::close(fd);
    return written;
}

// Whether the directory's lock file is a regular file of this user holding
// the program's mark; read without following a link or blocking on a pipe.
bool isMarked(int dirFd, uid_t me)
{
    const int fd = Platform::openRegularFile(dirFd, QFile::encodeName(lockName), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    QByteArray content(ownMark.size() + 1, '\0');
    const bool marked = ::fstat(fd, &st) == 0 && st.st_uid == me
                        && ::read(fd, content.data(), size_t(content.size())) == ownMark.size()
                        && content.left(ownMark.size()) == ownMark;
    ::close(fd);
    return marked;
}

} // namespace

RunDirectory::RunDirectory()
    : m_lock(std::make_unique<FileLock>())
{
    const QString parent = QDir::tempPath();
    sweep(parent);
    // Another start's sweep may take a directory in the instant between
    // making and locking it; a fresh name is then tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = QFile::encodeName(QDir(parent).absoluteFilePath(QLatin1String(prefix)));
        name += "XXXXXX";
        if (!::mkdtemp(name.data())) {
            m_error = errno;
            return;
        }
        const QString path = QFile::decodeName(name);
        const QString lockPath = QDir(path).filePath(lockName);
        const FileLock::Result result = m_lock->tryLock(lockPath);
        if (result == FileLock::Result::Taken) {
            if (!writeMark(lockPath)) {
                m_error = errno ? errno : EIO;
                m_lock->unlock();
                ::rmdir(name.constData());
                return;
            }
            m_path = path;
            m_error = 0;
            m_previous = currentDirectory;
            currentDirectory = this;
            return;
        }
        m_error = result == FileLock::Result::Failed ? m_lock->error() : EBUSY;
        if (result == FileLock::Result::Failed && m_error != ENOENT) {
            ::rmdir(name.constData());
            return;
        }
    }
}

RunDirectory::~RunDirectory()
{
    if (!isValid())
        return;
    if (currentDirectory == this)
        currentDirectory = m_previous;
    const int fd = openDirectory(m_path);
    if (fd >= 0) {
        removeLocked(m_path, fd, *m_lock);
        ::close(fd);
    }
}

RunDirectory *RunDirectory::current()
{
    return currentDirectory;
}

RunDirectory *RunDirectory::currentOr(std::unique_ptr<RunDirectory> &own)
{
    if (currentDirectory)
        return currentDirectory;
    own = std::make_unique<RunDirectory>();
    return own.get();
}

int RunDirectory::sweep(const QString &parentPath)
{
    const QString parent = parentPath.isEmpty() ? QDir::tempPath() : parentPath;
    const int parentFd = openDirectory(parent);
    if (parentFd < 0)
        return 0;
    const QList<QByteArray> candidates =
        namesIn(parentFd, [](const QByteArray &name) { return isRunDirectoryName(name.constData()); });

    int removed = 0;
    const uid_t me = ::geteuid();
    for (const QByteArray &name : candidates) {
        // Opened without following a link, and looked at through that
        // descriptor: another user's entry or a link is left alone.
        const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        const QString path = QDir(parent).absoluteFilePath(QFile::decodeName(name));
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) {
            ::close(fd);
            continue;
        }
        // The user's own folder that is merely named like a run's stays.
        if (!isMarked(fd, me)) {
            ::close(fd);
            continue;
        }
        FileLock lock;
        if (lock.tryLock(QDir(path).filePath(lockName)) == FileLock::Result::Taken) {
            removeLocked(path, fd, lock);
            ++removed;
        }
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}

RunFile::RunFile(const QString &pattern, const QByteArray &contents)
{
    const RunDirectory *directory = RunDirectory::currentOr(m_ownDirectory);
    if (!directory->isValid())
        return;
    auto file = std::make_unique<QTemporaryFile>(QDir(directory->path()).absoluteFilePath(pattern));
    // A file written in part is removed with its object here.
    if (file->open() && file->write(contents) == contents.size() && file->flush()) {
        file->close();
        m_file = std::move(file);
    }
}

RunFile::~RunFile() = default;

QString RunFile::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

} // namespace Platform
