// The steps of a processing run up to the manifest's time stamp against real
// peers: the PDF utility of this build, a local time-stamp authority, openssl
// and pdfsig to check what was written. Most runs stop through the step hook.
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <functional>

#include "platform/partfile.h"
#include "tests/certificates/keystorefixtures.h"
#include "tests/fixtures/immutable.h"
#include "tests/fixtures/officeshare.h"
#include "tests/fixtures/testfiles.h"
#include "tests/worker/workerrun.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

// What a row changes before the worker is made (it copies the user's output
// rule when it is created).
struct RunConfig
{
    QList<ProjectFileInfo> files;
    int certificate = 0;
    int timeAuthority = -1; // -1: the test bed's
    bool check24Hours = true;
    bool pack = false;
    bool dsps = false;
    QString zipName; // packs into an archive when not null
};
using Setup = std::function<void(RunConfig &config, const QString &base)>;
using Hook = std::function<bool(int step)>;
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Hook)

namespace {
const QString Changed = QStringLiteral("Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno.");
const QString SameAsInput = QStringLiteral("Cesta ke vstupnímu souboru se shoduje s cestou k výstupnímu souboru.");

bool stopAfter(int last, int step) { return step < last; }

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QMap<QString, QString> listing(const QString &dir)
{
    return WorkerTestBed::listing(dir);
}

// Starts the run in a process of its own (worker_killed_run) on the bed's
// database, user, certificate and authority, with the files, number 8 and the
// archive "vystup.zip"; extra adds to its set-up (the step to stop after,
// programs found first). The set-up goes to setupFile.
void startChild(QProcess &child, WorkerTestBed &bed, const QList<ProjectFileInfo> &files, const QJsonObject &extra,
                const QString &setupFile)
{
    QJsonArray list;
    for (const ProjectFileInfo &f : files)
        list.append(QJsonObject{{"path", f.path}, {"zpmz", f.zpmz}, {"gp", f.gp}, {"request", f.request}});
    QJsonObject setup{{"database", bed.databasePath()}, {"user", bed.userId()}, {"trust", bed.trustDirectory()},
                      {"certificate", bed.internalCertificate()}, {"authority", bed.timeAuthority()},
                      {"files", list}, {"number", 8}, {"zip", "vystup.zip"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        setup.insert(it.key(), it.value());
    writeFile(setupFile, QJsonDocument(setup).toJson());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(STILMAR_KILLED_RUN, {setupFile});
}

// Whether the process runs: /proc has it and it is no zombie.
bool isAlive(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

// The manifest in the output folder: its number, and a line for each of the
// three survey-record files with the digest the listing of the folder has
// (and, when the inputs' listing is given, the input's).
void verifyManifestLines(const QString &out, const QString &number, const QMap<QString, QString> &left,
                         const QMap<QString, QString> &inputs = {})
{
    const QStringList lines =
        QString::fromUtf8(WorkerTestBed::readFile(out + "/zpmz/Overeni_UOZI.txt")).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.value(1), number);
    QCOMPARE(lines.size(), 8);
    for (const QString &line : lines.mid(5)) {
        const QString name = line.section(';', 0, 0);
        QCOMPARE(line.section(';', 1).toLower(), left.value("zpmz/" + name));
        if (!inputs.isEmpty())
            QCOMPARE(left.value("zpmz/" + name), inputs.value(name));
    }
}

// The manifest's signature and time stamp verify for its bytes, checked by
// openssl alone.
void verifyManifestSet(const QString &manifest, const QString &caFile)
{
    const QString problem = WorkerTestBed::manifestSetProblem(manifest, caFile);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The manifest as the format prescribes it, computed here without the
// worker's code.
QByteArray expectedManifest(const QString &commonName, const QStringList &files)
{
    QByteArray text = QByteArray("N\xC3\xA1le\xC5\xBEitostmi a p\xC5\x99\x65snost\xC3\xAD odpov\xC3\xAD\x64\xC3\xA1 "
                                 "pr\xC3\xA1vn\xC3\xADm p\xC5\x99\x65\x64pis\xC5\xAFm.\r\n");
    text += "7/2026\r\n";
    const QDate today = QDate::currentDate();
    text += QByteArray::number(today.day()) + '.' + QByteArray::number(today.month()) + '.'
            + QByteArray::number(today.year()) + "\r\n";
    text += commonName.toUtf8() + "\r\n----\r\n";
    for (const QString &file : files)
        text += QFileInfo(file).fileName().toUtf8() + ';'
                + QCryptographicHash::hash(WorkerTestBed::readFile(file), QCryptographicHash::Sha512).toHex().toUpper()
                + "\r\n";
    return text;
}
} // namespace

class TestDocumentProjectWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void zpmzRun_data();
    void zpmzRun();
    void dspsRun();
    void badInput_data();
    void badInput();
    void refusedBeforeAnything_data();
    void refusedBeforeAnything();
    void copyFailures_data();
    void copyFailures();
    void signatureWriteFails_data();
    void signatureWriteFails();
    void killedRerun_data();
    void killedRerun();
    void killedWhileProgramRuns_data();
    void killedWhileProgramRuns();
    void longNames_data();
    void longNames();
    void oneRunPerOutputFolder_data();
    void oneRunPerOutputFolder();
    void manifestSetRemoval_data();
    void manifestSetRemoval();
    void changedBeforeTheManifestsName_data();
    void changedBeforeTheManifestsName();
    void checkedBeforeEveryStep_data();
    void checkedBeforeEveryStep();
    void folderOfAnotherProject_data();
    void folderOfAnotherProject();
    void outputFolderDifferingInCaseOnly();
    void wholeRunOnAnOfficeShare_data();
    void wholeRunOnAnOfficeShare();

private:
    DocumentProjectWorker *makeWorker(const RunConfig &config);
    // A folder below the bed for a new project, named by the test and a
    // running number.
    QString newBase(const QString &kind) { return bed.path(QString("%1%2").arg(kind).arg(++projects)); }
    // A project's files made in the folder, to be signed with the key store.
    RunConfig newProject(const QString &base)
    {
        RunConfig config;
        config.files = bed.makeProject(QFileInfo(base).fileName());
        config.certificate = bed.internalCertificate();
        return config;
    }

    // Project A below base, with an archive, written to the fixed target out
    // (the user's rule from now on), which another project may share.
    RunConfig sharedTarget(const QString &base, const QString &out)
    {
        bed.setOutputTarget(out);
        RunConfig config;
        config.files = bed.makeProject(QFileInfo(base).fileName() + "/A");
        config.certificate = bed.internalCertificate();
        config.zipName = "vystup.zip";
        return config;
    }

    WorkerTestBed bed;
    KeyStorePki keys;
    int expired = 0;
    int shortLived = 0;
    int noKeyStore = 0;
    int damaged = 0;
    int projects = 0;
};

void TestDocumentProjectWorker::initTestCase()
{
    QString error;
    QVERIFY2(bed.setUp(&error), qPrintable(error));

    const time_t now = time(nullptr);
    keys.makeKey("expired", KeyStorePki::Ec);
    keys.makeCertificate("expired", {{"CN", "Prošlý"}}, now - 86400 * 30, now - 86400);
    keys.makeKey("short", KeyStorePki::Ec);
    keys.makeCertificate("short", {{"CN", "Krátký"}}, now - 86400, now + 10 * 3600);
    const auto store = [&](const QString &name) { return keys.makeStore(name, KeyStorePki::Modern, "heslo"); };
    expired = bed.addCertificate("INTERNAL", "Prošlý", store("expired"), "heslo");
    shortLived = bed.addCertificate("INTERNAL", "Krátký", store("short"), "heslo");
    noKeyStore = bed.addCertificate("INTERNAL", "Bez úložiště", QByteArray(), "heslo");
    damaged = bed.addCertificate("INTERNAL", "Poškozený", QByteArray("not a key store"), "heslo");
    QVERIFY(expired > 0 && shortLived > 0 && noKeyStore > 0 && damaged > 0);
}

DocumentProjectWorker *TestDocumentProjectWorker::makeWorker(const RunConfig &config)
{
    DocumentProjectWorker *worker = bed.worker(config.files, config.certificate, config.dsps);
    worker->check24Hours = config.check24Hours;
    worker->setPackIntoRequest(config.pack);
    worker->setZip(!config.zipName.isNull());
    worker->setZipName(config.zipName);
    if (config.timeAuthority >= 0)
        worker->setTimeAuthority(config.timeAuthority);
    return worker;
}

void TestDocumentProjectWorker::cleanup()
{
    DocumentProjectWorker::setStepHookForTesting({});
    DocumentProjectWorker::setManifestNameFailureForTesting(0);
    PartFile::setDirectorySyncForTesting({});
    bed.tsa().setMode(TestTsa::Mode::Grant);
    bed.setOutputSubdir("vystup");
}

void TestDocumentProjectWorker::zpmzRun_data()
{
    QTest::addColumn<bool>("systemStore");
    QTest::newRow("key-store certificate: detached signature") << false;
    QTest::newRow("system-store certificate: enveloping signature") << true;
}

void TestDocumentProjectWorker::zpmzRun()
{
    QFETCH(bool, systemStore);
    const QString base = newBase("zpmz");
    QList<ProjectFileInfo> files = bed.makeProject(QFileInfo(base).fileName());
    const QString in = base + "/vstup";
    const QMap<QString, QByteArray> inputs = WorkerTestBed::snapshot(in, "vystup");

    DocumentProjectWorker::setStepHookForTesting(std::bind(stopAfter, 7, std::placeholders::_1));
    const WorkerRun run = runWorker(bed.worker(files, systemStore ? bed.storeCertificate() : bed.internalCertificate()));
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    QVERIFY(run.allInCallerThread);
    QCOMPARE(WorkerTestBed::snapshot(in, "vystup"), inputs);

    // The layout of a "zpmz" project.
    const QString out = in + "/vystup";
    QCOMPARE(WorkerTestBed::snapshot(out).keys(),
             QStringList({"gp/601527_GP_00012.pdf", "zadost.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf",
                          "zpmz/601527_ZPMZ_00012_ss.txt", "zpmz/601527_ZPMZ_00012_vfk.vfk", "zpmz/Overeni_UOZI.txt",
                          "zpmz/Overeni_UOZI.txt.p7s", "zpmz/Overeni_UOZI.txt.tsr"}));
    // Survey-record documents are copied as they are.
    for (const char *name : {"601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt", "601527_ZPMZ_00012_vfk.vfk"})
        QCOMPARE(WorkerTestBed::readFile(out + "/zpmz/" + name), inputs.value(name));

    // The geometric plan carries a time-stamped signature, the request one
    // without a time stamp.
    for (const QString &pdf : {out + "/gp/601527_GP_00012.pdf", out + "/zadost.pdf"}) {
        const QByteArray check = WorkerTestBed::run("pdfsig", {"-nocert", pdf});
        QVERIFY2(check.contains("Signature is Valid") && check.contains("Total document signed"), check.constData());
        const QByteArray cms = WorkerTestBed::firstSignatureCms(pdf);
        QCOMPARE(cms.contains("id-smime-aa-timeStampToken"), pdf.endsWith("GP_00012.pdf"));
    }

    // The manifest lists the survey-record documents in path order, with the
    // signer's common name unchanged.
    const QString manifest = out + "/zpmz/Overeni_UOZI.txt";
    QCOMPARE(WorkerTestBed::readFile(manifest),
             expectedManifest("Zkušební Zeměměřič", {out + "/zpmz/601527_ZPMZ_00012_nacrt.pdf",
                                                    out + "/zpmz/601527_ZPMZ_00012_ss.txt",
                                                    out + "/zpmz/601527_ZPMZ_00012_vfk.vfk"}));

    // The signature: detached for the key store, enveloping for the system
    // store; either verifies against the test root.
    int code = -1;
    const QString p7s = manifest + ".p7s";
    QByteArray verify;
    if (!systemStore) {
        verify = WorkerTestBed::run("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", p7s, "-content",
                                                manifest, "-CAfile", bed.pki().caCertificate(), "-out", "/dev/null"},
                                    &code);
    } else {
        const QString content = bed.path("enveloped.txt");
        verify = WorkerTestBed::run("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", p7s, "-CAfile",
                                                bed.pki().caCertificate(), "-out", content},
                                    &code);
        QCOMPARE(WorkerTestBed::readFile(content), WorkerTestBed::readFile(manifest));
    }
    QVERIFY2(code == 0, verify.constData());
    const QByteArray printed = WorkerTestBed::run("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", p7s});
    QCOMPARE(printed.contains("eContent: <ABSENT>"), !systemStore);
    QVERIFY(printed.contains("sha512"));
    verify = WorkerTestBed::run("openssl", {"ts", "-verify", "-data", manifest, "-in", manifest + ".tsr", "-CAfile",
                                            bed.pki().caCertificate()},
                                &code);
    QVERIFY2(code == 0, verify.constData());

    // Progress, messages and the step in the order of the steps.
    const int n = files.size();
    QCOMPARE(run.steps, (QList<int>{DocumentProjectWorker::StepSigned, DocumentProjectWorker::StepTimestamped}));
    QStringList expected{QString("message 0 Vytvářím výstupní adresář: %1").arg(QDir::toNativeSeparators(out)),
                         QString("message 0 Výstupní adresář: %1").arg(QDir::toNativeSeparators(out))};
    for (int i = 0; i < n; ++i)
        expected << QString("progress %1/%2").arg(i).arg(2 * n + 3);
    expected << QString("progress %1/%2").arg(n).arg(2 * n + 3) << "message 0 Podepisuji dokument. (1/5)"
             << QString("progress %1/%2").arg(n + 1).arg(2 * n + 3) << "message 0 Podepisuji dokument. (2/5)";
    for (int i = 0; i < 3; ++i)
        expected << QString("progress %1/%2").arg(n + 2 + i).arg(2 * n + 3)
                 << QString("message 0 Vkládám název a hash souboru do \"Overeni_UOZI.txt\". (%1/5)").arg(3 + i);
    expected << QString("progress %1/%2").arg(n + 5).arg(2 * n + 3) << "message 0 Ukládám \"Overeni_UOZI.txt\"."
             << QString("progress %1/%2").arg(n + 6).arg(2 * n + 3) << "message 0 Podepisuji \"Overeni_UOZI.txt\"."
             << "step 0" << QString("progress %1/%2").arg(n + 7).arg(2 * n + 3)
             << "message 0 Vytvářím žádost o časové razítko (soubor TSQ) souboru \"Overeni_UOZI.txt\"."
             << QString("progress %1/%2").arg(n + 8).arg(2 * n + 3)
             << "message 0 Získávám časové razítko souboru \"Overeni_UOZI.txt\"."
             << "message 0 Zkouším první URL časové autority: " + bed.tsa().url()
             << "message 0 Přišla odpověď, vytvářím TSR soubor." << "step 1"
             << QString("progress %1/%2").arg(n + 9).arg(2 * n + 3) << "message 0 "
             << "message 0 Celkový počet chyb: 0 varování, 0 kritických" << "finished 1";
    // The certificate's and the utility's own messages may come between.
    QStringList own = run.events;
    own.erase(std::remove_if(own.begin(), own.end(),
                             [](const QString &e) { return e.startsWith("message") && e.contains("Fexlo"); }),
              own.end());
    QVERIFY2(own == expected, qPrintable(own.join('\n')));
    // Each progress report names its step for the progress bar.
    QStringList names;
    for (int i = 0; i < n; ++i)
        names << "Kopíruji soubory do výstupního adresáře";
    names << "Podepisuji dokumenty" << "Podepisuji dokumenty";
    for (int i = 0; i < 3; ++i)
        names << "Zapisuji soubory do \"Overeni_UOZI.txt\"";
    names << "Ukládám \"Overeni_UOZI.txt\"" << "Podepisuji \"Overeni_UOZI.txt\""
          << "Vytvářím žádost o časové razítko" << "Získávám časové razítko" << "Hotovo";
    QCOMPARE(run.stepNames, names);
    // Signed in path order: the plan before the request.
    QCOMPARE(run.find("Podepisuji dokument. (1/5)")->file, QDir::toNativeSeparators(in + "/601527_GP_00012.pdf"));
    QCOMPARE(run.find("Podepisuji dokument. (2/5)")->file, QDir::toNativeSeparators(in + "/zadost.pdf"));
}

