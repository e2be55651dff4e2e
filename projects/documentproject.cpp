#include "projects/documentproject.h"

#include <QCloseEvent>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "projects/documentlistproject.h"
#include "projects/documentprojectform.h"
#include "registers/registerform.h"

DocumentProject::DocumentProject(QWidget *parent)
    : DocumentWidget(parent)
    , m_form(new DocumentProjectForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::projectChanged, this, &DocumentWidget::slotRecordChanged);
    connect(m_form, &DocumentProjectForm::processingFinished, this, [this](bool ok) {
        // The run read the window's values; another writer's change shows from now on.
        takeHeldChange();
        if (!m_closeAfterRun)
            return;
        m_closeAfterRun = false;
        if (ok) {
            close();
            return;
        }
        // A failure the user waited for is shown, not closed away with its log.
        m_form->showLog();
        DocumentRegistry::raiseWindow(this);
    });
}

bool DocumentProject::heldByRun()
{
    if (!m_form->isProcessing())
        return false;
    if (!m_closeAfterRun) {
        const auto answer = Dialogs::question(this, tr("Dotaz"),
                                              tr("Probíhá zpracování. Počkat na jeho dokončení a potom zavřít?"),
                                              QMessageBox::Yes | QMessageBox::No);
        m_closeAfterRun = answer == QMessageBox::Yes;
    }
    return true;
}

void DocumentProject::closeEvent(QCloseEvent *event)
{
    if (heldByRun()) {
        event->ignore();
        return;
    }
    DocumentWidget::closeEvent(event);
}

void DocumentProject::slotCancel()
{
    if (!heldByRun())
        DocumentWidget::slotCancel();
}

void DocumentProject::slotSave()
{
    // The pages are locked during a run and the run stores the project
    // itself; what is left of "Uložit" is closing the window.
    if (!heldByRun())
        DocumentWidget::slotSave();
}

void DocumentProject::slotDelete()
{
    // The form's id: a new project has one from its first save on.
    if (!refusesDeletion(this, QVariant(m_form->record().project)))
        DocumentWidget::slotDelete();
}

bool DocumentProject::holdsChanges() const
{
    return m_form->isProcessing();
}

bool DocumentProject::refusesDeletion(QWidget *parent, const QVariant &id)
{
    // Whichever window runs it: the run stores its dates and book entry under this id.
    if (!DocumentRegistry::isRunning(QByteArrayLiteral("project"), id))
        return false;
    Dialogs::warning(parent, tr("Projekt"), tr("Projekt nelze odstranit, dokud probíhá jeho zpracování."));
    return true;
}

DocumentProject::~DocumentProject() = default;

QString DocumentProject::settingsName() const
{
    return QStringLiteral("document_project");
}

bool DocumentProject::deleteDocument(const QVariant &id)
{
    return Db::Database::database(nullptr)->deleteProject(id.toInt(), m_form->storedCreationTime(),
                                                          [this, id] { return stillLoaded(id); })
        == Db::Database::RowDelete::Deleted;
}

std::optional<QByteArray> DocumentProject::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    const QList<Db::dbt_projects> rows = db->projects(id.toInt());
    if (rows.size() != 1 || rows.first().stored_zalozeno != m_form->storedCreationTime())
        return std::nullopt;
    const Db::dbt_projects &r = rows.first();
    QStringList files;
    const QList<Db::dbt_files> stored = db->projectFiles(r.project);
    // A file list that cannot be read is no change (storeUnread() tells).
    if (Db::Database::lastSelectFailed())
        return std::nullopt;
    for (const Db::dbt_files &f : stored)
        files << f.path << f.type << f.ku;
    return RegisterForm::packed(r.user, r.certificate, r.office, r.name, r.notice, r.stored_zalozeno, r.overeno,
                                r.podepsano, r.razitko, r.odeslano, r.autorizovano, r.predano, r.archivovano,
                                r.email_subject, r.email_text, r.overeni, r.rok, r.copy_to_me, r.gp_number,
                                r.timeauth, r.output_zip, r.check_sign, r.check_zip, r.check_mail, r.check_ds,
                                r.type, files);
}

bool DocumentProject::storeUnread() const
{
    return Db::Database::lastSelectFailed();
}

void DocumentProject::setCommandLineMode()
{
    m_form->setCommandLineMode();
}

void DocumentProject::addFiles(const QVariant &paths)
{
    m_form->addFiles(paths);
}

void DocumentProject::registerKind()
{
    DocumentRegistry::registerKind(
        QByteArrayLiteral("project"), [](QWidget *parent) -> QWidget * { return new DocumentProject(parent); },
        [](QWidget *parent, bool chooseMode) -> QWidget * { return new DocumentListProject(parent, chooseMode); });
}
