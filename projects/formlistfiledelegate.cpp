/*
 * Draws and measures the cells of a project's file rows. Columns 0 to 3 are flags and show the
 * yes-mark or the empty mark; the name column shows only the last part of the stored path; any
 * other column is left to the base item delegate. paint and sizeHint both get their text from
 * fileCellText, so what is measured is what is drawn. nameSize lays the name out the way the item
 * delegate does, so a wrapped name gets the height of its lines at the column's current width.
 */
#include "projects/formlistfiledelegate.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTreeView>
#include <QtMath>

#include "projects/formlistfilemodel.h"

FormlistFileDelegate::FormlistFileDelegate(QObject *parent)
    : DocumentlistDelegate(parent)
{
    setClipping(false);
}

QString FormlistFileDelegate::fileCellText(const QModelIndex &index)
{
    // This test covers Request, Gp, Zpmz and Output because they are numbered 0 to 3 in the
    // model's enum; Size (4) falls through to plain text.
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
        // setOptions applies the index's font, alignment and colours; only the text drawn is
        // replaced by the file name.
        QStyleOptionViewItem opt = setOptions(index, option);
        drawDisplay(painter, opt, opt.rect, fileCellText(index));
        return;
    }
    QItemDelegate::paint(painter, option, index);
}

QSize FormlistFileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    // Flag cells are 20 pixels wide, with the height coming from the base delegate.
    if (index.column() <= FormlistFileModel::Output)
        size.setWidth(20);
    if (index.column() == FormlistFileModel::Name) {
        // The shown name, not the stored path; as tall as it wraps in the column.
        const auto *view = qobject_cast<const QTreeView *>(option.widget);
        // When the view is not a tree view, width is -1, and nameSize keeps the name on one line.
        const int width = view ? view->header()->sectionSize(index.column()) : -1;
        size = nameSize(option, fileCellText(index), width);
    }
    return size;
}

QSize FormlistFileDelegate::nameSize(const QStyleOptionViewItem &option, const QString &name, int width)
{
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // As QItemDelegate lays out a cell's text: a margin on each side, wrapped
    // at word boundaries or anywhere when the view wraps.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const bool wrap = option.features & QStyleOptionViewItem::WrapText;
    QTextOption textOption;
    textOption.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    QTextLayout layout(name, option.font);
    layout.setTextOption(textOption);
    // For example, a 200-pixel column with a 3-pixel margin gives 194-pixel lines. With no
    // wrapping, or with a column no wider than both margins, the line width of INT_MAX / 256
    // (8388607) keeps the name on one line.
    const qreal lineWidth = width > 2 * margin && wrap ? qreal(width - 2 * margin) : qreal(INT_MAX / 256);
    qreal height = 0;
    qreal used = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        // Each line is placed below the previous one so that height sums them.
        line.setPosition(QPointF(0, height));
        height += line.height();
        used = qMax(used, line.naturalTextWidth());
    }
    layout.endLayout();
    // The cell is at least one font line tall, plus 2 pixels. For example, two 15-pixel lines give
    // 32.
    return QSize(qCeil(used) + 2 * margin, qMax(qCeil(height), QFontMetrics(option.font).height()) + 2);
}