void TestDocumentProjectWorker::dspsRun()
{
    // Everything in the output directory, every output listed; a copy left by
    // an earlier run is replaced.
    QList<ProjectFileInfo> files = bed.makeProject("dsps");
    const QString in = bed.path("dsps/vstup");
    const QString out = in + "/vystup";
    QDir().mkpath(out);
    QFile stale(out + "/601527_ZPMZ_00012_ss.txt");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("z minulého zpracování");
    stale.close();

    DocumentProjectWorker::setStepHookForTesting(std::bind(stopAfter, 7, std::placeholders::_1));
    const WorkerRun run = runWorker(bed.worker(files, bed.internalCertificate(), true));
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    QCOMPARE(WorkerTestBed::snapshot(out).keys(),
             QStringList({"601527_GP_00012.pdf", "601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt",
                          "601527_ZPMZ_00012_vfk.vfk", "Overeni_UOZI.txt", "Overeni_UOZI.txt.p7s",
                          "Overeni_UOZI.txt.tsr", "zadost.pdf"}));
    QCOMPARE(WorkerTestBed::readFile(out + "/601527_ZPMZ_00012_ss.txt"), QByteArray());
    QStringList listed;
    for (const char *name : {"601527_GP_00012.pdf", "601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt",
                             "601527_ZPMZ_00012_vfk.vfk", "zadost.pdf"})
        listed << out + "/" + name;
    QCOMPARE(WorkerTestBed::readFile(out + "/Overeni_UOZI.txt"), expectedManifest("Zkušební Zeměměřič", listed));
}

void TestDocumentProjectWorker::badInput_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Hook>("hook");
    QTest::addColumn<QStringList>("messages"); // these titles, in this order, among the run's
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QList<int>>("steps");

    const Hook toSignature = std::bind(stopAfter, 6, std::placeholders::_1);
    const auto certificate = [](int *id) {
        return [id](RunConfig &c, const QString &) { c.certificate = *id; };
    };
    const QString expiredCert = "Certifikát není platný.";

    QTest::newRow("expired certificate")
        << Setup(certificate(&expired)) << toSignature
        << QStringList{"Certifikát už není platný. Konec platnosti: *", expiredCert} << false << 0 << QList<int>{};
    QTest::newRow("valid under 24 hours, checked")
        << Setup(certificate(&shortLived)) << toSignature
        << QStringList{"Platnost certifikátu vyprší během následujících 24 hodin. Konec platnosti: *",
                       "Certifikát nebude platný po celých následujících 24 hodin."}
        << false << 0 << QList<int>{};
    QTest::newRow("valid under 24 hours, not checked")
        << Setup([this](RunConfig &c, const QString &) {
               c.certificate = shortLived;
               c.check24Hours = false;
           })
        << toSignature
        << QStringList{"Platnost certifikátu vyprší během následujících 24 hodin. Konec platnosti: *",
                       "Podepisuji \"Overeni_UOZI.txt\"."}
        << true << 0 << QList<int>{DocumentProjectWorker::StepSigned};
    QTest::newRow("no key store in the row")
        << Setup(certificate(&noKeyStore)) << toSignature
        << QStringList{"Nepodařilo se inicializovat certifikát.", "Při načítání podpisového certifikátu došlo k chybě."}
        << false << 0 << QList<int>{};
    QTest::newRow("damaged key store")
        << Setup(certificate(&damaged)) << toSignature
        << QStringList{"Nepodařilo se inicializovat certifikát.", "Při načítání podpisového certifikátu došlo k chybě."}
        << false << 0 << QList<int>{};
    QTest::newRow("no certificate chosen")
        << Setup([](RunConfig &c, const QString &) { c.certificate = 0; })
        << toSignature << QStringList{"Nebyl vybrán žádný certifikát."} << false << 0 << QList<int>{};
    QTest::newRow("missing input file")
        << Setup([](RunConfig &c, const QString &) {
               QFile::remove(c.files[1].path);
           })
        << toSignature << QStringList{"Nepodařilo se zkopírovat soubor do výstupního adresáře."} << false << 0
        << QList<int>{};
    QTest::newRow("copy deleted after copying")
        << Setup([](RunConfig &, const QString &) {})
        << Hook([this](int step) {
               if (step == 3)
                   QFile::remove(bed.path(QString("bad%1/vstup/vystup/zpmz/601527_ZPMZ_00012_ss.txt").arg(projects)));
               return step < 6;
           })
        << QStringList{Changed} << false << 0 << QList<int>{};
    // Found by the check before the digest, never digested as it is now.
    QTest::newRow("copy replaced by a directory before it is digested")
        << Setup([](RunConfig &, const QString &) {})
        << Hook([this](int step) {
               if (step == 4) {
                   const QString copy = bed.path(QString("bad%1/vstup/vystup/zpmz/601527_ZPMZ_00012_vfk.vfk").arg(projects));
                   QFile::remove(copy);
                   QDir().mkdir(copy);
               }
               return step < 6;
           })
        << QStringList{Changed} << false << 0 << QList<int>{};
    QTest::newRow("output directory cannot be made")
        << Setup([this](RunConfig &, const QString &base) {
               QFile blocker(base + "/soubor");
               blocker.open(QIODevice::WriteOnly);
               bed.setOutputTarget(base + "/soubor/vystup");
           })
        << toSignature << QStringList{"Vytvářím výstupní adresář: *", "Nepodařilo se vytvořit výstupní adresář: *"}
        << false << 0 << QList<int>{};
    QTest::newRow("zpmz project without survey-record documents")
        << Setup([](RunConfig &c, const QString &) {
               c.files.erase(std::remove_if(c.files.begin(), c.files.end(), [](const ProjectFileInfo &f) { return f.zpmz; }),
                             c.files.end());
           })
        << toSignature << QStringList{"V projektu není žádný ZPMZ soubor."} << false << 0 << QList<int>{};
    QTest::newRow("no time authority for the plan")
        << Setup([](RunConfig &c, const QString &) { c.timeAuthority = 0; })
        << toSignature << QStringList{"Podepisuji dokument. (1/5)", "Nebyla zvolena časová autorita."} << false << 0
        << QList<int>{};
    QTest::newRow("output copy is a link to the input")
        << Setup([this](RunConfig &c, const QString &base) {
               bed.setOutputTarget(base + "/vystup");
               QDir().mkpath(base + "/vystup/zpmz");
               QFile::link(c.files[1].path, base + "/vystup/zpmz/601527_ZPMZ_00012_vfk.vfk");
           })
        << toSignature << QStringList{SameAsInput} << false << 0 << QList<int>{};
    QTest::newRow("input reached through .. in the output directory")
        << Setup([this](RunConfig &c, const QString &base) {
               bed.setOutputTarget(base + "/vystup");
               QDir().mkpath(base + "/vystup");
               QFile extra(base + "/vystup/poznamka.txt");
               extra.open(QIODevice::WriteOnly);
               extra.write("poznámka");
               c.files << ProjectFileInfo(base + "/vystup/../vystup/poznamka.txt", false, false, false);
           })
        << toSignature << QStringList{SameAsInput} << false << 0 << QList<int>{};
    QTest::newRow("two inputs with one output name")
        << Setup([](RunConfig &c, const QString &base) {
               QDir().mkpath(base + "/jinde");
               QFile other(base + "/jinde/601527_ZPMZ_00012_ss.txt");
               other.open(QIODevice::WriteOnly);
               other.write("jiný obsah");
               c.files << ProjectFileInfo(other.fileName(), true, false, false);
           })
        << toSignature << QStringList{"Dva soubory projektu mají stejný název: 601527_ZPMZ_00012_ss.txt"} << false << 0
        << QList<int>{};
    QTest::newRow("directory not flushed after the signature: counted warning, the run goes on")
        << Setup([](RunConfig &, const QString &) { PartFile::setDirectorySyncForTesting([](int) { return EIO; }); })
        << toSignature
        << QStringList{"Podepisuji \"Overeni_UOZI.txt\".", "Uložení souboru na disk se nepodařilo potvrdit."} << true
        << 1 << QList<int>{DocumentProjectWorker::StepSigned};
    QTest::newRow("second request when packing: counted warning")
        << Setup([](RunConfig &c, const QString &base) {
               QFile second(base + "/vstup/zadost2.pdf");
               second.open(QIODevice::WriteOnly);
               second.write(WorkerTestBed::pdfBytes("Druhá žádost"));
               c.files << ProjectFileInfo(second.fileName(), false, false, true);
               c.pack = true;
           })
        << Hook(std::bind(stopAfter, 3, std::placeholders::_1))
        << QStringList{"V projektu je více než jedna žádanka. Soubory budou přibaleny k žádance: *"} << true << 1
        << QList<int>{};
}

