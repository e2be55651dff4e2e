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
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/hostport.h"
#include "platform/regularfile.h"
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

// The pid file, opened without following a link or waiting on a pipe, and
// only when it is a plain file of this user that nobody else can write: in a runtime directory
// other users share, a link or a file they planted must neither receive the
// pid nor name the process "-kill" ends. -1 when it cannot be used.
int openPidFile(int flags)
{
    const QByteArray name = QFile::encodeName(pidFile());
    if (name.isEmpty())
        return -1;
    bool notRegular = false;
    const int fd = Platform::openRegularFile(AT_FDCWD, name, flags | O_NOFOLLOW, &notRegular, 0600);
    if (fd < 0) {
        if (notRegular)
            errno = EPERM;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Removes the pid file only when it is this user's own entry.
void removePidFile()
{
    const QByteArray name = QFile::encodeName(pidFile());
    struct stat st;
    if (!name.isEmpty() && ::lstat(name.constData(), &st) == 0 && st.st_uid == ::geteuid())
        ::unlink(name.constData());
}

// The pid of the server this helper started, when it still runs as x11vnc
// (a reused pid of another program is left alone).
pid_t runningServer()
{
    const int fd = openPidFile(O_RDONLY);
    if (fd < 0)
        return 0;
    char buffer[32] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    bool ok = false;
    const pid_t pid = n > 0 ? pid_t(QByteArray(buffer, int(n)).trimmed().toLongLong(&ok)) : 0;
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
    removePidFile();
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
    // Truncated only once it is known to be this user's own file.
    const int fd = openPidFile(O_WRONLY | O_CREAT);
    if (fd < 0 && (errno == EPERM || errno == ELOOP))
        return fail(QStringLiteral("Soubor %1 nelze použít: je to odkaz, patří jinému uživateli nebo do něj "
                                   "smějí zapisovat i jiní.")
                        .arg(pidFile()));
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    const bool written = fd >= 0 && ::ftruncate(fd, 0) == 0
                         && ::write(fd, pid.constData(), size_t(pid.size())) == pid.size();
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        return fail(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(pidFile(), systemErrorText(error)));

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
    const int execError = errno;
    removePidFile();
    return fail(QStringLiteral("Program x11vnc nelze spustit: %1").arg(systemErrorText(execError)));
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
