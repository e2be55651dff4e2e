/*
 * A one-column list of texts. insertTop puts each new text at row 0, so texts() returns the newest
 * first, and clearItems empties the list.
 */
#include "projects/formlistmodel.h"

FormListModel::FormListModel(QObject *parent)
    : QStandardItemModel(0, 1, parent)
{
}

void FormListModel::clearItems()
{
    removeRows(0, rowCount());
}

FormListModel &FormListModel::insertTop(const QString &text)
{
    insertRow(0);
    setData(index(0, 0), text, Qt::EditRole);
    return *this;
}

QStringList FormListModel::texts() const
{
    QStringList list;
    for (int row = 0; row < rowCount(); ++row)
        list.append(index(row, 0).data(Qt::EditRole).toString());
    return list;
}