void TestDocumentProjectWorker::badInput()
{
    QFETCH(Setup, setup);
    QFETCH(Hook, hook);
    QFETCH(QStringList, messages);
    QFETCH(bool, ok);
    QFETCH(int, warnings);
    QFETCH(QList<int>, steps);

    const QString base = newBase("bad");
    RunConfig config = newProject(base);
    setup(config, base);
    const QList<ProjectFileInfo> &files = config.files;
    DocumentProjectWorker *worker = makeWorker(config);
    const QMap<QString, QByteArray> inputs = WorkerTestBed::snapshot(base + "/vstup", "vystup");
    QMap<QString, QByteArray> others;
    for (const ProjectFileInfo &f : files) {
        if (!f.path.startsWith(base + "/vstup/"))
            others.insert(f.path, WorkerTestBed::readFile(f.path));
    }

    DocumentProjectWorker::setStepHookForTesting(hook);
    const WorkerRun run = runWorker(worker);
    QVERIFY(run.finished);
    QCOMPARE(run.ok, ok);
    QCOMPARE(run.events.last(), QString("finished %1").arg(ok ? 1 : 0));
    QCOMPARE(run.summary(), QString("Celkový počet chyb: %1 varování, %2").arg(warnings).arg(ok ? "0 kritických" : "1 kritická"));
    QCOMPARE(run.steps, steps);

    // The expected titles appear in this order; a failure's error is the
    // last message before the blank line and the summary.
    const QStringList titles = run.titles();
    int at = 0;
    for (const QString &title : messages) {
        while (at < titles.size() && !titleMatches(title, titles.at(at)))
            ++at;
        QVERIFY2(at < titles.size(), qPrintable(title + "\n--- in ---\n" + titles.join('\n')));
        ++at;
    }
    if (!ok) {
        QCOMPARE(run.messages.at(run.messages.size() - 3).type, int(WorkerMessage::Error));
        QVERIFY(titleMatches(messages.last(), run.messages.at(run.messages.size() - 3).title));
    }
    QCOMPARE(run.messages.at(run.messages.size() - 2).title, QString());

    // No input is ever changed, whatever happened.
    const QString in = base + "/vstup";
    QCOMPARE(WorkerTestBed::snapshot(in, "vystup"), inputs);
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        QCOMPARE(WorkerTestBed::readFile(it.key()), it.value());
    if (QTest::currentDataTag() == QLatin1String("two inputs with one output name"))
        QVERIFY(!QDir(in + "/vystup/zpmz").exists() || QDir(in + "/vystup/zpmz").isEmpty());
    if (QTest::currentDataTag() == QLatin1String("expired certificate")) {
        // Ended at once: one progress report, at 0.
        QCOMPARE(run.progress.size(), 1);
        QCOMPARE(run.progress.first().first, 0);
    }
}

void TestDocumentProjectWorker::refusedBeforeAnything_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail"); // a pattern

    const auto input = [](const QString &name, bool zpmz, bool dsps, const QString &zipName = QString()) {
        return Setup([=](RunConfig &c, const QString &base) {
            writeFile(base + "/vstup/" + name, "stary obsah\r\n");
            c.files << ProjectFileInfo(base + "/vstup/" + name, zpmz, false, false);
            c.dsps = dsps;
            c.zipName = zipName;
        });
    };
    const QString reserved = "Soubor projektu má název vyhrazený pro výstup zpracování: %1";
    const QString reservedDetail = "Do souboru „*%1“ zapisuje zpracování ověření, jeho podpis, časové razítko nebo ZIP "
                                   "archiv. Přejmenujte soubor projektu nebo jej z projektu odeberte.";
    QTest::newRow("dsps input named Overeni_UOZI.txt")
        << input("Overeni_UOZI.txt", false, true) << reserved.arg("Overeni_UOZI.txt")
        << reservedDetail.arg("/vystup/Overeni_UOZI.txt");
    QTest::newRow("dsps input named Overeni_UOZI.txt.tsr")
        << input("Overeni_UOZI.txt.tsr", false, true) << reserved.arg("Overeni_UOZI.txt.tsr")
        << reservedDetail.arg("/vystup/Overeni_UOZI.txt.tsr");
    QTest::newRow("survey-record document named Overeni_UOZI.txt.p7s")
        << input("Overeni_UOZI.txt.p7s", true, false) << reserved.arg("Overeni_UOZI.txt.p7s")
        << reservedDetail.arg("/vystup/zpmz/Overeni_UOZI.txt.p7s");
    QTest::newRow("input named like the archive")
        << input("vystup.zip", false, false, "vystup.zip") << reserved.arg("vystup.zip")
        << reservedDetail.arg("/vystup/vystup.zip");
    QTest::newRow("dsps input named like the lock file")
        << input(".stilmar.lock", false, true) << reserved.arg(".stilmar.lock")
        << reservedDetail.arg("/vystup/.stilmar.lock");
    QTest::newRow("dsps input named like the folder's project record")
        << input(".stilmar.projekt", false, true) << reserved.arg(".stilmar.projekt")
        << reservedDetail.arg("/vystup/.stilmar.projekt");
    // Names that only case or the Unicode form tell apart are one file for
    // a recipient on Windows, or look alike in the archive.
    const QString nfc = QString::fromUtf8("\xC5\xBD.txt");  // "Ž" as one character
    const QString nfd = QString::fromUtf8("Z\xCC\x8C.txt"); // "Z" and a combining caron
    const QString zipNfc = QString::fromUtf8("v\xC3\xBDstup.zip");
    const QString zipNfd = QString::fromUtf8("vy\xCC\x81stup.zip");
    QTest::newRow("survey-record document Overeni_UOZI.TXT")
        << input("Overeni_UOZI.TXT", true, false) << reserved.arg("Overeni_UOZI.TXT")
        << reservedDetail.arg("/vystup/zpmz/Overeni_UOZI.txt");
    QTest::newRow("survey-record document overeni_uozi.txt")
        << input("overeni_uozi.txt", true, false) << reserved.arg("overeni_uozi.txt")
        << reservedDetail.arg("/vystup/zpmz/Overeni_UOZI.txt");
    QTest::newRow("survey-record document OVERENI_UOZI.TXT.P7S")
        << input("OVERENI_UOZI.TXT.P7S", true, false) << reserved.arg("OVERENI_UOZI.TXT.P7S")
        << reservedDetail.arg("/vystup/zpmz/Overeni_UOZI.txt.p7s");
    QTest::newRow("dsps input OVERENI_UOZI.txt.tsr")
        << input("OVERENI_UOZI.txt.tsr", false, true) << reserved.arg("OVERENI_UOZI.txt.tsr")
        << reservedDetail.arg("/vystup/Overeni_UOZI.txt.tsr");
    QTest::newRow("input VYSTUP.ZIP beside the archive vystup.zip")
        << input("VYSTUP.ZIP", false, false, "vystup.zip") << reserved.arg("VYSTUP.ZIP")
        << reservedDetail.arg("/vystup/vystup.zip");
    QTest::newRow("input výstup.zip beside the archive Výstup.zip")
        << input(zipNfc, false, false, QString::fromUtf8("V\xC3\xBDstup.zip")) << reserved.arg(zipNfc)
        << reservedDetail.arg(QString::fromUtf8("/vystup/V\xC3\xBDstup.zip"));
    QTest::newRow("input výstup.zip decomposed beside the archive composed")
        << input(zipNfd, false, false, zipNfc) << reserved.arg(zipNfd) << reservedDetail.arg("/vystup/" + zipNfc);
    const auto twoInputs = [](const QString &first, const QString &second) {
        return Setup([=](RunConfig &c, const QString &base) {
            for (const QString &name : {first, second}) {
                writeFile(base + "/vstup/" + name, name.toUtf8());
                c.files << ProjectFileInfo(base + "/vstup/" + name, true, false, false);
            }
        });
    };
    const QString twoNames = "Dva soubory projektu mají stejný název: %1";
    const QString twoNamesDetail = "Do výstupního adresáře by se zkopíroval jen jeden z nich. Přejmenujte jeden ze "
                                   "souborů „*/vstup/%1“ a „*/vstup/%2“ nebo jej z projektu odeberte.";
    QTest::newRow("inputs X.txt and x.txt")
        << twoInputs("x.txt", "X.txt") << twoNames.arg("x.txt") << twoNamesDetail.arg("X.txt", "x.txt");
    QTest::newRow("inputs Ž.txt composed and decomposed")
        << twoInputs(nfc, nfd) << twoNames.arg(nfc) << twoNamesDetail.arg(nfd, nfc);
    QTest::newRow("empty archive name") << input("poznamka.txt", false, false, "") << "Není zadaný název ZIP archivu."
                                        << "Zadejte název archivu, například zakazka.zip.";
    QTest::newRow("archive name of the suffix alone")
        << input("poznamka.txt", false, false, ".zip") << "Není zadaný název ZIP archivu."
        << "Zadejte název archivu, například zakazka.zip.";
    QTest::newRow("archive name starting with a dot")
        << input("poznamka.txt", false, false, ".skryty") << "Název ZIP archivu nesmí začínat tečkou: „.skryty“"
        << "Soubor s takovým názvem by byl skrytý. *";
    QTest::newRow("archive name with a separator")
        << input("poznamka.txt", false, false, "podadresar/GP.zip")
        << "Název ZIP archivu není platný název souboru: „podadresar/GP.zip“" << "*";
    // A name holding a line break would give the manifest a line the run
    // never digested.
    const QString forbidden = "Název souboru %1 obsahuje nepovolený znak %2; takový název nelze zapsat do souboru "
                              "„Overeni_UOZI.txt“. Přejmenujte soubor nebo ho z projektu odeberte.";
    QTest::newRow("survey-record document whose name holds CR LF")
        << input("601527_ZPMZ_00012_x.txt;0\r\nfalesny.txt", true, false)
        << forbidden.arg("601527_ZPMZ_00012_x.txt;0U+000DU+000Afalesny.txt", "U+000D") << "";
    QTest::newRow("dsps input whose name holds a paragraph separator")
        << input(QString("zadost") + QChar(0x2029) + ".pdf", false, true)
        << forbidden.arg("zadostU+2029.pdf", "U+2029") << "";
    QTest::newRow("input at the place of the earlier manifest")
        << Setup([](RunConfig &c, const QString &base) {
               // A folder added together with an old output directory.
               writeFile(base + "/vstup/vystup/zpmz/Overeni_UOZI.txt", "stary obsah\r\n");
               c.files << ProjectFileInfo(base + "/vstup/vystup/zpmz/Overeni_UOZI.txt", false, false, false);
           })
        << SameAsInput << "Zvolte výstupní adresář tak, aby nekolidoval se vstupními soubory.";
}

