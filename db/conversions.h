#pragma once
// Conversions between record fields and column values shared by the table
// operations. Internal to the data store.
#include <QByteArray>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "db/msqlquery.h"
#include "db/records.h"
#include "platform/dataprotection.h"

namespace Db {
namespace Conv {

inline constexpr char DateFormat[] = "yyyy-MM-dd hh:mm:ss";

// Local clock time as text; an invalid date-time is SQL NULL.
inline QString dateText(const QDateTime &dt)
{
    return dt.isValid() ? dt.toString(QLatin1String(DateFormat)) : QString();
}

inline QString text(const QSqlQuery &q, int i)
{
    return q.isNull(i) ? QString() : q.value(i).toString();
}

inline int integer(const QSqlQuery &q, int i)
{
    return q.isNull(i) ? 0 : q.value(i).toInt();
}

inline qint64 integer64(const QSqlQuery &q, int i)
{
    return q.isNull(i) ? 0 : q.value(i).toLongLong();
}

inline bool flag(const QSqlQuery &q, int i)
{
    return !q.isNull(i) && q.value(i).toLongLong() != 0;
}

// ISO 8601 reading (a blank between date and time is accepted).
inline QDateTime isoDate(const QSqlQuery &q, int i)
{
    return q.isNull(i) ? QDateTime() : QDateTime::fromString(q.value(i).toString(), Qt::ISODate);
}

inline QDateTime formDate(const QSqlQuery &q, int i)
{
    return q.isNull(i) ? QDateTime() : QDateTime::fromString(q.value(i).toString(), QLatin1String(DateFormat));
}

inline QVariant boolValue(bool b)
{
    return QVariant(b ? 1 : 0);
}

// Secret columns: stored protected, read back as plain text; a plain value
// (from the scripts or older rows) reads as it stands. *stored keeps the
// column as it is, and whether the key there is could open it.
inline QString secret(const QSqlQuery &q, int i, StoredSecret *stored)
{
    stored->read = true;
    stored->column = q.isNull(i) ? QVariant() : q.value(i);
    const QString text = stored->column.toString();
    stored->plain = q.isNull(i) ? QString() : Platform::DataProtection::unprotect(text);
    stored->unread = Platform::DataProtection::isProtected(text) && stored->plain.isNull();
    return stored->plain;
}

// The protected form of a secret for its column; false when it cannot be
// protected (no key), and then nothing may be written: neither the secret in
// the clear nor NULL in its place. An empty secret hides nothing and is
// stored as '', so no key is needed for it and none can lose it.
inline bool protectedValue(const QString &plain, QVariant *value)
{
    if (!plain.isNull() && plain.isEmpty()) {
        *value = QStringLiteral("");
        return true;
    }
    const QString protectedText = Platform::DataProtection::protect(plain);
    if (protectedText.isNull() && !plain.isNull())
        return false;
    *value = protectedText;
    return true;
}

// The column a save writes for a secret: as stored while the value is still
// the one read from it (null and empty alike), so an unchanged or unread
// secret is neither lost nor protected again under another key; a new value
// protected. Clear text from older rows gets protected as any new value.
inline bool secretToStore(const QString &value, const StoredSecret &stored, QVariant *column)
{
    const QString text = stored.column.toString();
    const bool clearText = !text.isEmpty() && !Platform::DataProtection::isProtected(text);
    if (stored.read && !clearText && value == stored.plain) {
        *column = stored.column;
        return true;
    }
    return protectedValue(value, column);
}

} // namespace Conv

// Records for Database::lastSelectFailed() how the select just made on the
// calling thread ended.
void noteSelect(bool failed);

// Whether a query that has been stepped through ended in an error rather
// than at its last row; such an error is reported like a failed execution.
inline bool stepFailed(MSqlQuery &q)
{
    if (q.lastError().type() == QSqlError::NoError)
        return false;
    q.reportError();
    return true;
}

// The select sequence: a forward-only query on the calling thread's
// connection, one record per row in the statement's order. A failed select
// gives an empty list (or the rows read before it failed), and
// Database::lastSelectFailed() tells it from a select that found nothing.
template <typename Record, typename Fill>
QList<Record> selectRows(const QSqlDatabase &db, const QString &statement, const Bindings &bindings,
                         Fill fill)
{
    QList<Record> list;
    MSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(statement);
    q.bindValues(bindings);
    if (!q.exec()) {
        noteSelect(true);
        return list;
    }
    while (q.next()) {
        Record r;
        fill(q, r);
        list.append(r);
    }
    noteSelect(stepFailed(q));
    return list;
}

} // namespace Db
