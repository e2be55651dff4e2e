#pragma once
// The form of a project window: its files, data, signing choices, the message
// to the cadastral office, the processing options and the run's log. The
// project row and its file list are stored together in one transaction.
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QPushButton>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "core/workermessage.h"
#include "db/records.h"
#include "framework/documentform.h"
#include "worker/documentprojectworker.h"

class MandatoryFields;

namespace Db {
class Transaction;
}

namespace Ui {
class DocumentProjectForm;
}

class DocumentProjectForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentProjectForm(QWidget *window);
    ~DocumentProjectForm() override;

    // An invalid id when the project row or a file row was not stored; the
    // form then keeps its id and nothing of this save stays in the store.
    QVariant save() override;
    void load(const QVariant &id) override;
    QString title() override;
    // The project's name.
    QString label() const override;

    // The project row as the widgets and members hold it now.
    Db::dbt_projects record() const;
    // The creation time as the store holds the loaded or saved project (its
    // text), which tells that row from a later project that took its id;
    // null for a project not stored yet.
    QString storedCreationTime() const { return m_storedZalozeno; }

    void setCommandLineMode();
    void addFiles(const QVariant &paths);
    // Enables the data-box delivery only when both sides of it are known.
    void updateDataBoxOption();

    // A change by the user since the last load or save.
    bool isModified() const override { return m_modified; }
    // Counts the user's changes: a different count is a change since.
    int changeCount() const { return m_changes; }
    // A processing run is under way.
    bool isProcessing() const { return m_processing; }
    // The last run of this window ended in failure.
    bool lastRunFailed() const { return m_runFailed; }
    // Brings the run's log to the front.
    void showLog();
    // The folder that stands for the project's input: that of the first
    // request, else of the first GP, else of the first survey-record file;
    // an empty path when there is none (a run is then refused).
    QDir inputDir() const;

    // The thread that hosts the processing worker.
    QThread *processingThread() { return &m_thread; }

    // What the button beside the authority choice opens: the preferences at
    // their time-stamp authorities. The shell installs it at start, since the
    // preferences live above this layer; without it the button does nothing.
    static void setTimeauthoritiesOpener(std::function<void(QWidget *parent)> opener);

signals:
    // The run has ended and its dates and book entry are recorded.
    void processingFinished(bool ok);

protected:
    void dropEvent(QDropEvent *event) override;

private slots:
    void slotChangeCertificates();
    void slotLoadCertificates();
    void slotChangeTimeauthorities();
    void slotLoadTimeauthorities();
    void slotLoadOffices();
    // An office or a user was stored: the window follows (after a run under way).
    void slotOfficesStored();
    void slotUserStored(int id);
    // Writes the run's summary, counting the run's own saves that failed.
    void slotWorkerFinished(bool ok, int warnings);
    void slotStep(DocumentProjectWorker::Step step);
    void slotZpracovat();
    void slotOfficeChanged();
    void slotOfficeNumberChanged(const QString &number);
    void slotOvereniChanged();
    void slotZpmzChanged(const QString &number);
    void slotProgress(int progress, int size, const QString &step);
    void slotMessage(WorkerMessage message);
    void slotToggledZpracSign(bool checked);
    void slotToggledZpracMail(bool checked);
    void slotToggledZpracZip(bool checked);
    void slotToggledZpracPdf(bool checked);
    void slotToggledZpracPdfMail(bool checked);
    void slotToggledZpracPdfDs(bool checked);
    void slotMailSubjectEdited(const QString &text);
    void slotMailBodyEdited();
    void slotChangeMail();
    void slotNextPage();
    void slotPageChanged(int index);
    void slotSendErrors();
    void slotCheckZipname();
    void slotChangeType(bool checked);
    // The user declined an output dialog while adding a folder.
    void slotFilesRejected();

