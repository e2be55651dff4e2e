#pragma once
// The files named on the program's command line.
#include <QString>
#include <QStringList>

namespace ProjectArguments {

// The paths among the program's arguments (the first entry, the program's
// own path, is skipped): "--lang"/"--language" and their value and any other
// option ("-x", "--x") before a "--" are left out, everything after "--" is a
// path. Relative paths are made absolute against workingDirectory.
QStringList filePaths(const QStringList &arguments, const QString &workingDirectory);

} // namespace ProjectArguments
