/*
 * Holds one row per record and carries record ids between lists as MIME data. setDoctype() must
 * run before drag, copy or drop, because it fixes the single MIME type this model accepts.
 * mimeData() writes the payloads and dropMimeData() reads only its own kind, handing the ids on
 * through droppedId rather than inserting rows. setRows() and makeRow() build the content, and
 * nothing in the model edits rows.
 */
#include "framework/abstractdocumentlistmodel.h"

#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMimeData>
#include <QRegularExpression>

AbstractDocumentListModel::AbstractDocumentListModel(QObject *parent) : QStandardItemModel(parent)
{
}

void AbstractDocumentListModel::setDoctype(const QByteArray &doctype)
{
    m_doctype = doctype;
    // For doctype "user" this gives "app-pelu/userid"; the text is cut at the first NUL byte, if
    // there is one, before it becomes a QString.
    const QByteArray type = "app-pelu/" + doctype + "id";
    m_mimeType = QString::fromUtf8(type.left(type.indexOf('\0') < 0 ? type.size() : type.indexOf('\0')));
}

void AbstractDocumentListModel::setRows(const QList<QList<QStandardItem *>> &rows)
{
    // The reset signals sit outside the blocker, so views still get the begin and end of the reset
    // while the removals and appends inside stay silent.
    beginResetModel();
    {
        // The row-by-row signals of QStandardItemModel would make every proxy
        // and view redo its mapping 13,000 times; the reset says it once.
        const QSignalBlocker blocker(this);
        removeRows(0, rowCount());
        for (const QList<QStandardItem *> &row : rows)
            appendRow(row);
    }
    endResetModel();
}

QList<QStandardItem *> AbstractDocumentListModel::makeRow(const QVariant &id, const QVariantList &values,
                                                         const QVariant &loaded)
{
    QList<QStandardItem *> row;
    row.reserve(values.size());
    for (const QVariant &value : values) {
        auto *item = new QStandardItem;
        item->setData(value, Qt::DisplayRole);
        row.append(item);
    }
    // With no values the row still gets one empty item, so the id always has a column 0 cell to
    // live in.
    if (row.isEmpty())
        row.append(new QStandardItem);
    row.first()->setData(id, Qt::UserRole);
    if (loaded.isValid())
        row.first()->setData(loaded, StateRole);
    return row;
}

QString AbstractDocumentListModel::oneLine(const QString &text)
{
    QStringList lines;
    // "Main St 1\r\n\r\n  Town \n" splits into "Main St 1", "", "Town" after trimming and comes
    // out as "Main St 1, Town".
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines.join(QStringLiteral(", "));
}

Qt::ItemFlags AbstractDocumentListModel::flags(const QModelIndex &index) const
{
    // The root takes drops (paste and drops below the last row) but is no
    // row to drag.
    if (!index.isValid())
        return QStandardItemModel::flags(index) | Qt::ItemIsDropEnabled;
    // Every cell can be dragged and dropped on, but none can be edited in place.
    return (QStandardItemModel::flags(index) & ~Qt::ItemIsEditable) | Qt::ItemIsDragEnabled
           | Qt::ItemIsDropEnabled;
}

QStringList AbstractDocumentListModel::mimeTypes() const
{
    return {m_mimeType};
}

QByteArray AbstractDocumentListModel::payloadItem(const QByteArray &id)
{
    // Joined as bytes, not serialised: the format is fixed byte for byte.
    return "[\"" + id + "\",\"\",\"\"]";
}

QMimeData *AbstractDocumentListModel::mimeData(const QModelIndexList &indexes) const
{
    // Per kind, the last row handed over comes first.
    QMap<QByteArray, QList<QByteArray>> byKind;
    // Indexes from other models, invalid ones and any column but 0 are skipped, so a selection
    // that covers whole rows counts each row once.
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || index.column() != 0 || index.model() != this)
            continue;
        const QModelIndex cell = this->index(index.row(), 0, index.parent());
        // The kind comes from role Qt::UserRole + 1 of column 0 and falls back to this model's
        // doctype when that role is empty.
        QByteArray kind = cell.data(Qt::UserRole + 1).toByteArray();
        if (kind.isEmpty())
            kind = m_doctype;
        // Prepending reverses the order: rows A then B of one kind become the payload B, A.
        byKind[kind].prepend(payloadItem(cell.data(Qt::UserRole).toByteArray()));
    }
    auto *data = new QMimeData;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        for (const QByteArray &item : it.value())
            stream << item;
        // One MIME entry per kind, so rows of several kinds give several formats in one QMimeData.
        data->setData(QStringLiteral("app-pelu/%1id").arg(QString::fromUtf8(it.key())), bytes);
    }
    return data;
}

QList<QVariant> AbstractDocumentListModel::readIds(const QByteArray &payload)
{
    QList<QVariant> ids;
    QDataStream stream(payload);
    while (!stream.atEnd()) {
        QByteArray item;
        stream >> item;
        // A truncated or corrupt stream stops the loop here, and the ids read so far are kept.
        if (stream.status() != QDataStream::Ok)
            break;
        if (item.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(item, &error);
        if (error.error != QJsonParseError::NoError || !json.isArray() || json.array().isEmpty())
            continue;
        // Only the first array element counts. Because the payload writes it as a JSON string, ids
        // read back are string variants.
        const QVariant id = json.array().first().toVariant();
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

bool AbstractDocumentListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                             const QModelIndex &)
{
    if (action == Qt::IgnoreAction || !data)
        return false;
    const QByteArray payload = data->data(m_mimeType);
    if (payload.isEmpty())
        return false;
    // Row, column and parent are ignored. A payload whose items are all malformed still emits,
    // with an empty list, and returns true.
    emit droppedId(readIds(payload));
    return true;
}

void AbstractDocumentListModel::emitLayoutChanged()
{
    emit layoutChanged();
}
