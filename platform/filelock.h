#pragma once
// An exclusive lock held through a file: one holder at a time, whether the
// others are processes or other threads (windows) of this process. Used to
// keep two runs out of one output folder, to tell whether a run's private
// directory still belongs to a live run, and for the single instance.
//
// The lock is flock(2) on the file, opened read-write (an exclusive flock on
// NFS needs that; read-only only where that open fails with EOPNOTSUPP, as
// gvfs refuses to write an existing file), O_CLOEXEC|O_NOFOLLOW|O_NONBLOCK
// and never truncated, so a child started while it is held does not inherit
// it, and a planted link, directory or pipe is refused at once: only a
// regular file serves as a lock, whoever owns it. Where the file system has
// no flock (ENOLCK, EOPNOTSUPP: some network shares) a marker file
// "<path>.owner" made with O_EXCL names host, pid and boot id; it counts as
// stale only on this host once that process is gone. A table by canonical
// path keeps two holders in one process apart in both cases.
#include <QString>

namespace Platform {

class FileLock
{
public:
    enum class Result {
        Taken,  // held until unlock() or destruction
        Busy,   // another holder, in this process or another, has it
        Failed  // the file could not be made, opened or locked: see error()
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock on the file at path without waiting; the file is made
    // (mode 0644 less the umask) when missing, its directory must exist.
    // A lock already held by this object is released first.
    Result tryLock(const QString &path);

    // Releases the lock and removes its file (and marker); nothing when not held.
    void unlock();

    bool isLocked() const { return m_locked; }
    // Whether the held lock's file (its marker where flock is not supported)
    // is still the one under its name: false once it was removed or replaced,
    // when another taker may hold a new one.
    bool isStillNamed() const;
    // The errno of the last Failed (ELOOP: the path is a symbolic link); 0 otherwise.
    int error() const { return m_error; }
    // The last Failed found no regular file under the lock's name or its
    // marker's (a directory, a symbolic link, a pipe, a device).
    bool notRegularFile() const { return m_notRegular; }
    // Why the last tryLock() failed, in Czech.
    QString failureText() const;
    // The path given to the last tryLock().
    QString path() const { return m_path; }

    // Makes every flock(2) fail with ENOLCK, so the marker is used (tests only).
    static void setFlockUnsupportedForTesting(bool unsupported);
    // Makes the read-write open of an existing lock file fail with
    // EOPNOTSUPP, as a gvfs share does (tests only).
    static void setWritingExistingUnsupportedForTesting(bool unsupported);

private:
    Result takeMarker(const QString &markerPath);
    QString m_path;
    QString m_key;        // canonical path in the process table
    int m_fd = -1;        // the flock'ed file
    int m_markerFd = -1;  // our marker, where flock is not supported
    bool m_locked = false;
    bool m_notRegular = false;
    int m_error = 0;
};

// The marker's name beside the lock file at path.
QString fileLockMarkerPath(const QString &path);

} // namespace Platform
