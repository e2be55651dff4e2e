#pragma once
// The editor window of one project (record kind "project").
#include <QVariant>

#include "framework/documentwidget.h"

class DocumentProjectForm;

class DocumentProject : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentProject(QWidget *parent = nullptr);
    ~DocumentProject() override;

    QString settingsName() const override;
    bool deleteDocument(const QVariant &id) override;

    // The program's arguments are added to the file list once it exists.
    void setCommandLineMode();
    // Adds the paths (a list of strings) and checks the file list once.
    void addFiles(const QVariant &paths);
    DocumentProjectForm *projectForm() const { return m_form; }
    // The window closes by itself once its run has ended and is recorded;
    // a run that failed leaves it open with its log in front.
    bool closesAfterRun() const { return m_closeAfterRun; }

    // Enters the record kind "project" (this window and the project list) into the document factory.
    static void registerKind();
    // Every way of deleting a project asks this first: true (and the user
    // told why) while a run works on the project, in any window.
    static bool refusesDeletion(QWidget *parent, const QVariant &id);

protected:
    // With a run in progress the user is asked whether to wait for it; the
    // window stays (and the program responsive) until then. Storno and
    // Uložit close the window too, so they ask the same; a project cannot
    // be deleted under its own run.
    void closeEvent(QCloseEvent *event) override;
    void slotCancel() override;
    void slotSave() override;
    void slotDelete() override;
    // The project's row as stored, with its file list; none when no row has
    // the window's id and creation time (a later project may have the id).
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;
    // A save updates only the row with the window's id and creation time.
    bool savesOnlyLoadedRow() const override { return true; }
    // A run reads the window's widgets as it goes: they stay until it ends.
    bool holdsChanges() const override;

private:
    // True while a run holds the window open; asks once whether to close it
    // when the run has ended.
    bool heldByRun();

    DocumentProjectForm *m_form;
    bool m_closeAfterRun = false;
};
