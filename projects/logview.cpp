#include "projects/logview.h"

#include <QDebug>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>

#include "core/log.h"

namespace {

// A tree view measures its rows without the columns' widths, so wrapped
// text would keep one line; this delegate measures each cell in its column.
class WrappingDelegate : public QStyledItemDelegate
{
public:
    explicit WrappingDelegate(QTreeView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem inColumn = option;
        inColumn.rect = QRect(0, 0, m_view->columnWidth(index.column()), 1);
        inColumn.features |= QStyleOptionViewItem::WrapText;
        return QStyledItemDelegate::sizeHint(inColumn, index);
    }

private:
    QTreeView *m_view;
};

} // namespace

LogView::LogView(QWidget *parent)
    : MTreeView(parent)
    , m_model(new QStandardItemModel(0, ColumnCount, this))
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSortingEnabled(true);
    // A long message (a folder, a server's answer) reads whole on more lines.
    setWordWrap(true);
    setItemDelegate(new WrappingDelegate(this));
    connect(header(), &QHeaderView::sectionResized, this, [this] { scheduleDelayedItemsLayout(); });
    const char *headers[ColumnCount] = {
        QT_TR_NOOP("Ř."),     QT_TR_NOOP("Čas"),    QT_TR_NOOP("Úroveň"), QT_TR_NOOP("Soubor"),
        QT_TR_NOOP("Plná cesta k souboru"), QT_TR_NOOP("Zpráva"), QT_TR_NOOP("Detail"),
    };
    for (int c = 0; c < ColumnCount; ++c)
        m_model->setHeaderData(c, Qt::Horizontal, tr(headers[c]), Qt::EditRole);
    setModel(m_model);
    setColumnWidth(Number, 30);
    setColumnWidth(Time, 80);
    setColumnWidth(Level, 80);
    setColumnWidth(File, 250);
    for (int c : {Number, Level, FullPath, Detail})
        hideColumn(c);
    // The stored header state wins over these defaults once the view has its name.
    QTimer::singleShot(0, this, &MTreeView::restoreState);
}

LogView::~LogView()
{
    saveState();
}

void LogView::slotMessage(WorkerMessage message)
{
    ++m_number;
    QString icon = QStringLiteral(":/empty.svg");
    if (message.type == WorkerMessage::Error)
        icon = QStringLiteral(":/warning-red.svg");
    else if (message.type == WorkerMessage::Warning)
        icon = QStringLiteral(":/warning-gray.svg");

    const int row = m_model->rowCount();
    m_model->insertRow(row);
    m_model->setData(m_model->index(row, Number), m_number, Qt::EditRole);
    // With seconds: a run's steps follow each other within a minute.
    m_model->setData(m_model->index(row, Time), message.time.toString(QStringLiteral("HH:mm:ss")), Qt::EditRole);
    m_model->setData(m_model->index(row, Level), message.typeName(), Qt::EditRole);
    m_model->setData(m_model->index(row, File), QFileInfo(message.file).fileName(), Qt::EditRole);
    m_model->setData(m_model->index(row, File), message.file, Qt::ToolTipRole);
    m_model->setData(m_model->index(row, FullPath), message.file, Qt::EditRole);
    m_model->setData(m_model->index(row, Title), message.title, Qt::EditRole);
    // A tool tip whose first line looks like markup is shown as rich text; a
    // plain detail is escaped so a peer's "<" shows as it came.
    const QString tip = message.detailIsPlain && !message.detail.isEmpty()
                            ? Qt::convertFromPlainText(message.detail, Qt::WhiteSpacePre)
                            : message.detail;
    m_model->setData(m_model->index(row, Title), tip, Qt::ToolTipRole);
    m_model->setData(m_model->index(row, Title), QIcon(icon), Qt::DecorationRole);
    m_model->setData(m_model->index(row, Detail), message.plainDetail(), Qt::EditRole);
    scrollTo(m_model->index(row, 0));
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(message.toString());
}

void LogView::clear()
{
    m_model->removeRows(0, m_model->rowCount());
}