// Names the run cannot use stop it before it makes or removes anything.
void TestDocumentProjectWorker::refusedBeforeAnything()
{
    QFETCH(Setup, setup);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    const QString base = newBase("refused");
    RunConfig config = newProject(base);
    setup(config, base);
    const QMap<QString, QString> before = listing(base);

    const WorkerRun run = runWorker(makeWorker(config));
    QVERIFY(!run.ok);
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.type, int(WorkerMessage::Error));
    QCOMPARE(failure.title, title);
    QVERIFY2(titleMatches(detail, failure.detail), qPrintable(failure.detail));
    QVERIFY(!run.titles().contains(QString("Vytvářím výstupní adresář: %1")
                                       .arg(QDir::toNativeSeparators(base + "/vstup/vystup"))));
    // Not a file made, changed or removed, inputs and an old output included.
    QCOMPARE(listing(base), before);
}

void TestDocumentProjectWorker::copyFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail"); // a pattern
    QTest::addColumn<QStringList>("copied"); // complete copies left, the rest absent
    QTest::newRow("copy source deleted before the copy")
        << "deleted" << "Vstupní soubor nelze přečíst: Soubor nebo adresář neexistuje."
        << QStringList{"gp/601527_GP_00012.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt"};
    QTest::newRow("full disk")
        << "full" << "Do souboru */zpmz/601527_ZPMZ_00012_velky.bin nelze zapsat: Na disku není dost volného místa."
        << QStringList{"gp/601527_GP_00012.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt"};
    // Another program saves over the input in place while it is copied: the
    // copy would be neither version.
    QTest::newRow("input rewritten in place during its copy")
        << "rewritten"
        << "Vstupní soubor se během kopírování změnil, zpracování nebylo dokončeno. Počkejte, až ho jiný program "
           "přestane měnit, a spusťte zpracování znovu."
        << QStringList{"gp/601527_GP_00012.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt"};
    QTest::newRow("input replaced by a named pipe")
        << "pipe" << "Vstupní soubor nelze přečíst: Nejde o obyčejný soubor (je to například složka nebo roura)."
        << QStringList{"gp/601527_GP_00012.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt"};
    QTest::newRow("input replaced by a folder")
        << "folder" << "Vstupní soubor nelze přečíst: Nejde o obyčejný soubor (je to například složka nebo roura)."
        << QStringList{"gp/601527_GP_00012.pdf", "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt"};
}

// A copy that fails says why, and leaves no part of it under any name.
void TestDocumentProjectWorker::copyFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    QFETCH(QStringList, copied);
    const QString base = newBase("copy");
    RunConfig config = newProject(base);
    const QString in = base + "/vstup";
    QString out = in + "/vystup";
    const QString big = in + "/601527_ZPMZ_00012_velky.bin";
    std::thread pipeWriter;
    // Read by the copy hook while the run goes on, so it lives as long as the run.
    std::atomic<bool> rewritten{false};
    const auto endWriter = qScopeGuard([&] {
        if (pipeWriter.joinable())
            pipeWriter.join();
        PartFile::setCopyBlockHookForTesting({});
    });
    if (kind == "deleted") {
        DocumentProjectWorker::setStepHookForTesting([in](int step) {
            if (step == 2)
                QFile::remove(in + "/601527_ZPMZ_00012_vfk.vfk");
            return step < 6;
        });
    } else if (kind == "rewritten") {
        writeFile(big, QByteArray(3 << 20, 'x'));
        config.files << ProjectFileInfo(big, true, false, false);
        PartFile::setCopyBlockHookForTesting([&](const QString &source, qint64) {
            if (source != big || rewritten.exchange(true))
                return;
            QFile f(big);
            if (f.open(QIODevice::ReadWrite | QIODevice::Truncate))
                f.write(QByteArray(1100000, 'y'));
        });
    } else if (kind == "folder") {
        DocumentProjectWorker::setStepHookForTesting([in](int step) {
            if (step == 2) {
                QFile::remove(in + "/601527_ZPMZ_00012_vfk.vfk");
                QDir().mkdir(in + "/601527_ZPMZ_00012_vfk.vfk");
            }
            return step < 6;
        });
    } else if (kind == "pipe") {
        DocumentProjectWorker::setStepHookForTesting([&](int step) {
            if (step == 2) {
                QFile::remove(in + "/601527_ZPMZ_00012_vfk.vfk");
                ::mkfifo(QFile::encodeName(in + "/601527_ZPMZ_00012_vfk.vfk").constData(), 0600);
            }
            return step < 6;
        });
        // Ends the wait of a build that waits on the pipe, after the test has
        // seen how long it took.
        pipeWriter = std::thread([fifo = in + "/601527_ZPMZ_00012_vfk.vfk"] {
            ::usleep(6000 * 1000);
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
    } else {
        if (geteuid() != 0)
            QSKIP("A full disk needs a small tmpfs, which only root can mount here.");
        out = base + "/plny/vystup";
        QDir().mkpath(base + "/plny");
        int code = -1;
        const QByteArray said =
            WorkerTestBed::run("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", base + "/plny"}, &code);
        if (code != 0)
            QSKIP(qPrintable("No tmpfs could be mounted: " + QString::fromLocal8Bit(said)));
        writeFile(in + "/601527_ZPMZ_00012_velky.bin", QByteArray(3 << 20, 'x'));
        config.files << ProjectFileInfo(in + "/601527_ZPMZ_00012_velky.bin", true, false, false);
        bed.setOutputTarget(out);
    }
    QElapsedTimer timer;
    timer.start();
    const WorkerRun run = runWorker(makeWorker(config));
    const qint64 took = timer.elapsed();
    const QMap<QString, QString> left = listing(out);
    QMap<QString, QString> inputs = listing(in);
    if (kind == "full")
        WorkerTestBed::run("umount", {base + "/plny"});

    QVERIFY(!run.ok);
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.title, QString("Nepodařilo se zkopírovat soubor do výstupního adresáře."));
    QVERIFY2(titleMatches(detail, failure.detail), qPrintable(failure.detail));
    if (kind == "rewritten")
        QCOMPARE(failure.file, QDir::toNativeSeparators(big));
    if (kind == "pipe")
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QCOMPARE(left.keys(), copied);
    for (const QString &name : copied)
        QCOMPARE(left.value(name), inputs.value(QFileInfo(name).fileName()));
}

void TestDocumentProjectWorker::signatureWriteFails_data()
{
    QTest::addColumn<bool>("systemStore");
    QTest::newRow("key-store certificate") << false;
    QTest::newRow("system-store certificate") << true;
}

// The disk fills before the manifest's signature is written: the user hears
// the disk's reason, nothing about the certificate, and no part of the
// signature is left.
void TestDocumentProjectWorker::signatureWriteFails()
{
    QFETCH(bool, systemStore);
    if (geteuid() != 0)
        QSKIP("A full disk needs a small tmpfs, which only root can mount here.");
    const QString base = newBase("fullsig");
    RunConfig config = newProject(base);
    if (systemStore)
        config.certificate = bed.storeCertificate();
    const QString out = base + "/plny/vystup";
    QDir().mkpath(base + "/plny");
    int code = -1;
    const QByteArray said = WorkerTestBed::run("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", base + "/plny"}, &code);
    if (code != 0)
        QSKIP(qPrintable("No tmpfs could be mounted: " + QString::fromLocal8Bit(said)));
    const auto unmount = qScopeGuard([&] { WorkerTestBed::run("umount", {base + "/plny"}); });
    bed.setOutputTarget(out);
    DocumentProjectWorker::setStepHookForTesting([&](int step) {
        if (step == 5) {
            QFile filler(base + "/plny/zaplneni");
            if (filler.open(QIODevice::WriteOnly)) {
                const QByteArray block(4096, 'x');
                while (filler.write(block) == block.size() && filler.flush()) {
                }
                while (filler.write("x", 1) == 1 && filler.flush()) {
                }
            }
        }
        return true;
    });
    const WorkerRun run = runWorker(makeWorker(config));
    const QStringList left = listing(out).keys();

    QVERIFY(!run.ok);
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.title, QString("Nepodařilo se zapsat soubor."));
    QCOMPARE(failure.detail, QString("Na disku není dost volného místa."));
    QCOMPARE(failure.file, QDir::toNativeSeparators(out + "/zpmz/Overeni_UOZI.txt.p7s"));
    for (const WorkerMessage &message : run.messages)
        QVERIFY2(!(message.title + message.detail).contains("certifikát", Qt::CaseInsensitive),
                 qPrintable(message.title + " / " + message.detail));
    QVERIFY2(left.filter("Overeni_UOZI").isEmpty(), qPrintable(left.join('\n')));
}

