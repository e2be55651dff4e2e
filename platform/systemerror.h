#pragma once
// The system's reason for a failed file operation in Czech: under
// LANG=C.UTF-8 strerror() speaks English. One table for the program and its
// tools (fexlo links it too).
#include <QByteArray>
#include <QString>

class QFile;

// The usual errno values of file work in Czech; any other as the system
// words it, with its number.
QString systemErrorText(int errnum);

// Why a path that names no regular file (a folder, a pipe) is not read, in
// Czech: no errno says it.
QString notRegularFileText();

// Opens the file by its name for reading, as a regular file only (a planted
// pipe never blocks the open). False with the reason in Czech, and in
// errnum the open's errno (0 for a path that names no regular file). Opened
// by its handle, the QFile forgets its name until setFileName() after close().
bool openFileForReading(QFile &file, QString *reason, int *errnum = nullptr);

// Reads the rest of a file opened for reading. False with the reason in
// Czech when a read fails or a regular file ends short of its size.
bool readWholeFile(QFile &file, QByteArray *content, QString *reason);
