/*
 * Reads and writes entries of the certifications table together with their dates, which are kept
 * one per row in certification_dates. Every reader goes through readCertifications, which takes up
 * to two named bindings. When no first binding is given, it loads all dates in one query and
 * groups them by entry; otherwise it runs one date query per entry. Saving hands saveRecord a
 * lambda that deletes and reinserts the dates under the entry's id. Deletion removes the dates
 * before the entry, and nextCertificationNumber gives the number after the highest one used in a
 * year.
 */
#include <QHash>

#include "db/conversions.h"
#include "db/database.h"
#include "db/transaction.h"

namespace Db {

namespace {
// Shared select prefix. The position of each column is the index read in readCertifications, from
// 0 for certification to 13 for gp_name.
const char *const CertificationColumns =
    "select certification, number, year, project, name, notice,    type, certifier_name, cadaster_area, "
    "cadaster_office,    confirm_number, confirm_date, confirmator_name, gp_name  from certifications ";
// Appended after every filter, so entries come ordered by year and then by id.
const char *const Order = "order by year, certification;";
const char *const InsertDate =
    "insert into certification_dates (certification, date) values (:certification, :date);";
const char *const DeleteDates = "delete from certification_dates where certification = :certification;";
} // namespace

// An empty name1 or name2 means that binding is skipped. Only certifications(0) passes an empty
// name1, and that switches on the whole-book path. A failed main select or a failed bulk date
// select reports through noteSelect(true) and returns an empty list.
QList<dbt_certifications> Database::readCertifications(const QString &statement, const QString &name1,
                                                       const QVariant &value1, const QString &name2,
                                                       const QVariant &value2)
{
    QList<dbt_certifications> list;
    const QSqlDatabase db = connection();
    MSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(statement);
    if (!name1.isEmpty())
        q.bindValue(name1, value1);
    if (!name2.isEmpty())
        q.bindValue(name2, value2);
    if (!q.exec()) {
        noteSelect(true);
        return list;
    }
    // The whole book takes every date in one pass: the dates table has no
    // index on its entry column, so one select per entry would scan it each time.
    const bool wholeBook = name1.isEmpty();
    // Maps an entry id to its dates, already in date order because of the select's order by. An
    // entry with no dates gets an empty list from value().
    QHash<int, QList<QDateTime>> allDates;
    if (wholeBook) {
        MSqlQuery all(db);
        all.setForwardOnly(true);
        if (!all.exec(QStringLiteral("select certification, date from certification_dates order by certification, date;"))) {
            noteSelect(true);
            return list;
        }
        // Rows (7, d1), (7, d2) and (9, d3) give {7: [d1, d2], 9: [d3]}.
        while (all.next())
            allDates[Conv::integer(all, 0)].append(Conv::isoDate(all, 1));
        // A read error during the loop is handled like a failed select, so a partial date map is
        // not handed out.
        if (stepFailed(all)) {
            noteSelect(true);
            return list;
        }
    }
    // Prepared once outside the loop and rebound for each entry. It runs only when a filter was
    // given.
    MSqlQuery dates(db);
    dates.setForwardOnly(true);
    dates.prepare(
        QStringLiteral("select date from certification_dates where certification = :certification order by date;"));
    bool failed = false;
    while (q.next()) {
        dbt_certifications r;
        r.certification = Conv::integer(q, 0);
        r.number = Conv::integer(q, 1);
        r.year = Conv::integer(q, 2);
        r.project = Conv::integer(q, 3);
        r.name = Conv::text(q, 4);
        r.notice = Conv::text(q, 5);
        r.type = Conv::text(q, 6);
        r.certifier_name = Conv::text(q, 7);
        r.cadaster_area = Conv::text(q, 8);
        r.cadaster_office = Conv::text(q, 9);
        r.confirm_number = Conv::text(q, 10);
        r.confirm_date = Conv::isoDate(q, 11);
        r.confirmator_name = Conv::text(q, 12);
        r.gp_name = Conv::text(q, 13);
        // On the whole-book path each entry takes its dates from the map, and no per-entry query
        // runs.
        if (wholeBook) {
            r.dates = allDates.value(r.certification);
            list.append(r);
            continue;
        }
        dates.bindValue(QStringLiteral(":certification"), r.certification);
        // An entry whose dates cannot be read is not shown without them.
        if (!dates.exec()) {
            failed = true;
            continue;
        }
        while (dates.next())
            r.dates.append(Conv::isoDate(dates, 0));
        // failed accumulates across entries. An entry whose date read stopped with an error is
        // still kept, with the dates read so far. finish() releases the result so the same
        // prepared query can run again for the next entry.
        failed = stepFailed(dates) || failed;
        dates.finish();
        list.append(r);
    }
    // Reported once at the end. It is true if any date query failed or the main row loop ended
    // with an error, and the rows already read are still returned.
    noteSelect(failed || stepFailed(q));
    return list;
}

QList<dbt_certifications> Database::projectCertifications(int project)
{
    return readCertifications(QLatin1String(CertificationColumns) + QStringLiteral("where project = :project ")
                                  + QLatin1String(Order),
                              QStringLiteral(":project"), project);
}

// Lists the entries with a given number in a given year, passing the two bindings through
// name1/value1 and name2/value2.
QList<dbt_certifications> Database::certificationsByNumber(int number, int year)
{
    return readCertifications(QLatin1String(CertificationColumns)
                                  + QStringLiteral("where number = :number and year = :year ") + QLatin1String(Order),
                              QStringLiteral(":number"), number, QStringLiteral(":year"), year);
}

// An id of 0 passes an empty binding name, which readCertifications treats as the whole book.
QList<dbt_certifications> Database::certifications(int id)
{
    if (id == 0)
        return readCertifications(QLatin1String(CertificationColumns) + QLatin1String(Order), QString(), QVariant());
    return readCertifications(QLatin1String(CertificationColumns)
                                  + QStringLiteral("where certification = :certification ") + QLatin1String(Order),
                              QStringLiteral(":certification"), id);
}

// Returns max(number) + 1 for the year. With numbers 3 and 5 used, the result is 6. With no
// entries that year, max is null and the result is 1.
int Database::nextCertificationNumber(int year)
{
    Transaction t(this, Access::Read);
    MSqlQuery q(QStringLiteral("select max(number) from certifications where year = :year;"), m_db,
                Bindings{{QStringLiteral(":year"), year}}, true);
    const QVariant v = t.value(q);
    t.commit();
    if (v.isNull())
        return 1;
    return v.toInt() + 1;
}

QVariant Database::saveCertification(const dbt_certifications &r)
{
    // :certification is left out here because saveRecord receives the key name and r.certification
    // separately.
    const Bindings fields{
        {QStringLiteral(":number"), r.number},
        {QStringLiteral(":year"), r.year},
        {QStringLiteral(":project"), r.project},
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":notice"), r.notice},
        {QStringLiteral(":type"), r.type},
        {QStringLiteral(":certifier_name"), r.certifier_name},
        {QStringLiteral(":cadaster_area"), r.cadaster_area},
        {QStringLiteral(":cadaster_office"), r.cadaster_office},
        {QStringLiteral(":confirm_number"), r.confirm_number},
        {QStringLiteral(":confirm_date"), Conv::dateText(r.confirm_date)},
        {QStringLiteral(":confirmator_name"), r.confirmator_name},
        {QStringLiteral(":gp_name"), r.gp_name},
    };
    // Copied so that the lambda captures only the date list, not the record.
    const QList<QDateTime> dates = r.dates;
    // The dates are replaced as a whole, in the same transaction as the entry.
    auto writeDates = [this, dates](Transaction &t, int id) {
        // Deleting first leaves exactly the dates in r.dates, duplicates included. An empty list
        // leaves the entry with no dates.
        MSqlQuery del(QLatin1String(DeleteDates), m_db, Bindings{{QStringLiteral(":certification"), id}}, false);
        t.exec(del);
        for (const QDateTime &date : dates) {
            MSqlQuery ins(QLatin1String(InsertDate), m_db,
                          Bindings{{QStringLiteral(":certification"), id},
                                   {QStringLiteral(":date"), Conv::dateText(date)}},
                          false);
            t.exec(ins);
        }
    };
    // writeDates is the last argument; it receives the transaction and the entry id to write the
    // dates under.
    return saveRecord(
        QStringLiteral("select count(*) from certifications where certification = :certification;"),
        QStringLiteral("insert into certifications (number, year, project, name, notice, type, certifier_name,    "
                       "cadaster_area, cadaster_office,    confirm_number, confirm_date, confirmator_name, gp_name) "
                       "values (:number, :year, :project, :name, :notice, :type, :certifier_name,    "
                       ":cadaster_area, :cadaster_office,    :confirm_number, :confirm_date, :confirmator_name, "
                       ":gp_name);"),
        QStringLiteral("update certifications set  number              = :number,  year                = :year,  "
                       "project             = :project,  name                = :name,  "
                       "notice              = :notice,  type                = :type,  "
                       "certifier_name      = :certifier_name,  cadaster_area       = :cadaster_area,  "
                       "cadaster_office     = :cadaster_office,  confirm_number      = :confirm_number,  "
                       "confirm_date        = :confirm_date,  confirmator_name    = :confirmator_name,  "
                       "gp_name             = :gp_name  where certification = :certification; "),
        QStringLiteral(":certification"), r.certification, fields, &Database::certificationChanged, writeDates);
}

// There are no guards. The dates go first, without a change signal, then the entry goes with
// certificationChanged. stillLoaded is passed through to deleteRecord.
bool Database::deleteCertification(int id, const RowCheck &stillLoaded)
{
    return deleteRecord(QStringLiteral(":certification"), id, {},
                        {
                            {QLatin1String(DeleteDates), nullptr, false},
                            {QStringLiteral("delete from certifications where certification = :certification;"),
                             &Database::certificationChanged, true},
                        },
                        stillLoaded)
        == RowDelete::Deleted;
}

} // namespace Db
