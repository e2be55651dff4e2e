/*
 * Reads, saves and deletes time authority rows. The password goes through protectSecrets on save
 * and Conv::secret on read, which also fills stored_password so it can be passed back on the next
 * save. Deleting a time authority first resets users' default_timeauth and projects' timeauth to 0
 * where they refer to it, then removes the row, each step with its own change signal.
 */
#include "db/conversions.h"
#include "db/database.h"

namespace Db {

QList<dbt_timeauths> Database::timeauths(int id)
{
    // An id of 0 lists all rows by name; any other id selects only that row. Both statements share
    // one column list, whose order matches the indexes read below.
    const QString statement =
        id == 0 ? QStringLiteral("select timeauth, name, url, url2, username, password, use_certificate, certificate "
                                 " from timeauths order by name ;")
                : QStringLiteral("select timeauth, name, url, url2, username, password, use_certificate, certificate "
                                 " from timeauths where timeauth = :timeauth order by name ;");
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":timeauth"), id);
    return selectRows<dbt_timeauths>(connection(), statement, b, [](const QSqlQuery &q, dbt_timeauths &r) {
        r.timeauth = Conv::integer(q, 0);
        r.name = Conv::text(q, 1);
        r.url = Conv::text(q, 2);
        r.url2 = Conv::text(q, 3);
        r.username = Conv::text(q, 4);
        r.password = Conv::secret(q, 5, &r.stored_password);
        r.use_certificate = Conv::flag(q, 6);
        r.certificate = Conv::integer(q, 7);
    });
}

QVariant Database::saveTimeauth(const dbt_timeauths &r)
{
    QVariantList secrets;
    // If protection fails, an invalid QVariant is returned and nothing is written. secrets.at(0)
    // is the protected password.
    if (!protectSecrets({{r.password, r.stored_password}}, &secrets))
        return QVariant();
    const Bindings fields{
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":url"), r.url},
        {QStringLiteral(":url2"), r.url2},
        {QStringLiteral(":username"), r.username},
        {QStringLiteral(":password"), secrets.at(0)},
        {QStringLiteral(":use_certificate"), Conv::boolValue(r.use_certificate)},
        {QStringLiteral(":certificate"), r.certificate},
    };
    // Follows the same saveRecord pattern as the other tables. The key is passed separately as
    // :timeauth with r.timeauth.
    return saveRecord(
        QStringLiteral("select count(*) from timeauths where timeauth = :timeauth;"),
        QStringLiteral("insert into timeauths (name, url, url2, username, password, use_certificate, certificate) "
                       "values (:name, :url, :url2, :username, :password, :use_certificate, :certificate);"),
        QStringLiteral("update timeauths set  name              = :name,  url               = :url,  "
                       "url2              = :url2,  username          = :username,  "
                       "password          = :password,  use_certificate   = :use_certificate,  "
                       "certificate       = :certificate  where timeauth    = :timeauth; "),
        QStringLiteral(":timeauth"), r.timeauth, fields, &Database::timeauthorityChanged);
}

// Unlike deleteCertificate, there are no guards: references are reset rather than blocking the
// delete. stillLoaded is passed through, and the result is true only for RowDelete::Deleted.
bool Database::deleteTimeauth(int id, const RowCheck &stillLoaded)
{
    return deleteRecord(QStringLiteral(":timeauth"), id, {},
                 {
                     {QStringLiteral("update users set default_timeauth = 0 where default_timeauth = :timeauth;"),
                      &Database::userChanged, false},
                     {QStringLiteral("update projects set timeauth = 0 where timeauth = :timeauth;"),
                      &Database::projectChanged, false},
                     {QStringLiteral("delete from timeauths where timeauth = :timeauth;"),
                      &Database::timeauthorityChanged, true},
                 },
                 stillLoaded)
        == RowDelete::Deleted;
}

} // namespace Db
