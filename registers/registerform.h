#pragma once
// What every register form shares when it saves: the row goes to the data
// store inside one transaction of its own; and how its editor tells that
// another writer changed the stored row.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QVariant>

#include <optional>

#include "db/database.h"

namespace RegisterForm {

// The row's id, or an invalid QVariant when the data store failed (it has
// shown the error and rolled back).
template <typename Row>
QVariant saveInTransaction(QVariant (Db::Database::*save)(const Row &), const Row &row)
{
    Db::Database *db = Db::Database::database(nullptr);
    if (!db->begin())
        return QVariant();
    const QVariant id = (db->*save)(row);
    if (!id.isValid() || id.toInt() <= 0) {
        db->rollback();
        return QVariant();
    }
    // A failed commit rolls back itself.
    return db->commit() ? id : QVariant();
}

// The values in one byte string that differs when any of them differs.
template <typename... Values>
QByteArray packed(const Values &...values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    (out << ... << values);
    return bytes;
}

// A stored row's state for an editor's check of its record: no value when
// the row is gone, empty bytes when the id names no single row, else what
// pack makes of the row.
template <typename Rows, typename Pack>
std::optional<QByteArray> rowState(const Rows &rows, Pack pack)
{
    if (rows.isEmpty())
        return std::nullopt;
    if (rows.size() != 1)
        return QByteArray();
    return pack(rows.first());
}

} // namespace RegisterForm
