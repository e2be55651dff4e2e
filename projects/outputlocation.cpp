#include "projects/outputlocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <unistd.h>

#include "db/database.h"
#include "platform/fileidentity.h"
#include "platform/filelock.h"
#include "worker/documentprojectworker.h"
#include "worker/outputfolder.h"

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OutputLocation", text);
}

QString &failingPath()
{
    static QString path;
    return path;
}

// A path as it is on disk, or cleaned when it does not exist.
QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : c;
}

bool isSameOrInside(const QString &path, const QString &directory)
{
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

// A path as a file system that ignores case and composition sees it.
QString folded(const QString &path)
{
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_C).toCaseFolded();
}

// Whether the directory (canonically target) is one of the paths or a
// folder above one.
bool isOrHolds(const QString &directory, const QString &target, const QStringList &paths)
{
    const QString key = folded(target);
    const Platform::FileIdentity identity = Platform::FileIdentity::ofPath(directory, true);
    QSet<QString> looked; // with every folder above each
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        QString at = canonical(path);
        if (isSameOrInside(folded(at), key))
            return true;
        while (identity.exists() && !looked.contains(at)) {
            looked.insert(at);
            if (Platform::FileIdentity::ofPath(at, true).sameFile(identity))
                return true;
            const QString up = QFileInfo(at).path();
            if (up == at)
                break;
            at = up;
        }
    }
    return false;
}

// The other project whose files lie in the directory, or null.
const OutputLocation::OtherInputs::Project *holderOf(const QStringList &spellings,
                                                      const OutputLocation::OtherInputs &others)
{
    for (const OutputLocation::OtherInputs::Project &project : others.projects)
        for (const QString &folder : project.folders) {
            const QString key = folded(folder);
            for (const QString &spelling : spellings)
                if (isSameOrInside(key, spelling))
                    return &project;
        }
    return nullptr;
}

// 0 when the entry went (a link as a link), else the errno.
int removeEntry(const QFileInfo &entry)
{
    if (!failingPath().isEmpty() && entry.absoluteFilePath() == failingPath())
        return EPERM;
    return ::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) == 0 ? 0 : errno;
}

} // namespace

namespace OutputLocation {

OtherInputs otherInputs(Db::Database *db, int project, const QString &storedCreation)
{
    OtherInputs others;
    const QList<QPair<int, QString>> paths = db->filePaths();
    others.unread = Db::Database::lastSelectFailed();
    if (others.unread || paths.isEmpty())
        return others;
    QHash<int, Db::dbt_projects> rows;
    for (const Db::dbt_projects &row : db->projects(0))
        rows.insert(row.project, row);
    others.unread = Db::Database::lastSelectFailed();
    if (others.unread)
        return others;

    QHash<int, qsizetype> indexOf;
    QSet<QPair<int, QString>> seen;
    for (const auto &[id, path] : paths) {
        const auto row = rows.constFind(id);
        if (id == project && row != rows.cend() && row->stored_zalozeno == storedCreation)
            continue;
        const QString folder = QFileInfo(QDir::cleanPath(path)).path();
        if (seen.contains({id, folder}))
            continue;
        seen.insert({id, folder});
        if (!indexOf.contains(id)) {
            indexOf.insert(id, others.projects.size());
            // As the project list names it: its name, or its number without one.
            const QString name = row != rows.cend() ? row->name.trimmed() : QString();
            others.projects.append({name.isEmpty() ? QString::number(id) : name, {}});
        }
        others.projects[indexOf.value(id)].folders.append(folder);
    }
    return others;
}

QString refusalToEmpty(const QString &directory, const QStringList &protectedPaths, const OtherInputs &others)
{
    if (directory.trimmed().isEmpty())
        return tr("Výstupní adresář není zadaný.");
    if (QDir::isRelativePath(directory))
        return tr("Výstupní adresář není zadaný úplnou cestou:\n%1").arg(directory);
    const QString native = QDir::toNativeSeparators(directory);
    if (QFileInfo(directory).isSymLink())
        return tr("Výstupní adresář je symbolický odkaz, jeho obsah nebude odstraněn:\n%1").arg(native);
    const QString target = canonical(directory);
    if (target == QLatin1String("/"))
        return tr("Kořenový adresář nelze vyprázdnit.");
    const QString home = canonical(QDir::homePath());
    if (isSameOrInside(home, target))
        return tr("Výstupní adresář je domovský adresář nebo jej obsahuje, jeho obsah nebude odstraněn:\n%1")
            .arg(native);
    if (isOrHolds(directory, target, protectedPaths))
        return tr("Výstupní adresář obsahuje vstupní soubory projektu, jeho obsah nebude odstraněn:\n%1\n\n"
                  "Nastavte jiný výstupní adresář.")
            .arg(native);
    if (others.unread)
        return tr("Nelze zjistit, zda výstupní adresář neobsahuje vstupní soubory jiného projektu, jeho obsah "
                  "nebude odstraněn:\n%1")
            .arg(native);
    // Both the path as given and as it is on disk: the stored paths may
    // have been added through either.
    const QStringList spellings{folded(target), folded(QFileInfo(directory).absoluteFilePath())};
    if (const OtherInputs::Project *holder = holderOf(spellings, others))
        return tr("Výstupní adresář obsahuje vstupní soubory projektu „%2“, jeho obsah nebude odstraněn:\n%1\n\n"
                  "Nastavte jiný výstupní adresář.")
            .arg(native, holder->name);
    return QString();
}

QString refusalToRemoveFile(const QString &file, const QStringList &protectedPaths)
{
    if (file.trimmed().isEmpty())
        return tr("Výstupní adresář není zadaný.");
    if (QDir::isRelativePath(file))
        return tr("Výstupní adresář není zadaný úplnou cestou:\n%1").arg(file);
    if (QFileInfo(file).isSymLink())
        return QString(); // only the link goes
    const QString key = folded(canonical(file));
    const Platform::FileIdentity identity = Platform::FileIdentity::ofPath(file);
    for (const QString &path : protectedPaths)
        if (!path.isEmpty()
            && (folded(canonical(path)) == key || Platform::FileIdentity::ofPath(path, true).sameFile(identity)))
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
        break;
    }
    return tr("Výstupní adresář nelze zamknout, jeho soubory nebudou odstraněny:\n%1\n\n%2")
        .arg(native, lock->failureText());
}

Removal removeContents(const QString &directory, const OutputFolder::Contents &shown)
{
    Removal removal;
    const OutputFolder::Contents now = OutputFolder::visibleContents(directory, OutputFolder::Walk::List);
    if (!now.sameAs(shown)) {
        removal.changed = true;
        removal.contents = now;
        return removal;
    }
    removal.contents = OutputFolder::visibleContents(directory, OutputFolder::Walk::Remove, shown);
    const QFileInfo record(QDir(directory).absoluteFilePath(OutputFolder::RecordName));
    if (record.exists() || record.isSymLink()) {
        if (const int error = removeEntry(record); error != 0 && error != ENOENT)
            removal.contents.stayed.append({record.absoluteFilePath(), error});
    }
    return removal;
}

bool removeFile(const QString &file)
{
    const QFileInfo info(file);
    removeEntry(info);
    return !QFileInfo(file).exists() && !QFileInfo(file).isSymLink();
}

QString fileLink(const QString &path, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

void setFailingPathForTesting(const QString &path)
{
    failingPath() = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    OutputFolder::setFailingPathForTesting(path);
}

} // namespace OutputLocation
