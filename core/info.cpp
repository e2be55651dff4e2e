#include "core/info.h"

#include <QCoreApplication>
#include <QDebug>

#include "core/log.h"
#include "platform/launcher.h"

namespace {

// Values of variables that look like secrets never reach the log (it is
// uploaded to support).
QString maskedEntry(const QString &entry)
{
    static const char *const secretWords[] = {"PASS", "SECRET", "TOKEN", "KEY", "CREDENTIAL"};
    const int equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0)
        return entry;
    const QString name = entry.left(equals).toUpper();
    for (const char *word : secretWords) {
        if (name.contains(QLatin1String(word)))
            return entry.left(equals + 1) + QStringLiteral("********");
    }
    return entry;
}

QString untilZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

void Info::info()
{
    qDebug().noquote() << STILMAR_FUNC << "Verze" << QCoreApplication::applicationVersion();
    qDebug().noquote() << STILMAR_FUNC << "Adresar instalace"
                       << Log::quoted(QCoreApplication::applicationDirPath());
    for (const QString &entry : QProcess::systemEnvironment())
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(maskedEntry(entry));
    qDebug().noquote() << STILMAR_FUNC
                       << Log::quoted(QStringLiteral("java:\n")
                                      + run(QStringLiteral("java"), {QStringLiteral("-version")}));
}

QString Info::run(const QString &commandLine)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return QString();
    const QString program = arguments.takeFirst();
    return run(program, arguments);
}

QString Info::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    Platform::prepare(process, program, arguments);
    process.start(QIODevice::ReadWrite);
    return readOutput(process);
}

QString Info::readOutput(QProcess &process)
{
    process.waitForFinished(30000);
    const QByteArray error = process.readAllStandardError();
    const QByteArray output = process.readAllStandardOutput();
    return untilZero(error) + untilZero(output);
}
