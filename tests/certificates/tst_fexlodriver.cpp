// The PDF-utility driver against a recording stand-in: command lines and
// environments, exit codes, process failures and the log line.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <tuple>
#include <utility>

#include "certificates/fexlo.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "keystorefixtures.h"
#include "platform/launcher.h"
#include "platform/rundirectory.h"

namespace {

// Guards logLines, because captureHandler may run on whatever thread logs while a test reads the
// list under the same lock.
QMutex logMutex;
// Every logged message text since init last cleared it; logHidesPasswords and certificateLogin
// search the joined text for secrets and expected lines.
QStringList logLines;
// The handler that was active before initTestCase installed captureHandler; it keeps getting every
// message, so normal test output still appears.
QtMessageHandler previousHandler = nullptr;

// Records the text inside its own block, so the mutex is released before the previous handler is
// called and a slow handler never holds the lock.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Turns each recorded sigMessage emission into the WorkerMessage carried as its first argument, in
// emission order. This only works because initTestCase registers the type, so the spy can store it
// as a QVariant.
QList<WorkerMessage> messages(const QSignalSpy &spy)
{
    QList<WorkerMessage> result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).value<WorkerMessage>();
    return result;
}

// Resolves a relative name against the current directory and switches to native separators;
// commandLines uses it to build the exact paths the driver is expected to pass.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

// initTestCase builds one database and the login key store for the whole case. init gives each
// test a new FakeFexlo and an empty log. cleanup resets both driver test hooks and deletes the
// FakeFexlo again.
class TestFexloDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLines_data();
    void commandLines();
    void missingTrustStore();
    void exitCodes_data();
    void exitCodes();
    void writeFailureShowsTheReason();
    void processFailures_data();
    void processFailures();
    void timeoutStopsTheUtility();
    void timeLimit_data();
    void timeLimit();
    void version_data();
    void version();
    void logHidesPasswords();
    void deletesItselfAfterTimeout();
    void certificateLogin_data();
    void certificateLogin();
    void composesInTheRunsFolder_data();
    void composesInTheRunsFolder();

private:
    // Created in init and deleted in cleanup. setControl chooses how the next invocation behaves,
    // and calls() returns each recorded invocation as a JSON object.
    FakeFexlo *fake = nullptr;
    KeyStorePki pki;
    // Holds the SQLite file named in the settings, so the database lives only as long as the test
    // object.
    QTemporaryDir dbDir;
    // Parent of MsgCenter, MSettings and the database, so they are destroyed together with the
    // test object.
    QObject root;
    // Maps each certificate row name from initTestCase to the id the database gave it;
    // certificateLogin looks rows up by its data row name.
    QHash<QString, int> certificateIds;
    // Bytes of the PKCS #12 login store saved into both INTERNAL rows; certificateLogin compares
    // the size of the driver's copy against it.
    QByteArray loginStore;
};

void TestFexloDriver::initTestCase()
{
    // Without this registration QSignalSpy could not store WorkerMessage arguments, and messages()
    // would get nothing usable.
    qRegisterMetaType<WorkerMessage>();
    // A variable only an inherited environment carries.
    qputenv("STILMAR_TEST_MARKER", "inherited");
    // Installed once for the whole run, so captureHandler sees the driver's logging in every test,
    // chained to the earlier handler.
    previousHandler = qInstallMessageHandler(captureHandler);

    // A database of our own with the certificate rows an authority may name.
    QCoreApplication::setApplicationName("varnel");
    QCoreApplication::setOrganizationName("Stilmar");
    new MsgCenter(&root);
    new MSettings(&root);
    // The database file path is set before Database::database is called on the next line, so the
    // database is created inside dbDir.
    MSettings::instance()->setValue("database/file", dbDir.filePath("stilmar.sqlite3"));
    Db::Database *db = Db::Database::database(&root);
    Db::dbt_users user;
    user.name = "Jan Novák";
    // saveUser returns the new id as a variant; a positive id proves the row exists, and each
    // certificate row below references it.
    const int userId = db->saveUser(user).toInt();
    QVERIFY(userId > 0);

    // The certificate is valid from one minute before now to one day after, so it is valid for the
    // whole run.
    const time_t now = time(nullptr);
    pki.makeKey("login", KeyStorePki::Rsa);
    pki.makeCertificate("login", { { "CN", "Přihlášení" } }, now - 60, now + 86400);
    // The key store's password equals the one the "good" row stores; the "wrong password" row
    // stores a different one for the same bytes.
    loginStore = pki.makeStore("login", KeyStorePki::Legacy, "login heslo");
    // Each row serves one certificateLogin case: the good store, an empty password, a mismatched
    // password, and a system-store row that has no key bytes.
    const QList<std::tuple<QString, QString, QString>> rows {
        { "good", "INTERNAL", "login heslo" },
        { "empty password", "INTERNAL", "" },
        { "wrong password", "INTERNAL", "jiné heslo" },
        { "system store", "Windows-MY", QString() },
    };
    for (const auto &[name, type, password] : rows) {
        Db::dbt_certificates row;
        row.user = userId;
        row.keystore_type = type;
        row.name = name;
        // Only INTERNAL rows carry key-store bytes. The system-store row has none, and the next
        // line gives it an alias equal to its name.
        row.key = type == "INTERNAL" ? loginStore : QByteArray();
        row.password = password;
        row.alias = type == "INTERNAL" ? QString() : name;
        certificateIds.insert(name, db->saveCertificate(row).toInt());
        QVERIFY(certificateIds.value(name) > 0);
    }
}

