#pragma once
// The personal certificate store "MY" of the user: a directory of PKCS #12
// files, one per certificate, each under a password derived from the user's
// data-protection key. The program, the PDF utility and stilmar-certstore all
// go through this header, so they agree on where the store is and how it is
// read.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypto.h"

namespace Platform {
namespace CertStore {

using X509Ptr = Crypto::CertPtr;
using PKeyPtr = Crypto::KeyPtr;

// Aliases are cut to this many UTF-16 units, as the system's name buffer does.
constexpr int MaxAliasLength = 255;

// One certificate of the store with its private key and chain.
struct Entry {
    QString fileName;      // "<SHA-1 thumbprint>.p12"
    QString friendlyName;  // as given at import; empty when none
    X509Ptr certificate;
    PKeyPtr key;
    std::vector<X509Ptr> chain; // further certificates of the file, signer first excluded

    bool isNull() const { return !certificate; }
    QString thumbprint() const;   // upper-case hex SHA-1 of the certificate
    QString displayName() const;  // friendly name, else a name from the subject
    QString alias() const;        // displayName() cut to MaxAliasLength
};

// ---- Where the store lives -------------------------------------------------

// "certstore/MY" in the profile's data directory (Platform::dataDirectory()).
QString directory();
// Tests point the store at a directory of their own (empty: the default).
void setDirectoryForTesting(const QString &dir);

// ---- Reading ---------------------------------------------------------------

// Every readable certificate of the store in file-name order. A file that
// cannot be read or opened is skipped with a log line. False (and a Czech
// message in *error) when the store directory cannot be read.
bool entries(QList<Entry> *out, QString *error = nullptr);

// The certificates whose alias equals the text exactly (case-sensitive), in
// file-name order. The PDF utility signs with the first and treats an empty
// list as "not found".
QList<Entry> findByAlias(const QString &alias, QString *error = nullptr);

// One file of the store; a null entry (and a message) when it cannot be read.
Entry load(const QString &fileName, QString *error = nullptr);

// ---- Changing --------------------------------------------------------------

// Imports a PKCS #12 file given as bytes with its password. A non-empty
// friendly name replaces the one the file carries. The same certificate
// imported again replaces its earlier entry. Returns the stored entry, or a
// null one and a Czech message.
Entry import(const QByteArray &pkcs12, const QString &password,
             const QString *friendlyName, QString *error = nullptr);

// Removes the entry with that thumbprint (case-insensitive, ".p12" optional).
bool remove(const QString &thumbprint, QString *error = nullptr);

// ---- Reading a certificate -------------------------------------------------

// Subject in the system's X.500 string form: attributes in encoded order
// joined by ", " (multi-valued ones by " + "), short keys (CN, O, OU, C, ...,
// "OID.n.n" for others), a value holding a separator, a quote or outer
// blanks in double quotes with inner quotes doubled. Empty for an empty name.
QString x500String(const X509_NAME *name);

// The name the system shows for a subject or issuer when no friendly name is
// set: CN, else OU, else O, else the e-mail address, else the first value.
QString simpleDisplayName(const X509_NAME *name, const X509 *certForAltNames = nullptr);

// Values of one attribute as UTF-8 text, in encoded order.
QStringList nameValues(const X509_NAME *name, int nid);

// NotBefore / NotAfter as UTC date-times; null when unreadable.
QDateTime notBefore(const X509 *cert);
QDateTime notAfter(const X509 *cert);

// ---- Signing ---------------------------------------------------------------

// PKCS #7 SignedData in DER that carries the data: SHA-512, one signer, its
// certificate included, no signed attributes. Empty on failure.
QByteArray signAttached(const Entry &entry, const QByteArray &data, QString *error = nullptr);

// ---- The system-store operations -------------------------------------------
// Handle-level calls with the meaning of the system's certificate-store API.

struct StoreHandle;
struct Context;

// Opens a store by name; only "MY" exists. Null when its directory cannot be
// made or read.
StoreHandle *openSystemStore(const QString &name);
void closeStore(StoreHandle *store);
// The certificate after previous (the first when previous is null), or null
// after the last; previous is released.
const Context *nextCertificate(StoreHandle *store, const Context *previous);
void freeContext(const Context *context);
// A further reference to the same certificate, released on its own.
const Context *duplicateContext(const Context *context);
// The store a context came from (null for none).
StoreHandle *storeOf(const Context *context);
// What the context holds (never null for a context the calls gave out).
const Entry &entryOf(const Context *context);
// Friendly display name, not cut; null on failure.
QString friendlyDisplayName(const Context *context);
// Subject in X.500 string form; empty for an empty subject.
QString subjectString(const Context *context);
// Signs as signAttached; false on failure.
bool signMessage(const Context *context, const QByteArray &data, QByteArray *signedMessage);

} // namespace CertStore
} // namespace Platform
