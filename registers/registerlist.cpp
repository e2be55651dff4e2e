/*
 * Refills a register list's model in one reset and keeps the current record current: its id is
 * read before the rows are replaced, then found again by the Qt::UserRole value of column 0 and
 * made current through the proxy.
 */
#include "registers/registerlist.h"

#include "framework/abstractdocumentlistmodel.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/abstractdocumentpreview.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"

namespace RegisterList {

void refill(AbstractDocumentListWidget *list, const QList<QList<QStandardItem *>> &rows)
{
    auto *model = qobject_cast<AbstractDocumentListModel *>(list->proxy()->sourceModel());
    // Read before setRows, because the reset drops the current index.
    const QVariant current = list->currentId();
    model->setRows(rows);
    if (!current.isValid())
        return;
    const int id = current.toInt();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::UserRole).toInt() == id) {
            const QModelIndex shown = list->proxy()->mapFromSource(index);
            // A match that the proxy filters out leaves nothing current and the preview as it was.
            if (shown.isValid())
                list->treeView()->setCurrentIndex(shown);
            return;
        }
    }
    // The record is gone (a delete): its preview goes with it, as when no row is current.
    if (AbstractDocumentPreview *preview = list->preview())
        preview->hide();
}

} // namespace RegisterList
