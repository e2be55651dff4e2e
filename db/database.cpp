#include "db/database.h"
#include "platform/dataprotection.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QUuid>

#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/transaction.h"

namespace Db {

Database *Database::m_instance = nullptr;

namespace {

// A chunk of blank and comment lines runs nothing (Qt 6 refuses to execute it).
bool hasStatement(const QString &chunk)
{
    const QStringList lines = chunk.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1String("--")))
            return true;
    }
    return false;
}

// "begin;" and "commit;" of a script: the runner holds the script in a
// transaction of its own, so a failure can undo the whole script.
bool isTransactionControl(const QString &chunk)
{
    static const QRegularExpression re(
        QStringLiteral("^(begin(\\s+(deferred|immediate|exclusive))?|commit|end)(\\s+transaction)?\\s*;$"),
        QRegularExpression::CaseInsensitiveOption);
    QString statement;
    const QStringList lines = chunk.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1String("--")))
            statement += t + QLatin1Char(' ');
    }
    return re.match(statement.simplified()).hasMatch();
}

// The connection of a thread other than the one that created the database
// object; closed and removed when the thread ends.
struct ThreadConnection
{
    explicit ThreadConnection(const QString &file)
        : name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            qDebug() << "Cannot open database file" << file;
            MessageDialog::message(Database::tr("Cannot open database file %1").arg(file));
        }
    }
    ~ThreadConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
};

QThreadStorage<ThreadConnection *> &threadConnections()
{
    static QThreadStorage<ThreadConnection *> storage;
    return storage;
}

} // namespace

Database *Database::database(QObject *parent)
{
    if (m_instance)
        return m_instance;
    if (!parent)
        qFatal("Database::database() parent = NULL");
    new Database(parent);
    return m_instance;
}

Database::Database(QObject *parent) : QObject(parent), m_previousVersion(0), m_inTransaction(false)
{
    const QString defaultFile = QDir::home().absoluteFilePath(QStringLiteral("stilmar.sqlite3"));
    qDebug().noquote() << STILMAR_FUNC << "Default database file: " + defaultFile;
    m_instance = this;
    m_file = MSettings::instance()->value(QStringLiteral("database/file"), defaultFile).toString();
    qDebug().noquote() << STILMAR_FUNC << "Actual database file: " + m_file;
    m_db = open(m_file);

    MsgCenter *hub = MsgCenter::instance();
    connect(this, &Database::certificateChanged, hub, &MsgCenter::certificateChanged);
    connect(this, &Database::timeauthorityChanged, hub, &MsgCenter::timeauthorityChanged);
    connect(this, &Database::fileChanged, hub, &MsgCenter::fileChanged);
    connect(this, &Database::userChanged, hub, &MsgCenter::userChanged);
    connect(this, &Database::certificationChanged, hub, &MsgCenter::certificationChanged);
    connect(this, &Database::projectChanged, hub, &MsgCenter::projectChanged);
}

Database::~Database()
{
    const QString name = m_db.connectionName();
    m_db.close();
    m_db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
    if (m_instance == this)
        m_instance = nullptr;
}

QSqlDatabase Database::open(const QString &file)
{
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(file);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QUuid::createUuid().toString());
    db.setDatabaseName(file);
    if (!db.open()) {
        qDebug().noquote() << STILMAR_FUNC << "Cannot open database file" << Log::quoted(file);
        MessageDialog::message(tr("Cannot open database file %1").arg(file));
        return db;
    }
    {
        // SQLite opens any file lazily; the first read tells whether it is a database.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master;"))) {
            const QString error = probe.lastError().databaseText();
            qDebug().noquote() << STILMAR_FUNC << "Not a database:" << Log::quoted(file) << Log::quoted(error);
            MessageDialog::message(tr("Soubor %1 není databáze SQLite nebo je poškozený (%2). "
                                      "Program ho nezmění; v nastavení „database/file“ zadejte správný soubor.")
                                       .arg(file, error));
            probe.finish();
            db.close();
            return db;
        }
    }
    bool exists = false;
    {
        // A plain query: on a new file the table is missing, which is no error.
        QSqlQuery q(db);
        exists = q.exec(QStringLiteral("select * from version;")) && q.next();
    }
    if (!exists && !create(db))
        return db;
    if (upgrade(db) && m_previousVersion < DB_VERSION)
        protectPlainSecrets(db);
    return db;
}

