/*
 * Drives the external PDF utility as a child process, one command per call. Each operation builds
 * the argument list (JSON output, the command, absolute native paths), puts passwords into the
 * environment rather than the command line, and runs through runComposing, which points the
 * utility's temporary folder at the run's private folder. run starts the process and waits up to a
 * limit grown from the input sizes and, when time-stamping, the network wait. slotFinished and
 * slotError record the outcome and turn failures into WorkerMessages, sent through sigMessage and,
 * while showMessages is set, shown in the dialog.
 */
#include "certificates/fexlo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>

#include "certificates/certificateinternal.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/utils.h"
#include "db/database.h"
#include "platform/launcher.h"
#include "platform/partfile.h"
#include "platform/rundirectory.h"

namespace {

// The base wait in milliseconds, before the file sizes and the network wait are added.
const int defaultRunTimeout = 30000;
// Zero means no override; the value is read and written atomically.
std::atomic<int> runTimeoutOverride{0};
// Guards trustStoreDirOverride, which the setter writes and trustStoreDirectory reads.
QMutex trustStoreMutex;
QString trustStoreDirOverride;

// The one option whose following argument run masks in the log.
const QString passwordArgument = QStringLiteral("--ssl-keystore-password");

// Path arguments of the input, output and signing key store: absolute, in the
// platform's form.
QString nativePath(const QString &name)
{
    return QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath());
}

QString trustStoreDirectory()
{
    {
        // The lock is held only while reading the override; without an override the folder is the
        // executable's own.
        QMutexLocker lock(&trustStoreMutex);
        if (!trustStoreDirOverride.isEmpty())
            return trustStoreDirOverride;
    }
    return QCoreApplication::applicationDirPath();
}

QStringList commonHead(const QString &command)
{
    return { QStringLiteral("--output-format"), QStringLiteral("json"), command };
}

