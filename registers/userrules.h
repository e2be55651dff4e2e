#pragma once
// Rules of the user editor that need no screen.
#include <QString>

namespace UserRules {

// The ZIP name as stored: ".zip" appended unless the name ends in it (any
// case). An empty name stays empty, so the required-field check still sees
// it (".zip" alone would pass and name a hidden file).
QString zipName(const QString &name);

// The value the users column `password` gets on save: a hash stays as it
// is; a plain value (a legacy row, or the empty password of a new profile,
// where a null value stands for "none set yet") becomes its salted hash. A
// null value of a stored row (NULL, or unreadable) stays null, so it never
// turns into an empty password. *ok is false when hashing failed.
QString passwordToStore(const QString &value, bool storedRow, bool *ok);

} // namespace UserRules
