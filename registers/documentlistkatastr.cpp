/*
 * Lists every cadastral area, with no extra delegate and no hub connection. reloadModel reads all
 * areas in one query with cadasterAreas(0), builds a row per area (number, name and office number,
 * keyed by the area id, with its RegisterForm::rowBytes) and replaces the model's rows in one
 * RegisterList::refill. Deletion goes through RegisterList::deleteLoaded with a re-read and a
 * delete for the same id.
 */
#include "registers/documentlistkatastr.h"

#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "registers/documentpreviewkatastr.h"
#include "registers/registerlist.h"

DocumentListKatastr::DocumentListKatastr(QWidget *parent, bool chooseMode)
    : AbstractDocumentListWidget(parent, chooseMode)
{
}

DocumentListKatastr::~DocumentListKatastr() = default;

AbstractDocumentListWidget *DocumentListKatastr::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListKatastr(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListKatastr::deleteDocument(const QVariant &id, const QVariant &loaded)
{
    Db::Database *db = Db::Database::database(nullptr);
    // deleteLoaded receives the list's loaded value, a reader of the area by id, and the delete,
    // which takes the row check it builds.
    return RegisterList::deleteLoaded(
        loaded, [&] { return db->cadasterAreas(id.toInt()); },
        [&](const Db::RowCheck &check) { return db->deleteCadasterArea(id.toInt(), check); });
}

AbstractDocumentPreview *DocumentListKatastr::createPreview(QWidget *parent)
{
    return new DocumentPreviewKatastr(parent);
}

QString DocumentListKatastr::doctype()
{
    return QStringLiteral("katastr");
}

QString DocumentListKatastr::title()
{
    return tr("Katastrální území");
}

void DocumentListKatastr::setupColumns()
{
    model()->setDoctype("katastr");
    // The headers follow the order of the values that reloadModel passes to makeRow.
    model()->setHorizontalHeaderLabels({tr("Číslo"), tr("Jméno"), tr("Číslo pracoviště")});
}

DocumentWidget *DocumentListKatastr::newDocument(QWidget *parent)
{
    return createDocumentWindow("katastr", parent);
}

void DocumentListKatastr::reloadModel()
{
    // Id 0 reads all areas.
    const QList<Db::dbt_cadaster_areas> areas = Db::Database::database(nullptr)->cadasterAreas(0);
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        emit sigReloaded();
        return;
    }
    // Every row is built first, so the model is reset once and not row by row.
    QList<QList<QStandardItem *>> rows;
    rows.reserve(areas.size());
    for (const Db::dbt_cadaster_areas &a : areas)
        rows.append(AbstractDocumentListModel::makeRow(a.cadaster, {a.number, a.name, a.office_number},
                                                       RegisterForm::rowBytes(a)));
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