// The empty control object replaces any behaviour a previous test set, and the cleared log means
// each test sees only its own lines.
void TestFexloDriver::init()
{
    fake = new FakeFexlo;
    fake->setControl({});
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

void TestFexloDriver::cleanup()
{
    // Zero is passed to both hooks so a shortened limit or a set transfer rate from timeLimit or
    // processFailures does not carry into the next test.
    Fexlo::setRunTimeoutForTesting(0);
    Fexlo::setTransferRateForTesting(0);
    delete fake;
    fake = nullptr;
}

// Null and empty strings mean different things in these rows: a null password or TSA password is
// not given at all, while "" is given and empty. The expected command line holds placeholders that
// commandLines replaces once the working directory is known.
void TestFexloDriver::commandLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("tsaPassword");
    QTest::addColumn<bool>("trustStore");
    QTest::addColumn<QStringList>("expected");
    // Each entry is NAME=value and must be present with exactly that value; the noEnv column lists
    // names that must be absent from the child's environment.
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("noEnv");

    // Every signing command starts like this, with input and output the same file and the digest
    // fixed to SHA512.
    const QStringList signHead { "--output-format", "json", "sign", "%IN%", "--out", "%IN%", "--force",
                                 "--digest-algorithm", "SHA512" };
    const QStringList pkcs12 = signHead + QStringList { "--keystore-type", "pkcs12", "--keystore", "%KS%" };
    const QStringList tsa { "--tsa-url", "https://tsa.example/tss", "--ssl-truststore", "%TRUST%" };
    // Used as noEnv wherever no key-store password may reach the child, for example for a null
    // password or a system store.
    const QStringList storeVars { "FEXLO_STOREPASS", "FEXLO_KEYPASS" };
    const QString url = "https://tsa.example/tss";
    const QString null;

    QTest::newRow("version") << "version" << null << null << null << null << null << false
                             << QStringList { "--version" } << QStringList() << QStringList();
    QTest::newRow("update-version") << "update" << null << null << null << null << null << false
                                    << QStringList { "--output-format", "json", "update-version", "--version", "1.6",
                                                     "%IN%", "--out", "%IN%", "--only-if-lower", "--force" }
                                    << QStringList() << QStringList();
    QTest::newRow("attach, no name or description")
        << "attach" << null << null << null << null << null << false
        << QStringList { "--output-format", "json", "attach", "%IN%", "--out", "%IN%", "--append", "true", "--force",
                         "%FILE%" }
        << QStringList() << QStringList();
    QTest::newRow("attach, new name and empty description")
        << "attach-named" << null << null << null << null << null << false
        << QStringList { "--output-format", "json", "attach", "%IN%", "--out", "%IN%", "--append", "true", "--force",
                         "%FILE%", "--rename", "Příloha, č. 1.pdf", "--description", "" }
        << QStringList() << QStringList();
    // With a null password neither store variable is set; the next row shows that an empty
    // password still exports both, with empty values.
    QTest::newRow("key store, null password, no time stamp, no trust store")
        << "pkcs12" << null << null << null << null << null << false << pkcs12 << QStringList() << storeVars;
    QTest::newRow("key store, empty password")
        << "pkcs12" << "" << null << null << null << null << false << pkcs12
        << QStringList { "FEXLO_STOREPASS=", "FEXLO_KEYPASS=" } << QStringList();
    QTest::newRow("key store, password and alias")
        << "pkcs12" << "tajné heslo" << "klíč" << null << null << null << false
        << pkcs12 + QStringList { "--key-alias", "klíč" }
        << QStringList { "FEXLO_STOREPASS=tajné heslo", "FEXLO_KEYPASS=tajné heslo" } << QStringList();
    QTest::newRow("system store with alias")
        << "wcs" << null << "Jan Novák" << null << null << null << false
        << signHead + QStringList { "--keystore-type", "Windows-MY", "--key-alias", "Jan Novák" } << QStringList()
        << storeVars;
    QTest::newRow("system store, empty alias")
        << "wcs" << null << "" << null << null << null << false
        << signHead + QStringList { "--keystore-type", "Windows-MY" } << QStringList() << storeVars;
    // A URL adds the TSA arguments and the trust store path. The user name goes on the command
    // line, but the TSA password goes only into the environment.
    QTest::newRow("authority with user name and password")
        << "pkcs12" << "p" << null << url << "demoTSA" << "tsa heslo" << true
        << pkcs12 + tsa + QStringList { "--tsa-username", "demoTSA" }
        << QStringList { "FEXLO_STOREPASS=p", "FEXLO_TSA_PASSWORD=tsa heslo" } << QStringList();
    // An empty user name drops --tsa-username, and the TSA password is then not exported either,
    // even though one was given.
    QTest::newRow("authority with empty user name ignores the password")
        << "pkcs12" << null << null << url << "" << "tsa heslo" << true << pkcs12 + tsa << QStringList()
        << QStringList { "FEXLO_TSA_PASSWORD" };
    QTest::newRow("authority user without password")
        << "pkcs12" << null << null << url << "demoTSA" << null << true
        << pkcs12 + tsa + QStringList { "--tsa-username", "demoTSA" } << QStringList()
        << QStringList { "FEXLO_TSA_PASSWORD" };
    // Given a user, an empty TSA password is still exported with an empty value, while a null one
    // is not exported (row above).
    QTest::newRow("authority user with empty password")
        << "pkcs12" << null << null << url << "demoTSA" << "" << true
        << pkcs12 + tsa + QStringList { "--tsa-username", "demoTSA" } << QStringList { "FEXLO_TSA_PASSWORD=" }
        << storeVars;
    QTest::newRow("system store with authority login")
        << "wcs" << null << "Jan" << url << "demoTSA" << "x" << true
        << signHead + QStringList { "--keystore-type", "Windows-MY", "--key-alias", "Jan" } + tsa
               + QStringList { "--tsa-username", "demoTSA" }
        << QStringList { "FEXLO_TSA_PASSWORD=x" } << storeVars;
}

