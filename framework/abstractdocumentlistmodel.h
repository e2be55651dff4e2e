#pragma once
// The model behind every record list: one row per record, the record id in
// column 0 under Qt::UserRole, the shown texts under Qt::DisplayRole. It
// turns rows into the record-id transfer payload ("app-pelu/<kind>id": one
// QDataStream byte array per row holding ["<id>","",""]) and reads such a
// payload back into ids, so records travel between lists by copy, paste and drag.
#include <QStandardItemModel>

class AbstractDocumentListModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit AbstractDocumentListModel(QObject *parent = nullptr);

    // The record kind ("user", "project", ...) and with it the MIME type.
    void setDoctype(const QByteArray &doctype);
    QByteArray doctype() const { return m_doctype; }
    QString mimeType() const { return m_mimeType; }

    // Replaces every row in one model reset, the rows in the given order; the
    // model takes the items. Views and proxies see one reset, so a large
    // register refills at once and no selection points into freed rows.
    void setRows(const QList<QList<QStandardItem *>> &rows);
    // One row: the id in column 0 under Qt::UserRole and each value under
    // Qt::DisplayRole (dates and numbers keep their type for sorting and export).
    // loaded goes under StateRole: what the record's delete checks is still stored.
    static QList<QStandardItem *> makeRow(const QVariant &id, const QVariantList &values,
                                          const QVariant &loaded = QVariant());
    // Column 0's role for the state of the record the row was made from.
    static constexpr int StateRole = Qt::UserRole + 1;
    // A text of several lines (an address) as one list line: the lines
    // joined by ", ", empty ones left out.
    static QString oneLine(const QString &text);

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    // The caller owns the result. Only column-0 indexes count.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Reads the payload of this model's own kind and emits droppedId; false
    // (nothing emitted) for another kind, an empty payload or IgnoreAction.
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // For fillers that blocked the model's signals: tells the views to refresh.
    void emitLayoutChanged();

    // The ids of a payload, each once, in payload order. Empty or malformed
    // items are skipped; a truncated stream ends the reading there.
    static QList<QVariant> readIds(const QByteArray &payload);
    // The payload item of one id.
    static QByteArray payloadItem(const QByteArray &id);

signals:
    void droppedId(const QList<QVariant> &ids);

private:
    QString m_mimeType;
    QByteArray m_doctype;
};
