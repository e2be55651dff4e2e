#pragma once
// A PKCS #12 key-store file the user picked, read and opened: first without a
// password, then with each password typed into the password dialog (through
// the dialog seam) until one opens it or the user gives up. The user's
// certificate list and the first-run wizard take certificates this way.
#include <QString>

#include "db/records.h"

class CertificateInternal;
class QWidget;

namespace KeyStoreFile {

enum Result {
    Opened,
    Missing,       // no such file
    Unreadable,    // it cannot be opened for reading
    NotKeyStore,   // the bytes are no PKCS #12 structure
    Rejected,      // the password dialog was closed with "Storno"
    NoCertificate, // opened, but no certificate came out
    NoPrivateKey,  // opened, a certificate but no private key
};

// Reads and opens the file into certificate (whose own messages go wherever
// the caller connected them). A typed password that does not open the file
// is reported in a warning before the dialog asks again. On Opened, *row is an "INTERNAL" certificates
// row: common name, validity, the file's bytes and the password that opened
// it (null when none was needed).
Result open(const QString &path, QWidget *parent, CertificateInternal &certificate, Db::dbt_certificates *row);

// The Czech sentence for Missing, Unreadable, NoCertificate and NoPrivateKey;
// null for the others, which each caller words itself.
QString message(Result result);

} // namespace KeyStoreFile
