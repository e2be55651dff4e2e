/*
 * Builds a throwaway environment for worker tests inside a temporary directory. setUp creates a
 * test PKI and a local time-stamp authority, and writes a trust file for the PDF utility. It then
 * points the settings' database file there and saves a user with two certificate rows and one time
 * authority row. The later helpers depend on that database and current user, so setUp must succeed
 * first. makeProject writes input files, worker configures a DocumentProjectWorker for them, and
 * snapshot captures directory contents for comparison.
 */
#include "tests/worker/workertestbed.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include "certificates/fexlo.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "platform/certstore/certstore.h"
#include "platform/launcher.h"
#include "worker/documentprojectworker.h"
#include "login/currentuser.h"

WorkerTestBed::WorkerTestBed() = default;

WorkerTestBed::~WorkerTestBed()
{
    // Clears the testing overrides that point into the temporary directory, which goes away with
    // this object.
    Platform::setSearchDirectoriesForTesting({});
    Fexlo::setTrustStoreDirectoryForTesting(QString());
}

QByteArray WorkerTestBed::run(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // After 60 s the process is killed and reaped, so the output read so far is still returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

QByteArray WorkerTestBed::readFile(const QString &path)
{
    QFile f(path);
    // An unreadable file yields an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WorkerTestBed::setUp(QString *error)
{
    // error must be non-null, since every failure path writes through it unchecked.
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    // The order matters: the time-stamp authority is built from the PKI, and the trust file holds
    // the PKI's CA certificate.
    m_pki = std::make_unique<TestPki>(path(QStringLiteral("pki")));
    if (!m_pki->create(error))
        return false;
    m_tsa = std::make_unique<TestTsa>(*m_pki, TestTsa::Options{});
    if (!m_tsa->start(error))
        return false;

    // The PDF utility of this build, trusting the test root for its own
    // time-stamp requests.
    Platform::setSearchDirectoriesForTesting({QStringLiteral(STILMAR_BIN_DIR)});
    QDir().mkpath(path(QStringLiteral("trust")));
    QFile trust(path(QStringLiteral("trust/cacerts.jks")));
    if (!trust.open(QIODevice::WriteOnly)) {
        *error = trust.errorString();
        return false;
    }
    trust.write(readFile(m_pki->caCertificate()));
    trust.close();
    Fexlo::setTrustStoreDirectoryForTesting(path(QStringLiteral("trust")));

    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    // Both objects are parented to m_root and are deleted with the test bed.
    new MsgCenter(&m_root);
    new MSettings(&m_root);
    MSettings::instance()->setValue(QStringLiteral("database/file"), path(QStringLiteral("stilmar.sqlite3")));
    Db::Database *db = Db::Database::database(&m_root);

    Db::dbt_users row;
    row.name = QStringLiteral("Jan Novák");
    row.email = QStringLiteral("jan.novak@example.cz");
    row.dir_use_target = false;
    row.dir_subdir = QStringLiteral("vystup");
    // A failed save gives an id that converts to 0, hence the check for values of 0 or below.
    m_user = db->saveUser(row).toInt();
    if (m_user <= 0) {
        *error = QStringLiteral("cannot save the user");
        return false;
    }
    currentUser(&m_root)->setUser(m_user);

    const QByteArray signer = readFile(m_pki->signerPkcs12());
    // This row carries the PKCS#12 bytes and password itself, unlike the store row below.
    m_internal = addCertificate(QStringLiteral("INTERNAL"), QStringLiteral("Podpis"), signer,
                                QString::fromLatin1(TestPki::SignerPassword));
    // The same certificate in the user's system store, where the PDF utility
    // finds it too (the test's own data directory, emptied first).
    QDir(Platform::CertStore::directory()).removeRecursively();
    QString importError;
    const QString alias = QStringLiteral("Zeměměřič v úložišti");
    // A null result means the import failed, and importError holds the reason.
    if (Platform::CertStore::import(signer, QString::fromLatin1(TestPki::SignerPassword), &alias, &importError)
            .isNull()) {
        *error = importError;
        return false;
    }
    // This row has no key or password, only the alias under which the certificate was imported.
    m_store = addCertificate(QStringLiteral("Windows-MY"), QStringLiteral("Úložiště"), QByteArray(), QString(), alias);
    m_timeAuthority = addTimeAuthority(m_tsa->url());
    // Reports success only if all three ids are positive.
    return m_internal > 0 && m_store > 0 && m_timeAuthority > 0;
}

int WorkerTestBed::addCertificate(const QString &type, const QString &name, const QByteArray &key,
                                  const QString &password, const QString &alias)
{
    Db::dbt_certificates row;
    row.user = m_user;
    row.keystore_type = type;
    row.name = name;
    row.key = key;
    row.password = password;
    row.alias = alias;
    return Db::Database::database(nullptr)->saveCertificate(row).toInt();
}

int WorkerTestBed::addTimeAuthority(const QString &url, const QString &url2, const QString &user,
                                    const QString &password, int loginCertificate)
{
    Db::dbt_timeauths row;
    row.name = QStringLiteral("Zkušební autorita");
    row.url = url;
    row.url2 = url2;
    row.username = user;
    row.password = password;
    // A loginCertificate of 0 means none, and it also turns use_certificate off.
    row.use_certificate = loginCertificate != 0;
    row.certificate = loginCertificate;
    return Db::Database::database(nullptr)->saveTimeauth(row).toInt();
}

void WorkerTestBed::setOutputSubdir(const QString &subdir)
{
    // Starts from the current user's row so that the other fields stay as saved.
    Db::dbt_users row = currentUser()->user();
    row.dir_use_target = false;
    row.dir_subdir = subdir;
    saveUser(row);
}

void WorkerTestBed::setOutputTarget(const QString &target)
{
    Db::dbt_users row = currentUser()->user();
    row.dir_use_target = true;
    row.dir_target = target;
    saveUser(row);
}

void WorkerTestBed::saveUser(const Db::dbt_users &row)
{
    Db::Database::database(nullptr)->saveUser(row);
    // Read again as a login does; the worker copies it when it is made.
    currentUser()->setUser(m_user);
}

QByteArray WorkerTestBed::pdfBytes(const QString &text)
{
    // The directory is removed when the function returns, after the bytes have been read.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.pdf"));
    {
        QPdfWriter writer(file);
        writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_4);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), text);
    }
    return readFile(file);
}

