// stilmar-remote-help: runs Debian's x11vnc for remote help.
//   -run               checks that a server can run here (display, x11vnc)
//   -connect host:port replaces any running server by one that connects out
//                      to the viewer listening there; it opens no listening
//                      port of its own and ends when the viewer leaves
//   -kill              stops the running server
// The server's pid is kept in the user's runtime directory. Messages go to
// the standard error output; the exit code is 0 on success.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "platform/hostport.h"
#include "platform/systemerror.h"

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "stilmar-remote-help: %s\n", message.toLocal8Bit().constData());
    return 1;
}

QString pidFile()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/stilmar-remote-help.pid");
}

// The pid of the server this helper started, when it still runs as x11vnc
// (a reused pid of another program is left alone).
pid_t runningServer()
{
    QFile file(pidFile());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong(&ok));
    if (!ok || pid <= 1)
        return 0;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "x11vnc")
        return 0;
    return pid;
}

bool alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; only its parent has yet to collect it.
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

int killServer()
{
    const pid_t pid = runningServer();
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50 && alive(pid); ++i)
            QThread::msleep(100);
        if (alive(pid))
            ::kill(pid, SIGKILL);
    }
    QFile::remove(pidFile());
    return 0;
}

QString x11vnc()
{
    return QStandardPaths::findExecutable(QStringLiteral("x11vnc"));
}

int check()
{
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        return fail(QStringLiteral("Není zadaná obrazovka (proměnná DISPLAY není nastavena)."));
    if (x11vnc().isEmpty())
        return fail(QStringLiteral("Program x11vnc není nainstalovaný."));
    if (pidFile().isEmpty())
        return fail(QStringLiteral("Chybí adresář pro soubor s číslem procesu (XDG_RUNTIME_DIR)."));
    return 0;
}

int connectTo(const QString &address)
{
    if (!Platform::parseHostPort(address))
        return fail(QStringLiteral("Adresa není ve tvaru počítač:port: \"%1\"").arg(address));
    if (const int code = check())
        return code;
    killServer();
    QFile file(pidFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QByteArray::number(qint64(::getpid())) + '\n') <= 0)
        return fail(QStringLiteral("Soubor %1 nelze zapsat.").arg(pidFile()));
    file.close();

    // This process becomes the server, so the pid file names it and its exit
    // code and error output reach whoever started the helper.
    const QByteArray program = x11vnc().toLocal8Bit();
    const QList<QByteArray> arguments = {
        program, "-display", qgetenv("DISPLAY"), "-connect_or_exit", address.toLatin1(),
        // No listening socket at all, IPv6 included (libvncserver would
        // otherwise listen on [::]:5900): only the reverse connection.
        "-rfbport", "0", "-rfbportv6", "-1", "-noipv6", "-nopw", "-norc", "-noremote", "-nocmds", "-shared", "-quiet"};
    std::vector<char *> argv;
    for (const QByteArray &a : arguments)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    ::execv(program.constData(), argv.data());
    const int error = errno;
    QFile::remove(pidFile());
    return fail(QStringLiteral("Program x11vnc nelze spustit: %1").arg(systemErrorText(error)));
}

} // namespace

int main(int argc, char **argv)
{
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == QLatin1String("-run") && argc == 2)
        return check();
    if (command == QLatin1String("-connect") && argc == 3)
        return connectTo(QString::fromLocal8Bit(argv[2]));
    if (command == QLatin1String("-kill") && argc == 2)
        return killServer();
    return fail(QStringLiteral("Použití: stilmar-remote-help -run | -connect počítač:port | -kill"));
}
