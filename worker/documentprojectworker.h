#pragma once
// One processing run of a project, outside the GUI thread: the signing
// certificate, the output directories, the copies, the signed PDFs, the
// manifest with its signature and time stamp, the archive or the request with
// attachments, and delivery by e-mail or data box. Progress, steps and every
// message leave through queued signals; the first failure ends the run.
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <vector>

#include "core/workermessage.h"
#include "db/records.h"
#include "platform/fileidentity.h"
#include "platform/truststore/timestampprotocol.h"
#include "worker/outputfolder.h"
#include "worker/projectfileinfo.h"

class Certificate;
class CertificateInternal;
class PartFile;
class QNetworkAccessManager;

typedef struct x509_st X509;

// Where a run waits for the GUI thread's answer: the time-stamp step waits
// until the certification book entry is written (or could not be). Shared by
// the run and whoever answers, so either may go first.
class StepGate
{
public:
    // Lets the waiting run go on (an empty failure) or stop with that error.
    // Only the first answer counts.
    void open(const QString &failure = QString(), const QString &detail = QString());
    // Blocks until open(); false with the failure and its detail when the run
    // is to stop.
    bool wait(QString *failure, QString *detail);

private:
    QMutex m_mutex;
    QWaitCondition m_opened;
    bool m_open = false;
    QString m_failure;
    QString m_detail;
};

class DocumentProjectWorker : public QObject
{
    Q_OBJECT
public:
    enum Step {
        StepSigned = 0,      // the manifest signature is written
        StepTimestamped = 1, // the manifest's time stamp is stored
        StepPacked = 2,      // archive made; before and after attaching into the request
        StepMailed = 3,      // the e-mail went out
    };
    Q_ENUM(Step)

    // Copies the logged-in user's row; runs in the GUI thread.
    DocumentProjectWorker();
    ~DocumentProjectWorker() override;

    void setProjectId(int id);
    // The project's stored creation text: with the id, what the output
    // folder's record names.
    void setProjectCreation(const QString &storedCreation);
    void setCertificate(int id);
    void setTimeAuthority(int id);
    void setFiles(const QList<ProjectFileInfo> &files);
    void setInputDir(const QDir &dir);
    void setZpmzNumber(const QString &number);
    void setZip(bool zip);
    void setPackIntoRequest(bool pack);
    void setSendMail(bool send);
    void setSendDataMailbox(bool send);
    void setSender(const QString &address, const QString &name);
    void setDataMailboxCredentials(const QString &user, const QString &password);
    void setRecipient(const QString &address, const QString &name);
    void setDataMailboxRecipient(const QString &id);
    void setSubject(const QString &subject);
    void setBody(const QString &body);
    void setCopyToMe(bool copy);
    void setZipName(const QString &name);
    void setCertificationNumber(int number);
    void setCertificationYear(int year);
    // Once the manifest is time-stamped, the run waits here for the book
    // entry; a refusal stops it before packing and delivery. Without a gate
    // the run goes straight on.
    void setBookEntryGate(std::shared_ptr<StepGate> gate);

    // The run's closing line: "Celkový počet chyb: 0 varování, 1 kritická".
    static QString summary(int warnings, int critical);

    // The output path of a project file, in outputDir, gpDir or zpmzDir.
    QString outputFilePath(const ProjectFileInfo &file) const;
    // The file e-mail delivery attaches; null when there is none.
    QString outputPackagePath() const;

    // The three members the project form writes directly.
    bool testDataMailbox;
    bool check24Hours;
    int dsps;

    // The names of the output subdirectories and the CA resource directory.
    static const QString GpDirName;
    static const QString ZpmzDirName;
    static const QString CaCertificatesDir;

    // Tests: called in the processing thread after each step (1 to 12) that
    // ran; false ends the run there as a run without failure.
    static void setStepHookForTesting(std::function<bool(int step)> hook);
    // Tests: the wait for one time-stamp try (30000 ms when 0) and CA
    // certificates trusted besides the system's and the program's.
    static void setTimestampTimeoutForTesting(int msecs);
    static void setExtraCaCertificatesForTesting(const QList<QSslCertificate> &certificates);
    // Tests: giving the manifest its name fails with this errno (0: it does not).
    static void setManifestNameFailureForTesting(int errnum);

signals:
    // The step now starting, named for the progress bar.
    void sigProgress(int progress, int size, const QString &step);
    // The run has ended, failed or not, with that many warnings; the
    // receiver writes the summary line.
    void sigFinished(bool ok, int warnings);
    void sigMessage(WorkerMessage message);
    void sigStep(DocumentProjectWorker::Step);

public slots:
    void start();

private slots:
    void slotSslErrors(QNetworkReply *nr, QList<QSslError> list);
    void slotSslErrors(QList<QSslError> errors);

private:
    static void registerStepMetaType();
    void runSteps();
    bool afterStep(int step);

    // Messages; the error operations throw.
    void info(const QString &title);
    void info(const QString &title, const QFile &file);
    void warning(const QString &title);
    void warning(const WorkerMessage &message);
    [[noreturn]] void error(const QString &title, const QFile &file) const;
    [[noreturn]] void error(const QString &title, const QString &detail) const;
    [[noreturn]] void error(const QString &title, const QString &detail, const QFile &file) const;
    [[noreturn]] void fileVanished(const QFile &file) const;
    // Renames a written output into place, or ends the run with the failure;
    // a directory that cannot be flushed after that is a counted warning.
    void commitOutput(PartFile &part, const QString &path, const QString &failure);
    void reportProgress(const QString &step);
    QString countSuffix() const;
    void certificateLine(const char *function) const;
    void forwardMessages(QObject *sender, const char *senderName);