QList<ProjectFileInfo> WorkerTestBed::makeProject(const QString &name)
{
    // The input files go under "<name>/vstup" inside the temporary directory.
    const QString in = path(name + QStringLiteral("/vstup"));
    QDir().mkpath(in);
    const auto write = [&](const QString &file, const QByteArray &bytes) {
        QFile f(in + QLatin1Char('/') + file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Returns the full path of the written file; the open result is not checked.
        return f.fileName();
    };
    // Listed out of path order: the run sorts them.
    return {
        ProjectFileInfo(write(QStringLiteral("zadost.pdf"), pdfBytes(QStringLiteral("Žádost o potvrzení"))), false,
                        false, true),
        ProjectFileInfo(write(QStringLiteral("601527_ZPMZ_00012_vfk.vfk"), "&HVFK;\"1.0\"\r\n&KKONEC\r\n"), true,
                        false, false),
        ProjectFileInfo(write(QStringLiteral("601527_GP_00012.pdf"), pdfBytes(QStringLiteral("Geometrický plán"))),
                        false, true, false),
        ProjectFileInfo(write(QStringLiteral("601527_ZPMZ_00012_nacrt.pdf"), pdfBytes(QStringLiteral("Náčrt"))),
                        true, false, false),
        ProjectFileInfo(write(QStringLiteral("601527_ZPMZ_00012_ss.txt"), QByteArray()), true, false, false),
    };
}

QMap<QString, QByteArray> WorkerTestBed::snapshot(const QString &dir, const QString &except)
{
    QMap<QString, QByteArray> result;
    // Recurses and includes hidden and system files, and keys are paths relative to dir.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(dir).relativeFilePath(it.next());
        // Example: with except "pki", "pki/ca.pem" is skipped but "pki.txt" is kept. An empty
        // except keeps everything.
        if (except.isEmpty() || !file.startsWith(except + QLatin1Char('/')))
            result.insert(file, readFile(dir + QLatin1Char('/') + file));
    }
    return result;
}

DocumentProjectWorker *WorkerTestBed::worker(const QList<ProjectFileInfo> &files, int certificate, bool dsps)
{
    // Created without a parent so that runWorker can move it to another thread, where it deletes
    // itself when it finishes.
    auto *w = new DocumentProjectWorker();
    w->setProjectId(1);
    w->setCertificate(certificate);
    w->setTimeAuthority(m_timeAuthority);
    w->setFiles(files);
    // The input directory is taken from the first file's directory, and an empty list falls back
    // to the current directory.
    w->setInputDir(files.isEmpty() ? QDir::current() : QFileInfo(files.first().path).absoluteDir());
    w->setZpmzNumber(QStringLiteral("00012"));
    w->setCertificationNumber(7);
    w->setCertificationYear(2026);
    w->testDataMailbox = false;
    w->check24Hours = true;
    w->dsps = dsps ? 1 : 0;
    return w;
}