// Runs one driver command from a temporary working directory. It checks that the command succeeded
// without messages, that exactly one invocation was recorded, and that its arguments and
// environment match the row.
void TestFexloDriver::commandLines()
{
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(QString, alias);
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, tsaPassword);
    QFETCH(bool, trustStore);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, env);
    QFETCH(QStringList, noEnv);

    fake->setTrustStore(trustStore);
    // Relative names are made absolute against the current directory.
    QTemporaryDir work;
    const QString previousDir = QDir::currentPath();
    // Changing into the temporary directory makes the relative names below resolve there. The
    // scope guard restores the old directory even when a QVERIFY returns early.
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath("elsewhere")));
    const auto restoreData = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previousData); });
    const QString in = "vstup.pdf";
    const QString file = "Overeni_UOZI.txt";
    const QString keyStore = "store.p12";

    // The TSA URL is set apart from the credentials; rows with a null URL expect no time-stamp
    // arguments at all.
    TsaAccess tsa(user, tsaPassword);
    tsa.url = url;

    Fexlo fexlo;
    // Even with showMessages off, problems are still emitted through sigMessage; missingTrustStore
    // relies on this, so a spy count of zero here means no error was raised.
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    bool ok = false;
    // version() counts as success when it returns a non-null string; see the version test for when
    // it is null.
    if (command == "version")
        ok = !fexlo.version().isNull();
    else if (command == "update")
        ok = fexlo.updateVersion(in, in);
    else if (command == "attach")
        ok = fexlo.attach(in, in, file);
    else if (command == "attach-named")
        ok = fexlo.attach(in, in, file, "Příloha, č. 1.pdf", "");
    else if (command == "pkcs12")
        ok = fexlo.signPkcs12(in, in, keyStore, password, alias, tsa);
    else if (command == "wcs")
        ok = fexlo.signWindowsStore(in, in, alias, tsa);
    QVERIFY(ok);
    QCOMPARE(spy.count(), 0);

    const QList<QJsonObject> calls = fake->calls();
    QCOMPARE(calls.size(), 1);
    // Each placeholder becomes the absolute native path inside work. For example, %IN% becomes
    // work's path joined with vstup.pdf.
    expected.replaceInStrings("%IN%", native(QDir(work.path()).filePath(in)));
    expected.replaceInStrings("%FILE%", native(QDir(work.path()).filePath(file)));
    expected.replaceInStrings("%KS%", native(QDir(work.path()).filePath(keyStore)));
    // The trust store path is used as FakeFexlo reports it, without native() conversion, because
    // the driver passes it unchanged.
    expected.replaceInStrings("%TRUST%", fake->trustStorePath());
    QCOMPARE(callArgs(calls.first()), expected);

    for (const QString &entry : env) {
        const QString name = entry.section('=', 0, 0);
        QVERIFY2(envHas(calls.first(), name), qPrintable(name));
        QCOMPARE(envValue(calls.first(), name), entry.section('=', 1));
    }
    for (const QString &name : noEnv)
        QVERIFY2(!envHas(calls.first(), name), qPrintable(name));
    // The child inherits our environment, so it finds the user's certificate
    // store under a non-default XDG_DATA_HOME.
    QCOMPARE(envValue(calls.first(), "STILMAR_TEST_MARKER"), QString("inherited"));
    QCOMPARE(envValue(calls.first(), "XDG_DATA_HOME"), work.filePath("elsewhere"));
}

// A time stamp is requested but no trust store exists. The driver refuses before the utility is
// started: nothing is recorded, and one Error names the trust store path with native separators.
void TestFexloDriver::missingTrustStore()
{
    fake->setTrustStore(false);
    TsaAccess tsa(QString("demoTSA"), QString("heslo"));
    tsa.url = "https://tsa.example/tss";
    Fexlo fexlo;
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    QVERIFY(!fexlo.signPkcs12("in.pdf", "in.pdf", "k.p12", "p", QString(), tsa));
    QVERIFY(fake->calls().isEmpty());
    const QList<WorkerMessage> got = messages(spy);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().type, qint32(WorkerMessage::Error));
    QCOMPARE(got.first().title, QString("Soubor TrustStore (cacerts.jks) nebyl nalezen."));
    QCOMPARE(got.first().file, QDir::toNativeSeparators(fake->trustStorePath()));
}

