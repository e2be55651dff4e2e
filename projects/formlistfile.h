#pragma once
// A project's list of input files as the project form shows it: adding files
// and folders (dialog, drops, command line, hand-off of a second start),
// their classification and duplicate check, the output flag, storing the rows
// with the project and loading them back, and the check of the whole list.
#include <QAction>
#include <QList>
#include <QSet>
#include <QToolButton>
#include <QVariant>

#include "db/records.h"
#include "framework/formlist.h"
#include "projects/formlistmodel.h"
#include "worker/projectfileinfo.h"

class FormlistFileModel;
class QFileInfo;

class FormlistFile : public Formlist
{
    Q_OBJECT
public:
    explicit FormlistFile(QWidget *parent);
    ~FormlistFile() override;

    static bool isZpmzFile(const QFileInfo &info);
    static bool isGpFile(const QFileInfo &info);
    static bool isRequestFile(const QFileInfo &info);
    static bool isZpmzFile(const QString &path);
    static bool isGpFile(const QString &path);
    static bool isRequestFile(const QString &path);

    // The program's arguments are added once the model exists.
    void setCommandLineMode();
    // Adds each path of the list (strings) and checks the list once.
    void addFiles(const QVariant &paths);
    // Replaces the project's stored rows by the list's; false at the first
    // row the store refused (the caller's transaction then rolls back).
    bool save(const QVariant &projectId);
    // Reads the project's rows and shows them (see below).
    void load(const QVariant &projectId);
    // Shows the rows in place of the list's, reading every file again, and checks the list.
    void load(const QList<Db::dbt_files> &rows);
    // The rows from the top down; only those marked for output unless all.
    QList<ProjectFileInfo> files(bool all) const;
    // The area texts of the last check, from the top down.
    QStringList cadastralAreas() const;
    // Runs the file dialog; the path of the last file that became a row, or empty.
    QString chooseFile();

    QString lastFile;
    QAction *actionOpen;
    QAction *actionChangeType;
    QAction *actionOutput;
    FormListModel problems;
    FormListModel cadastrals;
    QString zpmzNumber;
    bool commandLine = false;
    int dsps = 0;

signals:
    void zpmzChanged(QString number);
    void officeNumberChanged(QString number);
    // The user declined an output dialog while a folder was added.
    void rejected();

public slots:
    void slotAdd() override;
    void addFile(QString name, int depth);
    void addFile(QString name);
    void findErrors();

protected slots:
    void slotOpen();
    virtual void slotOpen(QModelIndex idx);
    void slotChangeType();
    virtual void slotChangeType(QModelIndex idx);
    void slotZpracujCLI();
    void slotSetOutput();
    void slotSetOutput(QModelIndex idx);

protected:
    QString listName() const override;
    QAbstractItemModel *createModel() override;

private:
    FormlistFileModel *fileModel();
    // False when an existing output was not cleared for the folder (the user
    // declined, or no output directory could be derived).
    bool clearOutputFor(const QString &folder, bool *declined);
    QStringList listedPaths() const;
    // Names in the folder that are not valid in the file system's encoding
    // go to the problems: no path can reach those files.
    void reportUndecodable(const QString &folder);

    QToolButton *m_openButton;
    QToolButton *m_changeTypeButton;
    QToolButton *m_outputButton;
    FormlistFileModel *m_model = nullptr;
    // Canonical folders entered during one top-level add: link loops end here.
    QSet<QString> m_visited;
    // Problems of the added folders' files that cannot be named, kept
    // across checks of the list until the next load.
    QStringList m_unnamable;
};
