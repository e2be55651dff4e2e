/*
 * Sits between a source model and its view. It hides top-level rows whose cells do not match a
 * case-insensitive search expression, and sorts two text cells by a Czech collator. For two
 * top-level cells of one column, it builds collation keys for the whole column once and reuses
 * them for every comparison in that sort. That key cache is tied to a column and a row count. It
 * is dropped whenever the source announces a change, so no key outlives the data it came from.
 */
#include "framework/mproxymodel.h"

#include <QLocale>

// The collator is fixed to Czech, whatever the system locale.
MProxyModel::MProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent), m_collator(QLocale(QLocale::Czech, QLocale::CzechRepublic))
{
}

void MProxyModel::setSourceModel(QAbstractItemModel *model)
{
    // Signals from the previous source must stop dropping keys once it is replaced.
    for (const QMetaObject::Connection &c : std::as_const(m_sourceConnections))
        disconnect(c);
    m_sourceConnections.clear();
    // Keys built from the old model must not be compared against the new one.
    dropSortKeys();
    // Connected before the base class connects, so the keys are gone before
    // it re-sorts changed rows.
    if (model) {
        m_sourceConnections << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::dataChanged, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &MProxyModel::dropSortKeys);
        // Fillers that block the model's signals announce only the change itself.
        m_sourceConnections << connect(model, &QAbstractItemModel::layoutChanged, this, &MProxyModel::dropSortKeys);
        m_sourceConnections << connect(model, &QAbstractItemModel::modelReset, this, &MProxyModel::dropSortKeys);
    }
    // The base class connects after the connections above, and slots run in connection order, so
    // the keys are dropped first.
    QSortFilterProxyModel::setSourceModel(model);
}

void MProxyModel::dropSortKeys()
{
    // No column is -1, so the next lessThan always rebuilds.
    m_keyColumn = -1;
    m_keys.clear();
    m_keyIsText.clear();
}

void MProxyModel::setSearch(const QString &pattern)
{
    // An empty pattern turns filtering off entirely rather than matching the empty string.
    m_searching = !pattern.isEmpty();
    m_search = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    m_search.optimize();
    // Every row's filterAcceptsRow runs again.
    invalidateFilter();
}

bool MProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Only top-level rows are tested; a hidden top-level row takes its children with it.
    if (!m_searching || sourceParent.isValid())
        return true;
    if (!m_search.isValid())
        return false;
    const QAbstractItemModel *model = sourceModel();
    const int columns = model->columnCount(sourceParent);
    for (int c = 0; c < columns; ++c) {
        // Numbers and dates are matched by their display text turned into a string.
        const QString text = model->index(sourceRow, c, sourceParent).data(Qt::DisplayRole).toString();
        if (m_search.match(text).hasMatch())
            return true;
    }
    return false;
}

bool MProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QAbstractItemModel *model = sourceModel();
    if (!left.parent().isValid() && !right.parent().isValid() && left.column() == right.column()) {
        const int rows = model->rowCount();
        // A change in row count also forces a rebuild. For 500 rows that means 500 keys instead of
        // roughly 9000 collations over about 4500 comparisons.
        if (m_keyColumn != left.column() || m_keys.size() != rows) {
            m_keys.clear();
            m_keyIsText.clear();
            m_keys.reserve(rows);
            m_keyIsText.reserve(rows);
            for (int r = 0; r < rows; ++r) {
                const QVariant value = model->index(r, left.column()).data(Qt::DisplayRole);
                const bool text = value.userType() == QMetaType::QString;
                // A non-text cell gets a placeholder key, so positions in m_keys stay equal to
                // source row numbers.
                m_keys.append(m_collator.sortKey(text ? value.toString() : QString()));
                m_keyIsText.append(text);
            }
            m_keyColumn = left.column();
        }
        // lessThan receives source indexes, so their row() indexes the cache directly.
        if (m_keyIsText.at(left.row()) && m_keyIsText.at(right.row()))
            return m_keys.at(left.row()).compare(m_keys.at(right.row())) < 0;
        // A pair with one or two non-text values is ordered as the base class orders it.
        return QSortFilterProxyModel::lessThan(left, right);
    }
    // Child rows and cells of different columns are collated afresh in every comparison.
    const QVariant l = left.data(Qt::DisplayRole);
    const QVariant r = right.data(Qt::DisplayRole);
    if (l.userType() == QMetaType::QString && r.userType() == QMetaType::QString)
        return m_collator.compare(l.toString(), r.toString()) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
}