void TestDocumentProjectWorker::killedRerun_data()
{
    QTest::addColumn<int>("step");       // stopped after this step and killed there (0: none)
    QTest::addColumn<QString>("during"); // else killed while this goes on
    QTest::addColumn<bool>("manifest");  // the manifest is there afterwards
    QTest::newRow("killed after the copy step") << 3 << QString() << false;
    QTest::newRow("killed after signing the plans") << 4 << QString() << false;
    QTest::newRow("killed with the manifest under its temporary name") << 5 << QString() << false;
    QTest::newRow("killed after the manifest's signature") << 6 << QString() << false;
    QTest::newRow("killed while the authority stamps the manifest") << 0 << "stamp" << false;
    // The manifest's number is not in the book yet: no manifest may name it.
    QTest::newRow("killed at the book entry's commit") << 0 << "gate" << false;
    QTest::newRow("killed after the time stamp") << 7 << QString() << true;
    QTest::newRow("killed while zip packs") << 0 << "zip" << true;
}

// A finished run, then a second run of the same project with another number
// in a process killed with SIGKILL after a step or while a peer works. The
// output directory is then looked at with find, sha512sum, pdfsig and
// openssl: no earlier manifest, signature, time stamp or archive, no part of
// a file under a final name, what is there belongs to the second run, and a
// manifest only with its signature and time stamp, both verifying. The next
// run then finishes whole and leaves no temporary file.
void TestDocumentProjectWorker::killedRerun()
{
    QFETCH(int, step);
    QFETCH(QString, during);
    QFETCH(bool, manifest);
    const QString base = newBase("kill");
    RunConfig config = newProject(base);
    config.zipName = "vystup.zip";
    const QString in = base + "/vstup";
    const QString out = in + "/vystup";
    const WorkerRun first = runWorker(makeWorker(config));
    QVERIFY2(first.ok, qPrintable(first.titles().join('\n')));
    QVERIFY(QFile::exists(out + "/vystup.zip") && QFile::exists(out + "/zpmz/Overeni_UOZI.txt.tsr"));
    // The user's own archive, and a temporary file a killed run left.
    writeFile(out + "/jiny.zip", "uživatelův archiv");
    writeFile(out + "/zpmz/.Overeni_UOZI.txt.stilmar-k1ll3d", "napůl zapsaný");

    // A zip that says it started and then works on and on.
    const QString zipPid = base + "/zip.pid";
    QJsonObject extra{{"stop", step}, {"pause", during == "stamp" ? 6 : 0}, {"gate", during == "gate"}};
    if (during == "zip") {
        const QString programs = base + "/programy";
        writeFile(programs + "/zip", "#!/bin/sh\necho $$ > " + TestFiles::shellQuoted(zipPid).toUtf8() + "\nexec sleep 300\n");
        QFile::setPermissions(programs + "/zip", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        extra.insert("programs", programs);
    }
    QProcess child;
    startChild(child, bed, config.files, extra, base + "/setup.json");
    QByteArray said;
    const QByteArray expected = during == "stamp"  ? QByteArray("PAUSED 6")
                                : during == "gate" ? QByteArray("AT GATE")
                                                   : QString("STOPPED %1").arg(step).toUtf8();
    if (during != "zip") {
        while (!said.contains(expected) && child.waitForReadyRead(120000))
            said += child.readAll();
        QVERIFY2(said.contains(expected), said.constData());
    }
    if (during == "stamp") {
        // The plans are stamped by now; the manifest's request gets no answer.
        bed.tsa().setMode(TestTsa::Mode::Silent);
        const int asked = bed.tsa().receivedRequests().size();
        child.write("\n");
        QVERIFY(QTest::qWaitFor([&] { return bed.tsa().receivedRequests().size() > asked; }, 120000));
    }
    if (during == "zip")
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(zipPid).size() > 0; }, 120000));
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    bed.tsa().setMode(TestTsa::Mode::Grant);
    if (during == "zip")
        ::kill(WorkerTestBed::readFile(zipPid).trimmed().toInt(), SIGKILL);

    QMap<QString, QString> left = listing(out);
    const QMap<QString, QString> inputs = listing(in);
    // A killed run's temporary files stay until the next run; only hidden
    // ones, never under a final name. The lock file stays too (the next run
    // takes it over).
    for (const QString &name : left.keys()) {
        if (QFileInfo(name).fileName().contains(".stilmar-")) {
            QVERIFY2(QFileInfo(name).fileName().startsWith('.'), qPrintable(name));
            left.remove(name);
        }
    }
    QStringList names{".stilmar.lock", "gp/601527_GP_00012.pdf", "jiny.zip", "zadost.pdf",
                      "zpmz/601527_ZPMZ_00012_nacrt.pdf", "zpmz/601527_ZPMZ_00012_ss.txt",
                      "zpmz/601527_ZPMZ_00012_vfk.vfk"};
    if (step >= 6 || !during.isEmpty())
        names << "zpmz/Overeni_UOZI.txt.p7s";
    if (manifest)
        names << "zpmz/Overeni_UOZI.txt";
    if (manifest || during == "gate")
        names << "zpmz/Overeni_UOZI.txt.tsr";
    names.sort();
    QCOMPARE(left.keys(), names);
    QCOMPARE(WorkerTestBed::readFile(out + "/jiny.zip"), QString("uživatelův archiv").toUtf8());
    for (const char *name : {"601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt", "601527_ZPMZ_00012_vfk.vfk"})
        QCOMPARE(left.value(QString("zpmz/") + name), inputs.value(name));
    for (const QString &pdf : {QString("gp/601527_GP_00012.pdf"), QString("zadost.pdf")}) {
        const QByteArray check = WorkerTestBed::run("pdfsig", {"-nocert", out + "/" + pdf});
        if (step == 3) {
            QCOMPARE(left.value(pdf), inputs.value(QFileInfo(pdf).fileName()));
        } else {
            QVERIFY2(check.contains("Signature is Valid"), check.constData());
            QVERIFY(left.value(pdf) != inputs.value(QFileInfo(pdf).fileName()));
        }
    }
    if (manifest) {
        // The second run's manifest, each line the digest sha512sum gives.
        verifyManifestLines(out, "8/2026", left);
        if (QTest::currentTestFailed())
            return;
        verifyManifestSet(out + "/zpmz/Overeni_UOZI.txt", bed.pki().caCertificate());
    }

    // The next run sweeps what the killed one left and finishes whole.
    const WorkerRun next = runWorker(makeWorker(config));
    QVERIFY2(next.ok, qPrintable(next.titles().join('\n')));
    const QStringList after = listing(out).keys();
    QVERIFY2(after.filter(".stilmar-").isEmpty(), qPrintable(after.join('\n')));
    QVERIFY(after.contains("vystup.zip"));
    verifyManifestSet(out + "/zpmz/Overeni_UOZI.txt", bed.pki().caCertificate());
}

void TestDocumentProjectWorker::longNames_data()
{
    QTest::addColumn<QString>("fill");
    QTest::newRow("ASCII names") << "a";
    QTest::newRow("Czech names") << "č";
}

