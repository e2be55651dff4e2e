#pragma once
// A failure of a command: the exit code the desktop program interprets and a
// text for standard error.
#include <QString>

namespace Fexlo {

enum ExitCode {
    Ok = 0,
    BadArguments = 10,
    Internal = 11,
    InputNotFound = 20,
    InputNotPdf = 21,
    OutputNotOpened = 32,
    OutputNotWritten = 36,
    KeystoreNotOpened = 42,
    KeystoreBadPassword = 43,
    KeystoreBroken = 50,
    KeystoreEmpty = 51,
    AliasNotFound = 52,
    KeyDoesNotMatch = 53,
    NoPrivateKey = 54,
    UnsupportedKey = 55,
    KeyAccessDenied = 58,
    DigestNotSupported = 60,
    SigningFailed = 61,
    TsaNotTrusted = 62,
    TsaNeedsLogin = 63,
    TsaLoginRefused = 64,
    TrustStoreMissing = 65,
    TsaConnectFailed = 66,
    ClientKeystoreNotOpened = 67,
    ClientKeystoreBadPassword = 68,
    ClientKeystoreNoKey = 69,
    AttachFailed = 70,
    TrustStoreUnreadable = 80,
    TrustStoreEmpty = 81,
    ClientCertificateRefused = 82,
    ClientLoginFailed = 90,
    BadTsaUrl = 91,
};

struct Failure {
    int code;
    QString message;
    // The system's reason in Czech when a file could not be written; the
    // desktop program shows it beside its own words for the exit code.
    QString reason;
};

[[noreturn]] inline void fail(int code, const QString &message, const QString &reason = QString())
{
    throw Failure{code, message, reason};
}

} // namespace Fexlo
