/*
 * Lists the certification book. A delegate draws two columns as dates and one as HTML, and the
 * list refills whenever the hub emits certificationChanged. reloadModel reads every entry with
 * certifications(0) and passes them to fill. fill builds one row per entry, keyed by its id, with
 * the entry's latest date and its RegisterForm::rowBytes, then replaces the model's rows through
 * RegisterList::refill.
 */
#include "registers/documentlistcertification.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "framework/documentlistdelegate.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"
#include "registers/certificationbook.h"
#include "registers/documentpreviewcertification.h"
#include "registers/registerlist.h"

DocumentListCertification::DocumentListCertification(QWidget *parent, bool chooseMode)
    : AbstractDocumentListWidget(parent, chooseMode)
{
    auto *delegate = new DocumentlistDelegate(this);
    // Indexes follow the header order in setupColumns: 2 is "Datum", 6 "Poznámka" (the notice,
    // drawn as HTML) and 11 "Datum potvrzení".
    delegate->setColumnType(2, DocumentlistDelegate::Date);
    delegate->setColumnType(6, DocumentlistDelegate::Html);
    delegate->setColumnType(11, DocumentlistDelegate::Date);
    treeView()->setItemDelegate(delegate);
    // At once, also inside the save that changed the book; nothing to refill before the list is set up.
    connect(MsgCenter::instance(), &MsgCenter::certificationChanged, this, [this] {
        // proxy() is null until the list is set up; before that there are no rows to refill.
        if (proxy())
            reloadModel();
    });
}

DocumentListCertification::~DocumentListCertification() = default;

AbstractDocumentListWidget *DocumentListCertification::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListCertification(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListCertification::deleteDocument(const QVariant &id, const QVariant &loaded)
{
    Db::Database *db = Db::Database::database(nullptr);
    // deleteLoaded receives the list's loaded value, a re-read of the entry by id, and the delete,
    // which takes the row check it builds.
    return RegisterList::deleteLoaded(
        loaded, [&] { return db->certifications(id.toInt()); },
        [&](const Db::RowCheck &check) { return db->deleteCertification(id.toInt(), check); });
}

AbstractDocumentPreview *DocumentListCertification::createPreview(QWidget *parent)
{
    return new DocumentPreviewCertification(parent);
}

QString DocumentListCertification::doctype()
{
    return QStringLiteral("certification");
}

QString DocumentListCertification::title()
{
    return tr("Kniha ověření");
}

void DocumentListCertification::setupColumns()
{
    model()->setDoctype("certification");
    model()->setHorizontalHeaderLabels({tr("Číslo"), tr("Rok"), tr("Datum"), tr("Typ"), tr("Název (projekt)"),
                                        tr("Název GP"), tr("Poznámka"), tr("Ověřovatel"), tr("Katastrální území"),
                                        tr("Katastrální pracoviště"), tr("Číslo potvrzení"), tr("Datum potvrzení"),
                                        tr("Potvrzovatel")});
}

void DocumentListCertification::setupView()
{
    QTreeView *view = treeView();
    // Widths fit number, year, date and type; the remaining columns keep their default width.
    view->setColumnWidth(0, 80);
    view->setColumnWidth(1, 60);
    view->setColumnWidth(2, 80);
    view->setColumnWidth(3, 30);
}

DocumentWidget *DocumentListCertification::newDocument(QWidget *parent)
{
    return createDocumentWindow("certification", parent);
}

void DocumentListCertification::reloadModel()
{
    // Id 0 reads the whole book.
    const QList<Db::dbt_certifications> entries = Db::Database::database(nullptr)->certifications(0);
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        // sigReloaded is emitted on both paths, so its listeners hear of a failed read too.
        emit sigReloaded();
        return;
    }
    fill(entries);
}

void DocumentListCertification::fill(const QList<Db::dbt_certifications> &entries)
{
    QList<QList<QStandardItem *>> rows;
    rows.reserve(entries.size());
    for (const Db::dbt_certifications &e : entries)
        rows.append(AbstractDocumentListModel::makeRow(
            e.certification, {e.number, e.year, CertificationBook::latestDate(e.dates).date(), e.type, e.name,
                              e.gp_name, e.notice, e.certifier_name, e.cadaster_area, e.cadaster_office,
                              e.confirm_number, e.confirm_date, e.confirmator_name},
            RegisterForm::rowBytes(e)));
    // All rows are built before a single refill replaces the old ones.
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
