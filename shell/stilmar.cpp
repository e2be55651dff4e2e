/*
 * The program's main window: it puts the project and certification record lists in their tabs,
 * builds the toolbar and menus, follows login, logout and preference changes from the message hub,
 * and opens project windows for command-line paths and for path lists given to handOff. Every
 * window built is kept in a static list, and path lists wait in a static queue until a user is
 * logged in. Leaving starts in slotExit or a spontaneous closeEvent, both going through mayLeave.
 * When a project is still processing, mayLeave only sets m_leavingAfterRuns, and
 * slotLeaveAfterRuns, called again as each run finishes, decides whether close() follows;
 * m_exiting then lets closeEvent pass without asking.
 */
#include "shell/stilmar.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/documentfactory.h"
#include "framework/documentform.h"
#include "framework/documentwidget.h"
#include "login/currentuser.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "projects/projectarguments.h"
#include "shell/initwizard.h"
#include "core/settingkeys.h"
#include "core/waitnotice.h"
#include "shell/preferences.h"
#include "shell/reallyexit.h"
#include "support/about.h"
#include "support/logsender.h"
#include "ui_stilmar.h"

// Each constructed window appends itself and its destructor removes it; handOff and
// raiseMainWindow reach the windows through this list.
QList<Stilmar *> Stilmar::m_peluwindows;
// Path lists from handOff not yet opened; openHeldMessages empties it once a user is logged in.
QList<QVariant> Stilmar::m_heldMessages;

namespace {

// A record list of the kind in the tab's grid, or a note when the kind is missing.
void addList(const QByteArray &doctype, QWidget *tab, QGridLayout *grid, const QString &name)
{
    QWidget *list = createDocumentList(doctype, tab, false);
    // A missing kind leaves the tab empty and only logs a warning; construction goes on.
    if (!list) {
        qWarning() << "Stilmar: no list for" << doctype;
        return;
    }
    list->setObjectName(name);
    grid->addWidget(list, 0, 0);
}

} // namespace

Stilmar::Stilmar() : QMainWindow(nullptr), m_ui(std::make_unique<Ui::Stilmar>())
{
    // The grids and tabs that addList fills exist only after setupUi.
    m_ui->setupUi(this);
    addList("project", m_ui->f_tabProjects, m_ui->gridLayout_2, QStringLiteral("widget"));
    addList("certification", m_ui->f_tabBook, m_ui->gridLayout_3, QStringLiteral("widget_2"));
    m_peluwindows.append(this);
    // A wait for another program is told here when no window of the program is active.
    WaitNotice::setMainWindow(this);

    MsgCenter *hub = MsgCenter::instance();
    connect(hub, &MsgCenter::preferencesChanged, this, &Stilmar::slotPreferencesChanged);
    connect(hub, &MsgCenter::loggedIn, this, &Stilmar::slotLoggedIn);
    connect(hub, &MsgCenter::loggedOut, this, &Stilmar::slotLoggedOut);
    connect(hub, &MsgCenter::loginRqst, this, &Stilmar::slotLogin);
    init();
}

Stilmar::~Stilmar()
{
    m_peluwindows.removeAll(this);
    qDebug() << "Stilmar::~Stilmar();";
}

void Stilmar::init()
{
    // Must be false before readSettings, because slotPreferencesChanged does nothing once exiting
    // has begun.
    m_exiting = false;
    setWindowIcon(QIcon(QStringLiteral(":/kalvetra.svg")));
    createActions();
    readSettings();
    qRegisterMetaType<Message>("Message");
    // Deferred so the constructor and show() in the caller finish before the wizard or the login
    // dialog opens over the window.
    QTimer::singleShot(100, this, &Stilmar::slotInit);
}

