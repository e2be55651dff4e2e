// The signing certificate, the time authority and the output directories of a
// run: the first two steps and the look-ups the later steps share.
#include "worker/documentprojectworker.h"

#include <QDebug>
#include <QFileInfo>

#include <cerrno>

#include "certificates/certificate.h"
#include "certificates/certificateinternal.h"
#include "core/log.h"
#include "platform/systemerror.h"
#include "core/utils.h"
#include "db/database.h"
#include "login/currentuser.h"

namespace {
const char *const Internal = "INTERNAL";

QString permissionDetail()
{
    return DocumentProjectWorker::tr("Zkontrolujte, zda máte oprávnění vytvářet adresáře v uvedeném umístění.");
}

QString vanishedDetail()
{
    return DocumentProjectWorker::tr(
        "Pravděpodobně byl odpojený síťový disk, nebo byl během zpracování smazaný uvedený adresář.");
}

Db::Database *database()
{
    return Db::Database::database(nullptr);
}
} // namespace

void DocumentProjectWorker::stepInitCertificate()
{
    signingCertificate = certificate();
    const QString cn = signingCertificate->commonName();
    qDebug().noquote() << STILMAR_FUNC << "nastaveny certifikat" << Log::quoted(cn)
                       << Log::quoted(signingCertificate->validTo().toString(QStringLiteral("yyyy-MM-dd")));
    qDebug().noquote() << STILMAR_FUNC << "CN:" << Log::quoted(cn);

    if (!signingCertificate->checkValidity())
        error(tr("Certifikát není platný."), tr("Použijte, prosím, platný podpisový certifikát."));
    if (!signingCertificate->checkSigningValidity() && check24Hours)
        error(tr("Certifikát nebude platný po celých následujících 24 hodin."),
              tr("<p>Pokud si přesto přejete projekt zpracovat, odškrtněte v&nbsp;<i>Nastavení</i> volbu "
                 "<i>Kontrolovat platnost certifikátu alespoň 24 hodin</i>.<p>"));
}

Certificate *DocumentProjectWorker::certificate()
{
    const Db::dbt_certificates row = certificateRecord();
    qDebug().noquote() << STILMAR_FUNC << "Keystore type:" << Log::quoted(row.keystore_type);

    Certificate *result = Certificate::create(row.keystore_type, this);
    if (!result)
        error(tr("Neznámý typ certifikátu: %1").arg(row.keystore_type), tr("Kontaktujte technickou podporu."));
    forwardMessages(result, "Certificate");

    if (!result->init(row))
        error(tr("Při načítání podpisového certifikátu došlo k chybě."),
              tr("Zkontrolujte nastavení podpisového certifikátu."));
    return result;
}

Db::dbt_certificates DocumentProjectWorker::certificateRecord(int id)
{
    if (id == 0)
        id = certificateId;
    const QList<Db::dbt_certificates> rows = id == 0 ? QList<Db::dbt_certificates>() : database()->certificates(id);
    if (rows.isEmpty())
        error(tr("Nebyl vybrán žádný certifikát."), tr("Vyberte certifikát na kartě „Nastavení“."));
    return rows.first();
}

CertificateInternal *DocumentProjectWorker::certificateInternal(const int &id)
{
    if (id < 1)
        error(tr("Nebyl vybrán platný certifikát."), QString());
    const Db::dbt_certificates row = certificateRecord(id);
    if (row.keystore_type != QLatin1String(Internal))
        error(tr("Certifikát %1 nelze použít: musí být ze souboru PKCS #12, je typu „%2“.")
                  .arg(row.name, Certificate::typeName(row.keystore_type)),
              tr("Vyberte certifikát načtený ze souboru PKCS #12."));
    auto *result = new CertificateInternal(this);
    forwardMessages(result, "CertificateInternal");
    // A key store that does not load has said so through the forwarded
    // signal; the caller finds out by the missing key.
    result->init(row);
    return result;
}

Db::dbt_timeauths DocumentProjectWorker::timeAuthority() const
{
    if (timeAuthorityId == 0)
        error(tr("Nebyla zvolena časová autorita."), tr("Zvolte časovou autoritu."));
    const QList<Db::dbt_timeauths> rows = database()->timeauths(timeAuthorityId);
    if (rows.isEmpty())
        error(tr("Není zadaná správná časová autorita."),
              tr("Pravděpodobně došlo k nějaké databázové chybě. Zkontrolujte a případně uložte nastavení časové "
                 "autority a zkuste operaci znovu."));
    return rows.first();
}

