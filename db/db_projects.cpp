/*
 * Reads and writes rows of the projects table. Project ids can be handed out again after a
 * deletion, so the zalozeno text read with a row, kept in stored_zalozeno, acts as a second key:
 * updates, run-date saves and deletes touch the row only when it still has that value. Inserting a
 * new project also clears links in certifications that still point at the reused id. saveProject
 * and saveProjectRunDates announce their changes only once the transaction reports it committed.
 */
#include "db/conversions.h"
#include "db/database.h"
#include "db/transaction.h"

namespace Db {

QList<dbt_projects> Database::projects(int id)
{
    // An id of 0 lists every project by name; any other id binds :project. The column positions
    // match the indexes read in the lambda below.
    const QString statement =
        QStringLiteral("select project, user, certificate, office, name, notice,    "
                       "zalozeno, overeno, podepsano, razitko, odeslano, autorizovano, predano, archivovano,    "
                       "email_subject, email_text, overeni, rok, copy_to_me, gp_number, timeauth,    "
                       "output_zip, check_sign, check_zip, check_mail, check_ds, type  from projects ")
        + (id == 0 ? QStringLiteral("order by name ;") : QStringLiteral("where project = :project order by name ;"));
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":project"), id);
    return selectRows<dbt_projects>(connection(), statement, b, [](const QSqlQuery &q, dbt_projects &r) {
        r.project = Conv::integer(q, 0);
        r.user = Conv::integer(q, 1);
        r.certificate = Conv::integer(q, 2);
        r.office = Conv::integer(q, 3);
        r.name = Conv::text(q, 4);
        r.notice = Conv::text(q, 5);
        r.zalozeno = Conv::isoDate(q, 6);
        // The raw text of column 6 is kept beside the parsed date. Later writes compare it with
        // SQL is rather than =, so a null stored value also matches a null column.
        r.stored_zalozeno = Conv::text(q, 6);
        r.overeno = Conv::isoDate(q, 7);
        r.podepsano = Conv::isoDate(q, 8);
        r.razitko = Conv::isoDate(q, 9);
        r.odeslano = Conv::isoDate(q, 10);
        r.autorizovano = Conv::isoDate(q, 11);
        r.predano = Conv::isoDate(q, 12);
        r.archivovano = Conv::isoDate(q, 13);
        r.email_subject = Conv::text(q, 14);
        r.email_text = Conv::text(q, 15);
        r.overeni = Conv::integer(q, 16);
        r.rok = Conv::integer(q, 17);
        r.copy_to_me = Conv::flag(q, 18);
        r.gp_number = Conv::text(q, 19);
        r.timeauth = Conv::integer(q, 20);
        r.output_zip = Conv::text(q, 21);
        r.check_sign = Conv::flag(q, 22);
        r.check_zip = Conv::flag(q, 23);
        r.check_mail = Conv::flag(q, 24);
        r.check_ds = Conv::flag(q, 25);
        r.type = Conv::text(q, 26);
    });
}

