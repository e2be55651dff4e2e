/*
 * Paints and edits record-list cells by the type set for their column. The constructor copies the
 * duration and date formats into file-wide values that every delegate shares. paint() picks a
 * painter by column type; the text painters all show cellText(), which turns the cell's display
 * value into the shown text, and sizeHint() measures that same text. Date and date-time columns
 * are edited in a calendar editor, and a typed text that reads as no date is kept in the cell as a
 * string, which isRefusedDate() recognises and paintDate() paints red. The yes-mark is cached in
 * one function-local string, read at first use and again by reloadYesMark().
 */
#include "framework/documentlistdelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QtMath>

#include "core/msettings.h"
#include "core/settingkeys.h"
#include "core/utils.h"
#include "framework/datetimeformat.h"
#include "framework/mdatetimeeditwithcalendar.h"

namespace {

// Each constructor overwrites these for all delegates, so the last one built wins; until then the
// defaults 0, 0 and 2 apply.
int s_durationFormat = 0;
int s_dateTimeFormat = 0;
int s_durationDecimal = 2;

// A null string means not read yet; reloadYesMark() turns a null result into an empty string, so
// an emptied setting is not read again on every call.
QString &keptYesMark()
{
    static QString mark;
    return mark;
}

} // namespace

DocumentlistDelegate::DocumentlistDelegate(QObject *parent) : QItemDelegate(parent)
{
    MSettings *settings = MSettings::instance();
    s_durationFormat = settings->value(QStringLiteral("general/durationformat"), 0).toInt();
    s_dateTimeFormat = settings->value(QStringLiteral("general/datetimeformat"), 0).toInt();
    s_durationDecimal = settings->value(QStringLiteral("general/durationdecimal"), 2).toInt();
    setClipping(false);
}

void DocumentlistDelegate::setColumnType(int column, int type)
{
    // Keyed by column number alone, so the type applies to every row; a second call for the column
    // replaces the first type.
    m_columnTypes.insert(column, type);
}

int DocumentlistDelegate::columnType(const QModelIndex &index) const
{
    // An unset column gives 0, which paint() and sizeHint() pass on to QItemDelegate.
    return m_columnTypes.value(index.column(), 0);
}

QString DocumentlistDelegate::yesMark()
{
    if (keptYesMark().isNull())
        reloadYesMark();
    return keptYesMark();
}

void DocumentlistDelegate::reloadYesMark()
{
    keptYesMark() =
        MSettings::instance()->value(PreferenceKeys::AnoZnak.key, PreferenceKeys::AnoZnak.defaultValue).toString();
    // An emptied setting still counts as read.
    if (keptYesMark().isNull())
        keptYesMark() = QLatin1String("");
}

bool DocumentlistDelegate::isRefusedDate(const QVariant &value)
{
    // Only a non-empty string counts: a stored QDate or QDateTime, or an empty string, is not a
    // refused date.
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

QString DocumentlistDelegate::emptyMark()
{
    return QString();
}

QString DocumentlistDelegate::htmlCellText(const QString &html)
{
    const QString plain = Utils::htmlToPlainText(html);
    // A 150-character plain text becomes its first 100 characters plus "...", 103 in all; exactly
    // 100 characters are kept whole.
    return plain.size() > 100 ? plain.left(100) + QStringLiteral("...") : plain;
}

void DocumentlistDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    switch (columnType(index)) {
    case Color: paintColor(painter, option, index); break;
    case Duration: paintDuration(painter, option, index); break;
    case Date: paintDate(painter, option, index, false); break;
    case DateTime: paintDate(painter, option, index, true); break;
    case Bool: paintBool(painter, option, index); break;
    case Html: paintHtml(painter, option, index); break;
    default: QItemDelegate::paint(painter, option, index);
    }
}

void DocumentlistDelegate::paintText(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QString &text) const
{
    // The background is drawn with no index, so no model background colour is read, only the
    // selection state of option.
    drawBackground(painter, option, QModelIndex());
    drawFocus(painter, option, option.rect);
    drawDisplay(painter, option, option.rect, text);
}

void DocumentlistDelegate::paintColor(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    const QString name = index.data(Qt::DisplayRole).toString();
    // A cell with no colour name is painted as plain text.
    if (name.isEmpty()) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    drawBackground(painter, option, index);
    drawFocus(painter, option, option.rect);
    // The display text is given to QColor as a name such as "red" or "#ff0000", and the fill
    // covers the whole cell, over the background and focus frame drawn before it.
    painter->fillRect(option.rect, QBrush(QColor(name), Qt::SolidPattern));
}

