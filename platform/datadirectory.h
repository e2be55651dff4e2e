#pragma once
// Where the profile keeps its data (database, certificate store): one answer
// for the program, its tools and the single-instance name.
#include <QString>

namespace Platform {

// "Stilmar" in the user's data directory: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share (the home from $HOME, else the user
// database). Never empty; not made here.
QString dataDirectory();

} // namespace Platform
