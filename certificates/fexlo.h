#pragma once
// Driver of the external PDF utility "fexlo": one child process per command,
// its exit code or failure turned into a WorkerMessage.
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include "certificates/tsaaccess.h"
#include "core/workermessage.h"

namespace Platform {
class RunFile;
}

class Fexlo : public QObject
{
    Q_OBJECT
public:
    explicit Fexlo(QObject *parent = nullptr);
    // Stops a utility that still runs.
    ~Fexlo() override;

    // Runs the utility once; true when it ended with exit code 0 in time.
    // reads are the files the command reads: its time limit grows with
    // their sizes (see timeLimit). A utility stopped for its time leaves no
    // part file of its output ("--out") behind.
    bool run(const QStringList &arguments, const QProcessEnvironment &environment,
             const QStringList &reads = QStringList());
    // The same for a command that writes a file: its TMPDIR is the private
    // folder of the run in this thread (one of its own outside a run).
    bool runComposing(const QStringList &arguments, const QProcessEnvironment &environment,
                      const QStringList &reads = QStringList());
    bool waitForFinished(int msecs);

    // Emits the message and, with showMessages, shows it in the message dialog.
    void message(const WorkerMessage &message);
    void error(const QString &title, const QString &detail);
    void error(const QString &title, const QString &detail, QFile &file);
    // The message for an exit code. said is the utility's own sentence (its
    // JSON "message", in Czech): in the visible line it takes the place of
    // the table's text for 61 and 66, which only guess at the cause, and
    // follows the text for the other codes. reason, the system's reason for a
    // failed write, stands in for a missing sentence. The hint stays.
    static WorkerMessage exitCodeMessage(int exitCode, const QString &said = QString(),
                                         const QString &reason = QString());

    // The commands. Paths may be relative to the current directory.
    // The utility's version, or a null text when the query failed.
    QString version();
    bool updateVersion(const QString &input, const QString &output);
    bool attach(const QString &input, const QString &output, const QString &file,
                const QString &newName = QString(), const QString &description = QString());
    bool sign(const QString &input, const QString &output, const QStringList &keyStoreArguments,
              QProcessEnvironment &environment, const TsaAccess &tsa);
    bool signPkcs12(const QString &input, const QString &output, const QString &keyStore,
                    const QString &password, const QString &keyAlias, const TsaAccess &tsa);
    bool signWindowsStore(const QString &input, const QString &output, const QString &keyAlias,
                          const TsaAccess &tsa);
    // Appends the time-stamp arguments; false stops the command. A login
    // certificate's key store is copied to loginKeyStore, which the caller
    // keeps until the command has run.
    bool configureTsaAccess(QStringList &arguments, QProcessEnvironment &environment,
                            const TsaAccess &tsa, std::unique_ptr<Platform::RunFile> &loginKeyStore);
    bool addTrustStore(QStringList &arguments);
    // The trust store for time-stamp authorities, "cacerts.jks" next to the
    // program, and how a user adds an authority's CA to it.
    static QString trustStorePath();
    static QString untrustedAuthorityHint();
    static QProcessEnvironment passwordEnvironment(const QString &password);

    // The wait for one run, in ms: the base limit (30000) for the utility's
    // own work, plus the time the bytes of the files it reads take on a slow
    // office link (read once and written once, at 2 MB/s), plus, for a call
    // with a time stamp, the utility's own network time-out (20000 ms, or
    // FEXLO_NETWORK_TIMEOUT_MS in its environment as the utility reads it).
    static int timeLimit(const QStringList &reads, bool timeStamp, const QProcessEnvironment &environment);

    // Tests only: the directory holding "cacerts.jks" (the application's
    // directory when empty), the base limit of one run (30000 ms when 0) and
    // the slow link's rate (2,000,000 bytes per second when 0; zip's wait
    // reads the same rate).
    static void setTrustStoreDirectoryForTesting(const QString &dir);
    static void setRunTimeoutForTesting(int msecs);
    static void setTransferRateForTesting(qint64 bytesPerSecond);

    QProcess *process;
    // Exit code of the last run; -2 while a run has none yet.
    qint32 exitCode;
    // Also hand every message to the message dialog (default true).
    bool showMessages;
    // The driver deletes itself this many ms after a run started.
    qint32 timeout;

signals:
    void sigMessage(WorkerMessage message);

private:
    void stopped(const QStringList &arguments, int limit);

private slots:
    void slotFinished(int exitcode, QProcess::ExitStatus exitstatus);
    void slotError(QProcess::ProcessError error);
};