// A null "said" means the utility prints no JSON at all, while "" prints JSON with an empty
// message. A null title means success with no message, and a null detail must arrive as null, not
// merely empty.
void TestFexloDriver::exitCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");   // the utility's JSON "message"; null: no JSON at all
    QTest::addColumn<QString>("reason"); // its JSON "reason"
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");

    const QString support = "Kontaktujte technickou podporu.";
    const QString signingHint = "Zkontrolujte nastavení podpisového certifikátu a časové autority.\nPokud potíže "
                                "přetrvají, kontaktujte technickou podporu.";
    const QString connectHint = "Zkontrolujte URL časové autority a připojení k internetu.";
    // Codes without a meaning of their own (11, 14, 81, 255) put the code number in the title and
    // give the support line as detail.
    QTest::newRow("0 success") << 0 << QString() << QString() << QString() << QString();
    QTest::newRow("11 unexpected") << 11 << QString() << QString() << "Fexlo: Nečekaná chyba. Kód chyby: 11" << support;
    QTest::newRow("14 unknown") << 14 << QString() << QString() << "Fexlo: Neznámá chyba. Kód chyby: 14" << support;
    QTest::newRow("20 no hint") << 20 << QString() << QString() << "Fexlo: Vstupní soubor nebyl nalezen." << QString();
    QTest::newRow("36 no hint") << 36 << QString() << QString() << "Fexlo: Nepodařilo se zapsat výstup." << QString();
    // An empty message with a reason present: the reason is appended after the code's fixed text,
    // separated by a space.
    QTest::newRow("36 reason without a sentence")
        << 36 << "" << "Na disku není dost volného místa."
        << "Fexlo: Nepodařilo se zapsat výstup. Na disku není dost volného místa." << QString();
    QTest::newRow("55 key store") << 55 << QString() << QString()
                                  << "Fexlo: Nepodařilo se načíst podpisový soukromý klíč nebo řetěz certifikátů ze souboru certifikátu."
                                  << "Zkontrolujte podpisový certifikát.";
    // For code 55 the utility's message follows the fixed text, and the hint stays the same as in
    // the row without JSON.
    QTest::newRow("55 key store, the utility's sentence after the text")
        << 55 << "Soubor podpisového certifikátu nelze otevřít: chybné heslo." << QString()
        << "Fexlo: Nepodařilo se načíst podpisový soukromý klíč nebo řetěz certifikátů ze souboru certifikátu. "
           "Soubor podpisového certifikátu nelze otevřít: chybné heslo."
        << "Zkontrolujte podpisový certifikát.";
    // 61 and 66 name no cause of their own: the utility's sentence replaces
    // them, the hint stays.
    QTest::newRow("61 two-line hint") << 61 << "Časová autorita odpověděla HTTP 500." << QString()
                                      << "Fexlo: Časová autorita odpověděla HTTP 500." << signingHint;
    // Code 61 with an empty message falls back to a generic signing text, but keeps the two-line
    // hint.
    QTest::newRow("61 without a sentence") << 61 << "" << QString() << "Fexlo: Neznámá chyba podepisování dokumentu"
                                           << signingHint;
    QTest::newRow("66 authority silent") << 66 << "Časová autorita neodpověděla včas (20 s)." << QString()
                                         << "Fexlo: Časová autorita neodpověděla včas (20 s)." << connectHint;
    // Code 66 without any JSON uses its own connection text; with JSON the message replaces it
    // (row above).
    QTest::newRow("66 without JSON") << 66 << QString() << QString()
                                     << "Fexlo: Nepodařilo se připojit k serveru časové autority." << connectHint;
    // The remedy in the visible line; the command, with the store's path, in the detail.
    QTest::newRow("62 untrusted") << 62 << QString() << QString()
                                  << "Fexlo: Stilmar nedůvěřuje této časové autoritě. Přidejte certifikát její "
                                     "certifikační autority do souboru cacerts.jks."
                                  << "Certifikát certifikační autority (soubor .crt nebo .pem) přidáte příkazem\n"
                                     "keytool -importcert -storepass changeit -keystore \"@truststore\" -alias "
                                     "nazev-autority -file certifikat.crt\nnebo kontaktujte technickou podporu.";
    // "@truststore" in the 62 detail is not text the driver prints; exitCodes replaces it with the
    // trust store path before comparing.
    QTest::newRow("81 trust store") << 81 << QString() << QString() << "Fexlo: TrustStore pro časové autority není v pořádku. Kód chyby: 81"
                                    << support;
    QTest::newRow("90 certificate login") << 90 << QString() << QString() << "Fexlo: Nepodařilo se přihlásit k časové autoritě pomocí certifikátu."
                                          << "Zkontrolujte přihlašovací certifikát časové autority.";
    QTest::newRow("255 unknown") << 255 << QString() << QString() << "Fexlo: Neznámá chyba. Kód chyby: 255" << support;
}

// Each row sets the exit code and, when "said" is not null, stdout with a compact JSON object
// built from the row. For example, code 36 with said "" and a reason makes the title the fixed
// text, a space and the reason.
void TestFexloDriver::exitCodes()
{
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QString, reason);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    // Only the 62 row contains the placeholder; for other rows the replace changes nothing, and a
    // null detail stays null.
    if (!detail.isNull())
        detail.replace("@truststore", QDir::toNativeSeparators(Fexlo::trustStorePath()));

    QJsonObject control { { "exit", code } };
    if (!said.isNull()) {
        QJsonObject result { { "status", "error" }, { "exitCode", code }, { "message", said } };
        if (!reason.isNull())
            result.insert("reason", reason);
        control.insert("stdout", QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    }
    fake->setControl(control);
    Fexlo fexlo;
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    // updateVersion returns true only for exit code 0, and exitCode keeps the utility's code
    // either way, including 255.
    QCOMPARE(fexlo.updateVersion("a.pdf", "a.pdf"), code == 0);
    QCOMPARE(fexlo.exitCode, code);

    const QList<WorkerMessage> got = messages(spy);
    if (title.isNull()) {
        QVERIFY(got.isEmpty());
        return;
    }
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().type, qint32(WorkerMessage::Error));
    QCOMPARE(got.first().title, title);
    QCOMPARE(got.first().detail, detail);
    // QCOMPARE treats a null and an empty QString as equal, so this line checks separately that a
    // null expected detail arrives as null.
    QCOMPARE(got.first().detail.isNull(), detail.isNull());
    // Exit-code errors never name a file; only the trust-store error in missingTrustStore fills
    // that field.
    QVERIFY(got.first().file.isNull());
}

// The utility's own reason for a failed write (a full disk) in the line the
// user reads.
void TestFexloDriver::writeFailureShowsTheReason()
{
    // Both message and reason are set here. The expected title carries the message, not the
    // reason, so a non-empty message wins over the reason.
    const QJsonObject result { { "status", "error" }, { "exitCode", 36 },
                               { "message", "Zápis výstupu selhal: Na disku není dost volného místa." },
                               { "reason", "Na disku není dost volného místa." } };
    fake->setControl({ { "exit", 36 }, { "stdout", QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) } });
    Fexlo fexlo;
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    QVERIFY(!fexlo.updateVersion("a.pdf", "a.pdf"));
    const QList<WorkerMessage> got = messages(spy);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().title,
             QString("Fexlo: Nepodařilo se zapsat výstup. Zápis výstupu selhal: Na disku není dost volného místa."));
}

