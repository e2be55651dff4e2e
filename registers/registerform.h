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

// The values of a register row that another writer can change, packed: an
// editor and a list compare what they loaded with what is stored now.
inline QByteArray rowBytes(const Db::dbt_cadaster_offices &r)
{
    return packed(r.number, r.parent_number, r.name, r.address, r.telephone, r.email, r.ds);
}

inline QByteArray rowBytes(const Db::dbt_cadaster_areas &r)
{
    return packed(r.number, r.name, r.office_number);
}

inline QByteArray rowBytes(const Db::dbt_timeauths &r)
{
    return packed(r.name, r.url, r.url2, r.username, r.password, r.use_certificate, r.certificate);
}

inline QByteArray rowBytes(const Db::dbt_certifications &r)
{
    return packed(r.number, r.year, r.project, r.name, r.gp_name, r.notice, r.type, r.certifier_name,
                  r.cadaster_area, r.cadaster_office, r.confirm_number, r.confirm_date, r.confirmator_name,
                  r.dates);
}

inline QByteArray rowBytes(const Db::dbt_users &r)
{
    return packed(r.name, r.company, r.idnumber, r.address, r.email, r.phone, r.password, r.dir_source,
                  r.dir_target, r.dir_subdir, r.dir_use_target, r.dir_use_subdir, r.mail_subject, r.mail_body,
                  r.mail_zipname, r.default_certificate, r.default_timeauth, r.ds_username, r.ds_password);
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
