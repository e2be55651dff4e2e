/*
 * Reads, saves and deletes rows of the certificates table for the Database class. Both readers
 * share one column list and fillCertificate, so the column order in CertificateColumns must match
 * the indexes read there. saveCertificate passes the key and the password through protectSecrets
 * before binding them. Reading reverses this through Conv::secret, which also keeps the stored
 * forms in the record. Deletion is refused while a time authority or a project refers to the
 * certificate, and canDeleteCertificate runs the same two guard queries without deleting anything.
 */
#include "db/conversions.h"
#include "db/database.h"
#include "db/transaction.h"

namespace Db {

namespace {
// Shared select prefix. It ends with a space so a where or order by clause can be appended
// directly, and the position of each column here is the index fillCertificate reads.
const char *const CertificateColumns =
    "select certificate, user, keystore_type, name, key, alias, password, valid_from, valid_to  from certificates ";

// Maps one result row to a record by column index. The stored_key and stored_password out-params
// keep what was read, so a later save can hand them back to protectSecrets together with the
// values.
void fillCertificate(const QSqlQuery &q, dbt_certificates &r)
{
    r.certificate = Conv::integer(q, 0);
    r.user = Conv::integer(q, 1);
    r.keystore_type = Conv::text(q, 2);
    r.name = Conv::text(q, 3);
    // The key store is protected like the passwords; older rows hold the bare base64.
    r.key = QByteArray::fromBase64(Conv::secret(q, 4, &r.stored_key).toLatin1());
    r.alias = Conv::text(q, 5);
    r.password = Conv::secret(q, 6, &r.stored_password);
    r.valid_from = Conv::formDate(q, 7);
    r.valid_to = Conv::formDate(q, 8);
    r.isNull = false;
}

const char *const TimeauthGuard = "SELECT COUNT(*) FROM timeauths WHERE certificate = :certificate;";
const char *const ProjectGuard = "SELECT COUNT(*) FROM projects WHERE certificate = :certificate;";
} // namespace

// An id of 0 selects every certificate ordered by name. Any other id adds a where clause and binds
// :certificate, so only rows with that id are returned.
QList<dbt_certificates> Database::certificates(int id)
{
    const QString statement = QLatin1String(CertificateColumns)
        + (id == 0 ? QStringLiteral("order by name ;") : QStringLiteral("where certificate = :certificate order by name ;"));
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":certificate"), id);
    return selectRows<dbt_certificates>(connection(), statement, b, fillCertificate);
}

// Uses the same columns and row mapping as certificates(), filtered by the owning user's id and
// ordered by name.
QList<dbt_certificates> Database::userCertificates(int user)
{
    return selectRows<dbt_certificates>(connection(),
                                        QLatin1String(CertificateColumns) + QStringLiteral("where user = :user order by name ;"),
                                        Bindings{{QStringLiteral(":user"), user}}, fillCertificate);
}

// The key bytes are turned into base64 text before protection, which matches fillCertificate
// decoding base64 after Conv::secret. If protectSecrets fails, an invalid QVariant is returned and
// nothing is written. The secrets list follows the order given: index 0 is the key and index 1 is
// the password.
QVariant Database::saveCertificate(const dbt_certificates &r)
{
    QVariantList secrets;
    if (!protectSecrets({{QString::fromLatin1(r.key.toBase64()), r.stored_key}, {r.password, r.stored_password}}, &secrets))
        return QVariant();
    const Bindings fields{
        {QStringLiteral(":user"), r.user},
        {QStringLiteral(":keystore_type"), r.keystore_type},
        {QStringLiteral(":name"), r.name},
        {QStringLiteral(":key"), secrets.at(0)},
        {QStringLiteral(":alias"), r.alias},
        {QStringLiteral(":password"), secrets.at(1)},
        {QStringLiteral(":valid_from"), Conv::dateText(r.valid_from)},
        {QStringLiteral(":valid_to"), Conv::dateText(r.valid_to)},
    };
    // saveRecord is given the existence check, the insert and update statements, the key parameter
    // name and id, the bound fields and the change signal. Its result is returned unchanged.
    return saveRecord(
        QStringLiteral("select count(*) from certificates where certificate = :certificate;"),
        QStringLiteral("insert into certificates (user, keystore_type, name, key, alias, password, valid_from, valid_to) "
                       "values (:user, :keystore_type, :name, :key, :alias, :password, :valid_from, :valid_to);"),
        QStringLiteral("update certificates set  user          = :user,  keystore_type = :keystore_type,  "
                       "name          = :name,  key           = :key,  alias         = :alias,  "
                       "password      = :password,  valid_from    = :valid_from,  valid_to      = :valid_to  "
                       "where certificate = :certificate; "),
        QStringLiteral(":certificate"), r.certificate, fields, &Database::certificateChanged);
}

// The two guards are count queries over timeauths and projects. The actions then reset users'
// default_certificate to 0 before the certificate row is removed. The result is true only when
// deleteRecord reports RowDelete::Deleted.
bool Database::deleteCertificate(int id)
{
    return deleteRecord(
        QStringLiteral(":certificate"), id,
        {
            {QLatin1String(TimeauthGuard), tr("Certifikát je použit v některé časové autoritě."), false},
            {QLatin1String(ProjectGuard), tr("Certifikát je použit v některém projektu."), false},
        },
        {
            {QStringLiteral("update users set default_certificate = 0 where default_certificate = :certificate;"),
             &Database::userChanged, false},
            {QStringLiteral("delete from certificates where certificate = :certificate;"),
             &Database::certificateChanged, true},
        })
        == RowDelete::Deleted;
}

// Both guards run even when the first one fails, each in its own read transaction, and they use
// the same messages as deleteCertificate. ok ends true only if both transactions report no error.
bool Database::canDeleteCertificate(int id)
{
    const Bindings b{{QStringLiteral(":certificate"), id}};
    bool ok = true;
    {
        Transaction t(this, Access::Read);
        MSqlQuery q(QLatin1String(TimeauthGuard), m_db, b, true);
        t.mustNotExist(q, tr("Certifikát je použit v některé časové autoritě."));
        t.commit();
        ok = t.isOk();
    }
    {
        Transaction t(this, Access::Read);
        MSqlQuery q(QLatin1String(ProjectGuard), m_db, b, true);
        t.mustNotExist(q, tr("Certifikát je použit v některém projektu."));
        t.commit();
        ok = t.isOk() && ok;
    }
    return ok;
}

} // namespace Db
