#include "projects/documentproject.h"

#include "core/documentregistry.h"
#include "db/database.h"
#include "projects/documentlistproject.h"
#include "projects/documentprojectform.h"

DocumentProject::DocumentProject(QWidget *parent)
    : DocumentWidget(parent)
    , m_form(new DocumentProjectForm(this))
{
    setForm(m_form);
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
