#pragma once
// What every register form shares when it saves: the row goes to the data
// store inside one transaction of its own.
#include <QVariant>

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

} // namespace RegisterForm
