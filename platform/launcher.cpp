#include "platform/launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace Platform {

namespace {
QMutex searchMutex;
QStringList searchOverride;
const qint64 slowLinkBytesPerSecond = 2 * 1000 * 1000;
std::atomic<qint64> slowLinkRateOverride{0};

bool isExecutableFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

// The application's directory (or the test's directories), then the absolute
// PATH entries; relative ones ("." included) would mean the current directory.
QStringList searchDirectories()
{
    QStringList dirs;
    {
        QMutexLocker lock(&searchMutex);
        dirs = searchOverride;
    }
    if (dirs.isEmpty() && QCoreApplication::instance())
        dirs << QCoreApplication::applicationDirPath();
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &d : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(d))
            dirs << d;
    }
    return dirs;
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

    for (const QString &d : searchDirectories()) {
        const QString candidate = QDir(d).filePath(program);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return QString();
}

QProcessEnvironment childEnvironment(const QProcessEnvironment &added)
{
    // Ours as a whole: the PDF utility needs XDG_DATA_HOME and XDG_CONFIG_HOME
    // to find the user's certificate store, and Qt would otherwise hand the
    // child an environment of the added variables alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(added);
    return env;
}

void prepare(QProcess &process, const QString &name, const QStringList &arguments,
             const QProcessEnvironment &added)
{
    // A bare name would let QProcess search PATH itself, relative entries
    // included. When nothing was found, an empty program makes start() fail
    // with QProcess::FailedToStart, without running anything.
    process.setProgram(findProgram(name));
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment(added));

    // A killed program must not leave its children writing on: zip went on
    // filling the temporary directory, the PDF utility renamed a signed plan
    // over a fresh copy.
    endWithStartingThread(process);
}

int fexloNetworkTimeoutMs(const QString &value)
{
    // As qEnvironmentVariableIntValue reads a number (any base, 13
    // characters at most), which the utility used on its own.
    const QByteArray text = value.toLocal8Bit();
    bool ok = false;
    const int ms = text.size() <= 13 ? text.toInt(&ok, 0) : 0;
    return ok && ms > 0 ? std::min(ms, 25000) : 20000;
}

qint64 slowLinkMs(qint64 bytes)
{
    const qint64 rate = slowLinkRateOverride > 0 ? qint64(slowLinkRateOverride) : slowLinkBytesPerSecond;
    return (std::max<qint64>(0, bytes) * 1000 + rate - 1) / rate;
}

void setSlowLinkRateForTesting(qint64 bytesPerSecond)
{
    slowLinkRateOverride = bytesPerSecond;
}

void endWithStartingThread(QProcess &process)
{
    // The death signal follows the thread that forks; a parent that died
    // before the signal was set is caught by its pid.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
}

} // namespace Platform