// Names as long as the folder takes (255 bytes on ext4) reach the output and
// the archive: the temporary names of the copies, of the signed plan and
// request (fexlo's) and of the archive are shortened, never an output's.
void TestDocumentProjectWorker::longNames()
{
    QFETCH(QString, fill);
    const QString base = newBase("long");
    RunConfig config = newProject(base);
    config.zipName = "vystup.zip";
    const QString in = base + "/vstup";
    const QString out = in + "/vystup";
    const QString zpmz = TestFiles::nameOfBytes("601527_ZPMZ_00012_", fill, ".txt", 255);
    const QString gp = TestFiles::nameOfBytes("601527_GP_00012_", fill, ".pdf", 250);
    const QString request = TestFiles::nameOfBytes("zadost_", fill, ".pdf", 245);
    writeFile(in + "/" + zpmz, "dlouhý název\r\n");
    config.files << ProjectFileInfo(in + "/" + zpmz, true, false, false);
    for (ProjectFileInfo &f : config.files) {
        const QString longer = f.gp ? gp : f.request ? request : QString();
        if (longer.isEmpty())
            continue;
        QVERIFY(QFile::rename(f.path, in + "/" + longer));
        f.path = in + "/" + longer;
    }

    const WorkerRun run = runWorker(makeWorker(config));
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    const QMap<QString, QString> left = listing(out);
    QVERIFY2(left.keys().filter(".stilmar-").isEmpty(), qPrintable(left.keys().join('\n')));
    QCOMPARE(left.value("zpmz/" + zpmz), listing(in).value(zpmz));
    for (const QString &pdf : {out + "/gp/" + gp, out + "/" + request}) {
        const QByteArray check = WorkerTestBed::run("pdfsig", {"-nocert", pdf});
        QVERIFY2(check.contains("Signature is Valid") && check.contains("Total document signed"), check.constData());
    }
    QVERIFY(WorkerTestBed::firstSignatureCms(out + "/gp/" + gp).contains("id-smime-aa-timeStampToken"));
    const QString manifest = out + "/zpmz/Overeni_UOZI.txt";
    QVERIFY(WorkerTestBed::readFile(manifest).contains((zpmz + ";" + left.value("zpmz/" + zpmz).toUpper()).toUtf8()));
    verifyManifestSet(manifest, bed.pki().caCertificate());
    const QString names = QString::fromUtf8(WorkerTestBed::run(
        "python3", {"-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                    out + "/vystup.zip"}));
    for (const QString &name : {"zpmz/" + zpmz, "gp/" + gp, request})
        QVERIFY2(names.split('\n').contains(name), qPrintable(names));
}

void TestDocumentProjectWorker::killedWhileProgramRuns_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("killed while zip packs") << "zip";
    QTest::newRow("killed while fexlo signs the plan") << "fexlo";
}

// A run in a process killed with SIGKILL while zip or fexlo works for it, then
// the next run in a fresh process, both with a temporary directory of their
// own. Stand-ins for the two programs note their pid and arguments and wait
// (zip's first puts a working file beside its archive, as zip does). After the
// kill the program must be gone from /proc, and after the next run the
// temporary directory must be empty: no key-store copy, no zip leftovers.
void TestDocumentProjectWorker::killedWhileProgramRuns()
{
    QFETCH(QString, program);
    const QString base = newBase("orphan");
    const QList<ProjectFileInfo> files = bed.makeProject(QFileInfo(base).fileName());
    const QString tmp = base + "/dočasné soubory";
    const QString programs = base + "/programy";
    const QString noted = base + "/noted.txt";
    QVERIFY(QDir().mkpath(tmp));
    const QByteArray wait = "printf '%s\n' $$ \"$@\" > " + TestFiles::shellQuoted(noted).toUtf8() + "\nexec sleep 300\n";
    const QByteArray script = program == "zip"
                                  ? ": > \"$(dirname \"$2\")/zi123456\"\n" + wait
                                  : "[ \"$3\" = sign ] || exec " +
                                        TestFiles::shellQuoted(QStringLiteral(STILMAR_BIN_DIR "/fexlo")).toUtf8() +
                                        " \"$@\"\n" + wait;
    writeFile(programs + "/" + program, "#!/bin/sh\n" + script);
    QVERIFY(QFile::setPermissions(programs + "/" + program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A runtime directory Qt accepts, else it makes one in the temporary directory.
    const QString runtime = base + "/runtime";
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", tmp);
    environment.insert("XDG_RUNTIME_DIR", runtime);

    QProcess child;
    child.setProcessEnvironment(environment);
    startChild(child, bed, files, {{"programs", programs}}, base + "/setup.json");
    QTRY_VERIFY_WITH_TIMEOUT(WorkerTestBed::readFile(noted).endsWith('\n'), 120000);
    const QStringList note = QString::fromUtf8(WorkerTestBed::readFile(noted)).split('\n', Qt::SkipEmptyParts);
    const qint64 pid = note.value(0).toLongLong();
    QVERIFY(pid > 0 && isAlive(pid));
    auto orphan = qScopeGuard([pid] {
        if (isAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    });
    if (program == "fexlo") {
        // The key store is on disk while fexlo signs, in the temporary directory.
        const QString keyStore = note.value(note.indexOf("--keystore") + 1);
        QVERIFY2(keyStore.startsWith(tmp + "/") && QFile::exists(keyStore), qPrintable(note.join(' ')));
    }
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 10000);

    QProcess next;
    next.setProcessEnvironment(environment);
    startChild(next, bed, files, {}, base + "/setup2.json");
    QVERIFY(next.waitForFinished(240000));
    const QByteArray said = next.readAllStandardOutput();
    QVERIFY2(said.startsWith("FINISHED 1"), said.constData());
    const QString left = QString::fromUtf8(WorkerTestBed::run("find", {tmp, "-mindepth", "1"}));
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestDocumentProjectWorker::oneRunPerOutputFolder_data()
{
    QTest::addColumn<int>("heldAfter"); // the first run's step where the second starts
    QTest::addColumn<bool>("otherProcess");
    QTest::newRow("after the manifest, second run in this process (another window)") << 5 << false;
    QTest::newRow("after the manifest, second run in another process") << 5 << true;
    QTest::newRow("at delivery, second run in this process") << 11 << false;
}

// Two projects with one fixed target folder: the second run, started while
// the first holds after its manifest or at delivery, is refused before it
// removes or writes anything, and the first finishes whole with its own
// files certified.
void TestDocumentProjectWorker::oneRunPerOutputFolder()
{
    QFETCH(int, heldAfter);
    QFETCH(bool, otherProcess);
    const QString base = newBase("lock");
    const QString out = base + "/spolecny cil";
    RunConfig first = sharedTarget(base, out);
    RunConfig second = first;
    second.files = bed.makeProject(QFileInfo(base).fileName() + "/B");
    writeFile(base + "/B/vstup/601527_ZPMZ_00012_vfk.vfk", "projekt B\r\n");
    DocumentProjectWorker *secondWorker = otherProcess ? nullptr : makeWorker(second);

    QMap<QString, QString> whileHeld;
    QMap<QString, QString> afterSecond;
    WorkerRun secondRun;
    QByteArray childSaid;
    QSemaphore goOn;
    std::atomic<bool> held{false};
    DocumentProjectWorker::setStepHookForTesting([&](int step) {
        if (step != heldAfter || held.exchange(true))
            return true;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                whileHeld = listing(out);
                if (otherProcess) {
                    QProcess child;
                    startChild(child, bed, second.files, {{"stop", 0}}, base + "/setup.json");
                    child.waitForFinished(240000);
                    childSaid = child.readAllStandardOutput();
                } else {
                    secondRun = runWorker(secondWorker);
                }
                afterSecond = listing(out);
                goOn.release();
            },
            Qt::QueuedConnection);
        goOn.acquire();
        return true;
    });
    const WorkerRun firstRun = runWorker(makeWorker(first));
    DocumentProjectWorker::setStepHookForTesting({});

    const QString refusal = QString("Do výstupního adresáře %1 právě zapisuje jiné zpracování.")
                                .arg(QDir::toNativeSeparators(out));
    if (otherProcess) {
        QVERIFY2(childSaid.startsWith("FINISHED 0\n"), childSaid.constData());
        QVERIFY2(childSaid.contains(refusal.toUtf8()), childSaid.constData());
    } else {
        QVERIFY2(!secondRun.ok, qPrintable(secondRun.titles().join('\n')));
        QVERIFY2(secondRun.find(refusal), qPrintable(secondRun.titles().join('\n')));
    }
    // The first run's manifest is there, under its temporary name until it
    // is stamped.
    const QString manifest = heldAfter < 7 ? "zpmz/.Overeni_UOZI.txt.stilmar-" : "zpmz/Overeni_UOZI.txt";
    QVERIFY2(!whileHeld.keys().filter(manifest).isEmpty(), qPrintable(whileHeld.keys().join('\n')));
    QCOMPARE(afterSecond, whileHeld);

    QVERIFY2(firstRun.ok, qPrintable(firstRun.titles().join('\n')));
    const QMap<QString, QString> left = listing(out);
    QVERIFY(!left.contains(".stilmar.lock"));
    QVERIFY(left.contains("vystup.zip") && left.contains("zpmz/Overeni_UOZI.txt.tsr"));
    verifyManifestLines(out, "7/2026", left, listing(base + "/A/vstup"));
    if (QTest::currentTestFailed())
        return;
    int code = -1;
    const QByteArray verify = WorkerTestBed::run(
        "openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", out + "/zpmz/Overeni_UOZI.txt.p7s", "-content",
                    out + "/zpmz/Overeni_UOZI.txt", "-CAfile", bed.pki().caCertificate(), "-out", "/dev/null"},
        &code);
    QVERIFY2(code == 0, verify.constData());
}

void TestDocumentProjectWorker::manifestSetRemoval_data()
{
    QTest::addColumn<bool>("earlierRun"); // the set is an earlier run's, else the book entry is refused
    QTest::addColumn<QString>("stuck");   // a file of the set that cannot be removed
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail"); // a pattern
    QTest::addColumn<QStringList>("left"); // of the set, after the run
    const QString refused = "Číslo ověření 7/2026 už je v knize ověření zapsané u jiného projektu.";
    const QString notPacked = "Výsledek nebyl zabalen ani odeslán, zpracování není dokončené.\n";
    const QString p7s = "zpmz/Overeni_UOZI.txt.p7s";
    QTest::newRow("book entry refused")
        << false << QString() << refused
        << notPacked + "Z výstupního adresáře bylo odstraněno: " + p7s + ", zpmz/Overeni_UOZI.txt.tsr."
        << QStringList();
    QTest::newRow("book entry refused, the signature cannot be removed")
        << false << p7s << refused
        << notPacked + "Z výstupního adresáře bylo odstraněno: zpmz/Overeni_UOZI.txt.tsr.\n"
               "Nepodařilo se odstranit: "
               + p7s + " (Chybí oprávnění k souboru nebo adresáři.). Odstraňte je ručně, *"
        << QStringList{p7s};
    QTest::newRow("earlier run's signature cannot be removed")
        << true << p7s << "Nepodařilo se smazat soubor." << "Chybí oprávnění k souboru nebo adresáři."
        << QStringList{p7s};
}

// The manifest set is removed by one function: before a run's copies (an
// earlier run's set) and when the book entry is refused. What could not be
// removed stays named; the rest goes.
void TestDocumentProjectWorker::manifestSetRemoval()
{
    QFETCH(bool, earlierRun);
    QFETCH(QString, stuck);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QStringList, left);
    const QString base = newBase("removal");
    RunConfig config = newProject(base);
    config.zipName = "vystup.zip";
    const QString out = base + "/vstup/vystup";
    const QStringList set{"vystup.zip", "zpmz/Overeni_UOZI.txt", "zpmz/Overeni_UOZI.txt.p7s",
                          "zpmz/Overeni_UOZI.txt.tsq", "zpmz/Overeni_UOZI.txt.tsr"};
    bool madeStuck = stuck.isEmpty();
    const auto release = qScopeGuard([&] {
        if (!stuck.isEmpty())
            Fixtures::setImmutable(out + "/" + stuck, false);
    });
    if (earlierRun) {
        for (const QString &name : set)
            writeFile(out + "/" + name, "předchozí zpracování");
        madeStuck = madeStuck || Fixtures::setImmutable(out + "/" + stuck, true);
    } else if (!stuck.isEmpty()) {
        DocumentProjectWorker::setStepHookForTesting([&](int step) {
            if (step == 6)
                madeStuck = Fixtures::setImmutable(out + "/" + stuck, true);
            return true;
        });
    }
    DocumentProjectWorker *worker = makeWorker(config);
    if (!earlierRun) {
        auto gate = std::make_shared<StepGate>();
        gate->open(title);
        worker->setBookEntryGate(gate);
    }
    const WorkerRun run = runWorker(worker);
    if (!madeStuck)
        QSKIP(Fixtures::immutableUnavailable());

    QVERIFY(!run.ok);
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.title, title);
    QVERIFY2(titleMatches(detail, failure.detail), qPrintable(failure.detail));
    QStringList present;
    for (const QString &name : set) {
        if (QFile::exists(out + "/" + name))
            present << name;
    }
    QCOMPARE(present, left);
}

