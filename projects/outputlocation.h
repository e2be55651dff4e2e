#pragma once
// Clearing the way for a project's output: the checks that keep emptying an
// existing output directory (or deleting a file in its place) inside that
// output, and the removal itself.
#include <QString>
#include <QStringList>

#include "worker/outputfolder.h"

namespace Db {
class Database;
}
namespace Platform {
class FileLock;
}

namespace OutputLocation {

// The inputs of the other stored projects as the refusals judge them, by
// their paths as stored: no file of theirs is looked at.
struct OtherInputs
{
    struct Project
    {
        QString name;        // as the project list names it
        QStringList folders; // the distinct folders holding its files
    };
    QList<Project> projects;
    // The store could not be read (its error has been shown): nothing may
    // be emptied, since whose inputs the folder holds is unknown.
    bool unread = false;
};

// Every stored project's inputs but those of the project stored as id with
// that creation text (its own window protects them; 0: a project not stored).
OtherInputs otherInputs(Db::Database *db, int project, const QString &storedCreation);

// Why the directory must not be emptied; null when it may. Refused: the
// empty or a relative path, a symbolic link, "/", the home directory or a
// directory holding it, a directory that is or holds one of the protected
// paths (the folder being added, the files already listed), and one that is
// or holds a folder of another stored project's files. "Is or holds" is
// judged by device and inode of the directory against each protected path
// and the folders above it (a stick's file system finds a folder under any
// capitals), and by the canonical paths with composition and case set
// aside (a FUSE layer may number each spelling apart); for other projects,
// whose files are not looked at, by the path text alone.
QString refusalToEmpty(const QString &directory, const QStringList &protectedPaths, const OtherInputs &others);
// The same for a file in the output directory's place: the empty or a
// relative path and a protected file (the same file by device and inode,
// or by its canonical path with composition and case set aside) are refused.
QString refusalToRemoveFile(const QString &file, const QStringList &protectedPaths);

// Takes the run lock of the output directory into lock, so that no run
// starts writing it meanwhile; why it cannot be emptied now (a run writes it,
// the lock cannot be taken), null when the lock is held.
QString lockAgainstRuns(const QString &directory, Platform::FileLock *lock);

struct Removal
{
    // The folder no longer holds exactly what was shown (an entry added,
    // replaced or gone): nothing was removed, and contents is the folder's
    // walk as it is now, to be shown instead.
    bool changed = false;
    // Otherwise what went, and in stayed what could not be removed (empty:
    // all went).
    OutputFolder::Contents contents;
};
// Removes what the question showed (shown, the walk of
// OutputFolder::visibleContents), and only when the folder still holds
// exactly that, and then the folder's record of its project: an emptied
// folder names no project. Whatever turns up during the removal stays. The
// caller holds the folder's run lock.
Removal removeContents(const QString &directory, const OutputFolder::Contents &shown);
// Removes the file (a link as a link); false when it is still there.
bool removeFile(const QString &file);

// "<a href=\"file URL\">text</a>" with the URL and the text HTML-escaped.
QString fileLink(const QString &path, const QString &text);

// Removing this path fails from now on (tests run as root, where permissions
// do not stop a removal); an empty path ends it.
void setFailingPathForTesting(const QString &path);

} // namespace OutputLocation
