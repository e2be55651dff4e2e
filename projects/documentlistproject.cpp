/*
 * Fills and drives the project list. setupColumns and setupView lay out ten headers, their
 * tooltips and a delegate for the marks. reloadModel reads the rows through ProjectListRows and
 * hands them to RegisterList::refill in one call. Deletion passes two guards: refusesDeletion
 * checks the whole selection against DocumentRegistry's running projects, then each row is checked
 * again by DocumentProject::refusesDeletion before the store's deleteProject runs. The store's
 * three outcomes map onto RowDeletion. Every projectChanged notice queues a reload.
 */
#include "projects/documentlistproject.h"

#include <QDebug>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/log.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "framework/mtreeview.h"
#include "projects/documentlistprojectdelegate.h"
#include "projects/documentproject.h"
#include "projects/documentpreviewproject.h"
#include "projects/projectlistrows.h"
#include "registers/registerlist.h"

DocumentListProject::DocumentListProject(QWidget *parent, bool chooseMode)
    : AbstractDocumentListWidget(parent, chooseMode)
{
    // Queued into the framework's reload, which refills once however many
    // calls reach it before its turn: a run saves several times and deleting
    // many projects announces each, yet the list is read once per pass.
    connect(MsgCenter::instance(), &MsgCenter::projectChanged, this, &DocumentListProject::reload,
            Qt::QueuedConnection);
}

DocumentListProject::~DocumentListProject() = default;

AbstractDocumentListWidget *DocumentListProject::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListProject(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListProject::deleteDocument(const QVariant &id,
                                                                           const QVariant &loaded)
{
    // Checked again for each row, so a run that started after the selection-wide check still keeps
    // this row from being deleted.
    if (DocumentProject::refusesDeletion(this, id))
        return RowDeletion::Failed;
    // The loaded value travels as text alongside the id. A NotLoaded result means no row matched
    // both, so the framework can use notLoadedText instead of reporting a failure.
    switch (Db::Database::database(nullptr)->deleteProject(id.toInt(), loaded.toString())) {
    case Db::Database::RowDelete::Deleted:
        return RowDeletion::Deleted;
    case Db::Database::RowDelete::NotLoaded:
        return RowDeletion::NotLoaded;
    // Failed leaves the switch and reaches the final return, as would any other value the store
    // might give.
    case Db::Database::RowDelete::Failed:
        break;
    }
    return RowDeletion::Failed;
}

QString DocumentListProject::notLoadedText(const QModelIndex &row)
{
    // A blank or whitespace-only name falls back to the project's number, so the message never
    // names an empty „“.
    QString name = row.siblingAtColumn(ProjectListRows::Name).data().toString().trimmed();
    if (name.isEmpty())
        name = row.siblingAtColumn(ProjectListRows::Number).data().toString();
    return tr("Projekt „%1“ byl mezitím odstraněn jinde. Jiný projekt se stejným číslem odstraněn nebyl.").arg(name);
}

bool DocumentListProject::refusesDeletion(const QModelIndexList &rows)
{
    QStringList running;
    // Every selected row is looked at. The running ones are collected in selection order, each
    // quoted, so the warning can name all of them at once.
    for (const QModelIndex &row : rows) {
        if (!DocumentRegistry::isRunning(QByteArrayLiteral("project"), rowId(row)))
            continue;
        QString name = row.siblingAtColumn(ProjectListRows::Name).data().toString().trimmed();
        if (name.isEmpty())
            name = row.siblingAtColumn(ProjectListRows::Number).data().toString();
        running << QStringLiteral("„%1“").arg(name);
    }
    if (running.isEmpty())
        return false;
    // One running project gets the singular sentence. Several are joined with a comma and a space,
    // e.g. „A“, „B“.
    QString text = running.size() == 1
                       ? tr("Projekt %1 nelze odstranit, dokud probíhá jeho zpracování.").arg(running.first())
                       : tr("Projekty %1 nelze odstranit, dokud probíhá jejich zpracování.")
                             .arg(running.join(QStringLiteral(", ")));
    // More rows than running ones means other projects were selected too. Returning true stops the
    // whole selection, so the user is told those stay as well.
    if (rows.size() > running.size())
        text += QLatin1Char('\n') + tr("Neodstraněn proto nebyl ani žádný z ostatních vybraných projektů.");
    Dialogs::warning(this, tr("Projekt"), text);
    return true;
}

AbstractDocumentPreview *DocumentListProject::createPreview(QWidget *parent)
{
    return new DocumentPreviewProject(parent);
}

QString DocumentListProject::doctype()
{
    return QStringLiteral("project");
}

QString DocumentListProject::title()
{
    return tr("Projekty");
}

void DocumentListProject::setupColumns()
{
    AbstractDocumentListModel *m = model();
    m->setDoctype("project");
    m->setColumnCount(ProjectListRows::ColumnCount);
    // The labels are given in column order and must follow ProjectListRows' numbering: the first
    // five are the short number, type and mark columns that setupView narrows.
    m->setHorizontalHeaderLabels({tr("Č."), tr("Typ"), tr("Po"), tr("Ts"), tr("Od"), tr("Založeno"), tr("Číslo GP"),
                                  tr("Katastrální území"), tr("Jméno"), tr("Poznámka")});
    // Tooltips go only to the abbreviated headers, whose short labels need the full word.
    const QList<QPair<int, QString>> tips = {
        {ProjectListRows::Type, tr("Typ projektu: ZPMZ nebo DSPS")},
        {ProjectListRows::Signed, tr("Podepsáno")},
        {ProjectListRows::Timestamped, tr("Opatřeno časovým razítkem")},
        {ProjectListRows::Sent, tr("Odesláno")},
        {ProjectListRows::Created, tr("Založeno")},
    };
    for (const auto &tip : tips)
        m->setHeaderData(tip.first, Qt::Horizontal, tip.second, Qt::ToolTipRole);
}

void DocumentListProject::setupView()
{
    MTreeView *view = treeView();
    view->setItemDelegate(new DocumentListProjectDelegate(this));
    // After the saved header state, so these widths return at every start.
    const int widths[] = {80, 60, 30, 30, 30};
    for (int column = 0; column < 5; ++column)
        view->setColumnWidth(column, widths[column]);
}

DocumentWidget *DocumentListProject::newDocument(QWidget *parent)
{
    return createDocumentWindow("project", parent);
}

void DocumentListProject::reloadModel()
{
    qDebug().noquote() << STILMAR_FUNC;
    // A single read of every project row, with the values, id and stored creation time that
    // makeRow puts into each row.
    const QList<ProjectListRows::Row> projects = ProjectListRows::read(Db::Database::database(nullptr));
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        emit sigReloaded();
        return;
    }
    // The rows are built whole first, so the model is replaced in one refill rather than row by
    // row.
    QList<QList<QStandardItem *>> rows;
    rows.reserve(projects.size());
    for (const ProjectListRows::Row &p : projects)
        rows.append(AbstractDocumentListModel::makeRow(p.id, p.values, p.storedCreation));
    RegisterList::refill(this, rows);
    // Emitted on both paths, so whatever waits for the reload is released even when the read
    // failed.
    emit sigReloaded();
}
