#include "projects/documentproject.h"

#include <QCloseEvent>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "db/database.h"
#include "projects/documentlistproject.h"
#include "projects/documentprojectform.h"

DocumentProject::DocumentProject(QWidget *parent)
    : DocumentWidget(parent)
    , m_form(new DocumentProjectForm(this))
{
    setForm(m_form);
    connect(m_form, &DocumentProjectForm::processingFinished, this, [this] {
        if (m_closeAfterRun)
            close();
    });
}

void DocumentProject::closeEvent(QCloseEvent *event)
{
    if (!m_form->isProcessing()) {
        DocumentWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closeAfterRun)
        return;
    const auto answer = Dialogs::question(this, tr("Dotaz"),
                                          tr("Probíhá zpracování. Počkat na jeho dokončení a potom zavřít?"),
                                          QMessageBox::Yes | QMessageBox::No);
    m_closeAfterRun = answer == QMessageBox::Yes;
}

DocumentProject::~DocumentProject() = default;

QString DocumentProject::settingsName() const
{
    return QStringLiteral("document_project");
}

void DocumentProject::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteProject(id.toInt());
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