private:
    void applyOptionClick(int option, bool checked);
    // Locks what would change the run and leaves the log readable.
    void setRunning(bool running);
    void takeOwner(const Db::dbt_users &user);
    // The project as the store holds it now.
    struct StoredProject
    {
        Db::dbt_projects row;
        QList<Db::dbt_files> files;
        // None when no user row has the owner's id.
        std::optional<Db::dbt_users> owner;
    };
    // None when the project has no row or a read failed.
    std::optional<StoredProject> readProject(int id) const;
    // The store's last select failed (no rows read is not the same as none stored).
    bool readFailed() const;
    void resetToUserDefaults();
    int currentId(const class QComboBox *combo) const;
    void selectId(class QComboBox *combo, int id);
    void refill(class QComboBox *combo, const QList<QPair<QString, int>> &entries, int defaultId);
    void setModified();
    // Takes the offices and the owner's values as the store holds them now;
    // true when that made the ticked data-box delivery unavailable.
    bool refillRegisters(bool offices, bool owner);
    static QString dataBoxGoneText();
    void sayDataBoxGone(bool unticked);
    // At "Zpracovat": the chosen office and the owner as the window shows
    // them are those stored; otherwise the window takes the stored ones and says so.
    bool registersAsStored();
    // Why a run may not start; empty when it may.
    QString runRefusal() const;
    // Stores the dates the run has recorded into the project's row, only
    // while that is still the run's project; the run's log says what was
    // not stored (what: "datum podpisu" and so on).
    bool saveRunDates(const QString &what);
    // The run's project row is still stored (the same id and creation time).
    bool runProjectStored() const;
    // The window found its project deleted elsewhere.
    bool recordGone() const;
    // Writes the run's entry into the certification book: a new entry with
    // the run's number and year, or the run's date added to the project's
    // entry while that holds the same number and year; false with the user's
    // message (and its detail) when nothing was written.
    bool saveCertification(QString *failure, QString *detail);
    // Writes the entry inside the book transaction and ends it: committed, or
    // rolled back with the reason told (a number another project holds).
    bool writeCertification(Db::Transaction &book, const Db::dbt_certifications &entry, QString *failure,
                            QString *detail);
    // Before the save at "Zpracovat": a folder holding another project's
    // outputs (or, under the user's shared target folder, files of no
    // recorded project) is emptied only when the user says so; false when
    // the user stops this run.
    bool mayUseOutputFolder();

    const std::unique_ptr<Ui::DocumentProjectForm> m_ui;
    bool m_numberOk = true;
    // What "Zpracovat" says when the number is not accepted.
    QString m_numberRefusal;
    // The book could not be read at the last check of the number.
    bool m_numberUnread = false;
    int m_projectId = 0;
    int m_ownerId = 0;
    QString m_ownerName;
    QString m_ownerEmail;
    QString m_ownerDsLogin;
    QString m_ownerDsPassword;
    QString m_recipientName;
    QString m_recipientEmail;
    QString m_recipientDs;
    QString m_subjectTemplate;
    QString m_bodyTemplate;
    QPushButton *m_pageButton = nullptr;
    QDateTime m_zalozeno;
    QString m_storedZalozeno;
    QDateTime m_overeno;
    QDateTime m_podepsano;
    QDateTime m_razitko;
    QDateTime m_odeslano;
    QDateTime m_autorizovano;
    QDateTime m_predano;
    QDateTime m_archivovano;
    // Hosts the processing worker; quit and waited for in the destructor,
    // before any other member goes.
    QThread m_thread;
    // The run of m_thread waits here for the book entry.
    std::shared_ptr<StepGate> m_bookEntryGate;
    // The number and year the running run certifies (handed to its worker).
    int m_runNumber = 0;
    int m_runYear = 0;
    MandatoryFields *m_mandatory = nullptr;

    // The offices as listed in f_mail_office, by id.
    QHash<int, Db::dbt_cadaster_offices> m_offices;
    bool m_modified = false;
    int m_changes = 0;
    bool m_loading = false;
    bool m_processing = false;
    bool m_runFailed = false;
    // Stored while a run went on: taken when it ends.
    bool m_officesChanged = false;
    bool m_ownerChanged = false;
    // The saves of the running run's dates that failed.
    int m_failedRunSaves = 0;
    // The project was deleted elsewhere: nothing of it runs or is stored.
};
