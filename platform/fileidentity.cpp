/*
 * Fills a FileIdentity from stat, statx or an open descriptor, with the modification time as whole
 * nanoseconds; when stat fails, the default identity (size -1) says nothing is there.
 */
#include "platform/fileidentity.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Platform {

FileIdentity FileIdentity::fromStat(const struct stat &st)
{
    FileIdentity identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    // Seconds scaled to nanoseconds plus the fraction: 2 s and 500 ns give 2000000500.
    identity.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

FileIdentity FileIdentity::fromStatx(const struct statx &stx)
{
    FileIdentity identity;
    // statx gives the device as major and minor; makedev joins them so it equals st_dev from
    // fromStat.
    identity.device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    identity.inode = quint64(stx.stx_ino);
    identity.size = qint64(stx.stx_size);
    identity.modified = qint64(stx.stx_mtime.tv_sec) * 1000000000 + stx.stx_mtime.tv_nsec;
    return identity;
}

FileIdentity FileIdentity::ofPath(const QByteArray &encodedPath, bool follow)
{
    struct stat st;
    if ((follow ? ::stat(encodedPath.constData(), &st) : ::lstat(encodedPath.constData(), &st)) != 0)
        return FileIdentity();
    return fromStat(st);
}

FileIdentity FileIdentity::ofPath(const QString &path, bool follow)
{
    // Encoded as the file system expects, then stat'ed like a byte path.
    return ofPath(QFile::encodeName(path), follow);
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return FileIdentity();
    return fromStat(st);
}

} // namespace Platform