void TestDocumentProjectWorker::changedBeforeTheManifestsName_data()
{
    QTest::addColumn<QString>("change"); // made while the run waits for its book entry
    QTest::addColumn<QString>("file");   // the output it concerns
    QTest::addColumn<QString>("title");  // of the failure; empty: the run finishes
    QTest::addColumn<QString>("detail"); // a pattern
    QTest::addColumn<QStringList>("left"); // of the manifest set and the archive, afterwards
    const QString changed = "Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno.";
    const QString closing =
        " Soubor \"Overeni_UOZI.txt\" proto nevznikl. Zkontrolujte výstupní adresář a spusťte zpracování znovu.";
    const QString output = "Soubor byl po zapsání změněn, nahrazen jiným nebo odstraněn." + closing;
    const QString tsr = "zpmz/Overeni_UOZI.txt.tsr";
    const QStringList whole{"vystup.zip", "zpmz/Overeni_UOZI.txt", "zpmz/Overeni_UOZI.txt.p7s", tsr};
    const QString refused = "Číslo ověření 7/2026 už je v knize ověření zapsané u jiného projektu.";
    QTest::newRow("nothing changed, the book entry written late") << "" << "" << "" << "" << whole;
    QTest::newRow("the lock removed by hand, then a second run in another process")
        << "lock" << ".stilmar.lock" << changed
        << "Soubor zámku výstupního adresáře byl během zpracování odstraněn nebo nahrazen, do adresáře tak mohlo "
           "zapisovat jiné zpracování."
               + closing
        << whole; // the second run's
    // The refused run removes only what is still its own: here nothing.
    QTest::newRow("the lock removed by hand, a second run, then the book entry refused")
        << "lock, refused" << "" << refused << "Výsledek nebyl zabalen ani odeslán, zpracování není dokončené."
        << whole; // the second run's
    QTest::newRow("the folder renamed away and made again")
        << "folder" << "" << changed
        << "Výstupní adresář * byl během zpracování přejmenován, přesunut nebo nahrazen jiným adresářem." + closing
        << QStringList();
    QTest::newRow("a copy replaced") << "replace" << "zpmz/601527_ZPMZ_00012_vfk.vfk" << changed << output
                                     << QStringList();
    QTest::newRow("a copy changed in place") << "append" << "zpmz/601527_ZPMZ_00012_ss.txt" << changed << output
                                             << QStringList();
    QTest::newRow("the signed plan replaced") << "replace" << "gp/601527_GP_00012.pdf" << changed << output
                                              << QStringList();
    // Same bytes, another file: not what the run wrote, so not removed either.
    QTest::newRow("the time stamp replaced by a copy of itself") << "copy" << tsr << changed << output
                                                                 << QStringList{tsr};
    QTest::newRow("the manifest cannot be named")
        << "name" << "zpmz/Overeni_UOZI.txt" << "Nepodařilo se zapsat soubor."
        << "Chyba čtení nebo zápisu na disk (disk může být vadný nebo odpojený)." << QStringList();
}

// The run waits for its book entry with the manifest under its temporary
// name; then it names it only when the folder, its lock and every output are
// still the ones it wrote. Anything else ends the run with no manifest, and
// the files of the set that are the run's go.
void TestDocumentProjectWorker::changedBeforeTheManifestsName()
{
    QFETCH(QString, change);
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QStringList, left);
    const QString base = newBase("changed");
    const QString out = base + "/cíl";
    const RunConfig config = sharedTarget(base, out);
    const QList<ProjectFileInfo> second = bed.makeProject(QFileInfo(base).fileName() + "/B");
    writeFile(base + "/B/vstup/601527_ZPMZ_00012_vfk.vfk", "projekt B\r\n");
    if (change == "name")
        DocumentProjectWorker::setManifestNameFailureForTesting(EIO);

    auto gate = std::make_shared<StepGate>();
    DocumentProjectWorker *worker = makeWorker(config);
    worker->setBookEntryGate(gate);
    QStringList atGate;
    QByteArray secondSaid;
    QObject receiver;
    connect(worker, &DocumentProjectWorker::sigStep, &receiver, [&](DocumentProjectWorker::Step step) {
        if (step != DocumentProjectWorker::StepTimestamped)
            return;
        // The book entry takes its time: meanwhile the folder holds no manifest.
        atGate = listing(out).keys();
        QThread::msleep(300);
        atGate += listing(out).keys();
        const QString path = out + "/" + file;
        if (change.startsWith("lock")) {
            QFile::remove(out + "/.stilmar.lock");
            QProcess child;
            startChild(child, bed, second, {{"stop", 0}}, base + "/setup.json");
            child.waitForFinished(240000);
            secondSaid = child.readAllStandardOutput();
        } else if (change == "folder") {
            QDir().rename(out, out + " přesunutý");
            QDir().mkpath(out);
        } else if (change == "replace" || change == "copy") {
            writeFile(path + ".novy", change == "copy" ? WorkerTestBed::readFile(path) : "podvržený obsah");
            ::rename(QFile::encodeName(path + ".novy").constData(), QFile::encodeName(path).constData());
        } else if (change == "append") {
            QFile f(path);
            f.open(QIODevice::Append);
            f.write("x");
        }
        if (change == "lock, refused")
            gate->open(title);
        else
            gate->open();
    });
    const WorkerRun run = runWorker(worker);

    QVERIFY2(atGate.contains("zpmz/Overeni_UOZI.txt.tsr") && atGate.contains("zpmz/Overeni_UOZI.txt.p7s"),
             qPrintable(atGate.join('\n')));
    QVERIFY2(!atGate.contains("zpmz/Overeni_UOZI.txt"), qPrintable(atGate.join('\n')));
    const QMap<QString, QString> found = listing(out);
    QStringList present;
    for (const QString &name : {"vystup.zip", "zpmz/Overeni_UOZI.txt", "zpmz/Overeni_UOZI.txt.p7s",
                                "zpmz/Overeni_UOZI.txt.tsr"}) {
        if (found.contains(name))
            present << name;
    }
    QCOMPARE(present, left);
    if (title.isEmpty()) {
        QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    } else {
        QVERIFY(!run.ok);
        const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
        QCOMPARE(failure.title, title);
        QVERIFY2(titleMatches(detail, failure.detail), qPrintable(failure.detail));
        if (!file.isEmpty())
            QCOMPARE(failure.file, QDir::toNativeSeparators(out + "/" + file));
        // No manifest of this run anywhere, the folder moved away included.
        const QString manifests = QString::fromUtf8(
            WorkerTestBed::run("find", {base, "-name", "Overeni_UOZI.txt", "-not", "-path", out + "/*"}));
        QVERIFY2(manifests.isEmpty(), qPrintable(manifests));
    }
    if (left.contains("zpmz/Overeni_UOZI.txt")) {
        // Whole: this run's, or the second one's (number 8) after the lock went.
        const bool second = change.startsWith("lock");
        QVERIFY2(!second || secondSaid.startsWith("FINISHED 1"), secondSaid.constData());
        verifyManifestLines(out, second ? "8/2026" : "7/2026", found, listing(base + (second ? "/B/vstup" : "/A/vstup")));
        const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void TestDocumentProjectWorker::checkedBeforeEveryStep_data()
{
    QTest::addColumn<int>("at");         // the step after which the folder changes; 0: during the copies
    // "lock": removed by hand, then a second run; "edit": an output edited;
    // "temporary": another file put under the name of a copy's temporary
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("closing");
    const QString unnamed = "Soubor \"Overeni_UOZI.txt\" proto nevznikl.";
    const QString unpacked = "Výsledek proto nebyl zabalen ani odeslán.";
    const QString unsent = "Výsledek proto nebyl odeslán.";
    QTest::newRow("lock removed between two copies") << 0 << "lock" << unnamed;
    // A copy looks at its own file only; the next step looks at them all.
    QTest::newRow("earlier copy edited between two copies") << 0 << "edit" << unnamed;
    QTest::newRow("copy's temporary replaced before its rename") << 0 << "temporary" << unnamed;
    QTest::newRow("lock removed after the copies") << 3 << "lock" << unnamed;
    QTest::newRow("lock removed after the plans were signed") << 4 << "lock" << unnamed;
    QTest::newRow("lock removed after the manifest was written") << 5 << "lock" << unnamed;
    QTest::newRow("lock removed after the manifest's signature") << 6 << "lock" << unnamed;
    QTest::newRow("lock removed after the manifest's name") << 7 << "lock" << unpacked;
    QTest::newRow("lock removed after the archive") << 8 << "lock" << unsent;
    QTest::newRow("output edited after the manifest's name") << 7 << "edit" << unpacked;
    QTest::newRow("output edited after the archive") << 8 << "edit" << unsent;
    // Packed into the request instead of an archive.
    QTest::newRow("lock removed after attaching into the request") << 9 << "lock" << unsent;
    QTest::newRow("output edited after attaching into the request") << 9 << "edit" << unsent;
}

// Whatever changes in the folder between two steps stops the run at the next
// one, before it writes, packs or sends anything more: a second run let in by
// a lock removed by hand keeps its whole, verifying result (the first run
// signs nothing of it and removes nothing of it), an edited output is never
// packed, and the first run fails without a word of success, its own
// manifest set gone.
void TestDocumentProjectWorker::checkedBeforeEveryStep()
{
    QFETCH(int, at);
    QFETCH(QString, change);
    QFETCH(QString, closing);
    const QString base = newBase("checked");
    const QString out = base + "/cíl";
    RunConfig config = sharedTarget(base, out);
    if (at == 9) {
        config.zipName = QString();
        config.pack = true;
    }
    const QList<ProjectFileInfo> second = bed.makeProject(QFileInfo(base).fileName() + "/B");
    writeFile(base + "/B/vstup/601527_ZPMZ_00012_vfk.vfk", "projekt B\r\n");
    // The copies go in path order: the plan first, the request last.
    const QString edited = out + (at == 0 ? "/gp/601527_GP_00012.pdf" : "/zpmz/601527_ZPMZ_00012_vfk.vfk");
    const QString copied = out + "/zpmz/601527_ZPMZ_00012_nacrt.pdf";

    QByteArray secondSaid;
    QSemaphore goOn;
    std::atomic<bool> changed{false};
    // In the run's thread, which waits until the change is made here.
    const auto changeNow = [&] {
        if (changed.exchange(true))
            return;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                if (change == "lock") {
                    QFile::remove(out + "/.stilmar.lock");
                    QProcess child;
                    startChild(child, bed, second, {{"stop", 0}}, base + "/setup.json");
                    child.waitForFinished(240000);
                    secondSaid = child.readAllStandardOutput();
                } else {
                    QFile f(edited);
                    if (f.open(QIODevice::Append))
                        f.write("upraveno v editoru\r\n");
                }
                goOn.release();
            },
            Qt::QueuedConnection);
        goOn.acquire();
    };
    DocumentProjectWorker *worker = makeWorker(config);
    int copies = 0;
    QObject receiver;
    const auto endHook = qScopeGuard([] { PartFile::setCopyBlockHookForTesting({}); });
    if (change == "temporary") {
        // In the run's thread, once the second copy's bytes are written.
        PartFile::setCopyBlockHookForTesting([&](const QString &source, qint64) {
            if (QFileInfo(source).fileName() != QFileInfo(copied).fileName() || changed.exchange(true))
                return;
            const QDir dir(QFileInfo(copied).absolutePath());
            const QStringList parts =
                dir.entryList({"." + QFileInfo(copied).fileName() + ".stilmar-*"}, QDir::Files | QDir::Hidden);
            for (const QString &part : parts) {
                writeFile(dir.absoluteFilePath(part + ".novy"), "podvržený obsah");
                ::rename(QFile::encodeName(dir.absoluteFilePath(part + ".novy")).constData(),
                         QFile::encodeName(dir.absoluteFilePath(part)).constData());
            }
        });
    } else if (at == 0) {
        connect(
            worker, &DocumentProjectWorker::sigProgress, &receiver,
            [&](int, int, const QString &step) {
                if (step == "Kopíruji soubory do výstupního adresáře" && ++copies == 2)
                    changeNow();
            },
            Qt::DirectConnection);
    } else {
        DocumentProjectWorker::setStepHookForTesting([&](int step) {
            if (step == at)
                changeNow();
            return true;
        });
    }
    const WorkerRun run = runWorker(worker);
    DocumentProjectWorker::setStepHookForTesting({});

    QVERIFY(changed);
    QVERIFY(!run.ok);
    QVERIFY2(!run.stepNames.contains("Hotovo"), qPrintable(run.stepNames.join('\n')));
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.title, QString("Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno."));
    const QString what = change == "lock" ? "Soubor zámku výstupního adresáře byl během zpracování odstraněn nebo "
                                            "nahrazen, do adresáře tak mohlo zapisovat jiné zpracování."
                                          : "Soubor byl po zapsání změněn, nahrazen jiným nebo odstraněn.";
    QCOMPARE(failure.detail,
             what + " " + closing + " Zkontrolujte výstupní adresář a spusťte zpracování znovu.");
    const QString named = change == "lock" ? out + "/.stilmar.lock" : change == "temporary" ? copied : edited;
    QCOMPARE(failure.file, QDir::toNativeSeparators(named));

    const QMap<QString, QString> left = listing(out);
    if (change == "temporary") {
        // What was put there never got the copy's name.
        QVERIFY(!QFileInfo::exists(copied));
        QVERIFY2(!left.contains("zpmz/Overeni_UOZI.txt"), qPrintable(left.keys().join('\n')));
        return;
    }
    if (change == "edit") {
        // The first run's manifest set and archive went; the edited file stays.
        for (const QString &name : QStringList{"vystup.zip", "zpmz/Overeni_UOZI.txt", "zpmz/Overeni_UOZI.txt.p7s",
                                               "zpmz/Overeni_UOZI.txt.tsr"})
            QVERIFY2(!left.contains(name), qPrintable(name));
        QVERIFY(WorkerTestBed::readFile(edited).endsWith("upraveno v editoru\r\n"));
        return;
    }
    // The second run's result, whole: its manifest lines, signature, time
    // stamp and archive, and one signature in each PDF.
    QVERIFY2(secondSaid.startsWith("FINISHED 1"), secondSaid.constData());
    verifyManifestLines(out, "8/2026", left, listing(base + "/B/vstup"));
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    for (const QString &pdf : {out + "/gp/601527_GP_00012.pdf", out + "/zadost.pdf"}) {
        const QByteArray check = WorkerTestBed::run("pdfsig", {"-nocert", pdf});
        QVERIFY2(check.count("Signature #") == 1 && check.contains("Signature is Valid"), check.constData());
    }
}