// The scripts and older versions leave secrets in the clear (the demo
// authority's password among them); a new or upgraded file gets them
// protected at once rather than at each row's next save.
void Database::protectPlainSecrets(QSqlDatabase &db)
{
    static const char *const columns[][2] = {
        {"users", "password"}, {"users", "ds_password"}, {"certificates", "password"},
        {"certificates", "key"}, {"timeauths", "password"}};
    if (!db.transaction())
        return;
    for (const auto &c : columns) {
        const QString table = QLatin1String(c[0]);
        const QString column = QLatin1String(c[1]);
        QSqlQuery select(db);
        if (!select.exec(QStringLiteral("select rowid, %1 from %2 where %1 is not null and %1 <> '';").arg(column, table)))
            continue;
        QList<QPair<qint64, QString>> plain;
        while (select.next()) {
            const QString value = select.value(1).toString();
            if (!Platform::DataProtection::isProtected(value))
                plain.append({select.value(0).toLongLong(), value});
        }
        select.finish();
        for (const auto &row : plain) {
            const QString protectedValue = Platform::DataProtection::protect(row.second);
            if (protectedValue.isEmpty())
                continue;
            QSqlQuery update(db);
            update.prepare(QStringLiteral("update %1 set %2 = :value where rowid = :rowid;").arg(table, column));
            update.bindValue(QStringLiteral(":value"), protectedValue);
            update.bindValue(QStringLiteral(":rowid"), row.first);
            if (!update.exec())
                qDebug().noquote() << STILMAR_FUNC << Log::quoted(update.lastError().text());
        }
    }
    if (!db.commit())
        db.rollback();
}

bool Database::create(QSqlDatabase &db)
{
    qDebug().noquote() << STILMAR_FUNC;
    // One transaction for the three scripts: a failure leaves the file as it was.
    if (!db.transaction()) {
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(db.lastError().text());
        MessageDialog::message(tr("Databázi %1 nelze vytvořit: %2").arg(m_file, db.lastError().text()));
        return false;
    }
    const QStringList scripts = {QStringLiteral(":/db/database.sql"), QStringLiteral(":/db/cadaster_offices.sql"),
                                 QStringLiteral(":/db/cadaster_areas.sql")};
    for (const QString &script : scripts) {
        if (!create(db, script)) {
            db.rollback();
            MessageDialog::message(tr("Databázi %1 nelze vytvořit, skript %2 selhal.").arg(m_file, script));
            return false;
        }
    }
    if (!db.commit()) {
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(db.lastError().text());
        db.rollback();
        MessageDialog::message(tr("Databázi %1 nelze vytvořit: %2").arg(m_file, db.lastError().text()));
        return false;
    }
    return true;
}

bool Database::create(QSqlDatabase &db, const QString &resource)
{
    return runScript(db, resource, false);
}

bool Database::runScript(QSqlDatabase &db, const QString &resource, bool trimmedLines)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << STILMAR_FUNC << "Cannot open" << Log::quoted(resource);
        // A missing patch is an empty one; a missing creation script cannot be.
        return trimmedLines;
    }
    while (!file.atEnd()) {
        QByteArray statement;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            statement += trimmedLines ? line.trimmed() : line;
            if (line.contains(';'))
                break;
        }
        const QString text = QString::fromUtf8(statement);
        if (!hasStatement(text) || isTransactionControl(text))
            continue;
        MSqlQuery query(db);
        if (!query.exec(text)) {
            const QSqlError error = query.lastError();
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(text);
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(error.databaseText());
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(error.driverText());
            return false;
        }
    }
    return true;
}

