#include "worker/outputfolder.h"

#include <QCollator>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

bool &fuseForTesting()
{
    static bool fuse = false;
    return fuse;
}

enum class Kind { Gone, Hidden, System, File, Folder, Mount };

// The mount the walk started on; a folder on another one is not entered.
struct Place
{
    quint64 device = 0;
    quint64 mountId = 0;
    bool hasMountId = false;
};

// The mount id tells a bind mount of a folder of the same disk, which has
// the disk's device number.
bool onOtherMount(const struct statx &stx, const Place &place)
{
    if (Platform::FileIdentity::fromStatx(stx).device != place.device)
        return true;
    return place.hasMountId && (stx.stx_mask & STATX_MNT_ID) && stx.stx_mnt_id != place.mountId;
}

struct Found
{
    Kind kind = Kind::System;
    OutputFolder::Entry entry;
};

// What a file manager makes of the entry: a link is shown by what it leads
// to, but counted as a file, since only the link itself would go.
Found examine(int folder, const char *name, const Place &place)
{
    Found found;
    if (name[0] == '.') {
        found.kind = Kind::Hidden;
        return found;
    }
    struct statx stx;
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &stx) != 0) {
        found.kind = errno == ENOENT ? Kind::Gone : Kind::System;
        return found;
    }
    found.entry.identity = Platform::FileIdentity::fromStatx(stx);
    found.entry.type = stx.stx_mode & S_IFMT;
    struct stat st;
    switch (found.entry.type) {
    case S_IFDIR:
        found.kind = onOtherMount(stx, place) ? Kind::Mount : Kind::Folder;
        break;
    case S_IFREG:
        found.kind = Kind::File;
        break;
    case S_IFLNK:
        if (::fstatat(folder, name, &st, 0) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            found.kind = Kind::File;
        break;
    default:
        break;
    }
    return found;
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

// The names in the folder open as fd (which stays open); the errno when it
// cannot be read, else 0.
int readNames(int fd, std::vector<Name> *names)
{
    const int own = ::dup(fd);
    DIR *dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        if (own >= 0)
            ::close(own);
        return error;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name))
            names->push_back({QByteArray(entry->d_name), QFile::decodeName(entry->d_name)});
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

bool sameEntry(const OutputFolder::Entry &a, const OutputFolder::Entry &b, bool fuse)
{
    if (a.type != b.type)
        return false;
    if (fuse)
        return a.identity.size == b.identity.size && a.identity.modified == b.identity.modified;
    // A file rewritten in place keeps its inode. A folder's time is left
    // out: it changes when a hidden file appears in it.
    if (!a.identity.sameFile(b.identity))
        return false;
    return a.type == S_IFDIR || (a.identity.size == b.identity.size && a.identity.modified == b.identity.modified);
}

class Walker
{
public:
    // With first, the walk ends at the first entry it would list.
    Walker(OutputFolder::Walk walk, const OutputFolder::Contents &shown, bool first = false)
        : m_remove(walk == OutputFolder::Walk::Remove)
        , m_first(first)
        , m_shown(shown)
        , m_order(QLocale(QLocale::Czech, QLocale::CzechRepublic))
    {
    }

    // Walks the folder open as fd from its top.
    void start(int fd, const QString &absolute)
    {
        struct statx stx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &stx) == 0) {
            m_place.device = Platform::FileIdentity::fromStatx(stx).device;
            m_place.hasMountId = stx.stx_mask & STATX_MNT_ID;
            m_place.mountId = stx.stx_mnt_id;
        }
        struct statfs fs;
        contents.fuse = fuseForTesting() || (::fstatfs(fd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC);
        walk(fd, absolute, QString());
    }

    OutputFolder::Contents contents;

