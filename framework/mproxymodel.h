#pragma once
// The proxy between a record list's model and its view: sorts text cells in
// Czech order (QCollator for cs_CZ: C < Č < D, H < Ch) and hides the top-level
// rows that the list's search expression does not match in any cell.
#include <QCollator>
#include <QCollatorSortKey>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QVector>

class MProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit MProxyModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *sourceModel) override;

    // Case-insensitive regular expression over the display text of every
    // cell, hidden columns included. Empty shows every row; a pattern that is
    // not valid hides every row.
    void setSearch(const QString &pattern);
    QString search() const { return m_search.pattern(); }

protected:
    // Two texts compare by the collator; anything else as the base class does.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void dropSortKeys();

    QList<QMetaObject::Connection> m_sourceConnections;
    QCollator m_collator;
    QRegularExpression m_search;
    bool m_searching = false;
    // Collation keys of one top-level column, made once per sort instead of
    // collating the same texts again in every comparison.
    mutable QVector<QCollatorSortKey> m_keys;
    mutable QVector<bool> m_keyIsText;
    mutable int m_keyColumn = -1;
};
