#pragma once
// Starting the external programs the application ships with or relies on.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Platform {

// The name a program is known by on this system ("zip.exe" is Debian's "zip").
QString systemProgramName(const QString &name);

// Absolute path of the program: the application's own directory first, then
// PATH; never the current directory. Empty when not found.
QString findProgram(const QString &name);

// The environment a child gets: ours, with the added variables set on top.
QProcessEnvironment childEnvironment(const QProcessEnvironment &added);

// Sets program, arguments and environment of the process; the program name
// goes through findProgram. A name it does not find is never handed to the
// system: starting the process then fails with QProcess::FailedToStart.
// The child is killed when the thread that starts it ends (the process
// included), so start it only from a thread that lives as long as the work
// it does for it: a run's own thread, never a pooled or short-lived one.
void prepare(QProcess &process, const QString &name, const QStringList &arguments,
             const QProcessEnvironment &added = QProcessEnvironment());

// Kills the child when the thread that starts it ends, the process included
// (prepare() does this).
void endWithStartingThread(QProcess &process);

// The PDF utility's wait for a time-stamp authority, in ms, from the value of
// its FEXLO_NETWORK_TIMEOUT_MS (null when unset): 20000 by default, 25000 at
// most. The utility and the program that waits for it read it here alike.
int fexloNetworkTimeoutMs(const QString &value);

// The time, in ms rounded up, that a helper program may take to move this
// many bytes through a slow office link (a LAN shared by a few people, Wi-Fi
// or a VPN: 2,000,000 bytes per second). The PDF utility's and zip's waits
// grow by it, so a large output on a share is not stopped for its size.
qint64 slowLinkMs(qint64 bytes);

// Directories searched before PATH; the application's directory by default.
// Tests put a directory of their own first.
void setSearchDirectoriesForTesting(const QStringList &dirs);

// Tests: the slow link's rate in bytes per second (2,000,000 when 0).
void setSlowLinkRateForTesting(qint64 bytesPerSecond);

} // namespace Platform