void TestDocumentProjectWorker::folderOfAnotherProject_data()
{
    QTest::addColumn<QByteArray>("record"); // the folder's record before the run
    // Beside it: that project's outputs, nothing, or only a folder a file
    // manager keeps a hidden file in.
    QTest::addColumn<QString>("beside");
    QTest::addColumn<bool>("refused");
    QTest::newRow("another project") << QByteArray("projekt=4\nzalozeno=2026-12-01 08:00:00\n") << "outputs" << true;
    // The id of a deleted project taken again by a new one.
    QTest::newRow("the same id, another creation")
        << QByteArray("projekt=5\nzalozeno=2026-12-01 08:00:00\n") << "outputs" << true;
    QTest::newRow("this project") << QByteArray("projekt=5\nzalozeno=2026-12-15 09:30:00\n") << "outputs" << false;
    // Emptied by hand as a file manager that hides dot-files does.
    QTest::newRow("another project's record alone")
        << QByteArray("projekt=4\nzalozeno=2026-12-01 08:00:00\n") << "" << false;
    // What the question would list nothing of is no one's outputs.
    QTest::newRow("another project's record and a folder holding only a hidden file")
        << QByteArray("projekt=4\nzalozeno=2026-12-01 08:00:00\n") << "hidden" << false;
}

// Under its lock the run looks at whose outputs the folder holds: another
// project's are neither removed nor mixed with this one's; its own record
// is kept for the next run, and a folder holding nothing visible is free.
void TestDocumentProjectWorker::folderOfAnotherProject()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, beside);
    QFETCH(bool, refused);
    const QString base = newBase("owner");
    const QString out = base + "/cíl";
    RunConfig config = sharedTarget(base, out);
    if (beside == "outputs")
        writeFile(out + "/zpmz/Overeni_UOZI.txt", "jiný projekt\r\n");
    if (beside == "hidden")
        writeFile(out + "/náhledy/.directory", "[Desktop Entry]\n");
    writeFile(out + "/.stilmar.projekt", record);
    const QMap<QString, QString> before = listing(out);
    DocumentProjectWorker::setStepHookForTesting([](int step) { return stopAfter(3, step); });
    DocumentProjectWorker *worker = makeWorker(config);
    worker->setProjectId(5);
    worker->setProjectCreation("2026-12-15 09:30:00");
    const WorkerRun run = runWorker(worker);

    if (!refused) {
        QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
        QVERIFY(!QFile::exists(out + "/zpmz/Overeni_UOZI.txt"));
        QCOMPARE(QFile::exists(out + "/náhledy/.directory"), beside == "hidden");
        QCOMPARE(WorkerTestBed::readFile(out + "/.stilmar.projekt"),
                 QByteArray("projekt=5\nzalozeno=2026-12-15 09:30:00\n"));
        return;
    }
    QVERIFY(!run.ok);
    const WorkerMessage &failure = run.messages.at(run.messages.size() - 3);
    QCOMPARE(failure.title,
             QString("Ve výstupním adresáři %1 jsou výsledky jiného projektu.").arg(QDir::toNativeSeparators(out)));
    QCOMPARE(listing(out), before);
    QCOMPARE(WorkerTestBed::readFile(out + "/.stilmar.projekt"), record);
    QVERIFY(!QFile::exists(out + "/.stilmar.lock"));
}

// Inputs are compared with outputs exactly: a target folder whose name
// differs from the input folder's in case alone is another folder here.
void TestDocumentProjectWorker::outputFolderDifferingInCaseOnly()
{
    const QString base = newBase("case");
    RunConfig config = newProject(base);
    bed.setOutputTarget(base + "/VSTUP");
    DocumentProjectWorker::setStepHookForTesting([](int step) { return stopAfter(3, step); });
    const WorkerRun run = runWorker(makeWorker(config));
    QVERIFY2(run.ok, qPrintable(run.titles().join('\n')));
    const QMap<QString, QString> inputs = listing(base + "/vstup");
    const QMap<QString, QString> copies = listing(base + "/VSTUP");
    for (const char *name : {"601527_ZPMZ_00012_nacrt.pdf", "601527_ZPMZ_00012_ss.txt", "601527_ZPMZ_00012_vfk.vfk"})
        QCOMPARE(copies.value(QString("zpmz/") + name), inputs.value(name));
}

void TestDocumentProjectWorker::wholeRunOnAnOfficeShare_data()
{
    using Mounts = QList<OfficeShare::Mount>; // of each round
    QTest::addColumn<bool>("surveyOnShare"); // else a fixed target there
    QTest::addColumn<bool>("pack");
    QTest::addColumn<Mounts>("mounts");
    const Mounts smbnetfs{OfficeShare::Mount::Smbnetfs, OfficeShare::Mount::Smbnetfs};
    QTest::newRow("fixed target on the share, archived") << false << false << smbnetfs;
    QTest::newRow("survey folder on the share, packed into the request") << true << true << smbnetfs;
    // smbnetfs cannot remove the lock while it is held: gvfs meets it.
    QTest::newRow("fixed target, through smbnetfs, then through gvfs")
        << false << false << Mounts{OfficeShare::Mount::Smbnetfs, OfficeShare::Mount::Gvfs};
}

// A whole run in a process started with the imitation of an office share (a
// desktop's SMB mount): the run's own writes, fexlo's and zip's meet a folder
// that serves no read on a file opened for writing and replaces or removes
// no file that is open, also while the run holds it for fexlo. Twice over,
// everything is certified, each PDF signed once, and no temporary is left.
void TestDocumentProjectWorker::wholeRunOnAnOfficeShare()
{
    QFETCH(bool, surveyOnShare);
    QFETCH(bool, pack);
    QFETCH(QList<OfficeShare::Mount>, mounts);
    const QString base = newBase("share");
    const QList<ProjectFileInfo> files = bed.makeProject(QFileInfo(base).fileName());
    const QString share = surveyOnShare ? base : base + "/NAS (kancelář) & 'B'";
    const QString out = surveyOnShare ? base + "/vstup/vystup" : share + "/zakázka 12";
    QVERIFY(QDir().mkpath(share));
    if (!surveyOnShare)
        bed.setOutputTarget(out);

    // Processed again, the run removes and replaces its earlier outputs there.
    for (int round = 0; round < 2; ++round) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString whyNot;
        if (!OfficeShare::addTo(environment, share, &whyNot, mounts.at(round)))
            QSKIP(qPrintable(whyNot));
        const bool lockLeft = QFileInfo::exists(out + "/.stilmar.lock");
        QCOMPARE(lockLeft, round > 0 && mounts.at(round - 1) == OfficeShare::Mount::Smbnetfs);
        QProcess child;
        child.setProcessEnvironment(environment);
        startChild(child, bed, files, {{"pack", pack}, {"zip", pack ? "" : "vystup.zip"}}, base + "-setup.json");
        QVERIFY(child.waitForFinished(240000));
        const QByteArray said = child.readAllStandardOutput();
        QVERIFY2(said.startsWith("FINISHED 1"), qPrintable(QString("run %1: %2").arg(round + 1).arg(said)));
    }

    QCOMPARE(QFileInfo::exists(out + "/.stilmar.lock"), mounts.last() == OfficeShare::Mount::Smbnetfs);
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    for (const QString &pdf : {out + "/gp/601527_GP_00012.pdf", out + "/zadost.pdf"}) {
        const QByteArray check = WorkerTestBed::run("pdfsig", {"-nocert", pdf});
        QVERIFY2(check.count("Signature is Valid") == 1 && check.contains("Total document signed"), check.constData());
    }
    if (pack) {
        const QByteArray list = WorkerTestBed::run("pdfdetach", {"-list", out + "/zadost.pdf"});
        QVERIFY2(list.contains("601527_ZPMZ_00012_vfk.vfk"), list.constData());
    } else {
        QVERIFY(QFileInfo::exists(out + "/vystup.zip"));
    }
    const QStringList left = WorkerTestBed::listing(out).keys().filter(".stilmar-");
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

QTEST_MAIN(TestDocumentProjectWorker)
#include "tst_documentprojectworker.moc"
