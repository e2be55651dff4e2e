#pragma once
// Clearing the way for a project's output: the checks that keep emptying an
// existing output directory (or deleting a file in its place) inside that
// output, the removal itself and the list of files it would remove.
#include <QString>
#include <QStringList>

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

// Removes every entry inside the directory, depth first, without a depth
// limit. A symbolic link is removed as a link and never followed; hidden and
// system entries stay, and so do the directories holding them, except the
// folder's record of its project: an emptied folder names no project. The
// caller holds the folder's run lock. Returns the paths that could not be
// removed (empty: all went).
QStringList removeContents(const QString &directory);
// The directory holds entries the output dialog lists or counts (hidden
// ones are neither).
bool holdsVisibleEntries(const QString &directory);
// Removes the file (a link as a link); false when it is still there.
bool removeFile(const QString &file);

// Links to the files inside the directory, depth first, down to five levels of
// sub-directories; directories themselves are not listed, links to them are
// listed as entries. Each is "<a href=\"file URL\">name</a>", HTML-escaped.
QStringList createFileList(const QString &directory, int depth);

// "<a href=\"file URL\">text</a>" with the URL and the text HTML-escaped.
QString fileLink(const QString &path, const QString &text);

// Removing this path fails from now on (tests run as root, where permissions
// do not stop a removal); an empty path ends it.
void setFailingPathForTesting(const QString &path);

} // namespace OutputLocation
