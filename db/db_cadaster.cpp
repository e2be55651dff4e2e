/*
 * Reads, saves and deletes the rows of the cadastral area and cadastral office tables for the
 * Database object. Each table has one fixed select column list, which a query extends with its own
 * where and order clause. A fill function then copies each result row into a record by column
 * position. Saves pass the bound fields, the count, insert and update statements and the change
 * signal to saveRecord. Deletes pass the delete statement, any guard and the signal to
 * deleteRecord, which tells the change only after the transaction ends well.
 */
#include "db/conversions.h"
#include "db/database.h"

namespace Db {

namespace {
// The trailing space lets a where or order clause follow directly; the column order here is the
// order fillArea reads by position.
const char *const AreaColumns = "select cadaster, number, name, office_number  from cadaster_areas ";
const char *const OfficeColumns =
    "select office, number, parent_number, name, address, telephone, email, ds  from cadaster_offices ";

// Copies one result row into an area record by position: 0 is the row id, then number, name and
// the office's number, matching AreaColumns.
void fillArea(const QSqlQuery &q, dbt_cadaster_areas &r)
{
    r.cadaster = Conv::integer(q, 0);
    r.number = Conv::text(q, 1);
    r.name = Conv::text(q, 2);
    r.office_number = Conv::text(q, 3);
}

// Positions 0 to 7 must stay in step with OfficeColumns; reordering either one without the other
// puts values into the wrong fields.
void fillOffice(const QSqlQuery &q, dbt_cadaster_offices &r)
{
    r.office = Conv::integer(q, 0);
    r.number = Conv::text(q, 1);
    r.parent_number = Conv::text(q, 2);
    r.name = Conv::text(q, 3);
    r.address = Conv::text(q, 4);
    r.telephone = Conv::text(q, 5);
    r.email = Conv::text(q, 6);
    r.ds = Conv::text(q, 7);
}
} // namespace

// An id of 0 selects every area sorted by name, any other id only the row with that id; a failed
// select gives an empty list, which lastSelectFailed tells apart from no rows.
QList<dbt_cadaster_areas> Database::cadasterAreas(int id)
{
    const QString statement = QLatin1String(AreaColumns)
        + (id == 0 ? QStringLiteral("order by name ;") : QStringLiteral("where cadaster = :cadaster order by name ;"));
    Bindings b;
    // The :cadaster placeholder exists only in the filtered statement, so it is bound only then.
    if (id != 0)
        b.insert(QStringLiteral(":cadaster"), id);
    return selectRows<dbt_cadaster_areas>(connection(), statement, b, fillArea);
}

// Returns every area whose number equals the given text, sorted by name, possibly several.
QList<dbt_cadaster_areas> Database::cadasterAreasByNumber(const QString &number)
{
    return selectRows<dbt_cadaster_areas>(connection(),
                                          QLatin1String(AreaColumns) + QStringLiteral("where number = :number order by name ;"),
                                          Bindings{{QStringLiteral(":number"), number}}, fillArea);
}

// The row id is not among the fields: saveRecord gets it and its placeholder separately, for the
// count and update statements, while the insert leaves the id to the store.
QVariant Database::saveCadasterArea(const dbt_cadaster_areas &r)
{
    const Bindings fields{
        {QStringLiteral(":number"), r.number},
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":office_number"), r.office_number},
    };
    return saveRecord(QStringLiteral("select count(*) from cadaster_areas where cadaster = :cadaster;"),
                      QStringLiteral("insert into cadaster_areas (number, name, office_number) "
                                     "values (:number, :name, :office_number);"),
                      QStringLiteral("update cadaster_areas set  number        = :number,  name          = :name,  "
                                     "office_number = :office_number  where cadaster = :cadaster; "),
                      QStringLiteral(":cadaster"), r.cadaster, fields, &Database::cadasterAreaChanged);
}

// No guard is given, so nothing is checked before the area is deleted; only Deleted gives true, so
// a row no longer loaded and a failure both give false.
bool Database::deleteCadasterArea(int id, const RowCheck &stillLoaded)
{
    return deleteRecord(QStringLiteral(":cadaster"), id, {},
                        {{QStringLiteral("delete from cadaster_areas where cadaster = :cadaster;"),
                          &Database::cadasterAreaChanged, true}},
                        stillLoaded)
        == RowDelete::Deleted;
}

QList<dbt_cadaster_offices> Database::cadasterOffices(int id)
{
    const QString statement = QLatin1String(OfficeColumns)
        + (id == 0 ? QStringLiteral("order by name ;") : QStringLiteral("where office = :office order by name ;"));
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":office"), id);
    return selectRows<dbt_cadaster_offices>(connection(), statement, b, fillOffice);
}

QList<dbt_cadaster_offices> Database::cadasterOfficesByNumber(const QString &number)
{
    return selectRows<dbt_cadaster_offices>(connection(),
                                            QLatin1String(OfficeColumns) + QStringLiteral("where number = :number order by name ;"),
                                            Bindings{{QStringLiteral(":number"), number}}, fillOffice);
}

QVariant Database::saveCadasterOffice(const dbt_cadaster_offices &r)
{
    const Bindings fields{
        {QStringLiteral(":number"), r.number},
        {QStringLiteral(":parent_number"), r.parent_number},
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":address"), r.address},
        {QStringLiteral(":telephone"), r.telephone},
        {QStringLiteral(":email"), r.email},
        {QStringLiteral(":ds"), r.ds},
    };
    return saveRecord(QStringLiteral("select count(*) from cadaster_offices where office = :office;"),
                      QStringLiteral("insert into cadaster_offices (number, parent_number, name, address, telephone, "
                                     "email, ds) values (:number, :parent_number, :name, :address, :telephone, "
                                     ":email, :ds);"),
                      QStringLiteral("update cadaster_offices set  number        = :number,  "
                                     "parent_number = :parent_number,  name          = :name,  "
                                     "address       = :address,  telephone     = :telephone,  "
                                     "email         = :email,  ds            = :ds  where office  = :office; "),
                      QStringLiteral(":office"), r.office, fields, &Database::cadasterOfficeChanged);
}

// The guard counts the projects that use this office, with mustExist false; its Czech message
// tells the user the office is assigned to a project.
bool Database::deleteCadasterOffice(int id, const RowCheck &stillLoaded)
{
    return deleteRecord(QStringLiteral(":office"), id,
                        {{QStringLiteral("SELECT COUNT(*) FROM projects WHERE office = :office;"),
                          tr("Katastrální pracoviště je přiřazeno některému projektu."), false}},
                        {{QStringLiteral("delete from cadaster_offices where office = :office;"),
                          &Database::cadasterOfficeChanged, true}},
                        stillLoaded)
        == RowDelete::Deleted;
}

} // namespace Db