QString valueAfter(const QStringList &arguments, const QString &option)
{
    const int at = arguments.indexOf(option);
    // The value after the first occurrence of the option, or null when the option is missing or
    // last. Example: (--out, a.pdf) gives a.pdf.
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

// An exitCode of -2 means no run has finished; run sets it back to -2 before each start.
Fexlo::Fexlo(QObject *parent)
    : QObject(parent), process(nullptr), exitCode(-2), showMessages(true), timeout(120000)
{
    process = new QProcess(this);
    // Both signals are connected, so the blocking waits in run and stopped still fill exitCode or
    // report the error.
    connect(process, &QProcess::errorOccurred, this, &Fexlo::slotError);
    connect(process, &QProcess::finished, this, &Fexlo::slotFinished);
}

Fexlo::~Fexlo()
{
    if (process->state() != QProcess::NotRunning) {
        // The utility is being stopped on purpose: no crash report for it.
        process->blockSignals(true);
        process->terminate();
        // terminate asks and kill forces; then up to five seconds are allowed to reap the process
        // before the QProcess child goes with this object.
        process->kill();
        process->waitForFinished(5000);
    }
}

void Fexlo::setTrustStoreDirectoryForTesting(const QString &dir)
{
    QMutexLocker lock(&trustStoreMutex);
    trustStoreDirOverride = dir;
}

void Fexlo::setRunTimeoutForTesting(int msecs)
{
    runTimeoutOverride = msecs;
}

void Fexlo::setTransferRateForTesting(qint64 bytesPerSecond)
{
    Platform::setSlowLinkRateForTesting(bytesPerSecond);
}

int Fexlo::timeLimit(const QStringList &reads, bool timeStamp, const QProcessEnvironment &environment)
{
    qint64 bytes = 0;
    // A missing file adds nothing, because the size is clamped at zero.
    for (const QString &path : reads)
        bytes += std::max<qint64>(0, QFileInfo(path).size());
    // Each byte twice: read from the share, then the result written back to it.
    qint64 limit = runTimeoutOverride > 0 ? int(runTimeoutOverride) : defaultRunTimeout;
    // Example: the default 30000 ms plus what slowLinkMs gives for twice the bytes read, and the
    // network wait on top when a time stamp is requested.
    limit += Platform::slowLinkMs(2 * bytes);
    if (timeStamp)
        // The wait here always covers the utility's own.
        limit += Platform::fexloNetworkTimeoutMs(environment.value(QStringLiteral("FEXLO_NETWORK_TIMEOUT_MS")));
    // Summed in 64 bits and clamped to INT_MAX, because the wait takes an int.
    return int(std::min<qint64>(limit, INT_MAX));
}

bool Fexlo::runComposing(const QStringList &arguments, const QProcessEnvironment &environment,
                         const QStringList &reads)
{
    // The utility composes its output in the temporary folder and only then
    // writes it beside the target: in the run's private folder, which goes
    // with the run (a killed utility's leftovers too). Failing that, the
    // inherited one still serves.
    std::unique_ptr<Platform::RunDirectory> own;
    // Whatever own comes to hold lives until this function returns, so a folder made here lasts
    // for exactly this run.
    const Platform::RunDirectory *work = Platform::RunDirectory::currentOr(own);
    QProcessEnvironment composing = environment;
    // An invalid folder leaves TMPDIR as inherited.
    if (work->isValid())
        composing.insert(QStringLiteral("TMPDIR"), QDir::toNativeSeparators(work->path()));
    return run(arguments, composing, reads);
}

bool Fexlo::run(const QStringList &arguments, const QProcessEnvironment &environment, const QStringList &reads)
{
    // The environment carries passwords and is never logged; a password
    // given as an argument by hand is masked.
    QStringList shown;
    bool mask = false;
    for (const QString &argument : arguments) {
        shown << Log::quoted(mask ? QStringLiteral("********") : argument);
        // mask comes from the previous argument, so only the argument right after
        // --ssl-keystore-password is replaced. Example: (--x, --ssl-keystore-password, p) is
        // logged as --x, --ssl-keystore-password, ********.
        mask = argument == passwordArgument;
    }
    qDebug().noquote() << STILMAR_FUNC << "FEXLO arguments:"
                       << QStringLiteral("(%1)").arg(shown.join(QStringLiteral(", ")));

    // prepare sets the program, arguments and environment on the process; the limit is then
    // computed from the environment the process will actually get.
    Platform::prepare(*process, QStringLiteral("fexlo"), arguments, environment);
    // The environment the utility gets, ours included, sets its network wait.
    const int limit = timeLimit(reads, arguments.contains(QStringLiteral("--tsa-url")),
                                process->processEnvironment());
    // Reset before each start, so the code of a previous run is not taken for this one's.
    exitCode = -2;
    process->start(QIODevice::ReadWrite);

    QTimer::singleShot(timeout, this, &QObject::deleteLater);

    // A blocking wait; slotFinished runs inside it when the process ends in time.
    process->waitForFinished(limit);

    // Still -2: the process either failed to start or did not finish within the limit.
    if (exitCode == -2) {
        // A utility that never started has said why (slotError); no time
        // went by.
        if (process->error() != QProcess::FailedToStart)
            stopped(arguments, limit);
        return false;
    }
    // Success needs both a zero exit code and a normal exit.
    return exitCode == 0 && process->exitStatus() == QProcess::NormalExit;
}

void Fexlo::stopped(const QStringList &arguments, int limit)
{
    qDebug().noquote() << STILMAR_FUNC
                       << QStringLiteral("FEXLO stopped after its time limit of %1 ms.").arg(limit);
    // Only a process that is still running is killed; signals are blocked so the kill produces no
    // crash message.
    if (process->state() != QProcess::NotRunning) {
        // A late utility must not go on writing the file that the next
        // attempt (the second URL) is about to sign.
        process->blockSignals(true);
        process->kill();
        process->waitForFinished(5000);
        // Signals are re-enabled so the driver's process can run again.
        process->blockSignals(false);
    }
    // The file named by --out is the one the utility was writing.
    const QString output = valueAfter(arguments, QStringLiteral("--out"));
    // Only once it has ended can nothing of it be written any more; one
    // still in the kernel (a share that hangs) leaves its part to the next
    // run's sweep.
    if (!output.isEmpty() && process->state() == QProcess::NotRunning) {
        // removeStaleOf returns the part files it removed, and each is logged.
        for (const QString &part : PartFile::removeStaleOf(output))
            qDebug().noquote() << STILMAR_FUNC << "FEXLO part removed:" << Log::quoted(part);
    }
    else if (!output.isEmpty())
        qDebug().noquote() << STILMAR_FUNC << "FEXLO did not end; its part stays.";

    // The key-store type chooses the hint, because a system-store run may have been waiting for
    // the user.
    if (valueAfter(arguments, QStringLiteral("--keystore-type")) == QLatin1String("Windows-MY")) {
        // The store waits for the user to allow the key in a window of its own.
        error(tr("Fexlo: Vypršel čas pro operaci."),
              tr("Pokud používáte certifikát ze systémového úložiště s chráněným privátním klíčem, "
                 "povolte přístup k privátnímu klíči certifikátu v okně, které se otevře při podpisu "
                 "dokumentu."));
        return;
    }
    // The limit is rounded to whole seconds, at least 1. Example: 30000 ms shows as 30 s, 1499 ms
    // as 1 s, and 400 ms, which rounds to 0, as 1 s.
    error(tr("Fexlo: Vypršel čas pro operaci (%1 s).").arg(std::max<qint64>(1, (qint64(limit) + 500) / 1000)),
          arguments.contains(QStringLiteral("--tsa-url"))
              ? tr("Disk nebo síťové úložiště je příliš pomalé, nebo časová autorita neodpověděla včas.")
              : tr("Disk nebo síťové úložiště je příliš pomalé."));
}

bool Fexlo::waitForFinished(int msecs)
{
    return process->waitForFinished(msecs);
}

void Fexlo::message(const WorkerMessage &message)
{
    // Always emitted; the dialog is shown only while showMessages is set, and createFexlo clears
    // it.
    emit sigMessage(message);
    if (showMessages)
        MessageDialog::message(message);
}

void Fexlo::error(const QString &title, const QString &detail)
{
    message(WorkerMessage(WorkerMessage::Error, title, detail));
}

void Fexlo::error(const QString &title, const QString &detail, QFile &file)
{
    // The file's absolute native path goes with the message.
    message(WorkerMessage(WorkerMessage::Error, title, detail, Utils::nativeAbsoluteFilePath(file)));
}

WorkerMessage Fexlo::exitCodeMessage(int code, const QString &said, const QString &reason)
{
    QString text;
    QString hint;
    const QString support = tr("Kontaktujte technickou podporu.");
    switch (code) {
    // Several codes share one text and hint; the numbers are the exit codes the utility returns.
    case 10: case 11: case 12: case 13: case 30: case 31: case 40: case 41: case 71:
        text = tr("Nečekaná chyba. Kód chyby: %1").arg(code);
        hint = support;
        break;
    case 20:
        text = tr("Vstupní soubor nebyl nalezen.");
        break;
    case 21:
        text = tr("Vstupní soubor není platný PDF dokument.");
        hint = tr("Ujistěte se, že jsou PDF dokumenty tohoto projektu v pořádku a že jsou správně "
                  "zvoleny typy souborů.");
        break;
    case 22:
        text = tr("Nepodařilo se zavřít vstupní soubor.");
        break;
    case 32: case 33:
        text = tr("Nepodařilo se otevřít výstupní soubor.");
        break;
    case 34: case 35:
        text = tr("Nepodařilo se zavřít výstupní soubor.");
        break;
    case 36:
        text = tr("Nepodařilo se zapsat výstup.");
        break;
    case 42:
        text = tr("Nepodařilo se otevřít soubor s podpisovým certifikátem.");
        break;
    case 43: case 50: case 53: case 55: case 56: case 57:
        text = tr("Nepodařilo se načíst podpisový soukromý klíč nebo řetěz certifikátů ze souboru certifikátu.");
        hint = tr("Zkontrolujte podpisový certifikát.");
        break;
    case 44:
        text = tr("Nepodařilo se zavřít soubor s podpisovým certifikátem.");
        break;
    case 51:
        text = tr("Soubor s podpisovým certifikátem je prázdný.");
        hint = tr("Použijte soubor, ve kterém je uložen alespoň jeden certifikát.");
        break;
    case 52:
        text = tr("Certifikát se zadaným aliasem nebyl nalezen v systémovém úložišti.");
        hint = support;
        break;
    case 54:
        text = tr("První položka souboru certifikátu neobsahuje soukromý klíč.");
        hint = tr("Použijte soubor, který obsahuje pouze soukromý klíč s certifikátem.");
        break;
    case 58:
        text = tr("Přístup k certifikátu byl zamítnut.");
        hint = tr("Povolte přístup k privátnímu klíči certifikátu v okně, které se otevře při "
                  "podpisu dokumentu.");
        break;
    case 60:
        text = tr("Algoritmus otisku není podporován.");
        hint = support;
        break;
    case 61:
        text = tr("Neznámá chyba podepisování dokumentu");
        hint = tr("Zkontrolujte nastavení podpisového certifikátu a časové autority.\n"
                  "Pokud potíže přetrvají, kontaktujte technickou podporu.");
        break;
    case 62:
        // The remedy belongs in the visible line of the run's log, not only
        // in its detail.
        text = tr("Stilmar nedůvěřuje této časové autoritě. Přidejte certifikát její certifikační autority "
                  "do souboru cacerts.jks.");
        hint = untrustedAuthorityHint();
        break;
    case 63:
        text = tr("Časová autorita vyžaduje autorizaci pomocí jména a hesla.");
        hint = tr("Nastavte u časové autority jméno a heslo k přihlášení.");
        break;
    case 64:
        text = tr("Časová autorita odmítla zadanou kombinaci jména a hesla.");
        hint = tr("Zkontrolujte přihlašovací údaje časové autority.");
        break;
    case 65: case 80: case 81:
        text = tr("TrustStore pro časové autority není v pořádku. Kód chyby: %1").arg(code);
        hint = support;
        break;
    case 66:
        text = tr("Nepodařilo se připojit k serveru časové autority.");
        hint = tr("Zkontrolujte URL časové autority a připojení k internetu.");
        break;
    case 67: case 68: case 69: case 82: case 90:
        text = tr("Nepodařilo se přihlásit k časové autoritě pomocí certifikátu.");
        hint = tr("Zkontrolujte přihlašovací certifikát časové autority.");
        break;
    case 70:
        text = tr("Nepodařilo se přiložit soubor k žádance.");
        break;
    case 91:
        text = tr("URL časové autority je neplatná.");
        hint = tr("Zkontrolujte URL časové autority.");
        break;
    default:
        text = tr("Neznámá chyba. Kód chyby: %1").arg(code);
        hint = support;
        break;
    }
    // The utility knows what went wrong (a refused reply, HTTP 500, a
    // time-out, a full disk); the table's text alone would hide it.
    const QString own = (said.trimmed().isEmpty() ? reason : said).trimmed();
    if (!own.isEmpty())
        text = code == 61 || code == 66 ? own : text + QLatin1Char(' ') + own;
    return WorkerMessage(WorkerMessage::Error, QStringLiteral("Fexlo: ") + text, hint);
}

void Fexlo::slotFinished(int exitcode, QProcess::ExitStatus exitstatus)
{
    // Recorded first, so run sees the code as soon as waitForFinished returns.
    exitCode = exitcode;
    // Standard error goes only to the debug log; standard output carries the JSON result.
    const QByteArray err = process->readAllStandardError();
    qDebug().noquote() << STILMAR_FUNC
                       << Log::quoted(QStringLiteral("FEXLO exit code: %1").arg(exitcode)) + QLatin1Char('\n')
                              + Log::quoted(QString::fromUtf8(err));
    // A crash gets the crash message, whatever the exit code.
    if (exitstatus == QProcess::CrashExit)
        error(tr("Fexlo: Program spadl."),
              tr("Prosím, zkuste znovu zpracovat projekt. Pokud potíže přetrvají, kontaktujte "
                 "technickou podporu."));
    else if (exitcode != 0) {
        // Output that does not parse gives an empty object, so message and reason are empty and
        // the table text stands alone.
        const QJsonObject result = QJsonDocument::fromJson(process->readAllStandardOutput()).object();
        message(exitCodeMessage(exitcode, result.value(QStringLiteral("message")).toString(),
                                result.value(QStringLiteral("reason")).toString()));
    }
}

void Fexlo::slotError(QProcess::ProcessError processError)
{
    error(tr("Proces FEXLO havaroval"), Utils::processErrorText(processError));
}

QString Fexlo::version()
{
    // Runs directly, without the composing folder: this query writes no file.
    if (!run({ QStringLiteral("--version") }, QProcessEnvironment()))
        return QString();
    QByteArray out = process->readAllStandardOutput();
    // The output is cut at its first NUL byte.
    const int nul = out.indexOf('\0');
    if (nul >= 0)
        out.truncate(nul);
    // Empty but not null: the query itself succeeded.
    const QString version = QString::fromUtf8(out).trimmed();
    // Empty output would give a null string; it is turned into an empty non-null one, so callers
    // can tell a successful query with no text from a failure, which returns null.
    return version.isNull() ? QStringLiteral("") : version;
}

bool Fexlo::updateVersion(const QString &input, const QString &output)
{
    QStringList arguments = commonHead(QStringLiteral("update-version"));
    // The target version is 1.6; --only-if-lower leaves a PDF that already has that version or a
    // higher one unchanged.
    arguments << QStringLiteral("--version") << QStringLiteral("1.6") << nativePath(input)
              << QStringLiteral("--out") << nativePath(output) << QStringLiteral("--only-if-lower")
              << QStringLiteral("--force");
    // Only the input is read, so only its size adds to the limit.
    return runComposing(arguments, QProcessEnvironment(), { input });
}

bool Fexlo::attach(const QString &input, const QString &output, const QString &file,
                   const QString &newName, const QString &description)
{
    QStringList arguments = commonHead(QStringLiteral("attach"));
    arguments << nativePath(input) << QStringLiteral("--out") << nativePath(output)
              << QStringLiteral("--append") << QStringLiteral("true") << QStringLiteral("--force")
              << nativePath(file);
    // A null name or description leaves the option out; an empty non-null one is passed as an
    // empty value.
    if (!newName.isNull())
        arguments << QStringLiteral("--rename") << newName;
    if (!description.isNull())
        arguments << QStringLiteral("--description") << description;
    // Both the PDF and the attached file count toward the time limit.
    return runComposing(arguments, QProcessEnvironment(), { input, file });
}

bool Fexlo::sign(const QString &input, const QString &output, const QStringList &keyStoreArguments,
                 QProcessEnvironment &environment, const TsaAccess &tsa)
{
    QStringList arguments = commonHead(QStringLiteral("sign"));
    arguments << nativePath(input) << QStringLiteral("--out") << nativePath(output)
              << QStringLiteral("--force") << QStringLiteral("--digest-algorithm")
              << QStringLiteral("SHA512") << keyStoreArguments;
    // Holds the copy of the login key store, if any, until this function returns, and so for the
    // whole run.
    std::unique_ptr<Platform::RunFile> loginKeyStore;
    if (!configureTsaAccess(arguments, environment, tsa, loginKeyStore))
        return false;
    QStringList reads { input };
    // Only a pkcs12 run names a key-store file, whose size then counts too; a system-store run
    // reads none.
    const QString keyStore = valueAfter(keyStoreArguments, QStringLiteral("--keystore"));
    if (!keyStore.isEmpty())
        reads << keyStore;
    return runComposing(arguments, environment, reads);
}

bool Fexlo::signPkcs12(const QString &input, const QString &output, const QString &keyStore,
                       const QString &password, const QString &keyAlias, const TsaAccess &tsa)
{
    QStringList keyStoreArguments { QStringLiteral("--keystore-type"), QStringLiteral("pkcs12"),
                                    QStringLiteral("--keystore"), nativePath(keyStore) };
    if (!keyAlias.isEmpty())
        keyStoreArguments << QStringLiteral("--key-alias") << keyAlias;
    // The same password serves as both store and key password; a null password sets neither
    // variable.
    QProcessEnvironment environment = passwordEnvironment(password);
    return sign(input, output, keyStoreArguments, environment, tsa);
}

bool Fexlo::signWindowsStore(const QString &input, const QString &output, const QString &keyAlias,
                             const TsaAccess &tsa)
{
    QStringList keyStoreArguments { QStringLiteral("--keystore-type"), QStringLiteral("Windows-MY") };
    if (!keyAlias.isEmpty())
        keyStoreArguments << QStringLiteral("--key-alias") << keyAlias;
    // No password variables for a system-store run.
    QProcessEnvironment environment;
    return sign(input, output, keyStoreArguments, environment, tsa);
}

bool Fexlo::configureTsaAccess(QStringList &arguments, QProcessEnvironment &environment,
                               const TsaAccess &tsa, std::unique_ptr<Platform::RunFile> &loginKeyStore)
{
    // A null URL means no time stamp, and no authority options are added at all.
    if (tsa.url.isNull())
        return true;
    arguments << QStringLiteral("--tsa-url") << tsa.url;
    // Every time-stamped run needs the trust store file; without it nothing runs.
    if (!addTrustStore(arguments))
        return false;

    if (!tsa.useCertificate) {
        // With no user name the authority is reached without a login; a user name with a null
        // password sends the name only.
        if (tsa.userName.isEmpty())
            return true;
        arguments << QStringLiteral("--tsa-username") << tsa.userName;
        if (tsa.password.isNull())
            return true;
        // Passed through the environment, not on the command line.
        environment.insert(QStringLiteral("FEXLO_TSA_PASSWORD"), tsa.password);
        return true;
    }

    // An id of 0 means no login certificate was set, as the message says.
    if (tsa.certificateId == 0) {
        error(tr("Časová autorita nemá nastavený přihlašovací certifikát."),
              tr("Nastavte časové autoritě přihlašovací údaje."));
        return false;
    }
    const QList<Db::dbt_certificates> rows = Db::Database::database(nullptr)->certificates(tsa.certificateId);
    if (rows.isEmpty()) {
        error(tr("Certifikát časové autority nebyl nalezen v databázi."), QString());
        return false;
    }
    // Duplicate rows are only logged; the first row is used.
    if (rows.size() > 1)
        qDebug().noquote() << STILMAR_FUNC
                           << QStringLiteral("More than one certificate has the id %1.").arg(tsa.certificateId);
    const Db::dbt_certificates &row = rows.first();
    if (row.keystore_type != QLatin1String("INTERNAL")) {
        error(tr("Certifikát časové autority musí být ze souboru PKCS #12."), QString());
        return false;
    }
    // A store without a password is refused before it is loaded.
    if (row.password.isEmpty()) {
        error(tr("Certifikát časové autority musí být chráněný neprázdným heslem."),
              tr("Nastavte certifikátu heslo pomocí externího nástroje a poté jej znovu načtěte do Stilmar."));
        return false;
    }
    // Needed only for the key-store copy, which outlives it on its own.
    CertificateInternal certificate;
    // The certificate's own messages are forwarded through this driver; a failed connect is only
    // logged.
    if (!connect(&certificate, &Certificate::sigMessage, this, &Fexlo::sigMessage))
        qDebug().noquote() << STILMAR_FUNC << "connect(Certificate.sigMessage, Fexlo.sigMessage)";
    if (!certificate.init(row))
        return false;
    loginKeyStore = certificate.keyStoreCopy();
    if (!loginKeyStore)
        return false;
    // In the environment, as the other passwords: other local users can read
    // a command line while the utility runs.
    arguments << QStringLiteral("--ssl-keystore") << QFileInfo(loginKeyStore->fileName()).absoluteFilePath()
              << QStringLiteral("--ssl-keystore-type") << QStringLiteral("pkcs12");
    // Read by the utility together with --ssl-keystore.
    environment.insert(QStringLiteral("FEXLO_SSL_KEYSTORE_PASSWORD"), row.password);
    return true;
}

QString Fexlo::trustStorePath()
{
    // cacerts.jks in the test override folder, or beside the executable.
    return QDir(trustStoreDirectory()).absoluteFilePath(QStringLiteral("cacerts.jks"));
}

QString Fexlo::untrustedAuthorityHint()
{
    // The hint names the trust store's own path, in native form.
    return tr("Certifikát certifikační autority (soubor .crt nebo .pem) přidáte příkazem\n"
              "keytool -importcert -storepass changeit -keystore \"%1\" -alias nazev-autority -file certifikat.crt\n"
              "nebo kontaktujte technickou podporu.")
        .arg(QDir::toNativeSeparators(trustStorePath()));
}

bool Fexlo::addTrustStore(QStringList &arguments)
{
    const QString path = trustStorePath();
    // Only the file's existence is checked, not its contents.
    if (QFileInfo::exists(path)) {
        arguments << QStringLiteral("--ssl-truststore") << path;
        return true;
    }
    QFile file(path);
    // The message carries the expected path, so the user sees where the file was looked for.
    error(tr("Soubor TrustStore (cacerts.jks) nebyl nalezen."),
          tr("Přeinstalujte aplikaci a v případě, že problém setrvává, kontaktujte technickou podporu."),
          file);
    return false;
}

QProcessEnvironment Fexlo::passwordEnvironment(const QString &password)
{
    QProcessEnvironment environment;
    // A null password sets no variables; an empty non-null password is still passed.
    if (!password.isNull()) {
        environment.insert(QStringLiteral("FEXLO_STOREPASS"), password);
        environment.insert(QStringLiteral("FEXLO_KEYPASS"), password);
    }
    return environment;
}
