/*
 * Lists every cadastral office. reloadModel reads all offices with cadasterOffices(0) and builds
 * one row per office: number, name, address folded to one line by oneLine, telephone, email and
 * DS. Each row is keyed by the office id and carries its RegisterForm::rowBytes, and
 * RegisterList::refill then replaces the model's rows. Deletion goes through
 * RegisterList::deleteLoaded with a re-read and a delete for the same id.
 */
#include "registers/documentlistoffice.h"

#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "registers/documentpreviewoffice.h"
#include "registers/registerlist.h"

DocumentListOffice::DocumentListOffice(QWidget *parent, bool chooseMode)
    : AbstractDocumentListWidget(parent, chooseMode)
{
}

DocumentListOffice::~DocumentListOffice() = default;

AbstractDocumentListWidget *DocumentListOffice::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListOffice(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListOffice::deleteDocument(const QVariant &id, const QVariant &loaded)
{
    Db::Database *db = Db::Database::database(nullptr);
    // deleteLoaded receives the list's loaded value, a reader of the office by id, and the delete,
    // which takes the row check it builds.
    return RegisterList::deleteLoaded(
        loaded, [&] { return db->cadasterOffices(id.toInt()); },
        [&](const Db::RowCheck &check) { return db->deleteCadasterOffice(id.toInt(), check); });
}

AbstractDocumentPreview *DocumentListOffice::createPreview(QWidget *parent)
{
    return new DocumentPreviewOffice(parent);
}

QString DocumentListOffice::doctype()
{
    return QStringLiteral("office");
}

QString DocumentListOffice::title()
{
    return tr("Katastrální pracoviště");
}

void DocumentListOffice::setupColumns()
{
    model()->setDoctype("office");
    // Six headers, in the order of the values that reloadModel passes to makeRow.
    model()->setHorizontalHeaderLabels(
        {tr("Číslo"), tr("Jméno"), tr("Adresa"), tr("Telefon"), tr("Email"), tr("DS")});
}

DocumentWidget *DocumentListOffice::newDocument(QWidget *parent)
{
    return createDocumentWindow("office", parent);
}

void DocumentListOffice::reloadModel()
{
    // Id 0 reads all offices.
    const QList<Db::dbt_cadaster_offices> offices = Db::Database::database(nullptr)->cadasterOffices(0);
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        emit sigReloaded();
        return;
    }
    QList<QList<QStandardItem *>> rows;
    rows.reserve(offices.size());
    for (const Db::dbt_cadaster_offices &o : offices)
        rows.append(AbstractDocumentListModel::makeRow(o.office,
                                                       {o.number, o.name, AbstractDocumentListModel::oneLine(o.address),
                                                        o.telephone, o.email, o.ds},
                                                       RegisterForm::rowBytes(o)));
    // A single refill replaces all rows once every row has been built.
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
