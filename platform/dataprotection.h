#pragma once
// Per-user protection of secrets kept in files (database columns, settings):
// AES-256-GCM under a random key in a key file only the user can read.
#include <QByteArray>
#include <QString>

namespace Platform {
namespace DataProtection {

// Prefix that marks a protected value; anything without it is plain (older data).
extern const char *const Prefix;

bool isProtected(const QString &value);
bool isProtected(const QByteArray &value);

// Whether a value can be protected now: the user's key can be read or made,
// and its file holds it (a missing file is written back from memory first).
// Otherwise a Czech sentence naming the key file and the reason goes to problem.
bool isAvailable(QString *problem = nullptr);

// Whether the key file is there (false also before the first key is made).
bool hasKeyFile();
// For a key file of the user's own that group or others may use: why the
// program does not use it, with its mode and the remedy (chmod 600). Such a
// file may hold the right key, so it is no lost key. Empty otherwise.
QString keyFileModeProblem();
// Set at start when stored protected values cannot be opened with the key
// there is (none, or another one): a value that cannot be opened then means
// a lost key, not a wrong one.
void setKeyLost(bool lost);
bool isKeyLost();

// A protected text (Prefix + base64 of nonce, cipher text and tag).
// A null input stays null; an empty one is protected like any other. Without
// a key the result is null for any input: the value must then not be stored.
QString protect(const QString &plain);
QByteArray protect(const QByteArray &plain);

// Plain values come back unchanged. A protected value that cannot be opened
// (no key, another key, damaged text) gives a null result and a log line.
// Never makes a key.
QString unprotect(const QString &value);
QByteArray unprotect(const QByteArray &value);

// A secret of 32 bytes derived from the user's key for a purpose, for stores
// that need a password of their own.
QByteArray derivedSecret(const QByteArray &purpose);

// The key file: "stilmar.key" in the profile's config directory, mode 0600.
QString keyFilePath();
// Tests point the helper at a key file of their own (empty: the default).
void setKeyFilePathForTesting(const QString &path);

} // namespace DataProtection
} // namespace Platform
