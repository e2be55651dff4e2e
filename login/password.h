#pragma once
// Login passwords as the users table keeps them: a salted PBKDF2 hash
// "$pbkdf2-sha256$<rounds>$<salt base64>$<key base64>" (HMAC-SHA256, 16-byte
// salt, 32-byte key, 600,000 rounds). A stored value that is not such a hash
// whole is a legacy plain password from an older database. The login, the
// user editor, the change-password dialog and the first-run wizard all use
// this module, so there is one stored form.
//
// One hash or verification costs the full rounds (about a quarter of a
// second): call it once per attempt, never per key press.
#include <QString>

namespace Password {

// Rounds of every new hash.
constexpr int Iterations = 600000;

// A new hash of the text with a fresh random salt; two hashes of one text
// differ. Null when the random generator or the hash fails (store nothing then).
QString hash(const QString &password);

// True when the value parses whole as a hash of this module.
bool isHash(const QString &stored);

// Whether the typed text is the password of the stored value: a hash is
// recomputed with its salt and rounds, any other value is compared as the
// password itself. Both comparisons take the same time wherever the values
// differ. A null stored value (a NULL column, or one whose protection could
// not be opened) matches nothing, not even an empty typed text.
bool verify(const QString &typed, const QString &stored);

// True for a stored value that should be replaced by a hash after a
// successful check: a non-null value that is not a hash.
bool needsRehash(const QString &stored);

} // namespace Password