void Stilmar::createActions()
{
    // The slot may be a member pointer or a lambda; a tooltip is set only when one is given.
    auto make = [this](const char *icon, const QString &text, const QString &tip, auto slot) {
        auto *action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QAction *exit = make(":/exit.svg", tr("Ukončit"), tr("Ukončí aplikaci"), [this] { slotExit(); });
    exit->setObjectName(QStringLiteral("f_exit"));
    QAction *about = make(":/kalvetra-help.svg", tr("O aplikaci"), tr("Zobrazí informace o této aplikaci"),
                          &Stilmar::slotAbout);
    QAction *preferences = make(":/preferences.svg", tr("Nastavení"),
                                tr("Zobrazí předvolby a umožní vám je změnit"), &Stilmar::slotPreferences);
    preferences->setObjectName(QStringLiteral("f_preferences"));
    QAction *login = make(":/person.svg", tr("Přihlášení"), tr("Přihlášení uživatele"), &Stilmar::slotLogin);
    QAction *wizard = make(":/kalvetra.svg", tr("Úvodní nastavení"), QString(), &Stilmar::slotInitWizard);
    wizard->setObjectName(QStringLiteral("f_initwizard"));
    QAction *newProject = make(":/add.svg", tr("Nový projekt"), QString(), &Stilmar::slotNewProject);
    newProject->setObjectName(QStringLiteral("f_newproject"));
    QAction *sendLog = make(":/warning-red.svg", tr("Odeslat log"),
                            tr("Odešle záznam o činnosti programu na technickou podporu"), &Stilmar::slotSendLog);

    // The name identifies the toolbar in saveState and restoreState, so the stored layout finds it
    // again.
    m_ui->toolbar->setObjectName(QStringLiteral("toolbar-pelu-window"));
    m_ui->toolbar->addAction(newProject);
    m_ui->toolbar->addAction(login);
    m_ui->toolbar->addAction(preferences);
    m_ui->toolbar->addAction(exit);
    m_ui->toolbar->addAction(about);

    QMenu *file = menuBar()->addMenu(tr("Soubor"));
    file->addAction(login);
    file->addAction(preferences);
    file->addAction(wizard);
    file->addSeparator();
    file->addAction(exit);
    QMenu *view = menuBar()->addMenu(tr("Zobrazení"));
    view->addAction(m_ui->toolbar->toggleViewAction());
    QMenu *help = menuBar()->addMenu(tr("Nápověda"));
    help->addAction(sendLog);
    help->addAction(about);
}

void Stilmar::readSettings()
{
    MSettings *settings = MSettings::instance();
    // Keys include objectName(), so windows with different object names keep separate entries;
    // with nothing stored the window starts at 1100 × 700.
    resize(settings->value(QStringLiteral("general/%1size").arg(objectName()), QSize(1100, 700)).toSize());
    // Version 1 matches saveState(1) in writeSettings; restoreState refuses a state of another
    // version and the layout stays as built.
    restoreState(settings->value(QStringLiteral("general/%1layout").arg(objectName())).toByteArray(), 1);
    slotPreferencesChanged();
}

void Stilmar::writeSettings()
{
    MSettings *settings = MSettings::instance();
    settings->setValue(QStringLiteral("general/%1size").arg(objectName()), size());
    settings->setValue(QStringLiteral("general/%1layout").arg(objectName()), saveState(1));
}

void Stilmar::slotPreferencesChanged()
{
    // The window is being deleted after exit, so later preference changes are not applied to it.
    if (m_exiting)
        return;
    MSettings *settings = MSettings::instance();
    // Bounded as "Nastavení" and the editor windows bound it: a hand-written
    // size must not make the window larger than the screen.
    const int icon = PreferenceKeys::IconSize.clamp(settings->value(PreferenceKeys::IconSize.key));
    const int style =
        settings->value(PreferenceKeys::ToolbarStyle.key, PreferenceKeys::ToolbarStyle.defaultValue).toInt();
    // Qt::ToolButtonStyle runs from 0 to 4, so a stored 7 becomes 4 and a negative value 0.
    m_ui->toolbar->setToolButtonStyle(Qt::ToolButtonStyle(qBound(0, style, 4)));
    m_ui->toolbar->setIconSize(QSize(icon, icon));
}

void Stilmar::slotInit()
{
    // Stored true or missing (the first start) runs the wizard, and then no login is started from
    // here.
    if (MSettings::instance()->value(QStringLiteral("general/run-init-wizard"), true).toBool()) {
        slotInitWizard();
        return;
    }
    if (!currentUser()->isLoggedIn())
        currentUser()->login(this);
}

void Stilmar::slotInitWizard()
{
    {
        // Scoped so the wizard is destroyed before the preferences it may have changed are
        // applied.
        InitWizard wizard(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
        Dialogs::exec(&wizard);
    }
    slotPreferencesChanged();
}

void Stilmar::slotPreferences()
{
    Preferences::openDialog(this, false);
}

void Stilmar::slotLogin()
{
    qDebug() << STILMAR_FUNC;
    currentUser()->login(this);
}

void Stilmar::slotLoggedIn(int)
{
    setWindowTitle(tr("Stilmar - %1").arg(currentUser()->user().name));
    // Both run after the login's own handlers return; command-line files open before the held path
    // lists.
    QTimer::singleShot(10, this, &Stilmar::slotZpracujCLI);
    QTimer::singleShot(10, this, &Stilmar::openHeldMessages);
}

void Stilmar::handOff(const QString &message)
{
    // Text that is no JSON array gives an empty list: an empty project.
    const QVariant paths = QJsonDocument::fromJson(message.toUtf8()).array().toVariantList();
    // Only the first 1000 characters are logged.
    qDebug().noquote() << STILMAR_FUNC << "hand-off" << message.left(1000);
    raiseMainWindow();
    m_heldMessages.append(paths);
    // Opened by the first registered window only; with nobody logged in the list stays held until
    // slotLoggedIn.
    if (!m_peluwindows.isEmpty())
        m_peluwindows.first()->openHeldMessages();
}

void Stilmar::openHeldMessages()
{
    if (!currentUser()->isLoggedIn())
        return;
    // Emptied before any window opens, so a call made while one opens does not open the same paths
    // a second time.
    const QList<QVariant> held = std::exchange(m_heldMessages, {});
    for (const QVariant &paths : held)
        processMessage(paths);
}

void Stilmar::slotLoggedOut()
{
    qDebug() << STILMAR_FUNC;
    setWindowTitle(tr("Stilmar - žádný přihlášený uživatel"));
}

void Stilmar::slotZpracujCLI()
{
    // The command-line files open once, after the first login, and only when
    // a path is left after the options.
    if (!m_commandLine || m_commandLineDone)
        return;
    // No path leaves m_commandLineDone false, so each later login checks the same arguments again.
    if (ProjectArguments::filePaths(QCoreApplication::arguments(), QDir::currentPath()).isEmpty())
        return;
    m_commandLineDone = true;
    DocumentProject *window = openProjectWindow();
    window->setCommandLineMode();
}

DocumentProject *Stilmar::openProjectWindow()
{
    // Parented to this window, so projectWindows and editorWindows find it.
    auto *window = new DocumentProject(this);
    window->show();
    window->slotLoad(QVariant());
    return window;
}

void Stilmar::slotNewProject()
{
    openProjectWindow();
}

void Stilmar::processMessage(const QVariant &paths)
{
    // Each message gets its own new project window.
    openProjectWindow()->addFiles(paths);
}

void Stilmar::raiseMainWindow()
{
    qDebug() << STILMAR_FUNC;
    // With no window registered there is nothing to raise; the call is logged and ignored.
    if (m_peluwindows.isEmpty()) {
        qDebug() << STILMAR_FUNC << "Hele, m_peluwindows by fakt nemelo byt prazdne!";
        return;
    }
    for (Stilmar *window : qAsConst(m_peluwindows)) {
        qDebug() << STILMAR_FUNC << window;
        window->show();
        window->raise();
        window->activateWindow();
        // Replaces the whole window state, so a minimized window is shown at its normal size.
        window->setWindowState(Qt::WindowActive);
    }
}

void Stilmar::slotAbout()
{
    About::instance()->show();
}

void Stilmar::slotSendLog()
{
    auto *sender = new LogSender(this, QStringList());
    Dialogs::exec(sender);
    // Deleted only after its dialog has returned.
    sender->deleteLater();
}

QList<DocumentProject *> Stilmar::projectWindows() const
{
    // Also those opened from the project list, whose windows belong to it.
    return findChildren<DocumentProject *>();
}

QList<DocumentWidget *> Stilmar::editorWindows() const
{
    return findChildren<DocumentWidget *>();
}

bool Stilmar::mayLeave()
{
    // While waiting for runs every further exit request is refused; slotLeaveAfterRuns closes the
    // program.
    if (m_leavingAfterRuns)
        return false; // the end of the runs decides
    QList<DocumentWidget *> modified;
    QList<DocumentProject *> running;
    for (DocumentWidget *window : editorWindows()) {
        // Commits an edit still open in a cell, so isModified counts it.
        window->commitCell();
        auto *project = qobject_cast<DocumentProject *>(window);
        // A processing project never goes to the unsaved list, even when changed; its changes are
        // checked after the runs end.
        if (project && project->projectForm()->isProcessing())
            running << project;
        else if (window->isModified())
            modified << window;
    }
    if (!running.isEmpty()) {
        const auto answer = Dialogs::question(
            this, tr("Dotaz"), tr("Probíhá zpracování. Počkat na jeho dokončení a potom ukončit?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }
    // Asked before the wait, so the user need not stay for it; and asked
    // even when the plain question is switched off.
    if (!modified.isEmpty() && !mayDropUnsaved(modified))
        return false;
    // No run: with unsaved windows, mayDropUnsaved already answered true; with none,
    // ReallyExit::ask alone decides.
    if (running.isEmpty())
        // the unsaved work was the question; no second one
        return !modified.isEmpty() || ReallyExit::ask(this);

    m_answered.clear();
    // A project window counts its changes, so one changed after its answer is asked again.
    const auto changes = [](DocumentWidget *window) {
        auto *project = qobject_cast<DocumentProject *>(window);
        // Non-project windows get -1, because answeredUnchanged ignores the count for them.
        return project ? project->projectForm()->changeCount() : -1;
    };
    for (DocumentProject *window : running)
        m_answered << Answered{window, changes(window)};
    for (DocumentWidget *window : modified)
        m_answered << Answered{window, changes(window)};
    m_waitedRuns.clear();
    for (DocumentProject *window : running)
        m_waitedRuns << window;
    m_leavingAfterRuns = true;
    // Called at once, so runs already finished lead straight to the end; false tells the caller
    // not to close, which is left to slotLeaveAfterRuns.
    slotLeaveAfterRuns();
    return false;
}

bool Stilmar::mayDropUnsaved(const QList<DocumentWidget *> &modified)
{
    QString text = tr("Některá okna mají neuložené změny:");
    for (DocumentWidget *window : modified) {
        // A window without a form is listed by its title alone.
        const QString label = window->form() ? window->form()->label().trimmed() : QString();
        // Kept in the list, so that its work is not dropped unseen, but it cannot be saved.
        if (qobject_cast<DocumentProject *>(window) && window->isRecordGone())
            text += QStringLiteral("\n– ") + tr("Projekt „%1“ (odstraněn jinde, nelze uložit)").arg(label);
        else
            text += QStringLiteral("\n– ")
                    + (label.isEmpty() ? window->title() : tr("%1 „%2“").arg(window->title(), label));
    }
    const auto answer = Dialogs::question(this, tr("Dotaz"), text,
                                          QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                          QMessageBox::Save);
    // A dialog left without a button counts as Cancel.
    if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton)
        return false;
    if (answer == QMessageBox::Save) {
        // A save that fails keeps the program, and the window with its input, open.
        for (DocumentWidget *window : modified) {
            if (auto *project = qobject_cast<DocumentProject *>(window)) {
                // Stored in place (a project window may still wait for a run),
                // after the check "Uložit" makes.
                if (project->checkStore(true) != DocumentWidget::StoreCheck::Store)
                    return false;
                const QVariant id = project->projectForm()->save();
                // An invalid or non-positive id counts as a failed save.
                if (!id.isValid() || id.toInt() <= 0)
                    return false;
            } else if (!window->save()) {
                return false;
            }
        }
    }
    return true;
}

void Stilmar::slotLeaveAfterRuns()
{
    if (!m_leavingAfterRuns)
        return;
    bool busy = false;
    for (DocumentProject *window : projectWindows()) {
        if (!window->projectForm()->isProcessing())
            continue;
        busy = true;
        // Queued: the program may close, so it must not do so inside the finishing form's own slot.
        connect(window->projectForm(), &DocumentProjectForm::processingFinished, this, &Stilmar::slotLeaveAfterRuns,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (busy)
        return;
    // Cleared here, so every return below ends the leaving and a later exit asks from the start.
    m_leavingAfterRuns = false;
    // A run that failed would end unseen with the program: its window stays,
    // showing the failure, and the user is told which project it was.
    QStringList failed;
    for (const QPointer<DocumentProject> &window : std::exchange(m_waitedRuns, {})) {
        // QPointer turns a window closed during the wait into null; it is skipped.
        if (!window || !window->projectForm()->lastRunFailed())
            continue;
        failed << QStringLiteral("„%1“").arg(window->projectForm()->label());
        window->projectForm()->showLog();
        DocumentRegistry::raiseWindow(window);
    }
    if (!failed.isEmpty()) {
        // The answers given before the runs no longer hold once leaving is called off.
        m_answered.clear();
        Dialogs::warning(this, tr("Stilmar"),
                         (failed.size() == 1 ? tr("Zpracování projektu %1 skončilo chybou, Stilmar proto nebyl ukončen.")
                                             : tr("Zpracování projektů %1 skončilo chybou, Stilmar proto nebyl ukončen."))
                                 .arg(failed.join(QStringLiteral(", ")))
                             + QLatin1Char('\n') + tr("Co se stalo, ukazuje záznam zpracování v okně projektu."));
        return;
    }
    // Work changed while the runs went on: in windows nobody answered for,
    // or changed again since the answer.
    QList<DocumentWidget *> modified;
    for (DocumentWidget *window : editorWindows()) {
        window->commitCell();
        // A window answered for is asked again only when its project change count moved, e.g.
        // answered at 3 and now 4.
        if (window->isModified() && !answeredUnchanged(window))
            modified << window;
    }
    m_answered.clear();
    // Cancel or a failed save here keeps the program open.
    if (!modified.isEmpty() && !mayDropUnsaved(modified))
        return;
    // Set before close(), so closeEvent does not ask again.
    m_exiting = true;
    close();
}

bool Stilmar::answeredUnchanged(DocumentWidget *window) const
{
    auto *project = qobject_cast<DocumentProject *>(window);
    // Windows are matched by pointer; a non-project window answered for counts as unchanged
    // whatever happened since.
    for (const Answered &answered : m_answered)
        if (answered.window == window)
            return !project || answered.changes == project->projectForm()->changeCount();
    return false;
}

bool Stilmar::slotExit()
{
    // Once m_exiting is set the exit is already decided and nothing is asked.
    if (!m_exiting && !mayLeave())
        return false;
    m_exiting = true;
    close();
    return true;
}

void Stilmar::closeEvent(QCloseEvent *event)
{
    // The window frame's close asks as "Ukončit" does. It is answered here,
    // not through close(): Qt ignores a close() while this event runs.
    if (event->spontaneous() && !m_exiting && !mayLeave()) {
        event->ignore();
        return;
    }
    m_exiting = true;
    // Saved before deleteLater and before the event loop is told to end with code 0.
    writeSettings();
    deleteLater();
    QCoreApplication::exit(0);
}
