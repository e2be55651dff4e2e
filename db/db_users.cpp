/*
 * Reads, saves and deletes rows of the users table for Db::Database. users() maps each selected
 * column by its position into a dbt_users. The two secret columns also fill the record's
 * StoredSecret, so a later saveUser can hand them to protectSecrets together with the typed
 * values. saveUser and deleteUser pass their statements, guards and change signal to the shared
 * saveRecord and deleteRecord helpers. saveUserPassword runs its own single update inside a
 * Transaction and announces userChanged only once that transaction counts as committed.
 */
#include "db/conversions.h"
#include "db/database.h"
#include "db/transaction.h"

namespace Db {

namespace {
// The column order here is the index order read in users(): position 0 is user, 7 password and 19
// ds_password. A new column is appended here and read at the next index.
const char *const UserColumns =
    "select user, name, company, idnumber, address, email, phone, password,        "
    "dir_source, dir_target, dir_subdir, dir_use_target, dir_use_subdir,        "
    "mail_subject, mail_body, default_certificate, default_timeauth, mail_zipname,        "
    "ds_username, ds_password  from users ";
}

QList<dbt_users> Database::users(int id)
{
    // With id 0 every user is listed by name. Any other id adds the where clause and binds :user,
    // so an id with no row gives an empty list.
    const QString statement = QLatin1String(UserColumns)
        + (id == 0 ? QStringLiteral("order by name ;") : QStringLiteral("where user = :user order by name ;"));
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":user"), id);
    return selectRows<dbt_users>(connection(), statement, b, [](const QSqlQuery &q, dbt_users &r) {
        r.user = Conv::integer(q, 0);
        r.name = Conv::text(q, 1);
        r.company = Conv::text(q, 2);
        r.idnumber = Conv::text(q, 3);
        r.address = Conv::text(q, 4);
        r.email = Conv::text(q, 5);
        r.phone = Conv::text(q, 6);
        // Conv::secret returns the value shown to the editor and records in stored_password how
        // the column was stored; saveUser needs that to write an unchanged secret back as it was.
        r.password = Conv::secret(q, 7, &r.stored_password);
        r.dir_source = Conv::text(q, 8);
        r.dir_target = Conv::text(q, 9);
        r.dir_subdir = Conv::text(q, 10);
        r.dir_use_target = Conv::flag(q, 11);
        r.dir_use_subdir = Conv::flag(q, 12);
        r.mail_subject = Conv::text(q, 13);
        r.mail_body = Conv::text(q, 14);
        r.default_certificate = Conv::integer(q, 15);
        r.default_timeauth = Conv::integer(q, 16);
        r.mail_zipname = Conv::text(q, 17);
        r.ds_username = Conv::text(q, 18);
        r.ds_password = Conv::secret(q, 19, &r.stored_ds_password);
    });
}

