/*
 * Reads and writes rows of the files table, each a path attached to a project together with its
 * type, hash, size and output flag. The hash bytes are stored as base64 text and decoded on
 * reading, and output goes through Conv::boolValue and Conv::flag. Saving uses saveRecord like the
 * other tables. The two delete methods run their own transaction and send fileChanged only when a
 * row was actually removed and the transaction reports no error.
 */
#include "db/conversions.h"
#include "db/database.h"
#include "db/transaction.h"

namespace Db {

namespace {
// The position of each column is the index fillFile reads.
const char *const FileColumns = "select file, project, ku, path, type, content_type, hash, size, output from files ";

void fillFile(const QSqlQuery &q, dbt_files &r)
{
    r.file = Conv::integer(q, 0);
    r.project = Conv::integer(q, 1);
    r.ku = Conv::text(q, 2);
    r.path = Conv::text(q, 3);
    r.type = Conv::text(q, 4);
    r.content_type = Conv::text(q, 5);
    // The hash column holds base64 text, and fromBase64 reverses the encoding done in saveFile.
    r.hash = QByteArray::fromBase64(Conv::text(q, 6).toLatin1());
    r.size = Conv::integer64(q, 7);
    r.output = Conv::flag(q, 8);
}
} // namespace

QList<dbt_files> Database::files(int id)
{
    const QString statement = QLatin1String(FileColumns)
        + (id == 0 ? QStringLiteral("order by path;") : QStringLiteral("where file = :file order by path;"));
    Bindings b;
    if (id != 0)
        b.insert(QStringLiteral(":file"), id);
    return selectRows<dbt_files>(connection(), statement, b, fillFile);
}

QList<dbt_files> Database::projectFiles(int project)
{
    return selectRows<dbt_files>(connection(),
                                 QLatin1String(FileColumns) + QStringLiteral("where project = :project order by path;"),
                                 Bindings{{QStringLiteral(":project"), project}}, fillFile);
}

// Returns distinct pairs of project id and path, ordered by project and then path, so a path used
// twice in one project appears once.
QList<QPair<int, QString>> Database::filePaths()
{
    return selectRows<QPair<int, QString>>(
        connection(), QStringLiteral("select distinct project, path from files order by project, path;"), Bindings(),
        [](const QSqlQuery &q, QPair<int, QString> &r) {
            r.first = Conv::integer(q, 0);
            r.second = Conv::text(q, 1);
        });
}

QVariant Database::saveFile(const dbt_files &r)
{
    // :file is left out because saveRecord receives the key name and r.file separately.
    const Bindings fields{
        {QStringLiteral(":project"), r.project},
        {QStringLiteral(":ku"), r.ku},
        {QStringLiteral(":path"), r.path},
        {QStringLiteral(":type"), r.type},
        {QStringLiteral(":content_type"), r.content_type},
        {QStringLiteral(":hash"), QString::fromLatin1(r.hash.toBase64())},
        {QStringLiteral(":size"), r.size},
        {QStringLiteral(":output"), Conv::boolValue(r.output)},
    };
    return saveRecord(
        QStringLiteral("select count(*) from files where file = :file;"),
        QStringLiteral("insert into files (project, ku, path, type, content_type, hash, size, output) "
                       "values (:project, :ku, :path, :type, :content_type, :hash, :size, :output);"),
        QStringLiteral("update files set  project      = :project,   ku           = :ku,  path         = :path,  "
                       "type         = :type,  content_type = :content_type,  hash         = :hash,  "
                       "size         = :size,  output       = :output  where file   = :file; "),
        QStringLiteral(":file"), r.file, fields, &Database::fileChanged);
}

void Database::deleteFile(int id)
{
    // Through a transaction, so a failure inside a caller's one fails it.
    Transaction t(this);
    MSqlQuery q(QStringLiteral("delete from files where file = :file;"), m_db, Bindings{{QStringLiteral(":file"), id}},
                false);
    // deleted needs both a successful exec and at least one affected row, so an id with no row
    // sends no signal.
    const bool deleted = t.exec(q) && q.numRowsAffected() > 0;
    t.commit();
    if (deleted && t.isOk())
        announce(&Database::fileChanged, id);
}

void Database::deleteProjectFiles(int project)
{
    Transaction t(this);
    MSqlQuery q(QStringLiteral("delete from files where project = :project;"), m_db,
                Bindings{{QStringLiteral(":project"), project}}, false);
    const bool deleted = t.exec(q) && q.numRowsAffected() > 0;
    t.commit();
    // The signal carries 0 rather than a file id, because any number of rows may have gone.
    if (deleted && t.isOk())
        announce(&Database::fileChanged, 0);
}

} // namespace Db
