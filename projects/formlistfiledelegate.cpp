#include "projects/formlistfiledelegate.h"

#include <QFileInfo>
#include <QPainter>

#include "projects/formlistfilemodel.h"

FormlistFileDelegate::FormlistFileDelegate(QObject *parent)
    : DocumentlistDelegate(parent)
{
    setClipping(false);
}

QString FormlistFileDelegate::fileCellText(const QModelIndex &index)
{
    if (index.column() <= FormlistFileModel::Output)
        return index.data().toBool() ? yesMark() : emptyMark();
    if (index.column() == FormlistFileModel::Name)
        return QFileInfo(index.data().toString()).fileName();
    return index.data().toString();
}

void FormlistFileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    if (index.column() <= FormlistFileModel::Output) {
        paintText(painter, option, fileCellText(index));
        return;
    }
    if (index.column() == FormlistFileModel::Name) {
        QStyleOptionViewItem opt = setOptions(index, option);
        drawDisplay(painter, opt, opt.rect, fileCellText(index));
        return;
    }
    QItemDelegate::paint(painter, option, index);
}

QSize FormlistFileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    if (index.column() <= FormlistFileModel::Output)
        size.setWidth(20);
    return size;
}
