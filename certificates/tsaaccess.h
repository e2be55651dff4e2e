#pragma once
// How the PDF utility reaches a time-stamp authority: the URL being tried and
// the login, either a key-store certificate or a user name and password.
#include <QString>

class TsaAccess
{
public:
    // Login with the key-store certificate of that certificates row (0: none).
    explicit TsaAccess(const int &certificateId);
    // Login with user name and password. The texts are copied: the row they
    // come from may be gone before the value is used.
    TsaAccess(const QString &userName, const QString &password);

    // True while no URL is set; a null URL means "no time stamp".
    bool isNull() const;

    // The absence of an authority: null URL, certificate login with id 0.
    static const TsaAccess noTsa;

    QString url;
    bool useCertificate;
    qint32 certificateId;
    QString userName;
    QString password;
};
