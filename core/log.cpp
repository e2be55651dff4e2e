#include "core/log.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QRegularExpression>

#include <cstdio>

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

bool openForAppend(QFile &file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray functionName(const char *signature)
{
    static const QRegularExpression firstWord(QStringLiteral("^[a-zA-Z*<>]*\\s"));
    static const QRegularExpression parameters(QStringLiteral("\\(.*\\)"));
    static const QRegularExpression leadingVoid(QStringLiteral("^void "));
    QString name = QString::fromUtf8(signature);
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