bool Database::upgrade(QSqlDatabase &db)
{
    {
        QSqlQuery q(db);
        m_previousVersion = 0;
        if (q.exec(QStringLiteral("select version from version;")) && q.next())
            m_previousVersion = q.value(0).toInt();
    }
    if (m_previousVersion >= DB_VERSION)
        return true;
    for (int v = m_previousVersion + 1; v <= DB_VERSION; ++v) {
        const QString resource = QStringLiteral(":/db/patch.%1.sql").arg(v, 3, 10, QLatin1Char('0'));
        qDebug().noquote() << STILMAR_FUNC << v - 1 << "->" << v << resource;
        // Each patch and its version step commit together, so a failed patch
        // is undone whole and runs again at the next start.
        bool ok = db.transaction();
        if (ok)
            ok = runScript(db, resource, true);
        if (ok) {
            MSqlQuery q(db);
            ok = q.exec(QStringLiteral("update version set version=%1;").arg(v));
        }
        if (ok)
            ok = db.commit();
        if (!ok) {
            const QString error = db.lastError().text();
            db.rollback();
            qDebug().noquote() << STILMAR_FUNC << "Upgrade stopped at" << resource << Log::quoted(error);
            MessageDialog::message(tr("Databázi %1 nelze převést na verzi %2; zůstává ve verzi %3. "
                                      "Kontaktujte technickou podporu.")
                                       .arg(m_file)
                                       .arg(v)
                                       .arg(v - 1));
            return false;
        }
    }
    return true;
}

bool Database::begin()
{
    if (m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is already in progress.";
    const bool ok = m_db.transaction();
    if (ok)
        m_inTransaction = true;
    return ok;
}

bool Database::commit()
{
    if (!m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is not in progress; commit cannot proceed.";
    const bool ok = m_db.commit();
    if (ok)
        m_inTransaction = false;
    else
        rollback();
    return ok;
}

void Database::rollback()
{
    if (!m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is not in progress;rollback cannot proceed.";
    m_inTransaction = false;
    if (!m_db.rollback())
        qDebug().noquote() << STILMAR_FUNC << "SQL rollback failed.";
}

QSqlDatabase Database::connection()
{
    if (QThread::currentThread() == thread())
        return m_db;
    QThreadStorage<ThreadConnection *> &storage = threadConnections();
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadConnection(m_file));
    return QSqlDatabase::database(storage.localData()->name, false);
}

QVariant Database::saveRecord(const QString &countStatement, const QString &insertStatement,
                              const QString &updateStatement, const QString &key, int id,
                              const Bindings &fields, Signal signal,
                              const std::function<void(Transaction &, int)> &extra)
{
    Transaction t(this);
    MSqlQuery count(countStatement, m_db, Bindings{{key, id}}, true);
    const int n = t.uintValue(count);
    if (n == -1)
        return QVariant();
    if (n == 0) {
        MSqlQuery insert(insertStatement, m_db, fields, false);
        t.exec(insert);
        const QVariant newId = t.lastInsertId();
        if (newId.isNull())
            return QVariant();
        if (extra)
            extra(t, newId.toInt());
        t.commit();
        // Only a change that really happened is announced.
        if (!t.isOk())
            return QVariant();
        if (t.isCommitted() && signal)
            emit (this->*signal)(newId.toInt());
        return newId;
    }
    Bindings all = fields;
    all.insert(key, id);
    MSqlQuery update(updateStatement, m_db, all, false);
    t.exec(update);
    if (extra)
        extra(t, id);
    t.commit();
    if (!t.isOk())
        return QVariant();
    if (t.isCommitted() && signal)
        emit (this->*signal)(id);
    return QVariant(id);
}

bool Database::deleteRecord(const QString &key, int id, const QList<Guard> &guards, const QList<Change> &changes)
{
    Transaction t(this);
    const Bindings bindings{{key, id}};
    for (const Guard &g : guards) {
        MSqlQuery q(g.statement, m_db, bindings, true);
        if (g.mustExist)
            t.mustExist(q, g.message);
        else
            t.mustNotExist(q, g.message);
    }
    QList<QPair<Signal, int>> pending;
    for (const Change &c : changes) {
        MSqlQuery q(c.statement, m_db, bindings, false);
        if (t.exec(q) && q.numRowsAffected() > 0 && c.signal)
            pending.append({c.signal, c.withId ? id : 0});
    }
    t.commit();
    // Announced after the end, so a rolled-back delete announces nothing.
    if (t.isOk() && t.isCommitted()) {
        for (const auto &p : pending)
            emit (this->*(p.first))(p.second);
    }
    return t.isOk();
}

} // namespace Db