QVariant Database::saveUser(const dbt_users &r)
{
    QVariantList secrets;
    // The pairs are protected in order, so secrets.at(0) is the password and at(1) the data-box
    // password. If protecting fails, nothing is written and a null QVariant is returned.
    if (!protectSecrets({{r.password, r.stored_password}, {r.ds_password, r.stored_ds_password}}, &secrets))
        return QVariant();
    const Bindings fields{
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":company"), r.company},
        {QStringLiteral(":idnumber"), r.idnumber},
        {QStringLiteral(":address"), r.address},
        {QStringLiteral(":email"), r.email},
        {QStringLiteral(":phone"), r.phone},
        {QStringLiteral(":password"), secrets.at(0)},
        {QStringLiteral(":dir_source"), r.dir_source},
        {QStringLiteral(":dir_target"), r.dir_target},
        {QStringLiteral(":dir_subdir"), r.dir_subdir},
        {QStringLiteral(":dir_use_target"), Conv::boolValue(r.dir_use_target)},
        {QStringLiteral(":dir_use_subdir"), Conv::boolValue(r.dir_use_subdir)},
        {QStringLiteral(":mail_subject"), r.mail_subject},
        {QStringLiteral(":mail_body"), r.mail_body},
        {QStringLiteral(":default_certificate"), r.default_certificate},
        {QStringLiteral(":default_timeauth"), r.default_timeauth},
        {QStringLiteral(":mail_zipname"), r.mail_zipname},
        {QStringLiteral(":ds_username"), r.ds_username},
        {QStringLiteral(":ds_password"), secrets.at(1)},
    };
    // A default certificate or authority deleted while an editor still
    // offered it is stored as none: its id would otherwise name the next new
    // record. Inside the save's transaction, so no delete comes between.
    const auto dropGoneDefaults = [this](Transaction &t, int user) {
        // The certificate must still exist and belong to this same user, while a time authority
        // only has to exist. A failing statement aborts the transaction through Transaction::exec,
        // so the lambda returns nothing.
        for (const char *statement :
             {"update users set default_certificate = 0 where user = :user and default_certificate <> 0 and not exists "
              "(select 1 from certificates where certificate = users.default_certificate and certificates.user = users.user);",
              "update users set default_timeauth = 0 where user = :user and default_timeauth <> 0 and not exists "
              "(select 1 from timeauths where timeauth = users.default_timeauth);"}) {
            MSqlQuery q(QString::fromLatin1(statement), m_db, Bindings{{QStringLiteral(":user"), user}}, false);
            t.exec(q);
        }
    };
    // saveRecord receives the count select on :user, the insert without a user column, the update
    // keyed on :user, the key value r.user, the shared bindings, the change signal and the hook;
    // its QVariant is returned as it is.
    return saveRecord(
        QStringLiteral("select count(*) from users where user = :user;"),
        QStringLiteral("insert into users (name, company, idnumber, address, email, phone, password,    "
                       "dir_source, dir_target, dir_subdir, dir_use_target, dir_use_subdir,    "
                       "mail_subject, mail_body, default_certificate, default_timeauth, mail_zipname,    "
                       "ds_username, ds_password ) values (:name, :company, :idnumber, :address, :email, :phone, "
                       ":password,    :dir_source, :dir_target, :dir_subdir, :dir_use_target, :dir_use_subdir,    "
                       ":mail_subject, :mail_body, :default_certificate, :default_timeauth, :mail_zipname,    "
                       ":ds_username, :ds_password);"),
        QStringLiteral("update users set  name                = :name,  company             = :company,  "
                       "idnumber            = :idnumber,  address             = :address,  "
                       "email               = :email,  phone               = :phone,  "
                       "password            = :password,  dir_source          = :dir_source,  "
                       "dir_target          = :dir_target,  dir_subdir          = :dir_subdir,  "
                       "dir_use_target      = :dir_use_target,  dir_use_subdir      = :dir_use_subdir,  "
                       "mail_subject        = :mail_subject,  mail_body           = :mail_body,  "
                       "default_certificate = :default_certificate,  default_timeauth    = :default_timeauth,  "
                       "mail_zipname        = :mail_zipname,  ds_username         = :ds_username,  "
                       "ds_password         = :ds_password  where user          = :user; "),
        QStringLiteral(":user"), r.user, fields, &Database::userChanged, dropGoneDefaults);
}

bool Database::saveUserPassword(int id, const QString &password)
{
    // A key that cannot be read protects nothing: write nothing rather than the clear text.
    QVariantList secrets;
    // An empty StoredSecret is passed, so nothing read earlier can be written back in place of the
    // new password.
    if (!protectSecrets({{password, StoredSecret()}}, &secrets))
        return false;
    const QVariant stored = secrets.at(0);
    if (stored.toString().isEmpty())
        return false;
    Transaction t(this);
    MSqlQuery update(QStringLiteral("update users set password = :password where user = :user;"), m_db,
                     Bindings{{QStringLiteral(":password"), stored}, {QStringLiteral(":user"), id}}, false);
    // A user id with no row updates nothing and yields false. The affected-row count is read
    // before the commit.
    const bool changed = t.exec(update) && update.numRowsAffected() > 0;
    t.commit();
    // A failed commit or an aborted step leaves isOk false, and nothing is announced.
    if (!t.isOk())
        return false;
    // In a joined transaction isCommitted only means every step here succeeded; the signal then
    // waits for the outer commit (Database::announce).
    if (t.isCommitted() && changed)
        announce(&Database::userChanged, id);
    return changed;
}

bool Database::deleteUser(int id, const RowCheck &stillLoaded)
{
    // The first guard requires the user row to exist, and the other two refuse while a project, or
    // a time authority using one of the user's certificates, refers to the user. Certificates are
    // deleted before the user row, each delete with its own change signal. Any outcome other than
    // RowDelete::Deleted yields false.
    return deleteRecord(
        QStringLiteral(":user"), id,
        {
            {QStringLiteral("select count(*) from users where user = :user;"),
             tr("Pokus o odstranění uživatele s indexem %1 selhal, protože uživatel s tímto indexem není v databázi.")
                 .arg(id),
             true},
            {QStringLiteral("select count(*) from projects where user = :user;"), tr("Uživatel má nějaký projekt."),
             false},
            {QStringLiteral("SELECT COUNT(*) FROM timeauths INNER JOIN certificates ON timeauths.certificate = "
                            "certificates.certificate WHERE certificates.user = :user;"),
             tr("Některý z uživatelových certifikátů je použit v některé časové autoritě."), false},
        },
        {
            {QStringLiteral("delete from certificates where user = :user;"), &Database::certificateChanged, false},
            {QStringLiteral("delete from users where user = :user;"), &Database::userChanged, true},
        },
        stillLoaded)
        == RowDelete::Deleted;
}

} // namespace Db
