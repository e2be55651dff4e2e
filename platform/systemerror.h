#pragma once
// The system's reason for a failed file operation in Czech: under
// LANG=C.UTF-8 strerror() speaks English. One table for the program and its
// tools (fexlo links it too).
#include <QString>

// The usual errno values of file work in Czech; any other as the system
// words it, with its number.
QString systemErrorText(int errnum);
