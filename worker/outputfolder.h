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

private:
    Change checkPlace() const;

    QDir m_dir;
    QDir m_gpDir;
    QDir m_zpmzDir;
    Platform::FileLock m_lock;
    Platform::FileIdentity m_dirIdentity;
    QHash<QString, Platform::FileIdentity> m_written;
};
