// fexlo: the PDF utility of Stilmar.
//
//   fexlo --version
//   fexlo --help
//   fexlo [--output-format json] update-version --version 1.6 IN --out OUT [--only-if-lower] [--force]
//   fexlo [--output-format json] attach IN --out OUT [--append true|false] [--force] FILE
//         [--rename NAME] [--description DESC]
//   fexlo [--output-format json] sign IN --out OUT [--force] [--digest-algorithm SHA512]
//         --keystore-type pkcs12|Windows-MY [--keystore FILE] [--key-alias ALIAS]
//         [--tsa-url URL --ssl-truststore FILE [--tsa-username USER]
//          [--ssl-keystore FILE --ssl-keystore-type pkcs12 [--ssl-keystore-password PASSWORD]]]
//
// Passwords: FEXLO_STOREPASS and FEXLO_KEYPASS for the signing key store,
// FEXLO_TSA_PASSWORD for the time-stamp authority's Basic login,
// FEXLO_SSL_KEYSTORE_PASSWORD for its login key store (--ssl-keystore-password,
// which other local users can read, wins when both are given).
// The exit code tells the desktop program what went wrong; details go to
// standard error.
#include "tools/fexlo/failure.h"
#include "tools/fexlo/keys.h"
#include "tools/fexlo/pdfsigner.h"
#include "tools/fexlo/pdfupdate.h"
#include "tools/fexlo/tsaclient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <optional>

using namespace Fexlo;

namespace {

// Printed by --version before any command is parsed, with exit code 0.
const char *const Version = "1.1.3";

// Printed to standard output by --help; there is no separate help for each command.
const char *const Usage =
    "Použití:\n"
    "  fexlo --version\n"
    "  fexlo --help\n"
    "  fexlo [--output-format json] update-version --version 1.6 VSTUP --out VÝSTUP [--only-if-lower] [--force]\n"
    "  fexlo [--output-format json] attach VSTUP --out VÝSTUP [--append true|false] [--force] SOUBOR\n"
    "        [--rename NÁZEV] [--description POPIS]\n"
    "  fexlo [--output-format json] sign VSTUP --out VÝSTUP [--force] [--digest-algorithm SHA512|SHA384|SHA256]\n"
    "        --keystore-type pkcs12|Windows-MY [--keystore SOUBOR] [--key-alias ALIAS]\n"
    "        [--tsa-url URL --ssl-truststore SOUBOR [--tsa-username UŽIVATEL]\n"
    "         [--ssl-keystore SOUBOR --ssl-keystore-type pkcs12 [--ssl-keystore-password HESLO]]]\n"
    "\n"
    "Hesla: FEXLO_STOREPASS a FEXLO_KEYPASS pro podpisové úložiště klíčů, FEXLO_TSA_PASSWORD pro přihlášení\n"
    "k časové autoritě, FEXLO_SSL_KEYSTORE_PASSWORD pro její přihlašovací úložiště klíčů. Parametr\n"
    "--ssl-keystore-password vidí ostatní uživatelé počítače v seznamu procesů; zadaný má přednost před proměnnou.\n"
    "TrustStore může být JKS nebo PKCS #12 (heslo \"changeit\" nebo žádné), PEM nebo DER;\n"
    "systémové certifikační autority jsou důvěryhodné vždy. Při chybě vrací nenulový kód a popis na chybový výstup.\n";

// Holds the parsed command line of one command. options keeps the last value of a repeated option,
// since QMap::insert replaces it; flags keeps duplicates; positional keeps the order given.
struct Arguments {
    QMap<QString, QString> options;
    QStringList flags;
    QStringList positional;

    bool has(const QString &name) const { return options.contains(name); }
    // Returns nullopt only when the option is absent, so "--rename ''" yields an empty string,
    // which callers pass on as given.
    std::optional<QString> value(const QString &name) const
    {
        if (!options.contains(name))
            return std::nullopt;
        return options.value(name);
    }
    // Checks presence only: an empty value is returned, not rejected.
    QString required(const QString &name) const
    {
        if (!options.contains(name))
            fail(BadArguments, QStringLiteral("Chybí parametr %1.").arg(name));
        return options.value(name);
    }
};

// Options must match exactly, so "--out=x" is rejected as unknown. The word after a valued option
// is taken verbatim even if it starts with "--": "--out --force" sets --out to "--force". Options
// and positional words may interleave, and any other word starting with "--" fails.
Arguments parse(const QStringList &args, const QStringList &valued, const QStringList &flags)
{
    Arguments out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (valued.contains(a)) {
            if (i + 1 >= args.size())
                fail(BadArguments, QStringLiteral("Parametr %1 nemá hodnotu.").arg(a));
            out.options.insert(a, args.at(++i));
        } else if (flags.contains(a)) {
            out.flags << a;
        } else if (a.startsWith(QLatin1String("--"))) {
            fail(BadArguments, QStringLiteral("Neznámý parametr %1.").arg(a));
        } else {
            out.positional << a;
        }
    }
    return out;
}