// titles lists every emitted title in order, and firstDetail is checked only on the first message.
// A crash yields two messages, a missing program or a time-out only one.
void TestFexloDriver::processFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("firstDetail");

    // No time went by: a missing utility is no time-out.
    QTest::newRow("utility missing")
        << "missing" << QStringList { "Proces FEXLO havaroval" }
        << "Program se nepodařilo spustit: chybí, nebo k jeho spuštění nemáte oprávnění.";
    QTest::newRow("utility crashes")
        << "crash" << QStringList { "Proces FEXLO havaroval", "Fexlo: Program spadl." }
        << "Program po spuštění havaroval.";
    // The limit is 300 ms, but the title says 1 s; the timeLimit rows show 1500 ms as 2 s and 2302
    // ms as 2 s.
    QTest::newRow("utility too slow")
        << "slow" << QStringList { "Fexlo: Vypršel čas pro operaci (1 s)." }
        << "Disk nebo síťové úložiště je příliš pomalé.";
}

// Makes the utility unfindable, makes it crash, or lets it sleep well past a shortened limit, then
// checks the error titles and the first detail.
void TestFexloDriver::processFailures()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, titles);
    QFETCH(QString, firstDetail);

    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    if (failure == "missing") {
        // Both the driver's search directories and PATH point at an empty folder, so no utility
        // can be found in either.
        Platform::setSearchDirectoriesForTesting({ empty.path() });
        qputenv("PATH", QFile::encodeName(empty.path()));
    } else if (failure == "crash") {
        fake->setControl({ { "crash", true } });
    } else {
        Fexlo::setRunTimeoutForTesting(300);
        fake->setControl({ { "sleepMs", 5000 } });
    }

    Fexlo fexlo;
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    const bool ok = fexlo.updateVersion("a.pdf", "a.pdf");
    // PATH is restored right after the call and before any QVERIFY, so a failing check cannot
    // leave the empty PATH for later tests.
    qputenv("PATH", path);
    QVERIFY(!ok);

    const QList<WorkerMessage> got = messages(spy);
    QStringList gotTitles;
    for (const WorkerMessage &m : got) {
        gotTitles << m.title;
        QCOMPARE(m.type, qint32(WorkerMessage::Error));
    }
    QCOMPARE(gotTitles, titles);
    QCOMPARE(got.first().detail, firstDetail);
}

// The utility sleeps 3000 ms against a 300 ms limit. The call must return well before the sleep
// would end, with the process reaped.
void TestFexloDriver::timeoutStopsTheUtility()
{
    // A second attempt must never race a first one that is still writing.
    Fexlo::setRunTimeoutForTesting(300);
    fake->setControl({ { "sleepMs", 3000 } });
    Fexlo fexlo;
    fexlo.showMessages = false;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!fexlo.updateVersion("a.pdf", "a.pdf"));
    QVERIFY(timer.elapsed() < 2500);
    QCOMPARE(fexlo.process->state(), QProcess::NotRunning);
    const QList<QJsonObject> calls = fake->calls();
    QCOMPARE(calls.size(), 1);
    const pid_t pid = pid_t(calls.first().value("pid").toDouble());
    // kill with signal 0 sends nothing and only checks that the process exists; -1 with ESRCH
    // shows the recorded process is really gone, not only detached from QProcess.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    // FakeFexlo never finished its sleep, so it could not have written anything after the driver
    // gave up.
    QVERIFY(!fake->wokeUp());
}

