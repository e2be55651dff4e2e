/*
 * Builds the project list's rows from three whole-table reads. The first gives area names by
 * number, the second the set of area numbers on each project's files. The last gives one row per
 * project, holding its stored fields and the joined area names.
 */
#include "projects/projectlistrows.h"

#include <QDebug>
#include <QSet>

#include "core/log.h"
#include "db/database.h"

namespace ProjectListRows {

QString areaText(const QStringList &numbers, const QHash<QString, QString> &names)
{
    QString text;
    bool first = true;
    for (const QString &number : numbers) {
        if (number.isEmpty())
            continue;
        // The separator goes before each later non-empty number: ["1","2"] with only "2" named
        // gives ", " followed by that name.
        if (!first)
            text += QLatin1String(", ");
        text += names.value(number);
        first = false;
    }
    return text;
}

QList<Row> read(Db::Database *db)
{
    qDebug().noquote() << STILMAR_FUNC;
    QHash<QString, QString> names;
    for (const Db::dbt_cadaster_areas &area : db->cadasterAreas(0))
        names.insert(area.number, area.name);

    // All file rows in one select instead of one per project: a list of
    // thousands of projects reloads at once.
    QHash<int, QSet<QString>> areasOf;
    // The set drops area numbers repeated across a project's files; a project without files gets
    // an empty text.
    for (const Db::dbt_files &file : db->files(0))
        areasOf[file.project].insert(file.ku);

    QList<Row> rows;
    for (const Db::dbt_projects &p : db->projects(0)) {
        // Sorted because a QSet's order is unspecified; the area text comes out in number order.
        QStringList numbers = areasOf.value(p.project).values();
        numbers.sort();
        Row row;
        row.id = p.project;
        row.storedCreation = p.stored_zalozeno;
        // The order must follow the Column enum, which indexes these values.
        row.values = {p.project,   p.type,      p.podepsano, p.razitko,
                      p.odeslano,  p.zalozeno,  p.gp_number, areaText(numbers, names),
                      p.name,      p.notice};
        rows.append(row);
    }
    return rows;
}

} // namespace ProjectListRows
