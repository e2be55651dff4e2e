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
// alone whatever the umask (the support dialog uploads it). False when it
// cannot be opened.
bool openForAppend(QFile &file);

// The function's own name cut from the compiler's signature:
// "void Splash::slotInit()" -> "Splash::slotInit()".
QByteArray functionName(const char *signature);
// The text in double quotes, unescaped (lines whose form is fixed use
// noquote() and this).
QString quoted(const QString &text);

} // namespace Log

// Prefix of a debug line: qDebug() << STILMAR_FUNC << ...
#define STILMAR_FUNC (Log::functionName(Q_FUNC_INFO).constData())