    // How far the run got, for what a changed folder means to the user.
    enum class Stage {
        Writing,  // the manifest has no name yet
        Named,    // the manifest is named, nothing packed or sent
        Packed,   // the archive is made or the outputs attached into the request
        Delivered // the result was sent
    };
    // The output as it is now, after the run wrote it; the run ends when it
    // is not there.
    void recordOutput(const QString &path);
    // The folder, its lock and every output are still the ones the run
    // made; else the run's own manifest set goes and the run ends, saying
    // what changed and what that means at this stage.
    void checkFolder();
    // The same for a step done once per file: of the outputs only those named.
    void checkFolder(const QStringList &outputs);
    // The same for a copy about to get the name target: of the outputs only
    // its temporary.
    void checkCopy(const PartFile &temporary, const QString &target);
    void stopOnChange(const OutputFolder::Change &change);
    // Renames the manifest into place once the check holds; on any failure
    // the run's own signature and time stamp go and the run ends.
    void nameManifest();

    // Certificate, time authority and output directories.
    void stepInitCertificate();
    void stepCreateOutputDirs();
    void makeOutputDir(const QDir &dir, const QString &failure, const QString &vanished);
    void lockOutputDir();
    // The folder's record names another project: the run ends before it
    // removes or writes anything.
    void checkProjectRecord() const;
    QStringList reservedOutputs() const;
    // A file of the manifest set that could not be removed, and why (errno).
    using StayedOutput = OutputFolder::Stayed;
    // Removes an earlier run's manifest set (reservedOutputs) where present,
    // never one of the inputs (by identity) or a directory; the files that stayed.
    QList<StayedOutput> removeManifestSet(const QList<Platform::FileIdentity> &inputs) const;
    // Removes the manifest set's files that are still the ones this run wrote
    // (by identity: after a second run got in, the files there are not this
    // run's); the files that stayed, *removed those removed.
    QList<StayedOutput> removeOwnManifestSet(QStringList *removed = nullptr) const;
    void removeEarlierOutputs();
    Certificate *certificate();
    Db::dbt_certificates certificateRecord(int id = 0);
    CertificateInternal *certificateInternal(const int &id);
    Db::dbt_timeauths timeAuthority() const;

    // Copies, signed PDFs, manifest and its signature.
    void stepCopyInput();
    QList<Platform::FileIdentity> inputIdentities() const;
    // The path names one of the inputs (a link is not its target).
    static bool isInput(const QList<Platform::FileIdentity> &inputs, const QString &path);
    void checkOutputPaths() const;
    void copyFile(const QString &source, const QString &target);
    void stepSignPdf();
    bool signGp(const QFile &file) const;
    void stepCreateManifest();
    QByteArray fileDigest(const QString &path) const;
    void stepSignManifest();
    QString manifestPath() const;
    // The manifest's temporary file; the run ends when it has vanished.
    QString manifestTemporaryPath() const;

    // Time stamp of the manifest.
    void stepTimestampManifest();
    void waitForBookEntry();
    // The DER request for the time stamp of the manifest's bytes; keeps its
    // digest and nonce for the reply's check.
    QByteArray createTimestampQuery();
    // Stores the authority's reply to the query as dataFile + ".tsr"; the run
    // ends when no URL gives a usable one.
    void timestamp(const QString &dataFile, const QByteArray &query);
    // The certificates a token's signer may chain to besides the system's
    // store: the trust store "cacerts.jks" and the tests' CA; the run stops
    // when the store cannot be read.
    std::vector<std::shared_ptr<X509>> timestampTrust() const;
    static QString replyFailure(QNetworkReply *reply);
    QList<QSslCertificate> caCertificates() const;
    QSslCertificate loadCaCertificate(const QString &path) const;
    QSslConfiguration sslConfiguration(const std::vector<std::shared_ptr<X509>> &trusted);

    // Packaging and delivery.
    void checkZipName() const;
    void stepZip();
    void stepAttachToRequest();
    void attachOutputsToRequest();
    void attachFile(const QString &input, const QString &output, const QString &file,
                    const QString &newName, const QString &description);
    void stepSignRequestWithAttachments();
    void stepSendMail();
    void stepSendDataBox();

    QList<ProjectFileInfo> files;
    int fileCounter;
    int projectId;
    QString projectCreation;
    int certificateId;
    int timeAuthorityId;
    QString zpmzNumber;
    bool sendMail;
    bool sendDataMailbox;
    QString dataMailboxUser;
    QString dataMailboxPassword;
    QString dataMailboxRecipient;
    QString senderAddress;
    QString senderName;
    QString recipientAddress;
    QString recipientName;
    QString subject;
    QString body;
    bool copyToMe;
    bool zip;
    bool packIntoRequest;
    QString zipName;
    int progress;
    int stepCount;
    int certificationNumber;
    int certificationYear;
    std::shared_ptr<StepGate> bookEntryGate;
    Certificate *signingCertificate;
    QString requestPath;
    QStringList outputs;
    // The manifest under its temporary name until its signature and time
    // stamp are in place.
    std::unique_ptr<PartFile> manifestPart;
    // The manifest's bytes as written, which its signature and time stamp
    // cover.
    QByteArray manifestBytes;
    QDir inputDir;
    OutputFolder folder;
    Stage stage = Stage::Writing;
    int warnings;
    Db::dbt_users user;

    // Kept to check the authority's reply against.
    TrustStore::TimestampRequest m_query;
};
