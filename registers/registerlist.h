#pragma once
// How the register lists refill: every row at once in one model reset (no
// row-by-row inserts, no rows removed behind the proxy's back), and the
// record that was current stays current, so its preview follows an edit.
#include <QList>

#include "db/database.h"
#include "framework/abstractdocumentlistwidget.h"
#include "registers/registerform.h"

class QStandardItem;

namespace RegisterList {

// Replaces the list's rows (made by AbstractDocumentListModel::makeRow) in the order given.
void refill(AbstractDocumentListWidget *list, const QList<QList<QStandardItem *>> &rows);

// Deletes a row's record only while the stored row is still as the list
// loaded it (loaded: RegisterForm::rowBytes of the row it was made from).
// read() selects the record's row, remove(check) deletes it with the check.
template <typename Read, typename Remove>
AbstractDocumentListWidget::RowDeletion deleteLoaded(const QVariant &loaded, Read read, Remove remove)
{
    bool notLoaded = false;
    const bool deleted = remove([&] {
        const auto rows = read();
        if (Db::Database::lastSelectFailed())
            return false;
        notLoaded = rows.size() != 1 || RegisterForm::rowBytes(rows.first()) != loaded.toByteArray();
        return !notLoaded;
    });
    if (deleted)
        return AbstractDocumentListWidget::RowDeletion::Deleted;
    return notLoaded ? AbstractDocumentListWidget::RowDeletion::NotLoaded
                     : AbstractDocumentListWidget::RowDeletion::Failed;
}

} // namespace RegisterList
