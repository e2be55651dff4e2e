#pragma once
// How the register lists refill: every row at once in one model reset (no
// row-by-row inserts, no rows removed behind the proxy's back), and the
// record that was current stays current, so its preview follows an edit.
#include <QList>

class AbstractDocumentListWidget;
class QStandardItem;

namespace RegisterList {

// Replaces the list's rows (made by AbstractDocumentListModel::makeRow) in the order given.
void refill(AbstractDocumentListWidget *list, const QList<QList<QStandardItem *>> &rows);

} // namespace RegisterList
