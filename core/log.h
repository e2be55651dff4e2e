#pragma once
// The program's log: one message handler that writes every line, stamped
// with the local date and time and ended by CR LF, to the log file (or the
// standard output when there is none), to the in-memory log and to the
// standard output.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

namespace Log {

// Copies taken under the log lock.
QString logFileName();
QString memoryLog();
// Switches the file that receives the lines from now on.
void setLogFileName(const QString &name);
// Opens the log file for appending; a new one is made readable by the user
// alone whatever the umask (the support dialog uploads it). An existing one
// is used only when it is this user's own with a single link (its mode is
// kept), and a final symbolic link is not followed: in a folder others can
// write to, their link or file would receive the log. False when the file
// cannot be opened or is refused; refused tells the refusal apart.
bool openForAppend(QFile &file, bool *refused = nullptr);

// The function's own name cut from the compiler's signature:
// "void Splash::slotInit()" -> "Splash::slotInit()".
QByteArray functionName(const char *signature);
// The text in double quotes, unescaped (lines whose form is fixed use
// noquote() and this).
QString quoted(const QString &text);

} // namespace Log

// Prefix of a debug line: qDebug() << STILMAR_FUNC << ...
#define STILMAR_FUNC (Log::functionName(Q_FUNC_INFO).constData())