// Returns the new id on insert, r.project on update, and an invalid QVariant on any failure.
QVariant Database::saveProject(const dbt_projects &r)
{
    const Bindings fields{
        {QStringLiteral(":user"), r.user},
        {QStringLiteral(":certificate"), r.certificate},
        {QStringLiteral(":office"), r.office},
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":notice"), r.notice},
        {QStringLiteral(":zalozeno"), Conv::dateText(r.zalozeno)},
        {QStringLiteral(":overeno"), Conv::dateText(r.overeno)},
        {QStringLiteral(":podepsano"), Conv::dateText(r.podepsano)},
        {QStringLiteral(":razitko"), Conv::dateText(r.razitko)},
        {QStringLiteral(":odeslano"), Conv::dateText(r.odeslano)},
        {QStringLiteral(":autorizovano"), Conv::dateText(r.autorizovano)},
        {QStringLiteral(":predano"), Conv::dateText(r.predano)},
        {QStringLiteral(":archivovano"), Conv::dateText(r.archivovano)},
        {QStringLiteral(":email_subject"), r.email_subject},
        {QStringLiteral(":email_text"), r.email_text},
        {QStringLiteral(":overeni"), r.overeni},
        {QStringLiteral(":rok"), r.rok},
        {QStringLiteral(":copy_to_me"), Conv::boolValue(r.copy_to_me)},
        {QStringLiteral(":gp_number"), r.gp_number},
        {QStringLiteral(":timeauth"), r.timeauth},
        {QStringLiteral(":output_zip"), r.output_zip},
        {QStringLiteral(":check_sign"), Conv::boolValue(r.check_sign)},
        {QStringLiteral(":check_zip"), Conv::boolValue(r.check_zip)},
        {QStringLiteral(":check_mail"), Conv::boolValue(r.check_mail)},
        {QStringLiteral(":check_ds"), Conv::boolValue(r.check_ds)},
        {QStringLiteral(":type"), r.type},
    };
    Transaction t(this);
    // An id of 0 or below means a new row.
    if (r.project <= 0) {
        MSqlQuery insert(
            QStringLiteral("insert into projects (user, certificate, office, name, notice,    "
                           "zalozeno, overeno, podepsano, razitko, odeslano, autorizovano, predano, archivovano,    "
                           "email_subject, email_text, overeni, rok, copy_to_me, gp_number, timeauth,    "
                           "output_zip, check_sign, check_zip, check_mail, check_ds, type) "
                           "values (:user, :certificate, :office, :name, :notice,    "
                           ":zalozeno, :overeno, :podepsano, :razitko, :odeslano, :autorizovano, :predano, "
                           ":archivovano, :email_subject, :email_text, :overeni, :rok, :copy_to_me, :gp_number, "
                           ":timeauth, :output_zip, :check_sign, :check_zip, :check_mail, :check_ds, :type);"),
            m_db, fields, false);
        t.exec(insert);
        const QVariant newId = t.lastInsertId();
        // A null insert id means no row id came back, and the save gives up before touching
        // certifications.
        if (newId.isNull())
            return QVariant();
        // SQLite gives a deleted project's id again; an entry still pointing
        // at it (linked back by an older book editor after the deletion had
        // unlinked it) belongs to that project, not to this new one.
        MSqlQuery unlink(QStringLiteral("update certifications set project = 0 where project = :project;"), m_db,
                         Bindings{{QStringLiteral(":project"), newId}}, false);
        if (!t.exec(unlink))
            return QVariant();
        // Read before the commit, so certificationChanged is sent only if some links were actually
        // cleared.
        const bool unlinked = unlink.numRowsAffected() > 0;
        t.commit();
        if (!t.isOk())
            return QVariant();
        // Signals go out only when t reports the commit. If t is ok but not committed, the new id
        // is still returned without announcements.
        if (t.isCommitted()) {
            if (unlinked)
                announce(&Database::certificationChanged, 0);
            announce(&Database::projectChanged, newId.toInt());
        }
        return newId;
    }
    // Only the row the record was read from: the same id and creation time.
    // A deleted project is not made again, and a later one that took its id
    // is not written over. The creation time stays; a row stored without
    // one gets it now.
    Bindings all = fields;
    all.insert(QStringLiteral(":project"), r.project);
    all.insert(QStringLiteral(":stored_zalozeno"), r.stored_zalozeno);
    // coalesce keeps an existing zalozeno and fills only an empty one from r.zalozeno. Suppose a
    // record read from project 12 has since been deleted, and a new project 12 has a different
    // zalozeno. The record then matches no row, the update affects 0 rows, and the save returns an
    // invalid QVariant.
    MSqlQuery update(
        QStringLiteral("update projects set  user          = :user,  certificate   = :certificate ,  "
                       "office        = :office,  name          = :name,  notice        = :notice,  "
                       "zalozeno      = coalesce(zalozeno, :zalozeno),  overeno       = :overeno,  "
                       "podepsano     = :podepsano,  "
                       "razitko       = :razitko,  odeslano      = :odeslano,  autorizovano  = :autorizovano,  "
                       "predano       = :predano,  archivovano   = :archivovano,  email_subject = :email_subject,  "
                       "email_text    = :email_text,  overeni       = :overeni,  rok           = :rok,  "
                       "copy_to_me    = :copy_to_me,  gp_number     = :gp_number,  timeauth      = :timeauth,   "
                       "output_zip    = :output_zip,  check_sign    = :check_sign,  check_zip     = :check_zip,  "
                       "check_mail    = :check_mail,  check_ds      = :check_ds,  type          = :type  "
                       "where project = :project and zalozeno is :stored_zalozeno; "),
        m_db, all, false);
    // Zero affected rows is treated the same as an exec error: the method returns before commit.
    if (!t.exec(update) || update.numRowsAffected() == 0)
        return QVariant();
    t.commit();
    if (!t.isOk())
        return QVariant();
    if (t.isCommitted())
        announce(&Database::projectChanged, r.project);
    return QVariant(r.project);
}

