/*
 * Decides whether an output directory or a file in it may be emptied or removed, and carries out
 * the removal. The refusal functions return a translated reason, or an empty string when nothing
 * stands in the way. lockAgainstRuns takes a lock file in the directory against processing runs.
 * removeContents removes only when the directory still holds what was shown, and otherwise returns
 * the new contents. A path set for testing makes removeEntry fail with EPERM for that one entry.
 */
#include "projects/outputlocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <unistd.h>

#include "platform/filelock.h"
#include "worker/documentprojectworker.h"
#include "worker/outputfolder.h"

namespace {

// Free functions have no tr, so every text here is translated in the "OutputLocation" context.
QString tr(const char *text)
{
    return QCoreApplication::translate("OutputLocation", text);
}

QString &failingPath()
{
    // An empty path means that no removal is made to fail.
    static QString path;
    return path;
}

// A path as it is on disk, or cleaned when it does not exist.
QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. The absolute path is then cleaned
    // instead, so "/a/b/../c" becomes "/a/c".
    return c.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : c;
}

bool isSameOrInside(const QString &path, const QString &directory)
{
    // Adding the slash keeps "/home/ab" from counting as inside "/home/a".
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

// 0 when the entry went (a link as a link), else the errno.
int removeEntry(const QFileInfo &entry)
{
    // The entry is left in place, and the caller sees a permission error.
    if (!failingPath().isEmpty() && entry.absoluteFilePath() == failingPath())
        return EPERM;
    // unlink removes a symbolic link itself and never its target.
    return ::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) == 0 ? 0 : errno;
}

} // namespace

namespace OutputLocation {

QString refusalToEmpty(const QString &directory, const QStringList &protectedPaths)
{
    // A directory given only as whitespace counts as not given.
    if (directory.trimmed().isEmpty())
        return tr("Výstupní adresář není zadaný.");
    if (QDir::isRelativePath(directory))
        return tr("Výstupní adresář není zadaný úplnou cestou:\n%1").arg(directory);
    // A link is refused before canonical would resolve it to its target.
    if (QFileInfo(directory).isSymLink())
        return tr("Výstupní adresář je symbolický odkaz, jeho obsah nebude odstraněn:\n%1")
            .arg(QDir::toNativeSeparators(directory));
    const QString target = canonical(directory);
    if (target == QLatin1String("/"))
        return tr("Kořenový adresář nelze vyprázdnit.");
    const QString home = canonical(QDir::homePath());
    // A target that is the home directory or one of its parents is refused. For example, "/home"
    // is refused when home is "/home/u", while "/home/u/out" passes this check.
    if (isSameOrInside(home, target))
        return tr("Výstupní adresář je domovský adresář nebo jej obsahuje, jeho obsah nebude odstraněn:\n%1")
            .arg(QDir::toNativeSeparators(directory));
    for (const QString &path : protectedPaths) {
        if (path.isEmpty())
            continue;
        // An input file or folder inside the target, or equal to it, refuses the emptying. Empty
        // entries are skipped.
        if (isSameOrInside(canonical(path), target))
            return tr("Výstupní adresář obsahuje vstupní soubory projektu, jeho obsah nebude odstraněn:\n%1\n\n"
                      "Nastavte jiný výstupní adresář.")
                .arg(QDir::toNativeSeparators(directory));
    }
    return QString();
}

QString refusalToRemoveFile(const QString &file, const QStringList &protectedPaths)
{
    if (file.trimmed().isEmpty())
        return tr("Výstupní adresář není zadaný.");
    if (QDir::isRelativePath(file))
        return tr("Výstupní adresář není zadaný úplnou cestou:\n%1").arg(file);
    // The link is accepted because removeEntry unlinks only the link and leaves its target
    // untouched.
    if (QFileInfo(file).isSymLink())
        return QString(); // only the link goes
    const QString target = canonical(file);
    // A file is protected only when it is itself an input, which is tested by exact canonical
    // equality.
    for (const QString &path : protectedPaths)
        if (!path.isEmpty() && canonical(path) == target)
            return tr("Soubor je vstupním souborem projektu a nebude odstraněn:\n%1")
                .arg(QDir::toNativeSeparators(file));
    return QString();
}

QString lockAgainstRuns(const QString &directory, Platform::FileLock *lock)
{
    const QString native = QDir::toNativeSeparators(directory);
    switch (lock->tryLock(QDir(directory).absoluteFilePath(OutputFolder::LockName))) {
    case Platform::FileLock::Result::Taken:
        return QString();
    case Platform::FileLock::Result::Busy:
        return tr("Do výstupního adresáře právě zapisuje zpracování, soubory v něm nyní nelze odstranit:\n%1\n\n"
                  "Počkejte, až zpracování skončí, a zkuste to znovu.")
            .arg(native);
    case Platform::FileLock::Result::Failed:
        // Failed falls through to the text below, which adds the lock's own failure text.
        break;
    }
    return tr("Výstupní adresář nelze zamknout, jeho soubory nebudou odstraněny:\n%1\n\n%2")
        .arg(native, lock->failureText());
}

Removal removeContents(const QString &directory, const OutputFolder::Contents &shown)
{
    Removal removal;
    const OutputFolder::Contents now = OutputFolder::visibleContents(directory, OutputFolder::Walk::List);
    // When the directory has changed since it was shown, nothing is removed. The current contents
    // are returned so they can be shown again.
    if (!now.sameAs(shown)) {
        removal.changed = true;
        removal.contents = now;
        return removal;
    }
    removal.contents = OutputFolder::visibleContents(directory, OutputFolder::Walk::Remove, shown);
    const QFileInfo record(QDir(directory).absoluteFilePath(OutputFolder::RecordName));
    // isSymLink is also checked because exists() follows a link and is false for a dangling one.
    if (record.exists() || record.isSymLink()) {
        // ENOENT is ignored, because an entry that is already gone counts as removed.
        if (const int error = removeEntry(record); error != 0 && error != ENOENT)
            removal.contents.stayed.append({record.absoluteFilePath(), error});
    }
    return removal;
}

bool removeFile(const QString &file)
{
    const QFileInfo info(file);
    removeEntry(info);
    // The result is read from the disk rather than from errno. It is true only when neither a file
    // nor a link remains under that name.
    return !QFileInfo(file).exists() && !QFileInfo(file).isSymLink();
}

QString fileLink(const QString &path, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

void setFailingPathForTesting(const QString &path)
{
    // The path is stored as absolute so that it matches the comparison in removeEntry. An empty
    // path clears it, and OutputFolder gets the same path.
    failingPath() = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    OutputFolder::setFailingPathForTesting(path);
}

} // namespace OutputLocation