// A variable that is set but empty gives an empty string, and an unset one gives nullopt.
// loadPkcs12 tells them apart: FEXLO_STOREPASS="" with FEXLO_KEYPASS=x tries "" then x, while an
// unset FEXLO_STOREPASS with the same key password tries only x.
std::optional<QString> environment(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

QJsonObject runCommand(const QString &command, const QStringList &args)
{
    // Every successful result names the command. status "ok" is added only at the end, because any
    // failure throws past it to main.
    QJsonObject result{{QStringLiteral("command"), command}};
    if (command == QLatin1String("update-version")) {
        const Arguments a = parse(args, {QStringLiteral("--version"), QStringLiteral("--out")},
                                  {QStringLiteral("--only-if-lower"), QStringLiteral("--force")});
        // The argument count is checked before --out, so a call missing both reports the input
        // first.
        if (a.positional.size() != 1)
            fail(BadArguments, QStringLiteral("update-version očekává jeden vstupní soubor."));
        const QString out = a.required(QStringLiteral("--out"));
        updateVersion(a.positional.first(), out, a.required(QStringLiteral("--version")),
                      a.flags.contains(QStringLiteral("--only-if-lower")), a.flags.contains(QStringLiteral("--force")));
        // The output path is resolved against the current directory, so the caller gets an
        // absolute path whatever it passed.
        result.insert(QStringLiteral("output"), QFileInfo(out).absoluteFilePath());
    } else if (command == QLatin1String("attach")) {
        const Arguments a = parse(args, {QStringLiteral("--out"), QStringLiteral("--append"), QStringLiteral("--rename"),
                                         QStringLiteral("--description")},
                                  {QStringLiteral("--force")});
        if (a.positional.size() != 2)
            fail(BadArguments, QStringLiteral("attach očekává vstupní PDF a přikládaný soubor."));
        Attachment attachment;
        attachment.file = a.positional.at(1);
        attachment.name = a.value(QStringLiteral("--rename"));
        attachment.description = a.value(QStringLiteral("--description"));
        // Defaults to true. Only the exact lowercase words are accepted, so "TRUE" fails.
        const QString append = a.value(QStringLiteral("--append")).value_or(QStringLiteral("true"));
        if (append != QLatin1String("true") && append != QLatin1String("false"))
            fail(BadArguments, QStringLiteral("--append musí být true nebo false."));
        attachment.append = append == QLatin1String("true");
        const QString out = a.required(QStringLiteral("--out"));
        const QString name = Fexlo::attach(a.positional.first(), out, attachment, a.flags.contains(QStringLiteral("--force")));
        result.insert(QStringLiteral("output"), QFileInfo(out).absoluteFilePath());
        result.insert(QStringLiteral("name"), name);
    } else if (command == QLatin1String("sign")) {
        const Arguments a = parse(args,
                                  {QStringLiteral("--out"), QStringLiteral("--digest-algorithm"), QStringLiteral("--keystore-type"),
                                   QStringLiteral("--keystore"), QStringLiteral("--key-alias"), QStringLiteral("--tsa-url"),
                                   QStringLiteral("--ssl-truststore"), QStringLiteral("--tsa-username"),
                                   QStringLiteral("--ssl-keystore"), QStringLiteral("--ssl-keystore-type"),
                                   QStringLiteral("--ssl-keystore-password")},
                                  {QStringLiteral("--force")});
        if (a.positional.size() != 1)
            fail(BadArguments, QStringLiteral("sign očekává jeden vstupní soubor."));
        const QString out = a.required(QStringLiteral("--out"));
        // Uses SHA512 unless another digest is given. The steps run in this order: digest, input
        // document, signing key, time-stamp client.
        const EVP_MD *digest = digestByName(a.value(QStringLiteral("--digest-algorithm")).value_or(QStringLiteral("SHA512")));

        PdfDocument doc(a.positional.first());

        const QString type = a.required(QStringLiteral("--keystore-type"));
        const QString alias = a.value(QStringLiteral("--key-alias")).value_or(QString());
        SigningKey key;
        // pkcs12 matches in any letter case, Windows-MY only exactly, and --keystore is required
        // only for pkcs12.
        if (type.compare(QLatin1String("pkcs12"), Qt::CaseInsensitive) == 0) {
            const auto storePass = environment("FEXLO_STOREPASS");
            const auto keyPass = environment("FEXLO_KEYPASS");
            // The pointers point into storePass and keyPass, which live until loadPkcs12 returns;
            // null means the variable is unset.
            key = loadPkcs12(a.required(QStringLiteral("--keystore")), storePass ? &*storePass : nullptr,
                             keyPass ? &*keyPass : nullptr, alias);
        } else if (type == QLatin1String("Windows-MY")) {
            key = loadFromPersonalStore(alias);
        } else {
            // Any other type, for example "windows-my", fails here.
            fail(KeystoreNotOpened, QStringLiteral("Nepodporovaný typ úložiště klíčů: %1").arg(type));
        }

        // Stays empty without --tsa-url. The other authority options are then parsed but ignored,
        // and signPdf gets a null client.
        std::optional<TsaClient> tsa;
        if (const auto url = a.value(QStringLiteral("--tsa-url"))) {
            TsaSettings settings;
            settings.url = *url;
            settings.trustStore = a.value(QStringLiteral("--ssl-truststore")).value_or(QString());
            settings.timeoutMs = defaultNetworkTimeoutMs();
            // FEXLO_TSA_PASSWORD is read only when a non-empty user name is given; otherwise
            // username and password keep their TsaSettings defaults.
            if (const auto user = a.value(QStringLiteral("--tsa-username")); user && !user->isEmpty()) {
                settings.username = *user;
                settings.password = environment("FEXLO_TSA_PASSWORD").value_or(QString());
            }
            // URL and trust store are judged before the login key store.
            tsa.emplace(settings);
            if (const auto ks = a.value(QStringLiteral("--ssl-keystore"))) {
                // The option, typed by hand, wins over the variable the
                // desktop program sets.
                const auto password = a.value(QStringLiteral("--ssl-keystore-password"));
                // The type defaults to pkcs12, and with neither the option nor the variable the
                // password is empty.
                settings.clientKey = loadClientPkcs12(*ks, a.value(QStringLiteral("--ssl-keystore-type")).value_or(QStringLiteral("pkcs12")),
                                                      password ? *password : environment("FEXLO_SSL_KEYSTORE_PASSWORD").value_or(QString()));
            }
            // Replaces the first client, destroying it, with one that has the login key. Without
            // --ssl-keystore it rebuilds a client with the same settings.
            tsa.emplace(settings);
        }
        const SignResult signature = signPdf(doc, out, a.flags.contains(QStringLiteral("--force")), digest, key,
                                             tsa ? &*tsa : nullptr);
        result.insert(QStringLiteral("output"), QFileInfo(out).absoluteFilePath());
        result.insert(QStringLiteral("field"), signature.fieldName);
        result.insert(QStringLiteral("timestamp"), signature.timeStamped);
    } else {
        // Reached by any other command, including a leading "--output-format" given last with no
        // value, which the loop in main leaves as the command.
        fail(BadArguments, QStringLiteral("Neznámý příkaz %1.").arg(command));
    }
    result.insert(QStringLiteral("status"), QStringLiteral("ok"));
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A peer that drops the TLS connection must give an exit code, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor must a file-size limit: a write over it fails with its reason.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only options before the command are read here. --version and --help win even after
    // --output-format, any value but "json" turns JSON off, and a later --output-format wins. Any
    // other leading "--" word stops the loop and is taken as the command.
    QStringList args = app.arguments().mid(1);
    bool json = false;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        if (args.first() == QLatin1String("--version")) {
            std::printf("%s\n", Version);
            return 0;
        }
        if (args.first() == QLatin1String("--help")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (args.first() == QLatin1String("--output-format") && args.size() > 1) {
            json = args.at(1) == QLatin1String("json");
            args = args.mid(2);
            continue;
        }
        break;
    }

    QJsonObject result;
    int code = Ok;
    // A Failure carries its chosen exit code, and any other standard exception maps to Internal
    // (11); exceptions of other types are not caught here.
    try {
        if (args.isEmpty())
            fail(BadArguments, QStringLiteral("Chybí příkaz (update-version, attach, sign)."));
        result = runCommand(args.first(), args.mid(1));
    } catch (const Failure &f) {
        code = f.code;
        // The message always goes to standard error in the local 8-bit encoding, whether or not
        // JSON is asked for.
        std::fprintf(stderr, "fexlo: %s\n", f.message.toLocal8Bit().constData());
        result = QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                             {QStringLiteral("exitCode"), f.code},
                             {QStringLiteral("message"), f.message}};
        // reason appears in the JSON only when it is non-empty.
        if (!f.reason.isEmpty())
            result.insert(QStringLiteral("reason"), f.reason);
    } catch (const std::exception &e) {
        code = Internal;
        std::fprintf(stderr, "fexlo: %s\n", e.what());
        result = QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                             {QStringLiteral("exitCode"), code},
                             {QStringLiteral("message"), QString::fromLocal8Bit(e.what())}};
    }
    // With JSON, one compact line goes to standard output on success and on failure alike, and the
    // exit code is returned either way.
    if (json)
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return code;
}
