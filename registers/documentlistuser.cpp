/*
 * Supplies the users list with its columns, preview pane, editor window and deletion, and refills
 * its rows from the data store. reloadModel reads every user and builds one row per user with
 * makeRow from u.user, six texts and the row's bytes from RegisterForm::rowBytes. It hands the
 * rows to RegisterList::refill and then emits sigReloaded. deleteDocument gives
 * RegisterList::deleteLoaded the loaded row state, a way to re-read the user and the store's
 * deletion.
 */
#include "registers/documentlistuser.h"

#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "registers/documentpreviewuser.h"
#include "registers/registerlist.h"

DocumentListUser::DocumentListUser(QWidget *parent, bool chooseMode) : AbstractDocumentListWidget(parent, chooseMode)
{
}

AbstractDocumentListWidget *DocumentListUser::newInstance(QWidget *parent, bool chooseMode)
{
    return new DocumentListUser(parent, chooseMode);
}

AbstractDocumentListWidget::RowDeletion DocumentListUser::deleteDocument(const QVariant &id, const QVariant &loaded)
{
    // Both lambdas capture db and id by reference. RegisterList::deleteLoaded re-reads the row
    // through the first and deletes through the second, passing its Db::RowCheck on to deleteUser.
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterList::deleteLoaded(
        loaded, [&] { return db->users(id.toInt()); },
        [&](const Db::RowCheck &check) { return db->deleteUser(id.toInt(), check); });
}

AbstractDocumentPreview *DocumentListUser::createPreview(QWidget *parent)
{
    return new DocumentPreviewUser(parent);
}

QString DocumentListUser::doctype()
{
    return QStringLiteral("user");
}

QString DocumentListUser::title()
{
    return tr("Uživatelé");
}

void DocumentListUser::setupColumns()
{
    model()->setDoctype("user");
    model()->setColumnCount(ColumnCount);
    // The labels follow the order of the Column enum, whose last entry ColumnCount is six.
    model()->setHorizontalHeaderLabels({tr("Jméno"), tr("Společnost"), tr("IČ"), tr("Adresa"), tr("Email"), tr("Telefon")});
}

DocumentWidget *DocumentListUser::newDocument(QWidget *parent)
{
    return createDocumentWindow("user", parent);
}

void DocumentListUser::reloadModel()
{
    const QList<Db::dbt_users> users = Db::Database::database(nullptr)->users(0);
    // A read that failed (the store has said why) leaves the rows shown.
    if (Db::Database::lastSelectFailed()) {
        // sigReloaded goes out on this path too, so a listener hears of the reload either way.
        emit sigReloaded();
        return;
    }
    QList<QList<QStandardItem *>> rows;
    for (const Db::dbt_users &u : users)
        rows << AbstractDocumentListModel::makeRow(u.user, {u.name, u.company, u.idnumber, AbstractDocumentListModel::oneLine(u.address),
                                                              u.email, u.phone},
                                                   RegisterForm::rowBytes(u));
    // Rows are handed over only after all users are converted, so a failed read never empties the
    // table half way.
    RegisterList::refill(this, rows);
    emit sigReloaded();
}
