/*
 * Writes the log's header block through qDebug: the version, the installation folder, every
 * environment entry with its value masked unless listed, and the output of "java -version". Both
 * run overloads start the program through Platform::prepare and collect its output with
 * readOutput. The command-line overload first splits its text into program and arguments.
 */
#include "core/info.h"

#include <QCoreApplication>
#include <QDebug>

#include "core/log.h"
#include "platform/launcher.h"

namespace {

// The log is uploaded to support: it shows every variable's name, but a value
// only for a short list of harmless ones. Guessing secrets by their names let
// tokens such as GITHUB_PAT through.
QString maskedEntry(const QString &entry)
{
    static const char *const shownNames[] = {"PATH", "HOME", "LANG", "LANGUAGE", "TZ", "DISPLAY",
                                             "WAYLAND_DISPLAY", "TMPDIR", "TMP", "TEMP", "SHELL",
                                             "USER", "LOGNAME", "DESKTOP_SESSION"};
    static const char *const shownPrefixes[] = {"LC_", "XDG_", "QT_"};
    // Only the name before the first "=" is compared: "LC_ALL=C" passes by its prefix,
    // "API_TOKEN=x" becomes "API_TOKEN=********", and an entry without "=" stays whole.
    const int equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0)
        return entry;
    const QString name = entry.left(equals);
    for (const char *shown : shownNames) {
        if (name == QLatin1String(shown))
            return entry;
    }
    for (const char *prefix : shownPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return entry;
    }
    return entry.left(equals + 1) + QStringLiteral("********");
}

QString untilZero(const QByteArray &bytes)
{
    // Text after the first NUL byte is dropped before UTF-8 decoding.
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
    // A blank command line splits into nothing and yields a null string without starting a
    // process.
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
    // The wait's result is not checked, so a program still running after 30 s contributes only
    // what it has written by then.
    process.waitForFinished(30000);
    const QByteArray error = process.readAllStandardError();
    const QByteArray output = process.readAllStandardOutput();
    return untilZero(error) + untilZero(output);
}