void DocumentProjectWorker::stepCreateOutputDirs()
{
    QString path = CurrentUser::outputDirectory(user, inputDir);
    if (path.isEmpty()) {
        warning(tr("Nebyl zadán cílový adresář. Bude použit pracovní adresář aplikace."));
        path = QDir::currentPath();
    }
    const QDir dir(QDir(path).absolutePath());
    folder.setPaths(dir, dsps ? dir : QDir(dir.absoluteFilePath(GpDirName)),
                    dsps ? dir : QDir(dir.absoluteFilePath(ZpmzDirName)));

    // Nothing is made before the names are known to be sound.
    if (zip)
        checkZipName();
    checkOutputPaths();

    if (!folder.dir().exists()) {
        info(tr("Vytvářím výstupní adresář: %1").arg(Utils::nativeAbsolutePath(folder.dir())));
        if (!QDir().mkpath(folder.dir().absolutePath()))
            error(tr("Nepodařilo se vytvořit výstupní adresář: %1").arg(Utils::nativeAbsolutePath(folder.dir())),
                  permissionDetail());
    }
    if (!folder.dir().exists())
        error(tr("Výstupní adresář zmizel: %1").arg(Utils::nativeAbsolutePath(folder.dir())), vanishedDetail());
    lockOutputDir();
    checkProjectRecord();
    if (!dsps) {
        makeOutputDir(folder.gpDir(), tr("Nepodařilo se vytvořit výstupní adresář pro geometrické plány: %1"),
                      tr("Výstupní adresář pro geometrické plány zmizel: %1"));
        makeOutputDir(folder.zpmzDir(), tr("Nepodařilo se vytvořit výstupní adresář pro soubory ZPMZ: %1"),
                      tr("Výstupní adresář pro soubory ZPMZ zmizel: %1"));
    }
    removeEarlierOutputs();
    // Kept after the run: the next run of another project into this folder
    // is asked about first.
    if (!folder.writeRecord(projectId, projectCreation))
        error(tr("Nepodařilo se zapsat soubor."), systemErrorText(errno), QFile(folder.recordPath()));
    info(tr("Výstupní adresář: %1").arg(Utils::nativeAbsolutePath(folder.dir())));
}

// The window asked before the run; this holds under the lock, when nothing
// can change the answer any more. A folder emptied by hand keeps its hidden
// record: with nothing visible left it is free, and the run replaces the
// record. A folder without a record is never refused: the window asked
// about it, and a removal may leave folders kept by hidden files.
void DocumentProjectWorker::checkProjectRecord() const
{
    if (!OutputFolder::holdsVisibleEntries(folder.dir().absolutePath()))
        return;
    const OutputFolder::ProjectRecord record = OutputFolder::readRecord(folder.dir().absolutePath());
    if (!record.present || record.names(projectId, projectCreation))
        return;
    error(tr("Ve výstupním adresáři %1 jsou výsledky jiného projektu.").arg(Utils::nativeAbsolutePath(folder.dir())),
          tr("Zpracování nic nezapsalo ani neodstranilo. Spusťte zpracování znovu a soubory jiného projektu "
             "odstraňte, až se program zeptá, nebo zvolte jiný výstupní adresář."),
          QFile(folder.recordPath()));
}

// Two runs into one folder (a fixed target folder, two projects on one survey
// folder) would remove and certify each other's files: the second is refused
// before it removes or writes anything.
void DocumentProjectWorker::lockOutputDir()
{
    const QString path = folder.lockPath();
    switch (folder.lock()) {
    case Platform::FileLock::Result::Taken:
        if (folder.check().kind == OutputFolder::Change::Folder)
            error(tr("Výstupní adresář zmizel: %1").arg(Utils::nativeAbsolutePath(folder.dir())), vanishedDetail());
        return;
    case Platform::FileLock::Result::Busy:
        error(tr("Do výstupního adresáře %1 právě zapisuje jiné zpracování.").arg(Utils::nativeAbsolutePath(folder.dir())),
              tr("Počkejte, až skončí, a spusťte zpracování znovu, nebo zvolte jiný výstupní adresář."));
    case Platform::FileLock::Result::Failed:
        break;
    }
    error(tr("Výstupní adresář %1 nelze zamknout pro zpracování.").arg(Utils::nativeAbsolutePath(folder.dir())),
          folder.fileLock().failureText(), QFile(path));
}

void DocumentProjectWorker::makeOutputDir(const QDir &dir, const QString &failure, const QString &vanished)
{
    if (!dir.exists() && !QDir().mkdir(dir.absolutePath()))
        error(failure.arg(Utils::nativeAbsolutePath(dir)), permissionDetail());
    if (!dir.exists())
        error(vanished.arg(Utils::nativeAbsolutePath(dir)), vanishedDetail());
}

QString DocumentProjectWorker::outputFilePath(const ProjectFileInfo &file) const
{
    if (file.gp && file.zpmz)
        qDebug().noquote() << STILMAR_FUNC << "gp && zpmz";
    const QString name = QFileInfo(file.path).fileName();
    const QDir *dir = &folder.dir();
    if (!dsps) {
        if (file.zpmz)
            dir = &folder.zpmzDir();
        else if (file.gp)
            dir = &folder.gpDir();
    }
    return dir->absoluteFilePath(name);
}
