#pragma once
// Shared fixtures of the key-store tests: key stores and certificates made
// with OpenSSL, and the recording stand-in for the PDF utility.
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ctime>

// Keys, certificates and PKCS #12 files in a directory of their own.
class KeyStorePki
{
public:
    enum KeyType { Rsa, Dsa, Ec };
    enum StoreFormat { Modern, Legacy };
    using Subject = QList<QPair<QString, QString>>;

    KeyStorePki();
    QString path(const QString &name) const;

    // "<name>.key": a fresh private key (PEM).
    void makeKey(const QString &name, KeyType type);
    // "<name>.crt": a certificate for the key <name>.key, issued by the CA
    // <issuer> (its .crt and .key) or self-signed when issuer is empty;
    // validity as absolute times.
    void makeCertificate(const QString &name, const Subject &subject, time_t notBefore,
                         time_t notAfter, const QString &issuer = QString(), bool ca = false);
    // "<name>.p12" from <name>.key/.crt (no key when withKey is false) and the
    // chain file; a null password makes a store protected by nothing.
    QByteArray makeStore(const QString &name, StoreFormat format, const QString &password,
                         bool withKey = true, const QString &chain = QString());

    // Runs the openssl command; its exit code, -1 when it did not run.
    static int openssl(const QStringList &arguments, QByteArray *output = nullptr);

private:
    QTemporaryDir m_dir;
};

// The stand-in "fexlo" in a directory searched before all others; each call
// is recorded and the behaviour is set through control.json.
class FakeFexlo
{
public:
    FakeFexlo();
    ~FakeFexlo();
    QString dir() const { return m_dir.path(); }
    void setControl(const QJsonObject &control);
    // Recorded starts, in order (lines of a process that slept past its wait
    // and woke up are left out; see wokeUp).
    QList<QJsonObject> calls() const;
    bool wokeUp() const;
    // "cacerts.jks" present beside the stand-in (where the driver looks).
    void setTrustStore(bool present);
    QString trustStorePath() const;

private:
    QList<QJsonObject> lines() const;
    QTemporaryDir m_dir;
};

// The process-environment of a call as a map.
QString envValue(const QJsonObject &call, const QString &name);
bool envHas(const QJsonObject &call, const QString &name);
QStringList callArgs(const QJsonObject &call);