QString DocumentlistDelegate::cellText(const QModelIndex &index, bool *invalid) const
{
    // Cleared first, so the caller reads false for every result except a date that failed to
    // convert.
    if (invalid)
        *invalid = false;
    const QVariant value = index.data(Qt::DisplayRole);
    switch (columnType(index)) {
    case Duration: {
        bool ok = false;
        const double hours = value.toDouble(&ok);
        // For example 1.5 gives durationText(1.5, format, decimals); zero, a negative or a
        // non-number leaves the cell empty.
        return ok && hours > 0 ? durationText(hours, s_durationFormat, s_durationDecimal) : QString();
    }
    case Date:
    case DateTime: {
        const bool withTime = columnType(index) == DateTime;
        // A Date column is taken at the start of its day, so one validity test serves both column
        // types; a value like "31.2." converts to nothing and is returned as it stands with
        // invalid set.
        const QDateTime dt = withTime ? value.toDateTime() : value.toDate().startOfDay();
        if (!dt.isValid()) {
            if (invalid)
                *invalid = true;
            return value.toString();
        }
        // The date and time formats are joined with nothing between them.
        return withTime ? dt.toString(dateFormat(s_dateTimeFormat) + timeFormat(s_dateTimeFormat))
                        : dt.date().toString(dateFormat(s_dateTimeFormat));
    }
    // False gives emptyMark(), a null string, so an unset flag shows an empty cell.
    case Bool: return value.toBool() ? yesMark() : emptyMark();
    case Html: return htmlCellText(value.toString());
    default: return value.toString();
    }
}

void DocumentlistDelegate::paintDuration(QPainter *painter, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    paintText(painter, option, cellText(index));
}

void DocumentlistDelegate::paintDate(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index, bool) const
{
    bool invalid = false;
    const QString text = cellText(index, &invalid);
    if (!invalid) {
        paintText(painter, option, text);
        return;
    }
    QStyleOptionViewItem red = option;
    // Both Text and HighlightedText are set in every colour group, so the text stays red when the
    // row is selected or the window is inactive.
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        red.palette.setBrush(QPalette::ColorGroup(g), QPalette::Text, QBrush(Qt::red));
        red.palette.setBrush(QPalette::ColorGroup(g), QPalette::HighlightedText, QBrush(Qt::red));
    }
    paintText(painter, red, text);
}

void DocumentlistDelegate::paintBool(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    paintText(painter, option, cellText(index));
}

void DocumentlistDelegate::paintHtml(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    paintText(painter, option, cellText(index));
}

QSize DocumentlistDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int type = columnType(index);
    // Untyped and colour columns keep Qt's measure, since their cells show the value itself or no
    // text.
    if (type == 0 || type == Color)
        return QItemDelegate::sizeHint(option, index);
    if (type != Html) {
        // Measured as painted: Qt would measure the raw value, whose text
        // ("15.12.26 2:40" under Czech) is not what the cell shows.
        QSize size = QItemDelegate::sizeHint(option, index);
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // Rounded up and a pixel more: a cell a fraction narrower wraps its text.
        size.setWidth(qCeil(QFontMetricsF(option.font).horizontalAdvance(cellText(index))) + 2 * margin + 1);
        return size;
    }
    // HTML cells are measured on the cut plain text, wrapped to the cell's present width: the
    // width is the document's ideal width, the height that of the wrapped text.
    QTextDocument document;
    document.setPlainText(htmlCellText(index.data(Qt::DisplayRole).toString()));
    document.setTextWidth(option.rect.width());
    return QSize(int(document.idealWidth()), int(document.size().height()));
}

MDateTimeEditWithCalendar *DocumentlistDelegate::createDateEditor(QWidget *parent) const
{
    return new MDateTimeEditWithCalendar(new MDateTimeEdit, parent);
}

QWidget *DocumentlistDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    const int type = columnType(index);
    if (type != Date && type != DateTime)
        return QItemDelegate::createEditor(parent, option, index);
    MDateTimeEditWithCalendar *editor = createDateEditor(parent);
    editor->setModelIndex(index);
    return editor;
}

void DocumentlistDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *dateEditor = qobject_cast<MDateTimeEditWithCalendar *>(editor);
    const int type = columnType(index);
    // The refused text is tested first: read as a date it would give an invalid date and the
    // user's typing would be lost.
    if (dateEditor && (type == Date || type == DateTime) && isRefusedDate(index.data(Qt::EditRole)))
        dateEditor->setTypedText(index.data(Qt::EditRole).toString());
    else if (dateEditor && type == Date)
        dateEditor->setDate(index.data(Qt::DisplayRole).toDate());
    else if (dateEditor && type == DateTime)
        dateEditor->setDateTime(index.data(Qt::DisplayRole).toDateTime());
    else
        QItemDelegate::setEditorData(editor, index);
}

void DocumentlistDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *dateEditor = qobject_cast<MDateTimeEditWithCalendar *>(editor);
    const int type = columnType(index);
    // Trimmed, so a text of only spaces counts as empty and the editor's date is stored instead.
    const QString typed = dateEditor ? dateEditor->typedText().trimmed() : QString();
    // A text that reads as no date stays in the cell as typed (painted red),
    // so that it is not taken for a cell never filled.
    if (dateEditor && (type == Date || type == DateTime) && !typed.isEmpty() && !dateEditor->dateTime().isValid())
        model->setData(index, typed, Qt::EditRole);
    else if (dateEditor && type == Date)
        model->setData(index, dateEditor->date(), Qt::EditRole);
    else if (dateEditor && type == DateTime)
        model->setData(index, dateEditor->dateTime(), Qt::EditRole);
    else
        QItemDelegate::setModelData(editor, model, index);
}
