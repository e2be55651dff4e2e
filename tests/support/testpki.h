#pragma once
// A throw-away certificate authority for tests, made with the openssl
// command: a root, a signing certificate in a PKCS #12 file, a time-stamping
// certificate, a TLS server certificate for 127.0.0.1 and a TLS client
// certificate. Everything lives in one directory.
#include <QByteArray>
#include <QString>
#include <QStringList>

class TestPki
{
public:
    // Passwords of the PKCS #12 files made by create().
    static constexpr const char *SignerPassword = "tajne-heslo";
    static constexpr const char *ClientPassword = "klientske-heslo";
    static constexpr const char *SignerAlias = "Zkušební Zeměměřič";

    explicit TestPki(const QString &directory);

    // Makes all files; false and a message on failure.
    bool create(QString *error);

    QString directory() const { return m_dir; }
    QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
    QString caCertificate() const { return path(QStringLiteral("ca.pem")); }   // root of everything below
    QString signerPkcs12() const { return path(QStringLiteral("signer.p12")); } // key, certificate and root
    QString tsaCertificate() const { return path(QStringLiteral("tsa.crt")); }
    QString tsaKey() const { return path(QStringLiteral("tsa.key")); }
    QString serverCertificate() const { return path(QStringLiteral("server.crt")); }
    QString serverKey() const { return path(QStringLiteral("server.key")); }
    QString clientPkcs12() const { return path(QStringLiteral("client.p12")); }

    // A leaf certificate with its key under the root: name.key and name.crt.
    // extensions are openssl -addext values.
    bool issue(const QString &name, const QString &subject, const QStringList &extensions, QString *error,
               bool rsa = false);

    // Runs openssl with the arguments in the directory.
    bool openssl(const QStringList &arguments, QString *error, QByteArray *output = nullptr) const;

private:
    QString m_dir;
};