private:
    // Walks the folder open as fd; true when everything in it went (or,
    // listing, would go).
    bool walk(int fd, const QString &absolute, const QString &relative)
    {
        std::vector<Name> names;
        if (const int error = readNames(fd, &names)) {
            if (m_remove)
                contents.stayed << OutputFolder::Stayed{absolute, error};
            return false;
        }
        if (!m_first)
            std::sort(names.begin(), names.end(),
                      [this](const Name &a, const Name &b) { return m_order.compare(a.text, b.text) < 0; });
        bool whole = true;
        for (const Name &name : names) {
            const Found found = examine(fd, name.raw.constData(), m_place);
            if (found.kind == Kind::Gone)
                continue;
            if (found.kind == Kind::Hidden || found.kind == Kind::System) {
                whole = false;
                continue;
            }
            const QString path = relative + name.text;
            const QString full = absolute + QLatin1Char('/') + name.text;
            if (found.kind == Kind::Mount) {
                contents.mounts << path + QLatin1Char('/');
                whole = false;
                continue;
            }
            if (found.kind == Kind::File) {
                if (!wasShown(path, found.entry) || !remove(fd, name.raw, full, 0)) {
                    whole = false;
                    continue;
                }
                take(path, found.entry);
                ++contents.files;
                if (m_first)
                    return false;
                continue;
            }
            // Judged before the walk inside changes it. A folder that was not
            // shown is still walked: it may have been kept for a hidden entry
            // while what it held beside that was shown.
            const QString folder = path + QLatin1Char('/');
            const bool shown = wasShown(folder, found.entry);
            // The folder's place in the list is known now, whether it is
            // listed only after what it holds.
            const qsizetype at = contents.entries.size();
            const int sub = ::openat(fd, name.raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                const bool emptied = walk(sub, full, folder);
                ::close(sub);
                if (m_first && !contents.entries.isEmpty())
                    return false;
                if (!emptied) {
                    whole = false;
                    continue;
                }
            } else if (m_remove) {
                // Replaced by a link or a file since it was read, or not
                // readable: nothing in it is touched.
                if (errno != ENOENT && shown)
                    contents.stayed << OutputFolder::Stayed{full, errno};
                whole = false;
                continue;
            }
            // Listing an unreadable folder: the removal tries it and says so.
            if (!shown || !remove(fd, name.raw, full, AT_REMOVEDIR)) {
                whole = false;
                continue;
            }
            contents.entries.insert(at, folder);
            contents.found.insert(folder, found.entry);
            ++contents.folders;
            if (m_first)
                return false;
        }
        return whole;
    }

    // Listing: every entry. Removing: only one shown under its path with its
    // identity; anything else found meanwhile stays.
    bool wasShown(const QString &path, const OutputFolder::Entry &entry) const
    {
        if (!m_remove)
            return true;
        const auto shown = m_shown.found.constFind(path);
        return shown != m_shown.found.cend() && sameEntry(entry, shown.value(), contents.fuse || m_shown.fuse);
    }

    void take(const QString &path, const OutputFolder::Entry &entry)
    {
        contents.entries << path;
        contents.found.insert(path, entry);
    }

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
        // A folder that something unshown was put into meanwhile stays with
        // it, as the walk keeps any folder holding what it does not take.
        if (error != ENOENT && error != ENOTEMPTY && error != EEXIST) {
            qWarning().noquote() << STILMAR_FUNC << "cannot remove" << Log::quoted(full) << systemErrorText(error);
            contents.stayed << OutputFolder::Stayed{full, error};
        }
        return false;
    }

    const bool m_remove;
    const bool m_first;
    const OutputFolder::Contents &m_shown;
    Place m_place;
    QCollator m_order;
};

// The walk from the folder's top; the link the folder's path may be is
// followed only when listing: the folder emptied is the one named.
OutputFolder::Contents walkFolder(const QString &absolute, OutputFolder::Walk walk,
                                  const OutputFolder::Contents &shown, bool first)
{
    Walker walker(walk, shown, first);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (walk == OutputFolder::Walk::Remove ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(absolute).constData(), flags);
    if (fd >= 0) {
        walker.start(fd, absolute);
        ::close(fd);
    } else if (walk == OutputFolder::Walk::Remove && errno != ENOENT) {
        walker.contents.stayed << OutputFolder::Stayed{absolute, errno};
    }
    return walker.contents;
}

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
    // The question's own walk, ended at its first entry.
    return !walkFolder(QDir(directory).absolutePath(), Walk::List, Contents(), true).entries.isEmpty();
}

bool OutputFolder::Contents::sameAs(const Contents &shown) const
{
    if (found.size() != shown.found.size())
        return false;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const auto other = shown.found.constFind(it.key());
        if (other == shown.found.cend() || !sameEntry(it.value(), other.value(), fuse || shown.fuse))
            return false;
    }
    QStringList ours = mounts;
    QStringList theirs = shown.mounts;
    ours.sort();
    theirs.sort();
    return ours == theirs;
}

OutputFolder::Contents OutputFolder::visibleContents(const QString &directory, Walk walk, const Contents &shown)
{
    const QString absolute = QDir(directory).absolutePath();
    const Contents contents = walkFolder(absolute, walk, shown, false);
    qDebug().noquote() << STILMAR_FUNC << (walk == Walk::Remove ? "removed from" : "visible in") << Log::quoted(absolute)
                       << "files" << contents.files << "folders" << contents.folders << "mounts"
                       << contents.mounts.size() << "stayed" << contents.stayed.size();
    return contents;
}

OutputFolder::Contents OutputFolder::visibleContents(const QString &directory, Walk walk)
{
    return visibleContents(directory, walk, Contents());
}

void OutputFolder::setFailingPathForTesting(const QString &path)
{
    failingPath() = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

void OutputFolder::setFuseForTesting(bool fuse)
{
    fuseForTesting() = fuse;
}
