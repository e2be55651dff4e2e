/*
 * Builds a throw-away PKI by running the openssl command-line tool inside one directory. create()
 * makes the directory and a self-signed EC root, then leaf certificates through issue(), and packs
 * the signer and client keys into PKCS #12 files. Each step runs only if the one before it
 * succeeded. Every call goes through openssl(), which uses the directory as its working directory,
 * so relative names such as ca.pem and ca.key resolve there. Because issue() signs with those two
 * files, the root has to exist before any leaf is made.
 */
#include "tests/support/testpki.h"

#include <QDir>
#include <QProcess>

// Stored as an absolute path, so paths built by path() stay valid if the current directory changes
// later.
TestPki::TestPki(const QString &directory)
    : m_dir(QDir(directory).absolutePath())
{
}

// Counts as failure a run that is still going after 30 s, one that crashed, and one with a nonzero
// exit code; stderr goes into error. output is filled only on success.
bool TestPki::openssl(const QStringList &arguments, QString *error, QByteArray *output) const
{
    QProcess p;
    p.setWorkingDirectory(m_dir);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // Only a timed-out run is still going; it is killed and given 1 s to end.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(1000);
        }
        if (error)
            *error = QStringLiteral("openssl %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                          QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

// true gives a 2048-bit RSA key, false an EC key on the P-256 curve (prime256v1).
static QStringList keyArguments(bool rsa)
{
    if (rsa)
        return {QStringLiteral("-newkey"), QStringLiteral("rsa:2048")};
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1")};
}

bool TestPki::issue(const QString &name, const QString &subject, const QStringList &extensions, QString *error,
                    bool rsa)
{
    // Passing -CA and -CAkey to req -x509 signs the new certificate with the root instead of
    // self-signing it.
    QStringList args{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")};
    args << keyArguments(rsa);
    // -nodes leaves the key unencrypted. The certificate is valid for 825 days. -utf8 makes
    // openssl read subjects such as the signer's accented name as UTF-8.
    args << QStringLiteral("-nodes") << QStringLiteral("-keyout") << name + QStringLiteral(".key")
         << QStringLiteral("-out") << name + QStringLiteral(".crt") << QStringLiteral("-subj") << subject
         << QStringLiteral("-days") << QStringLiteral("825") << QStringLiteral("-CA") << QStringLiteral("ca.pem")
         << QStringLiteral("-CAkey") << QStringLiteral("ca.key") << QStringLiteral("-utf8");
    // Each extension becomes its own -addext pair.
    for (const QString &e : extensions)
        args << QStringLiteral("-addext") << e;
    return openssl(args, error);
}

bool TestPki::create(QString *error)
{
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(m_dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(m_dir);
        return false;
    }
    // The root is valid for 3650 days and marked as a CA that may sign certificates and CRLs.
    QStringList root{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")};
    root << keyArguments(false)
         << QStringLiteral("-nodes") << QStringLiteral("-keyout") << QStringLiteral("ca.key") << QStringLiteral("-out")
         << QStringLiteral("ca.pem") << QStringLiteral("-subj") << QStringLiteral("/CN=Stilmar Test Root")
         << QStringLiteral("-days") << QStringLiteral("3650") << QStringLiteral("-addext")
         << QStringLiteral("basicConstraints=critical,CA:TRUE") << QStringLiteral("-addext")
         << QStringLiteral("keyUsage=critical,keyCertSign,cRLSign");
    return openssl(root, error)
           && issue(QStringLiteral("signer"), QStringLiteral("/CN=Zkušební Zeměměřič/O=Stilmar Test"),
                    {QStringLiteral("basicConstraints=critical,CA:FALSE"),
                     QStringLiteral("keyUsage=critical,digitalSignature,nonRepudiation"),
                     QStringLiteral("extendedKeyUsage=emailProtection")},
                    error, true)
           && openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), QStringLiteral("signer.key"),
                       QStringLiteral("-in"), QStringLiteral("signer.crt"), QStringLiteral("-certfile"), QStringLiteral("ca.pem"),
                       QStringLiteral("-name"), QString::fromUtf8(SignerAlias), QStringLiteral("-passout"),
                       QStringLiteral("pass:") + QLatin1String(SignerPassword), QStringLiteral("-out"), QStringLiteral("signer.p12")},
                      error)
           && issue(QStringLiteral("tsa"), QStringLiteral("/CN=Stilmar Test TSA"),
                    {QStringLiteral("basicConstraints=critical,CA:FALSE"),
                     QStringLiteral("keyUsage=critical,digitalSignature,nonRepudiation"),
                     QStringLiteral("extendedKeyUsage=critical,timeStamping")},
                    error)
           && issue(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                    {QStringLiteral("basicConstraints=critical,CA:FALSE"),
                     QStringLiteral("extendedKeyUsage=serverAuth"),
                     QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
                    error)
           && issue(QStringLiteral("client"), QStringLiteral("/CN=Stilmar Test Client"),
                    {QStringLiteral("basicConstraints=critical,CA:FALSE"),
                     QStringLiteral("extendedKeyUsage=clientAuth")},
                    error)
           && openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), QStringLiteral("client.key"),
                       QStringLiteral("-in"), QStringLiteral("client.crt"), QStringLiteral("-passout"),
                       QStringLiteral("pass:") + QLatin1String(ClientPassword), QStringLiteral("-out"), QStringLiteral("client.p12")},
                      error);
}
