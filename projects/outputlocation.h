#pragma once
// Clearing the way for a project's output: the checks that keep emptying an
// existing output directory (or deleting a file in its place) inside that
// output, and the removal itself.
#include <QString>
#include <QStringList>

#include "worker/outputfolder.h"

namespace Platform {
class FileLock;
}

namespace OutputLocation {

// Why the directory must not be emptied; null when it may. Refused: the
// empty or a relative path, a symbolic link, "/", the home directory or a
// directory holding it, and a directory that is or holds one of the
// protected paths (the folder being added, the files already listed).
// Compared as canonical paths.
QString refusalToEmpty(const QString &directory, const QStringList &protectedPaths);
// The same for a file in the output directory's place: the empty or a
// relative path and a protected file are refused.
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
