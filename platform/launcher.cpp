#include "platform/launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace Platform {

namespace {
QMutex searchMutex;
QStringList searchOverride;

bool isExecutableFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}
} // namespace

QString systemProgramName(const QString &name)
{
    if (name.compare(QLatin1String("zip.exe"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("zip");
    return name;
}

void setSearchDirectoriesForTesting(const QStringList &dirs)
{
    QMutexLocker lock(&searchMutex);
    searchOverride = dirs;
}

QString findProgram(const QString &name)
{
    const QString program = systemProgramName(name);
    if (program.isEmpty())
        return QString();
    if (QFileInfo(program).isAbsolute())
        return isExecutableFile(program) ? program : QString();
    // A name with a directory part would be resolved against the current
    // directory, which is exactly what must not happen.
    if (program.contains(QLatin1Char('/')))
        return QString();

    QStringList dirs;
    {
        QMutexLocker lock(&searchMutex);
        dirs = searchOverride;
    }
    if (dirs.isEmpty() && QCoreApplication::instance())
        dirs << QCoreApplication::applicationDirPath();
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &d : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative PATH entries ("." included) would mean the current directory.
        if (QDir::isAbsolutePath(d))
            dirs << d;
    }
    for (const QString &d : qAsConst(dirs)) {
        const QString candidate = QDir(d).filePath(program);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return QString();
}

QProcessEnvironment childEnvironment(const QProcessEnvironment &added)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    if (added.isEmpty())
        return system;
    QProcessEnvironment env = added;
    for (const char *name : {"PATH", "HOME", "LANG"}) {
        const QString key = QLatin1String(name);
        if (!env.contains(key) && system.contains(key))
            env.insert(key, system.value(key));
    }
    return env;
}

void prepare(QProcess &process, const QString &name, const QStringList &arguments,
             const QProcessEnvironment &added)
{
    const QString found = findProgram(name);
    process.setProgram(found.isEmpty() ? systemProgramName(name) : found);
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment(added));
}

} // namespace Platform