// Expected limit: 300 ms base, plus 2 µs for each input and attached byte, plus
// FEXLO_NETWORK_TIMEOUT_MS when time stamping. stopAfterMs is the earliest allowed stop, and
// timeLimit allows up to 2000 ms more.
void TestFexloDriver::timeLimit_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("stamp");
    QTest::addColumn<qint64>("inputBytes");
    QTest::addColumn<qint64>("attachedBytes");
    QTest::addColumn<bool>("longName");
    QTest::addColumn<int>("networkMs"); // FEXLO_NETWORK_TIMEOUT_MS in our environment; 0: unset
    QTest::addColumn<int>("sleepMs");
    QTest::addColumn<int>("stopAfterMs"); // 0: the utility ends by itself
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");

    // Base limit 300 ms, the link at 1,000,000 bytes per second: a byte
    // read and written again takes 2 µs.
    const QString disk = "Disk nebo síťové úložiště je příliš pomalé.";
    const QString diskOrAuthority = "Disk nebo síťové úložiště je příliš pomalé, nebo časová autorita neodpověděla včas.";
    const QString store = "Fexlo: Vypršel čas pro operaci.";
    const QString storeHint = "Pokud používáte certifikát ze systémového úložiště s chráněným privátním klíčem, "
                              "povolte přístup k privátnímu klíči certifikátu v okně, které se otevře při podpisu "
                              "dokumentu.";
    const QString none;
    // 1,500,000 bytes add 3000 ms, so a 1500 ms run fits inside the limit even though the base
    // alone is 300 ms.
    QTest::newRow("large plan: longer than the base limit, ends")
        << "update" << false << qint64(1500000) << qint64(0) << false << 0 << 1500 << 0 << none << none;
    QTest::newRow("large attachment: its bytes count too")
        << "attach" << false << qint64(1000) << qint64(1500000) << false << 0 << 1500 << 0 << none << none;
    QTest::newRow("time stamp: the authority's wait is added")
        << "pkcs12" << true << qint64(1000) << qint64(0) << false << 3000 << 1500 << 0 << none << none;
    // 1000 bytes add 2 ms, which is where 302 comes from: 300 + 2.
    QTest::newRow("small plan hangs: stopped at the base limit")
        << "update" << false << qint64(1000) << qint64(0) << false << 0 << 8000 << 302
        << "Fexlo: Vypršel čas pro operaci (1 s)." << disk;
    QTest::newRow("key-store file hangs")
        << "pkcs12" << false << qint64(1000) << qint64(0) << false << 0 << 8000 << 302
        << "Fexlo: Vypršel čas pro operaci (1 s)." << disk;
    // The 2000 ms network wait is added: 300 + 2000 + 2 = 2302. With a time stamp, the detail also
    // names the authority as a possible cause.
    QTest::newRow("key-store file with a time stamp hangs")
        << "pkcs12" << true << qint64(1000) << qint64(0) << false << 2000 << 8000 << 2302
        << "Fexlo: Vypršel čas pro operaci (2 s)." << diskOrAuthority;
    // The system-store rows get a title without seconds and a hint about allowing access to the
    // private key, whatever the limit was.
    QTest::newRow("system store hangs")
        << "wcs" << false << qint64(1000) << qint64(0) << false << 0 << 8000 << 302 << store << storeHint;
    QTest::newRow("system store with a time stamp hangs")
        << "wcs" << true << qint64(1000) << qint64(0) << false << 1000 << 8000 << 1302 << store << storeHint;
    // 600,000 bytes add 1200 ms, so the stop comes at 1500 ms, and the title shows it as 2 s.
    QTest::newRow("a large plan that hangs is stopped after its bytes' time")
        << "update" << false << qint64(600000) << qint64(0) << false << 0 << 8000 << 1500
        << "Fexlo: Vypršel čas pro operaci (2 s)." << disk;
    // The part's name keeps only as much of the plan's as the folder allows.
    QTest::newRow("long name hangs: its shortened part goes")
        << "update" << false << qint64(1000) << qint64(0) << true << 0 << 8000 << 302
        << "Fexlo: Vypršel čas pro operaci (1 s)." << disk;
}

// A large plan on a slow share gets the time its bytes need; a utility that
// hangs is still stopped, leaves no part of its output, and the text names
// what may be slow.
void TestFexloDriver::timeLimit()
{
    // For each row, builds a plan (and an attachment) of the given sizes in a folder whose name
    // has spaces, brackets, an ampersand and quotes. It then runs the command and checks the
    // outcome, the timing, and which part files remain.
    QFETCH(QString, command);
    QFETCH(bool, stamp);
    QFETCH(qint64, inputBytes);
    QFETCH(qint64, attachedBytes);
    QFETCH(bool, longName);
    QFETCH(int, networkMs);
    QFETCH(int, sleepMs);
    QFETCH(int, stopAfterMs);
    QFETCH(QString, title);
    QFETCH(QString, detail);

    Fexlo::setRunTimeoutForTesting(300);
    Fexlo::setTransferRateForTesting(1000000);
    const QByteArray previousNetwork = qgetenv("FEXLO_NETWORK_TIMEOUT_MS");
    // The variable is saved together with whether it was set at all, so the guard can unset it
    // again and not leave it set but empty.
    const bool hadNetwork = qEnvironmentVariableIsSet("FEXLO_NETWORK_TIMEOUT_MS");
    if (networkMs > 0)
        qputenv("FEXLO_NETWORK_TIMEOUT_MS", QByteArray::number(networkMs));
    else
        qunsetenv("FEXLO_NETWORK_TIMEOUT_MS");
    const auto restoreNetwork = qScopeGuard([&] {
        if (hadNetwork)
            qputenv("FEXLO_NETWORK_TIMEOUT_MS", previousNetwork);
        else
            qunsetenv("FEXLO_NETWORK_TIMEOUT_MS");
    });
    fake->setTrustStore(true);
    fake->setControl({ { "sleepMs", sleepMs }, { "part", true } });

    QTemporaryDir work;
    QDir folder(work.path());
    QVERIFY(folder.mkpath("Zakázky (2026) & 'plány'/gp"));
    QVERIFY(folder.cd("Zakázky (2026) & 'plány'/gp"));
    // 120 copies of U+0159 are 240 bytes in UTF-8, so with ".pdf" the name is 244 bytes and leaves
    // little room for a longer part name.
    const QString name = longName ? QString(120, QChar(0x0159)) + ".pdf" : QString("601527_GP_00012.pdf");
    const QString plan = folder.filePath(name);
    const QString attached = folder.filePath("Overeni_UOZI.txt");
    for (const auto &[path, size] : { std::pair { plan, inputBytes }, std::pair { attached, attachedBytes } }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the file size matters for the limit, so resize makes files of the wanted size
        // without writing their contents.
        QVERIFY(file.resize(size));
    }
    // Another output's part, which another step of the run may still own.
    const QString foreign = folder.filePath(".zadost.pdf.stilmar-abc123");
    QFile foreignFile(foreign);
    QVERIFY(foreignFile.open(QIODevice::WriteOnly));
    foreignFile.close();

    // Empty credentials; a URL is set only for stamp rows, which is what adds the network wait to
    // the limit.
    TsaAccess tsa { QString(), QString() };
    if (stamp)
        tsa.url = "https://tsa.example/tss";
    Fexlo fexlo;
    fexlo.showMessages = false;
    QSignalSpy spy(&fexlo, &Fexlo::sigMessage);
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (command == "update")
        ok = fexlo.updateVersion(plan, plan);
    else if (command == "attach")
        ok = fexlo.attach(plan, plan, attached);
    else if (command == "pkcs12")
        ok = fexlo.signPkcs12(plan, plan, "store.p12", "heslo", QString(), tsa);
    else
        ok = fexlo.signWindowsStore(plan, plan, "Jan Novák", tsa);
    const qint64 elapsed = timer.elapsed();

    // Success, a finished sleep and no message all go together: a row with a title must have been
    // stopped before FakeFexlo woke.
    QCOMPARE(ok, title.isNull());
    QCOMPARE(fake->wokeUp(), title.isNull());
    const QList<WorkerMessage> got = messages(spy);
    if (title.isNull()) {
        QVERIFY(got.isEmpty());
    } else {
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().type, qint32(WorkerMessage::Error));
        QCOMPARE(got.first().title, title);
        QCOMPARE(got.first().detail, detail);
        // The elapsed time goes into the failure text, so a timing miss shows how long the call
        // really took.
        QVERIFY2(elapsed >= stopAfterMs && elapsed < stopAfterMs + 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(fexlo.process->state(), QProcess::NotRunning);
    }

    // Only the call's own part goes, however its name was shortened.
    const QList<QJsonObject> calls = fake->calls();
    QCOMPARE(calls.size(), 1);
    const QString part = calls.first().value("part").toString();
    // The part sits beside the plan; its name is not compared, because for the long name it is
    // shortened.
    QCOMPARE(QFileInfo(part).absolutePath(), folder.absolutePath());
    QVERIFY(!QFileInfo::exists(part));
    const QStringList hidden = folder.entryList(QDir::Files | QDir::Hidden);
    // Of all hidden files with the ".stilmar-" marker, only the foreign one may remain, so a
    // cleanup that removed every matching part would fail here.
    QCOMPARE(hidden.filter(".stilmar-"), QStringList { QFileInfo(foreign).fileName() });
    // The plan itself is kept, even when the utility was stopped while the part was written.
    QVERIFY(QFileInfo::exists(plan));
}

