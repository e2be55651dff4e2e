#pragma once
// The folder a run writes: its paths, its lock, what the run wrote there, the
// check that none of it changed since, the removal of the run's own files,
// and the hidden record of the project whose outputs the folder holds.
//
// The run checks before every step that writes or reads its outputs. The
// check narrows, but cannot close, the moment between it and a write done by
// another program (fexlo renaming its output into place): whatever changes
// in that moment is found by the next check.
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/fileidentity.h"
#include "platform/filelock.h"

class PartFile;

class OutputFolder
{
public:
    // The hidden files of the folder that are no output: the run's lock,
    // and the record of the project whose outputs the folder holds.
    static const QString LockName;
    static const QString RecordName;

    // The folder and its two subfolders (the same folder for a "dsps" project).
    void setPaths(const QDir &dir, const QDir &gpDir, const QDir &zpmzDir);
    const QDir &dir() const { return m_dir; }
    const QDir &gpDir() const { return m_gpDir; }
    const QDir &zpmzDir() const { return m_zpmzDir; }
    QString lockPath() const { return m_dir.absoluteFilePath(LockName); }
    QString recordPath() const { return m_dir.absoluteFilePath(RecordName); }

    // Takes the folder's lock and remembers the folder it locked; the
    // written files are forgotten. Failed also when the folder is gone.
    Platform::FileLock::Result lock();
    const Platform::FileLock &fileLock() const { return m_lock; }
    void unlock();

    // The file as the run has just written it; false when nothing is there.
    bool record(const QString &path);
    // A written file that went under another name (a temporary renamed).
    void forget(const QString &path);
    // The file is one the run wrote and is still as written.
    bool isOwn(const QString &path) const;

    struct Change
    {
        enum Kind { None, Folder, Lock, File } kind = None;
        QString path; // the folder, the lock file or the output
        explicit operator bool() const { return kind != None; }
    };
    // What no longer is as the run left it: the path still names the folder
    // it locked, the lock file under its name is the one held, every written
    // file is unchanged (one lstat each).
    Change check() const;
    // The same narrowed for what a run does once per file (a copy, an
    // attachment), where a look at every earlier output would make the run
    // grow with the square of its files: the folder, the lock and, of the
    // written files, those named.
    Change check(const QStringList &paths) const;
    // The folder, the lock, and the temporary a copy for target was written
    // to is still the file the copy holds open.
    Change check(const PartFile &temporary, const QString &target) const;

    struct Stayed
    {
        QString path;
        int error; // errno
    };
    // Removes those of the paths that are still the run's own (isOwn);
    // anything else under those names stays. The files that could not be
    // removed, *removed those removed.
    QList<Stayed> removeOwn(const QStringList &paths, QStringList *removed = nullptr) const;

    // The project a folder's outputs belong to: its id and stored creation
    // text, compared as text.
    struct ProjectRecord
    {
        bool present = false;
        QString project;
        QString created;
        bool names(int id, const QString &creation) const
        {
            return project == QString::number(id) && created == creation;
        }
    };
    // The record in the folder; not present when there is none or it is no
    // regular file.
    static ProjectRecord readRecord(const QString &directory);
    // Written through a temporary file; false with errno set.
    bool writeRecord(int id, const QString &creation) const;

    // The folder holds what the question before a removal would list (the
    // walk below): a visible file or link at some depth, or a folder holding
    // nothing. A subfolder holding only hidden or system entries, or only
    // another mount, counts for nothing. A folder holding nothing listed is
    // free whatever its record says. False for no folder.
    static bool holdsVisibleEntries(const QString &directory);

    // An entry as the walk found it: enough to tell it from another one put
    // under its path since.
    struct Entry
    {
        Platform::FileIdentity identity;
        unsigned type = 0; // S_IFMT of the entry itself (a link as a link)
    };
    struct Contents
    {
        // Paths relative to the folder, "/"-separated, a folder's ending in
        // "/", each folder before what it holds, names in Czech order.
        QStringList entries;
        // Each of the entries as it was found.
        QHash<QString, Entry> found;
        qint64 files = 0; // links among them, whatever they lead to
        qint64 folders = 0;
        // Subfolders on another mount (another disk, a network share, a bind
        // mount), relative and ending in "/": never entered nor removed.
        QStringList mounts;
        // The folder is on a FUSE mount, where an entry forgotten by the
        // kernel comes back under another inode number: an entry is the same
        // when its type, size and modification time agree.
        bool fuse = false;
        // Removal only: the paths that were to go and stayed, with the reason.
        QList<Stayed> stayed;

        // The walk found what the shown walk found: the same entries by path
        // and identity, and the same mounts.
        bool sameAs(const Contents &shown) const;
    };
    enum class Walk { List, Remove };
    // The folder's visible entries at every depth: links are entries of their
    // own and are never followed, a folder holding a hidden or system entry
    // at any depth stays with it, neither listed nor counted, and the walk
    // never leaves the folder's own mount. With Remove each entry goes as the
    // walk reaches it (a folder after what it holds), when shown holds it under
    // its path with its identity; anything else stays with the folders
    // holding it. The entries are then those that went. The folder itself
    // stays.
    static Contents visibleContents(const QString &directory, Walk walk, const Contents &shown);
    static Contents visibleContents(const QString &directory, Walk walk);
    // Removing this path fails from now on (tests run as root, where
    // permissions do not stop a removal); an empty path ends it.
    static void setFailingPathForTesting(const QString &path);
    // Every folder counts as one on a FUSE mount (off: as the system says).
    static void setFuseForTesting(bool fuse);

private:
    Change checkPlace() const;

    QDir m_dir;
    QDir m_gpDir;
    QDir m_zpmzDir;
    Platform::FileLock m_lock;
    Platform::FileIdentity m_dirIdentity;
    QHash<QString, Platform::FileIdentity> m_written;
};
