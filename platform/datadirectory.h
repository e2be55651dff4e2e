#pragma once
// Where the profile keeps its settings, key and data (database, certificate
// store): one answer for the program, its tools and the single-instance name,
// and the one way its folders are made and judged.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace Platform {

// "Stilmar" in the user's data directory: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share (the home from $HOME, else the user
// database). Never empty; not made here.
QString dataDirectory();

// "Stilmar" in the user's config directory (the settings file and the key
// file): $XDG_CONFIG_HOME when it is an absolute path, else ~/.config, with
// the same home as dataDirectory(). Never empty; not made here.
QString configDirectory();

// Makes the directory and its missing parents, each 0700 whatever the umask
// (the process umask is left as it is); existing ones are not changed.
// False, and a Czech sentence naming the folder in error, when one cannot be made.
bool makePrivateDirectory(const QString &dir, QString *error = nullptr);

// The user's login name, or the number when the user database has none.
QString userName(uid_t uid);

// Why the program must not use one of its own places (a folder or file of
// the profile): a Czech sentence naming it when it is another user's (or a
// link of another user's) or others can write to it. Empty when it is the
// user's alone or does not exist.
QString foreignPlaceProblem(const QString &path);

// The existing parents of a profile folder that another user can write to,
// which the program leaves as they are (the XDG rule): those below the home
// directory, or the folder's own parent when it lies elsewhere. Only what
// others can reach counts: nothing below a folder they cannot enter (no x
// bit for group or others). The group's bits count only when the group
// holds someone else (not the user's own private group).
QStringList openParents(const QString &dir);

} // namespace Platform