void TestFexloDriver::version_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    // The version text is trimmed, cut at the first NUL character, and becomes null when the
    // utility exits with a nonzero code, even if stdout held a version.
    QTest::newRow("blanks around") << " 1.1.3\n" << 0 << "1.1.3";
    QTest::newRow("cut at NUL") << QString("1.1.3") + QChar(0) + "junk" << 0 << "1.1.3";
    QTest::newRow("failed query") << "1.1.3\n" << 12 << QString();
}

void TestFexloDriver::version()
{
    QFETCH(QString, out);
    QFETCH(int, code);
    QFETCH(QString, expected);
    fake->setControl({ { "stdout", out }, { "exit", code } });
    Fexlo fexlo;
    fexlo.showMessages = false;
    const QString got = fexlo.version();
    QCOMPARE(got, expected);
    // As in exitCodes, QCOMPARE cannot tell null from empty, so the failed query's null result is
    // checked on its own.
    QCOMPARE(got.isNull(), expected.isNull());
}

// A raw run() with a password argument, then a signing call whose store and TSA passwords travel
// only through the environment. None of the three secrets may appear anywhere in the log.
void TestFexloDriver::logHidesPasswords()
{
    fake->setTrustStore(true);
    Fexlo fexlo;
    fexlo.showMessages = false;
    // The value after --ssl-keystore-password is logged as eight asterisks, while its neighbours
    // stay as they are.
    QVERIFY(fexlo.run({ "sign", "--ssl-keystore-password", "login-secret", "--next" }, QProcessEnvironment()));
    TsaAccess tsa(QString("demoTSA"), QString("tsa-secret"));
    tsa.url = "https://tsa.example/tss";
    QVERIFY(fexlo.signPkcs12("a.pdf", "a.pdf", "k.p12", "store-secret", QString(), tsa));

    QMutexLocker lock(&logMutex);
    const QString all = logLines.join('\n');
    QVERIFY(all.contains("FEXLO arguments: (\"sign\", \"--ssl-keystore-password\", \"********\", \"--next\")"));
    for (const char *secret : { "login-secret", "tsa-secret", "store-secret" })
        QVERIFY2(!all.contains(secret), secret);
    // The exit code and the utility's stderr are logged as separate quoted lines after each run.
    QVERIFY(all.contains("\"FEXLO exit code: 0\"\n\"fake fexlo stderr\n\""));
}

// After a successful call with a timeout of 200, the driver object is deleted without any delete
// here. QTRY spins the event loop, which the deletion needs, for up to 5000 ms.
void TestFexloDriver::deletesItselfAfterTimeout()
{
    QPointer<Fexlo> fexlo = new Fexlo;
    fexlo->showMessages = false;
    fexlo->timeout = 200;
    QVERIFY(fexlo->updateVersion("a.pdf", "a.pdf"));
    QVERIFY(fexlo);
    QTRY_VERIFY_WITH_TIMEOUT(fexlo.isNull(), 5000);
}

// Every failing row ends before the utility starts; a wrong stored password produces two messages,
// the loading error and then the initialisation error.
void TestFexloDriver::certificateLogin_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("no certificate chosen") << "none"
                                           << QStringList { "Časová autorita nemá nastavený přihlašovací certifikát." };
    QTest::newRow("row missing") << "missing" << QStringList { "Certifikát časové autority nebyl nalezen v databázi." };
    QTest::newRow("system-store row")
        << "system store" << QStringList { "Certifikát časové autority musí být ze souboru PKCS #12." };
    QTest::newRow("row without password")
        << "empty password" << QStringList { "Certifikát časové autority musí být chráněný neprázdným heslem." };
    QTest::newRow("wrong stored password")
        << "wrong password"
        << QStringList { "Nepodařilo se načíst certifikát a soukromý klíč z P12 úložiště. Je heslo zadáno správně?",
                         "Nepodařilo se inicializovat certifikát." };
    QTest::newRow("usable key store") << "good" << QStringList();
}

