#pragma once
// Per-user protection of secrets kept in files (database columns, settings):
// AES-256-GCM under random keys in key files only the user can read. A key
// is never replaced: the key path's own file (the oldest) and its siblings
// "<stem>-<UTC stamp>.key" are all tried when a value is opened, and the
// newest (by the stamp in its name) protects new values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Platform {
namespace DataProtection {

// Prefix that marks a protected value; anything without it is plain (older data).
extern const char *const Prefix;

bool isProtected(const QString &value);
bool isProtected(const QByteArray &value);

// Whether a value can be protected now: the newest key can be read or made,
// and its file holds it (a missing file is written back from memory first),
// and no key file is refused. Otherwise a Czech sentence naming the key file
// and the reason goes to problem.
bool isAvailable(QString *problem = nullptr);

// A path as the user would paste it into a shell: native separators, in
// single quotes, each quote in it written '\''.
QString shellQuotedPath(const QString &path);

// Whether any key file is there (false also before the first key is made).
bool hasKeyFile();
// The key files there are, oldest first.
QStringList keyFiles();
// For a key file of the user's own that group or others may use: why the
// program does not use it, with its mode and the remedy (chmod 600). Such a
// file may hold the right key, so it is no lost key. Empty otherwise.
QString keyFileModeProblem();
// While stored values wait for another key: the key at the key path is
// copied under a stamped name unless a sibling holds it already, so that a
// backup put back over the key path leaves it readable. False when it
// cannot be copied.
bool keepKeyFileCopy();
// Set at start when stored protected values cannot be opened with the key
// there is (none, or another one): a value that cannot be opened then means
// a lost key, not a wrong one.
void setKeyLost(bool lost);
bool isKeyLost();

// A protected text (Prefix + base64 of nonce, cipher text and tag).
// A null input stays null; an empty one is protected like any other (the
// database stores an empty secret empty instead). Without a key the result
// is null for any input: the value must then not be stored. Makes the key
// when there is none at all (see keyForProtectingLocked).
QString protect(const QString &plain);
QByteArray protect(const QByteArray &plain);

// Plain values come back unchanged. Every key is tried; a protected value
// that none opens (no key, another key, damaged text) gives a null result and
// a log line. An empty protected value reads as empty without any key.
// Never makes a key.
QString unprotect(const QString &value);
QByteArray unprotect(const QByteArray &value);

// A secret of 32 bytes derived from the newest key for a purpose, for stores
// that need a password of their own, when something is saved there. Makes a
// key, under a stamped name, only when there is none at all.
QByteArray derivedSecret(const QByteArray &purpose);
// The secrets derived from every key, newest first, for reading such a
// store. Never makes a key.
QList<QByteArray> derivedSecrets(const QByteArray &purpose);

// The key path: "stilmar.key" in the profile's config directory, mode 0600;
// its siblings lie beside it.
QString keyFilePath();
// Tests point the helper at a key file of their own (empty: the default).
void setKeyFilePathForTesting(const QString &path);

} // namespace DataProtection
} // namespace Platform
