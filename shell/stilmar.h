#pragma once
// The main window: the project list and the certification book, the
// program's actions, the title that follows the login, the delayed login
// after start-up, and leaving the program without losing work.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QVariant>
#include <memory>

namespace Ui {
class Stilmar;
}
class DocumentProject;
class DocumentWidget;

class Stilmar : public QMainWindow
{
    Q_OBJECT
public:
    Stilmar();
    ~Stilmar() override;

    // Brings every main window to the front in its normal size.
    static void raiseMainWindow();
    // A later start's message (a JSON array of paths): raises the window and
    // opens the paths in a new project, at once when someone is logged in,
    // otherwise after the next login.
    static void handOff(const QString &message);
    // Opens a new project window holding the paths of a later start.
    void processMessage(const QVariant &paths);
    // From now on the first login opens the program's command-line files.
    void setCommandLine(bool on) { m_commandLine = on; }

    // The project windows still open (the exit check walks them).
    QList<DocumentProject *> projectWindows() const;
    // Every editor window still open: projects, and register editors from
    // the book list or handed over when "Nastavení" closed.
    QList<DocumentWidget *> editorWindows() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void slotInit();
    bool slotExit();
    void slotAbout();
    void slotSendLog();
    void slotPreferences();
    void slotPreferencesChanged();
    void slotLogin();
    void slotLoggedIn(int id);
    void slotLoggedOut();
    void slotZpracujCLI();
    void slotInitWizard();
    void slotNewProject();
    // While leaving waits: once no run is left, a run that failed keeps the
    // program and is named; otherwise the windows changed since their answer
    // (or never asked) are asked about their unsaved work, then the program ends.
    void slotLeaveAfterRuns();

private:
    void createActions();
    void readSettings();
    void writeSettings();
    void init();
    DocumentProject *openProjectWindow();
    // False when the user keeps the program running (unsaved work, a run).
    bool mayLeave();
    // The unsaved-work question naming these windows; false when the
    // program stays (cancelled, or a save failed).
    bool mayDropUnsaved(const QList<DocumentWidget *> &modified);

    const std::unique_ptr<Ui::Stilmar> m_ui;
    bool m_exiting = false;
    bool m_commandLine = false;
    bool m_commandLineDone = false;
    // Leaving waits for the runs: the windows whose runs it waits for, and
    // those the user has answered for with their count of changes then.
    bool m_leavingAfterRuns = false;
    QList<QPointer<DocumentProject>> m_waitedRuns;
    struct Answered
    {
        QPointer<DocumentWidget> window;
        int changes; // a project window's count of changes; -1 for others
    };
    QList<Answered> m_answered;
    // Whether the window was answered for and has not changed since.
    bool answeredUnchanged(DocumentWidget *window) const;

    void openHeldMessages();

    static QList<Stilmar *> m_peluwindows;
    static QList<QVariant> m_heldMessages;
};
