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

void DocumentListKatastr::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteCadasterArea(id.toInt());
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
    model()->setHorizontalHeaderLabels({tr("Číslo"), tr("Jméno"), tr("Číslo pracoviště")});
}

DocumentWidget *DocumentListKatastr::newDocument(QWidget *parent)
{
    return createDocumentWindow("katastr", parent);
}

void DocumentListKatastr::reloadModel()
{
    const QList<Db::dbt_cadaster_areas> areas = Db::Database::database(nullptr)->cadasterAreas(0);
    QList<QList<QStandardItem *>> rows;
    rows.reserve(areas.size());
    for (const Db::dbt_cadaster_areas &a : areas)
        rows.append(AbstractDocumentListModel::makeRow(a.cadaster, {a.number, a.name, a.office_number}));
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