// Writes only podepsano, razitko and odeslano, guarded by id and stored zalozeno like saveProject.
// Failed means the transaction reported an error, Gone means no row matched, and Updated means the
// row was written.
Database::RowUpdate Database::saveProjectRunDates(const dbt_projects &r)
{
    Transaction t(this);
    MSqlQuery update(QStringLiteral("update projects set podepsano = :podepsano, razitko = :razitko, "
                                    "odeslano = :odeslano where project = :project and zalozeno is :zalozeno;"),
                     m_db,
                     Bindings{{QStringLiteral(":podepsano"), Conv::dateText(r.podepsano)},
                              {QStringLiteral(":razitko"), Conv::dateText(r.razitko)},
                              {QStringLiteral(":odeslano"), Conv::dateText(r.odeslano)},
                              {QStringLiteral(":project"), r.project},
                              {QStringLiteral(":zalozeno"), r.stored_zalozeno}},
                     false);
    const bool updated = t.exec(update) && update.numRowsAffected() > 0;
    t.commit();
    // isOk is checked before updated, so a transaction error is reported as Failed even when no
    // row matched.
    if (!t.isOk())
        return RowUpdate::Failed;
    if (!updated)
        return RowUpdate::Gone;
    if (t.isCommitted())
        announce(&Database::projectChanged, r.project);
    return RowUpdate::Updated;
}

// storedCreation is compared with zalozeno using is, so it must be the text read with the row, as
// kept in stored_zalozeno.
Database::RowDelete Database::deleteProject(int id, const QString &storedCreation, const RowCheck &stillLoaded)
{
    // SQLite gives a deleted project's id to the next new one: the row must
    // still have the creation time it was read with.
    const RowCheck loaded = [&] {
        // The caller's check runs first. If it says the record is no longer loaded, no query runs.
        if (stillLoaded && !stillLoaded())
            return false;
        const QList<int> counts = selectRows<int>(
            connection(),
            QStringLiteral("select count(*) from projects where project = :project and zalozeno is :stored;"),
            Bindings{{QStringLiteral(":project"), id}, {QStringLiteral(":stored"), storedCreation}},
            [](const QSqlQuery &q, int &n) { n = q.value(0).toInt(); });
        // A failed select gives an empty list, which counts as not loaded, so nothing is deleted.
        return !counts.isEmpty() && counts.first() > 0;
    };
    // The book keeps its entries, but no longer points them at the project:
    // a later project that reuses the id must not inherit them.
    return deleteRecord(QStringLiteral(":project"), id, {},
                        {
                            {QStringLiteral("update certifications set project = 0 where project = :project;"),
                             &Database::certificationChanged, false},
                            {QStringLiteral("delete from files where project = :project;"), &Database::fileChanged,
                             false},
                            {QStringLiteral("delete from projects where project = :project;"),
                             &Database::projectChanged, true},
                        },
                        loaded);
}

} // namespace Db
