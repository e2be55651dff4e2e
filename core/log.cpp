/*
 * Keeps the log file name and the in-memory log in function-local statics behind one recursive
 * lock, which the message handler and every accessor take. The handler stamps each message,
 * reopens the named file through openForAppend for that line alone, and adds the line to the
 * memory log. A call to setLogFileName therefore takes effect from the next message.
 */
#include "core/log.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regularfile.h"

namespace {

// Recursive, so that a message raised by the handler's own file operations on
// the same thread is written instead of deadlocking.
QRecursiveMutex &logLock()
{
    static QRecursiveMutex mutex;
    return mutex;
}

QString &fileNameState()
{
    static QString name;
    return name;
}

QString &memoryState()
{
    static QString memory;
    return memory;
}

void writeStdout(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&logLock());
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         + QLatin1Char(' ') + message + QStringLiteral("\r\n");
    const QByteArray bytes = line.toUtf8();

    // Opened and closed for every line so that each line is on disk when the
    // handler returns, also when the program is killed right after.
    QFile file;
    bool toFile = false;
    const QString &name = fileNameState();
    // With no name set, or a file that openForAppend refuses, the line goes to the standard output
    // in place of the file.
    if (!name.isEmpty()) {
        file.setFileName(name);
        toFile = Log::openForAppend(file);
    }
    if (toFile)
        file.write(bytes);
    else
        writeStdout(bytes);
    memoryState() += line;
    writeStdout(bytes);
    if (toFile)
        file.close();
}

namespace Log {

QString logFileName()
{
    QMutexLocker locker(&logLock());
    return fileNameState();
}

QString memoryLog()
{
    QMutexLocker locker(&logLock());
    return memoryState();
}

void setLogFileName(const QString &name)
{
    QMutexLocker locker(&logLock());
    fileNameState() = name;
}

bool openForAppend(QFile &file, bool *refused)
{
    if (refused)
        *refused = false;
    const QByteArray name = QFile::encodeName(file.fileName());
    if (name.isEmpty())
        return false;
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, the only open error reported as a
    // refusal.
    const int fd = Platform::openRegularFile(AT_FDCWD, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, nullptr, 0600);
    if (fd < 0) {
        if (errno == ELOOP && refused)
            *refused = true;
        return false;
    }
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    // The checks run on the opened descriptor, so the file checked is the file written. A failed
    // fstat is a plain failure; another owner or a second hard link is a refusal.
    if (!stated || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        if (stated && refused)
            *refused = true;
        return false;
    }
    // Once open succeeds the QFile owns the descriptor; on failure it is closed here.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QByteArray functionName(const char *signature)
{
    static const QRegularExpression firstWord(QStringLiteral("^[a-zA-Z*<>]*\\s"));
    static const QRegularExpression parameters(QStringLiteral("\\(.*\\)"));
    static const QRegularExpression leadingVoid(QStringLiteral("^void "));
    QString name = QString::fromUtf8(signature);
    // Traced: "static void Info::info()" loses "static ", its parameter list becomes "()", then
    // "void " goes, leaving "Info::info()".
    name.remove(firstWord);
    name.replace(parameters, QStringLiteral("()"));
    name.remove(leadingVoid);
    return name.toUtf8();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace Log
