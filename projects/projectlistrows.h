#pragma once
// What the project list shows: one row of ten values per project, read from
// the store in one pass over the area register, the projects and their files.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Db {
class Database;
}

namespace ProjectListRows {

enum Column { Number, Type, Signed, Timestamped, Sent, Created, GpNumber, Areas, Name, Notice, ColumnCount };

struct Row
{
    int id = 0;
    QVariantList values; // ColumnCount values, dates as date-times (null when unset)
    QString storedCreation; // the creation time as stored, which with the id names the row
};

// The names of the area numbers joined by ", ": an empty number is skipped,
// a number the register lacks gives an empty name but keeps its separator.
QString areaText(const QStringList &numbers, const QHash<QString, QString> &names);

// Every project in the store's order (by name), each with its area text.
QList<Row> read(Db::Database *db);

} // namespace ProjectListRows
