/*
 * Draws the project list's cells. The creation column is drawn as a date-time. The signed,
 * time-stamped and sent columns show a mark chosen by whether their cell holds a valid date-time.
 * Every other cell goes through the base delegate. The static helpers let code outside the paint
 * path compute the same mark.
 */
#include "projects/documentlistprojectdelegate.h"

#include <QDateTime>

#include "projects/projectlistrows.h"

DocumentListProjectDelegate::DocumentListProjectDelegate(QObject *parent)
    : DocumentlistDelegate(parent)
{
    setClipping(false);
    setColumnType(ProjectListRows::Created, DateTime);
}

DocumentListProjectDelegate::~DocumentListProjectDelegate() = default;

bool DocumentListProjectDelegate::isMarkColumn(int column)
{
    // Relies on Signed, Timestamped and Sent being consecutive columns in ProjectListRows.
    return column >= ProjectListRows::Signed && column <= ProjectListRows::Sent;
}

QString DocumentListProjectDelegate::markText(const QModelIndex &index)
{
    // An empty or unparsable cell gives an invalid date-time and so the empty mark.
    return index.data(Qt::DisplayRole).toDateTime().isValid() ? yesMark() : emptyMark();
}

void DocumentListProjectDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    if (isMarkColumn(index.column())) {
        paintText(painter, option, markText(index));
        return;
    }
    DocumentlistDelegate::paint(painter, option, index);
}

QSize DocumentListProjectDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = DocumentlistDelegate::sizeHint(option, index);
    // Every column up to Sent gets a width hint of 20: the number, type and the three marks. The
    // height stays the base delegate's.
    if (index.column() <= ProjectListRows::Sent)
        size.setWidth(20);
    return size;
}
