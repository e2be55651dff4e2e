// stilmar-certstore: the user's tool for the personal certificate store that
// Stilmar signs from ("Windows-MY").
//
//   stilmar-certstore import FILE.p12 [--friendly-name NAME]
//   stilmar-certstore list
//   stilmar-certstore remove THUMBPRINT
//   stilmar-certstore --help | --version
//
// The password of the imported file comes from STILMAR_CERTSTORE_PASSWORD or
// is asked for on the terminal; never from the command line, where other
// users could read it.
#include "platform/certstore/certstore.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

const char *const PasswordVariable = "STILMAR_CERTSTORE_PASSWORD";

enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

void err(const QString &text)
{
    QTextStream(stderr) << text << '\n';
}

QString usageText()
{
    return QStringLiteral(
        "Použití:\n"
        "  stilmar-certstore import SOUBOR.p12 [--friendly-name NÁZEV]\n"
        "  stilmar-certstore list\n"
        "  stilmar-certstore remove OTISK\n"
        "  stilmar-certstore --help\n"
        "  stilmar-certstore --version\n"
        "Heslo k importovanému souboru se čte z proměnné prostředí %1,\n"
        "jinak se na ně program zeptá.").arg(QLatin1String(PasswordVariable));
}

// A wrong call: the usage on standard error.
int usage()
{
    err(usageText());
    return Usage;
}

// Reads a password from the terminal with echo off; false without a terminal.
bool promptPassword(const QString &file, QString *password)
{
    FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    const int fd = fileno(tty);
    // Echo goes off before the prompt shows, so nothing typed after it is
    // echoed or discarded.
    termios old = {};
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fprintf(tty, "%s", QStringLiteral("Heslo k souboru %1: ").arg(file).toLocal8Bit().constData());
    std::fflush(tty);
    QByteArray line;
    for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty))
        line.append(char(c));
    if (haveTerm)
        tcsetattr(fd, TCSAFLUSH, &old);
    std::fprintf(tty, "\n");
    std::fclose(tty);
    if (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromLocal8Bit(line);
    return true;
}

int importFile(const QStringList &args)
{
    QString file;
    QString friendly;
    bool haveFriendly = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--friendly-name")) {
            if (i + 1 >= args.size())
                return usage();
            friendly = args[++i];
            haveFriendly = true;
        } else if (file.isNull() && !args[i].startsWith(QLatin1String("--"))) {
            file = args[i];
        } else {
            return usage();
        }
    }
    if (file.isEmpty())
        return usage();
    QFile f(file);
    QByteArray bytes;
    QString reason;
    if (!openFileForReading(f, &reason) || !readWholeFile(f, &bytes, &reason)) {
        err(QStringLiteral("Soubor %1 nelze číst: %2").arg(file, reason));
        return Failed;
    }
    QString password;
    if (qEnvironmentVariableIsSet(PasswordVariable))
        password = qEnvironmentVariable(PasswordVariable);
    else if (!promptPassword(file, &password)) {
        err(QStringLiteral("Chybí heslo: zadejte je v proměnné prostředí %1.").arg(QLatin1String(PasswordVariable)));
        return Failed;
    }
    QString error;
    const Platform::CertStore::Entry e =
        Platform::CertStore::import(bytes, password, haveFriendly ? &friendly : nullptr, &error);
    if (e.isNull()) {
        err(error);
        return Failed;
    }
    QTextStream(stdout) << QStringLiteral("Certifikát \"%1\" byl uložen do úložiště (otisk %2).")
                               .arg(e.alias(), e.thumbprint())
                        << '\n';
    return Ok;
}

int list()
{
    QList<Platform::CertStore::Entry> all;
    QString error;
    if (!Platform::CertStore::entries(&all, &error)) {
        err(error);
        return Failed;
    }
    QTextStream out(stdout);
    // One line per certificate, tab-separated: thumbprint, alias, valid to
    // (UTC), subject.
    for (const auto &e : all) {
        out << e.thumbprint() << '\t' << e.alias() << '\t'
            << Platform::CertStore::notAfter(e.certificate.get()).toString(Qt::ISODate) << '\t'
            << Platform::CertStore::x500String(X509_get_subject_name(e.certificate.get())) << '\n';
    }
    return Ok;
}

int removeEntry(const QStringList &args)
{
    if (args.size() != 1)
        return usage();
    QString error;
    if (!Platform::CertStore::remove(args.first(), &error)) {
        err(error);
        return Failed;
    }
    QTextStream(stdout) << QStringLiteral("Certifikát %1 byl odebrán z úložiště.").arg(args.first().toUpper()) << '\n';
    return Ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    // Asked for: on standard output, and no failure.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        QTextStream(stdout) << usageText() << '\n';
        return Ok;
    }
    if (command == QLatin1String("--version")) {
        QTextStream(stdout) << "stilmar-certstore " << STILMAR_VERSION << '\n';
        return Ok;
    }
    if (command == QLatin1String("import"))
        return importFile(args);
    if (command == QLatin1String("list") && args.isEmpty())
        return list();
    if (command == QLatin1String("remove"))
        return removeEntry(args);
    return usage();
}
