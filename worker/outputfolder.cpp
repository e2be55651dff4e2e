#include "worker/outputfolder.h"

#include <QCollator>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

QString &failingPath()
{
    static QString path;
    return path;
}

enum class Kind { Gone, Hidden, System, File, Folder };

// What a file manager makes of the entry: a link is shown by what it leads
// to, but counted as a file, since only the link itself would go.
Kind kindOf(int folder, const char *name)
{
    if (name[0] == '.')
        return Kind::Hidden;
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::Gone : Kind::System;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISLNK(st.st_mode) && ::fstatat(folder, name, &st, 0) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return Kind::File;
    return Kind::System;
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Name
{
    QByteArray raw;
    QString text;
};

// The names in the folder open as fd (which stays open); false when it
// cannot be read.
bool readNames(int fd, std::vector<Name> *names)
{
    const int own = ::dup(fd);
    DIR *dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name))
            names->push_back({QByteArray(entry->d_name), QFile::decodeName(entry->d_name)});
        errno = 0;
    }
    const bool read = errno == 0;
    ::closedir(dir);
    return read;
}

class Walker
{
public:
    explicit Walker(OutputFolder::Walk walk)
        : m_remove(walk == OutputFolder::Walk::Remove)
        , m_order(QLocale(QLocale::Czech, QLocale::CzechRepublic))
    {
    }

    // Walks the folder open as fd; true when everything in it went (or,
    // listing, would go).
    bool walk(int fd, const QString &absolute, const QString &relative)
    {
        std::vector<Name> names;
        if (!readNames(fd, &names)) {
            if (m_remove)
                contents.stayed << absolute;
            return false;
        }
        std::sort(names.begin(), names.end(),
                  [this](const Name &a, const Name &b) { return m_order.compare(a.text, b.text) < 0; });
        bool whole = true;
        for (const Name &name : names) {
            const Kind kind = kindOf(fd, name.raw.constData());
            if (kind == Kind::Gone)
                continue;
            if (kind == Kind::Hidden || kind == Kind::System) {
                whole = false;
                continue;
            }
            const QString path = relative + name.text;
            const QString full = absolute + QLatin1Char('/') + name.text;
            if (kind == Kind::File) {
                if (!remove(fd, name.raw, full, 0)) {
                    whole = false;
                    continue;
                }
                contents.entries << path;
                ++contents.files;
                continue;
            }
            // The folder's place in the list is known now, whether it is
            // listed only after what it holds.
            const qsizetype at = contents.entries.size();
            const int sub = ::openat(fd, name.raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                const bool emptied = walk(sub, full, path + QLatin1Char('/'));
                ::close(sub);
                if (!emptied) {
                    whole = false;
                    continue;
                }
            } else if (m_remove) {
                // Replaced by a link or a file since it was read, or not
                // readable: nothing in it is touched.
                if (errno != ENOENT)
                    contents.stayed << full;
                whole = false;
                continue;
            }
            // Listing an unreadable folder: the removal tries it and says so.
            if (!remove(fd, name.raw, full, AT_REMOVEDIR)) {
                whole = false;
                continue;
            }
            contents.entries.insert(at, path + QLatin1Char('/'));
            ++contents.folders;
        }
        return whole;
    }

    OutputFolder::Contents contents;

private:
    // True when the entry went, or the walk only lists.
    bool remove(int fd, const QByteArray &name, const QString &full, int flags)
    {
        if (!m_remove)
            return true;
        int error = EPERM;
        if (full != failingPath()) {
            if (::unlinkat(fd, name.constData(), flags) == 0)
                return true;
            error = errno;
        }
        if (error != ENOENT) {
            qWarning().noquote() << STILMAR_FUNC << "cannot remove" << Log::quoted(full) << systemErrorText(error);
            contents.stayed << full;
        }
        return false;
    }

    const bool m_remove;
    QCollator m_order;
};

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

bool OutputFolder::holdsVisibleEntries(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool visible = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        const Kind kind = kindOf(::dirfd(dir), entry->d_name);
        if (kind == Kind::File || kind == Kind::Folder) {
            visible = true;
            break;
        }
    }
    ::closedir(dir);
    return visible;
}

OutputFolder::Contents OutputFolder::visibleContents(const QString &directory, Walk walk)
{
    const QString absolute = QDir(directory).absolutePath();
    Walker walker(walk);
    // The folder emptied is the one named, never one a link leads to.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (walk == Walk::Remove ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(absolute).constData(), flags);
    if (fd >= 0) {
        walker.walk(fd, absolute, QString());
        ::close(fd);
    } else if (walk == Walk::Remove && errno != ENOENT) {
        walker.contents.stayed << absolute;
    }
    const Contents &contents = walker.contents;
    qDebug().noquote() << STILMAR_FUNC << (walk == Walk::Remove ? "removed from" : "visible in") << Log::quoted(absolute)
                       << "files" << contents.files << "folders" << contents.folders << "stayed"
                       << contents.stayed.size();
    return contents;
}

void OutputFolder::setFailingPathForTesting(const QString &path)
{
    failingPath() = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}
