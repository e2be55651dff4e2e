#pragma once
// PDF signature as an incremental update: an invisible signature field whose
// value holds a detached CAdES signature (SHA-512 by default) over the whole
// file but the signature itself, optionally with a time stamp of the
// signature value from a time-stamp authority.
#include "tools/fexlo/keys.h"
#include "tools/fexlo/pdfupdate.h"
#include "tools/fexlo/tsaclient.h"

#include <openssl/evp.h>

namespace Fexlo {

// The digest for a --digest-algorithm value; fails with DigestNotSupported.
const EVP_MD *digestByName(const QString &name);

struct SignResult {
    QString fieldName;
    bool timeStamped = false;
};

SignResult signPdf(PdfDocument &doc, const QString &output, bool force, const EVP_MD *digest,
                   const SigningKey &key, const TsaClient *tsa);

} // namespace Fexlo
