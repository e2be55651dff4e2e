#pragma once
// "The same file": device and inode, and for "unchanged" also its size and
// modification time. One way for every caller that must tell a file it
// holds or wrote from another one put under the same name.
#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

struct stat;
struct statx;

namespace Platform {

struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;     // -1: nothing there
    qint64 modified = 0;  // ns since the epoch

    bool exists() const { return size >= 0; }
    // Device and inode alone: the file, whatever was written into it since.
    bool sameFile(const FileIdentity &other) const
    {
        return exists() && other.exists() && device == other.device && inode == other.inode;
    }
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }

    static FileIdentity fromStat(const struct stat &st);
    static FileIdentity fromStatx(const struct statx &stx);
    // lstat of the path (stat when follow is set); nothing there when it fails.
    static FileIdentity ofPath(const QString &path, bool follow = false);
    static FileIdentity ofPath(const QByteArray &encodedPath, bool follow = false);
    static FileIdentity ofDescriptor(int fd);
};

inline size_t qHash(const FileIdentity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.device, identity.inode);
}

} // namespace Platform