void TestFexloDriver::certificateLogin()
{
    QFETCH(QString, row);
    QFETCH(QStringList, titles);

    fake->setTrustStore(true);
    // Id 0 stands for no certificate chosen; 999999 is an id not in the database. Other rows use
    // the ids saved in initTestCase.
    const int id = row == "none" ? 0 : row == "missing" ? 999999 : certificateIds.value(row);
    TsaAccess tsa(id);
    tsa.url = "https://tsa.example/tss";

    // Signing in a run, whose private directory outlives the command.
    const Platform::RunDirectory run;
    // The driver lives on the heap so it can be deleted explicitly before the run directory goes
    // out of scope.
    auto *fexlo = new Fexlo;
    fexlo->showMessages = false;
    QSignalSpy spy(fexlo, &Fexlo::sigMessage);
    QCOMPARE(fexlo->signPkcs12("a.pdf", "a.pdf", "k.p12", "store", QString(), tsa), titles.isEmpty());
    QStringList gotTitles;
    for (const WorkerMessage &m : messages(spy))
        gotTitles << m.title;
    QCOMPARE(gotTitles, titles);

    const QList<QJsonObject> calls = fake->calls();
    if (!titles.isEmpty()) {
        QVERIFY(calls.isEmpty());
        delete fexlo;
        return;
    }
    QCOMPARE(calls.size(), 1);
    const QStringList args = callArgs(calls.first());
    // The copy's path directly follows --ssl-keystore, and only the type follows the path, so no
    // password argument is on the command line.
    const int at = args.indexOf("--ssl-keystore");
    QVERIFY(at > 0);
    const QString copy = args.at(at + 1);
    // The password goes in the environment: other local users can read the
    // utility's command line while it runs.
    QCOMPARE(args.mid(at + 2), (QStringList { "--ssl-keystore-type", "pkcs12" }));
    QVERIFY(!args.join('\n').contains("login heslo"));
    QCOMPARE(envValue(calls.first(), "FEXLO_SSL_KEYSTORE_PASSWORD"), QString("login heslo"));
    QVERIFY(QFileInfo(copy).isAbsolute());
    // The path uses forward slashes only, even though other paths in these tests are converted
    // with toNativeSeparators.
    QVERIFY(!copy.contains('\\'));
    // While running, FakeFexlo recorded that the copy existed, had the saved store's size, and sat
    // in a folder with mode 700.
    const QJsonObject facts = calls.first().value("sslKeystore").toObject();
    QVERIFY(facts.value("exists").toBool());
    QCOMPARE(qint64(facts.value("size").toDouble()), qint64(loginStore.size()));
    QCOMPARE(facts.value("directoryMode").toString(), QString("700"));
    {
        QMutexLocker lock(&logMutex);
        QVERIFY(!logLines.join('\n').contains("login heslo"));
    }
    // The copy of the key store lives only while the utility signs, not as
    // long as the driver or the run.
    QCOMPARE(QFileInfo(copy).absolutePath(), run.path());
    QVERIFY(!QFile::exists(copy));
    delete fexlo;
}

// Each writing command runs once inside a run directory and once outside one, six rows in all.
void TestFexloDriver::composesInTheRunsFolder_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("inRun");
    for (const char *command : {"update-version", "attach", "sign"}) {
        QTest::addRow("%s in a run", command) << QString(command) << true;
        QTest::addRow("%s outside a run", command) << QString(command) << false;
    }
}

// Every command that writes composes its output in the run's private folder
// (one of its own outside a run, gone afterwards), never beside the target
// on a share that cannot read it back.
void TestFexloDriver::composesInTheRunsFolder()
{
    QFETCH(QString, command);
    QFETCH(bool, inRun);
    // Only in-run rows create a RunDirectory; it lives until the end of the test, so its path can
    // still be compared after the call.
    std::unique_ptr<Platform::RunDirectory> run;
    if (inRun) {
        run = std::make_unique<Platform::RunDirectory>();
        QVERIFY(run->isValid());
    }
    Fexlo fexlo;
    fexlo.showMessages = false;
    // A relative path in a subfolder; FakeFexlo does not open it, so it need not exist.
    const QString in = "výstup/601527_GP_00012.pdf";
    if (command == "update-version")
        QVERIFY(fexlo.updateVersion(in, in));
    else if (command == "attach")
        QVERIFY(fexlo.attach(in, in, "Overeni_UOZI.txt"));
    else
        QVERIFY(fexlo.signPkcs12(in, in, "store.p12", "heslo", QString(), TsaAccess(QString(), QString())));

    const QList<QJsonObject> calls = fake->calls();
    QCOMPARE(calls.size(), 1);
    // TMPDIR in the child's environment shows where the output is composed.
    const QString folder = envValue(calls.first(), "TMPDIR");
    // There while it ran, and private.
    QCOMPARE(calls.first().value("temporaryFolder").toObject().value("directoryMode").toString(), QString("700"));
    if (inRun) {
        QCOMPARE(folder, run->path());
    } else {
        // Outside a run, the driver makes its own folder under the system temporary path with the
        // "stilmar-run-" prefix and removes it before the call returns.
        QVERIFY2(folder.startsWith(QDir::tempPath() + "/stilmar-run-"), qPrintable(folder));
        QVERIFY(!QFileInfo::exists(folder));
    }
}

// The class is declared in this .cpp file, so the moc output for its Q_OBJECT is included at the
// end.
QTEST_MAIN(TestFexloDriver)
#include "tst_fexlodriver.moc"
