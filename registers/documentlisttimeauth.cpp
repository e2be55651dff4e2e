/*
 * Lists every time authority in a single name column. reloadModel reads all authorities with
 * timeauths(0), builds a row per authority keyed by its id with its RegisterForm::rowBytes, and
 * replaces the model's rows through RegisterList::refill. Deletion goes through
 * RegisterList::deleteLoaded with a re-read and a delete for the same id.
 */
#include "registers/documentlisttimeauth.h"

#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "registers/documentpreviewtimeauth.h"
#include "registers/registerlist.h"

DocumentListTimeAuth::DocumentListTimeAuth(QWidget *parent, bool chooseMode)
    : AbstractDocumentListWidget(parent, chooseMode)
{
}

DocumentListTimeAuth::~DocumentListTimeAuth() = default;

AbstractDocumentListWidget *DocumentListTimeAuth::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListTimeAuth(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListTimeAuth::deleteDocument(const QVariant &id, const QVariant &loaded)
{
    Db::Database *db = Db::Database::database(nullptr);
    // deleteLoaded receives the list's loaded value, a reader of the authority by id, and the
    // delete, which takes the row check it builds.
    return RegisterList::deleteLoaded(
        loaded, [&] { return db->timeauths(id.toInt()); },
        [&](const Db::RowCheck &check) { return db->deleteTimeauth(id.toInt(), check); });
}

AbstractDocumentPreview *DocumentListTimeAuth::createPreview(QWidget *parent)
{
    return new DocumentPreviewTimeAuth(parent);
}

QString DocumentListTimeAuth::doctype()
{
    return QStringLiteral("timeauth");
}

QString DocumentListTimeAuth::title()
{
    return tr("Časové autority");
}

void DocumentListTimeAuth::setupColumns()
{
    model()->setDoctype("timeauth");
    // One header, for the single name value that reloadModel passes to makeRow.
    model()->setHorizontalHeaderLabels({tr("Jméno")});
}

DocumentWidget *DocumentListTimeAuth::newDocument(QWidget *parent)
{
    return createDocumentWindow("timeauth", parent);
}

void DocumentListTimeAuth::reloadModel()
{
    // Id 0 reads all authorities.
    const QList<Db::dbt_timeauths> authorities = Db::Database::database(nullptr)->timeauths(0);
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        emit sigReloaded();
        return;
    }
    QList<QList<QStandardItem *>> rows;
    rows.reserve(authorities.size());
    for (const Db::dbt_timeauths &a : authorities)
        rows.append(AbstractDocumentListModel::makeRow(a.timeauth, {a.name}, RegisterForm::rowBytes(a)));
    // A single refill replaces all rows once every row has been built.
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
