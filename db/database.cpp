#include "db/database.h"
#include "platform/datadirectory.h"
#include "platform/dataprotection.h"
#include "platform/systemerror.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QUuid>

#include <atomic>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "core/msgcenter.h"
#include "core/waitnotice.h"
#include "db/conversions.h"
#include "db/transaction.h"

namespace Db {

Database *Database::m_instance = nullptr;

namespace {

std::atomic<int> busyTimeoutSetting{BusyTimeout};

thread_local bool selectFailed = false;

// A write transaction in the GUI thread that has not had the lock after this
// long (milliseconds) shows that it waits.
constexpr int Moment = 300;

void setBusyTimeout(QSqlDatabase &db, int msec)
{
    QSqlQuery(db).exec(QStringLiteral("pragma busy_timeout = %1;").arg(msec));
}

// Another program holds the write lock: the user waits for it, the file
// itself is fine.
QString lockedAtStart(const QString &file)
{
    return Database::tr("Databázi %1 právě používá jiný program, který do ní zapisuje. Počkejte, až skončí, "
                        "a spusťte program znovu.")
        .arg(file);
}

QString lockedAtSave(const QString &file)
{
    return Database::tr("Změnu nelze uložit: databázi %1 právě používá jiný program, který do ní zapisuje. "
                        "Počkejte, až skončí, a zkuste to znovu.")
        .arg(file);
}

// A commit waits for every reader of the file to finish.
QString lockedAtCommit(const QString &file)
{
    return Database::tr("Změnu nelze uložit: databázi %1 právě čte jiný program (například zálohování). "
                        "Počkejte, až skončí, a zkuste to znovu.")
        .arg(file);
}

// A read waits only for a program that holds the whole file (a VACUUM, an
// import, a writer ending its commit).
QString lockedAtRead(const QString &file)
{
    return Database::tr("Záznam nelze načíst: databázi %1 právě používá jiný program. Počkejte, až skončí, "
                        "a zkuste to znovu.")
        .arg(file);
}

QString waitText(int timeout)
{
    return Database::tr("Databázi právě používá jiný program. Čekám, až skončí (nejvýše %1 s)…")
        .arg((timeout + 999) / 1000);
}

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
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Database::busyTimeout()));
        if (!db.open()) {
            qDebug() << "Cannot open database file" << file;
            MessageDialog::message(Database::tr("Databázi %1 nelze otevřít.").arg(file));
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

Database::Database(QObject *parent) : QObject(parent), m_previousVersion(0), m_inTransaction(false), m_failed(false)
{
    const QString defaultFile = defaultFileName();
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
    connect(this, &Database::cadasterAreaChanged, hub, &MsgCenter::cadasterAreaChanged);
    connect(this, &Database::cadasterOfficeChanged, hub, &MsgCenter::cadasterOfficeChanged);
    // The window that waits says so; the wait itself processes no events.
    connect(this, &Database::waitingForLock, this, [](bool waiting) {
        if (waiting)
            WaitNotice::show(waitText(busyTimeout()));
        else
            WaitNotice::hide();
    });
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

QString Database::defaultFileName()
{
    return Platform::dataDirectory() + QStringLiteral("/stilmar.sqlite3");
}

void Database::setBusyTimeoutForTesting(int msec)
{
    busyTimeoutSetting = msec > 0 ? msec : BusyTimeout;
}

int Database::busyTimeout()
{
    return busyTimeoutSetting;
}

bool Database::lastSelectFailed()
{
    return selectFailed;
}

// SQLITE_BUSY and SQLITE_LOCKED, with their extended codes: another
// connection holds the lock.
bool Database::isLocked(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

QString Database::lockedText(const QString &statement)
{
    const QString file = m_instance ? m_instance->m_file : QString();
    if (statement.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive))
        return lockedAtRead(file);
    return lockedAtSave(file);
}

bool Database::runWaiting(const QSqlQuery &query, const std::function<bool()> &attempt)
{
    Database *self = m_instance;
    // Another thread's connection, or one of a test's own: its own busy time-out.
    if (!self || query.driver() != self->m_db.driver())
        return attempt();
    return self->waitingFor(attempt, [&query] { return query.lastError(); });
}

void noteSelect(bool failed)
{
    selectFailed = failed;
}

void Database::failStart(const QString &message, const QSqlError &error)
{
    if (isLocked(error))
        fail(lockedAtStart(m_file), error.databaseText());
    else
        fail(message, error.databaseText());
}

void Database::fail(const QString &message, const QString &storeError)
{
    qDebug().noquote() << STILMAR_FUNC << "Database cannot be used:" << Log::quoted(m_file)
                       << Log::quoted(storeError);
    m_failure = message;
}

// SQLite would quietly open an unwritable file read-only, and could not keep
// its journal in an unwritable directory: both are found before it runs.
QString Database::writeProblem(const QString &file)
{
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    // The default file is the profile's own; a file the user named elsewhere
    // is theirs to place.
    if (file == defaultFileName()) {
        QStringList problems;
        for (const QString &place : {dir, file}) {
            const QString problem = Platform::foreignPlaceProblem(place);
            if (!problem.isEmpty())
                problems.append(problem);
        }
        if (!problems.isEmpty())
            return tr("Databázi %1 program nepoužije: %2").arg(file, problems.join(QLatin1Char(' ')));
    }
    QString why;
    if (!Platform::makePrivateDirectory(dir, &why))
        return tr("Databázi %1 nelze vytvořit, adresář pro ni nelze založit. %2").arg(file, why);
    const QByteArray name = QFile::encodeName(file);
    if (info.exists()) {
        const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return tr("Do databáze %1 nelze zapisovat: %2").arg(file, systemErrorText(errno));
        ::close(fd);
    }
    {
        QByteArray probe = QFile::encodeName(QDir(dir).filePath(QStringLiteral(".stilmar-XXXXXX")));
        const int fd = ::mkstemp(probe.data());
        if (fd < 0)
            return tr("Do adresáře %1 s databází %2 nelze zapisovat: %3").arg(dir, file, systemErrorText(errno));
        ::close(fd);
        ::unlink(probe.constData());
    }
    if (!info.exists()) {
        // A new file is the user's alone from the start.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            return tr("Databázi %1 nelze vytvořit: %2").arg(file, systemErrorText(errno));
    }
    return QString();
}

QSqlDatabase Database::open(const QString &file)
{
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(file);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QUuid::createUuid().toString());
    db.setDatabaseName(file);
    // A second start waits while the first creates or upgrades the file.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout()));
    const QString problem = writeProblem(file);
    if (!problem.isEmpty()) {
        fail(problem, QString());
        return db;
    }
    if (!db.open()) {
        const QString error = db.lastError().text();
        fail(tr("Databázi %1 nelze otevřít: %2").arg(file, error), error);
        return db;
    }
    {
        // SQLite opens any file lazily; the first read tells whether it is a database.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master;"))) {
            const QSqlError error = probe.lastError();
            failStart(tr("Soubor %1 není databáze SQLite nebo je poškozený (%2). "
                         "Program ho nezmění; v nastavení „database/file“ zadejte správný soubor.")
                          .arg(file, error.databaseText()),
                      error);
            probe.finish();
            db.close();
            return db;
        }
    }
    if (!create(db) || !upgrade(db))
        return db;
    // A file of a newer version is left as it is.
    if (m_previousVersion <= DB_VERSION) {
        noteLostKey(db);
        protectPlainSecrets(db);
    }
    return db;
}

bool Database::beginExclusive(QSqlDatabase &db)
{
    QSqlQuery begin(db);
    if (begin.exec(QStringLiteral("begin exclusive;")))
        return true;
    const QSqlError error = begin.lastError();
    failStart(tr("Databázi %1 nelze otevřít pro zápis: %2").arg(m_file, error.databaseText()), error);
    return false;
}

bool Database::endExclusive(QSqlDatabase &db, QString *error)
{
    QSqlQuery commit(db);
    if (commit.exec(QStringLiteral("commit;")))
        return true;
    *error = commit.lastError().databaseText();
    QSqlQuery(db).exec(QStringLiteral("rollback;"));
    return false;
}

// The scripts and older versions leave secrets in the clear (the demo
// authority's password among them), and so does a start without the key.
// Every start that has the key protects them; none does while stored values
// wait for a lost key (noteLostKey), which would make a new key here.
void Database::protectPlainSecrets(QSqlDatabase &db)
{
    static const char *const columns[][2] = {
        {"users", "password"}, {"users", "ds_password"}, {"certificates", "password"},
        {"certificates", "key"}, {"timeauths", "password"}};
    if (Platform::DataProtection::isKeyLost() || !Platform::DataProtection::isAvailable())
        return;
    // Reads, then writes: a deferred transaction would meet a second start
    // doing the same as a deadlock, which SQLite answers with "database is
    // locked" at once instead of waiting. Taking the write lock first waits.
    if (!QSqlQuery(db).exec(QStringLiteral("begin immediate;")))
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
    QString error;
    if (!endExclusive(db, &error))
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(error);
}

// Protected values that no key there can open: a key was lost, or another
// replaced it. Each value is tried with every key, so one entered again
// under a newer key drops out, and restoring the old key beside the newer
// ones ends the notice. While any is left the start makes no key and
// protects nothing (a key made now would not be in a backup the user may
// still restore).
void Database::noteLostKey(QSqlDatabase &db)
{
    m_lostKeyNotice.clear();
    Platform::DataProtection::setKeyLost(false);
    static const char *const sources[][2] = {
        {"select name, %1 from users where %2 order by name;", "password"},
        {"select name, %1 from users where %2 order by name;", "ds_password"},
        {"select coalesce(nullif(name, ''), alias), %1 from certificates where %2 order by 1;", "password"},
        {"select coalesce(nullif(name, ''), alias), %1 from certificates where %2 order by 1;", "key"},
        {"select name, %1 from timeauths where %2 order by name;", "password"}};
    const char *const texts[] = {QT_TR_NOOP("heslo uživatele „%1“"), QT_TR_NOOP("heslo datové schránky uživatele „%1“"),
                                 QT_TR_NOOP("heslo certifikátu „%1“"), QT_TR_NOOP("klíč certifikátu „%1“"),
                                 QT_TR_NOOP("heslo časové autority „%1“")};
    QStringList lost;
    for (size_t i = 0; i < sizeof sources / sizeof *sources; ++i) {
        const QString column = QLatin1String(sources[i][1]);
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(sources[i][0])
                      .arg(column, QStringLiteral("substr(%1, 1, length(:prefix)) = :prefix").arg(column)));
        q.bindValue(QStringLiteral(":prefix"), QLatin1String(Platform::DataProtection::Prefix));
        if (q.exec())
            while (q.next())
                if (Platform::DataProtection::unprotect(q.value(1).toByteArray()).isNull())
                    lost.append(tr(texts[i]).arg(q.value(0).toString()));
    }
    const QString smtpPassword = MSettings::instance()->value(PreferenceKeys::SmtpPassword).toString();
    if (Platform::DataProtection::isProtected(smtpPassword) && Platform::DataProtection::unprotect(smtpPassword).isNull())
        lost.append(tr("heslo k poštovnímu serveru (Nastavení)"));
    if (lost.isEmpty())
        return;
    qDebug().noquote() << STILMAR_FUNC << "protected values the keys cannot open:" << lost.size();
    Platform::DataProtection::setKeyLost(true);
    // A key file others may read is not used, yet it may hold the right key:
    // the start names its mode instead, and nothing is to be entered again.
    if (!Platform::DataProtection::keyFileModeProblem().isEmpty())
        return;
    const QString folder = QDir::toNativeSeparators(QFileInfo(Platform::DataProtection::keyFilePath()).absolutePath());
    if (Platform::DataProtection::hasKeyFile()) {
        // The key at the key path may be the one a backup put back there
        // would overwrite: it is kept under a name of its own first.
        Platform::DataProtection::keepKeyFileCopy();
        QStringList names;
        for (const QString &file : Platform::DataProtection::keyFiles())
            names.append(QFileInfo(file).fileName());
        m_lostKeyNotice = tr("Uložená hesla nelze přečíst: klíč, kterým je program chránil, ve složce %1 chybí nebo ho "
                             "nahradil jiný. Je třeba je zadat znovu:\n%2\nMáte-li zálohu souborů klíčů, ukončete "
                             "program a vraťte je do této složky pod jejich názvy (soubor stilmar.key smíte přepsat, "
                             "program si jeho klíč uložil i pod jiným názvem); jiné soubory klíčů nemažte. Do zálohy "
                             "patří všechny tyto soubory: %3.")
                              .arg(folder, lost.join(QLatin1Char('\n')), names.join(QLatin1String(", ")));
    } else {
        m_lostKeyNotice = tr("Ve složce %1 chybí soubor klíče, kterým program chránil hesla. Uložená hesla proto nelze "
                             "přečíst a je třeba je zadat znovu:\n%2\nMáte-li zálohu souborů klíčů, ukončete program "
                             "a vraťte je do této složky pod jejich názvy.")
                              .arg(folder, lost.join(QLatin1Char('\n')));
    }
}

bool Database::protectSecrets(const QList<QPair<QString, StoredSecret>> &secrets, QVariantList *values)
{
    values->clear();
    for (const auto &secret : secrets) {
        QVariant value;
        if (!Conv::secretToStore(secret.first, secret.second, &value)) {
            QString problem;
            Platform::DataProtection::isAvailable(&problem);
            MessageDialog::message(tr("Záznam nelze uložit: hesla nelze chránit. %1").arg(problem));
            return false;
        }
        values->append(value);
    }
    return true;
}

// Creates the schema when the file has none. One exclusive transaction for
// the check and the three scripts: a failure leaves the file as it was, and
// a second start waits and then finds the schema made.
bool Database::create(QSqlDatabase &db)
{
    if (!beginExclusive(db))
        return false;
    bool exists = false;
    {
        // A plain query: on a new file the table is missing, which is no error.
        QSqlQuery q(db);
        exists = q.exec(QStringLiteral("select * from version;")) && q.next();
    }
    QString error;
    if (!exists) {
        qDebug().noquote() << STILMAR_FUNC;
        const QStringList scripts = {QStringLiteral(":/db/database.sql"), QStringLiteral(":/db/cadaster_offices.sql"),
                                     QStringLiteral(":/db/cadaster_areas.sql")};
        for (const QString &script : scripts) {
            if (!runScript(db, script, false, &error)) {
                QSqlQuery(db).exec(QStringLiteral("rollback;"));
                fail(tr("Databázi %1 nelze vytvořit, skript %2 selhal: %3").arg(m_file, script, error), error);
                return false;
            }
        }
    }
    if (!endExclusive(db, &error)) {
        fail(tr("Databázi %1 nelze vytvořit: %2").arg(m_file, error), error);
        return false;
    }
    return true;
}

bool Database::runScript(QSqlDatabase &db, const QString &resource, bool trimmedLines, QString *error)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << STILMAR_FUNC << "Cannot open" << Log::quoted(resource);
        // A missing patch is an empty one; a missing creation script cannot be.
        *error = file.errorString();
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
        QSqlQuery query(db);
        if (!query.exec(text)) {
            const QSqlError sqlError = query.lastError();
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(text);
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(sqlError.databaseText());
            qDebug().noquote() << STILMAR_FUNC << Log::quoted(sqlError.driverText());
            *error = sqlError.databaseText();
            return false;
        }
    }
    return true;
}

// Each patch runs with its version step in an exclusive transaction that
// first reads the version again: a failed patch is undone whole, and a second
// start never runs a patch the first one has already applied.
bool Database::upgrade(QSqlDatabase &db)
{
    bool first = true;
    for (;;) {
        if (!beginExclusive(db))
            return false;
        int version = 0;
        {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select version from version;")) && q.next())
                version = q.value(0).toInt();
        }
        if (first)
            m_previousVersion = version;
        first = false;
        QString error;
        if (version >= DB_VERSION) {
            if (endExclusive(db, &error))
                return true;
            fail(tr("Databázi %1 nelze otevřít: %2").arg(m_file, error), error);
            return false;
        }

        const int v = version + 1;
        const QString resource = QStringLiteral(":/db/patch.%1.sql").arg(v, 3, 10, QLatin1Char('0'));
        qDebug().noquote() << STILMAR_FUNC << version << "->" << v << resource;
        bool ok = runScript(db, resource, true, &error);
        if (ok) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("update version set version=%1;").arg(v));
            if (!ok)
                error = q.lastError().databaseText();
        }
        if (ok)
            ok = endExclusive(db, &error);
        else
            QSqlQuery(db).exec(QStringLiteral("rollback;"));
        if (!ok) {
            qDebug().noquote() << STILMAR_FUNC << "Upgrade stopped at" << resource << Log::quoted(error);
            fail(tr("Databázi %1 nelze převést na verzi %2 (%4); zůstává ve verzi %3. "
                    "Kontaktujte technickou podporu.")
                     .arg(m_file)
                     .arg(v)
                     .arg(version)
                     .arg(error),
                 error);
            return false;
        }
    }
}

bool Database::begin(Access access)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is already in progress.";
    const bool ok = access == Access::Read ? m_db.transaction() : beginImmediate();
    if (ok) {
        m_inTransaction = true;
        m_failed = false;
        m_announcements.clear();
    }
    return ok;
}

// A deferred transaction that has read cannot take the write lock while
// another connection holds it: SQLite refuses at once, without the busy
// handler (waiting could deadlock). Taking the lock first waits for it.
bool Database::waitingFor(const std::function<bool()> &attempt, const std::function<QSqlError()> &lastError)
{
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                     && QThread::currentThread() == QCoreApplication::instance()->thread();
    const int timeout = busyTimeout();
    if (!gui || timeout <= Moment)
        return attempt();
    // First a moment's wait; then the rest of it with the wait cursor and
    // the notice. No events are processed: another window's save would join
    // the transaction this one opens or ends.
    setBusyTimeout(m_db, Moment);
    bool ok = attempt();
    if (!ok && isLocked(lastError())) {
        qDebug().noquote() << STILMAR_FUNC << "Waiting for another program's lock.";
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        emit waitingForLock(true);
        setBusyTimeout(m_db, timeout - Moment);
        ok = attempt();
        QGuiApplication::restoreOverrideCursor();
        emit waitingForLock(false);
    }
    setBusyTimeout(m_db, timeout);
    return ok;
}

bool Database::beginImmediate()
{
    const QString statement = QStringLiteral("begin immediate;");
    QSqlQuery begin(m_db);
    if (waitingFor([&] { return begin.exec(statement); }, [&] { return begin.lastError(); }))
        return true;
    const QSqlError error = begin.lastError();
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(error.text());
    if (isLocked(error))
        MessageDialog::message(lockedAtSave(m_file));
    return false;
}

bool Database::commit()
{
    if (!m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is not in progress; commit cannot proceed.";
    if (m_failed) {
        rollback();
        return false;
    }
    // A statement of its own: the driver's commit() drops the store's error code.
    QSqlQuery commit(m_db);
    const QString statement = QStringLiteral("commit;");
    if (waitingFor([&] { return commit.exec(statement); }, [&] { return commit.lastError(); })) {
        m_inTransaction = false;
        // From a copy: a listener may read, or open a transaction of its own.
        const QList<QPair<Signal, int>> announcements = std::exchange(m_announcements, {});
        for (const auto &a : announcements)
            emit (this->*(a.first))(a.second);
        return true;
    }
    const QSqlError error = commit.lastError();
    qDebug().noquote() << STILMAR_FUNC << "Commit failed:" << Log::quoted(error.text());
    if (isLocked(error))
        MessageDialog::message(lockedAtCommit(m_file));
    rollback();
    return false;
}

void Database::rollback()
{
    if (!m_inTransaction)
        qDebug().noquote() << STILMAR_FUNC << "Transaction is not in progress;rollback cannot proceed.";
    m_inTransaction = false;
    m_failed = false;
    m_announcements.clear();
    if (!m_db.rollback())
        qDebug().noquote() << STILMAR_FUNC << "SQL rollback failed.";
}

void Database::markFailed()
{
    if (m_inTransaction)
        m_failed = true;
}

void Database::announce(Signal signal, int id)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_inTransaction)
        m_announcements.append({signal, id});
    else
        emit (this->*signal)(id);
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
            announce(signal, newId.toInt());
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
        announce(signal, id);
    return QVariant(id);
}

Database::RowDelete Database::deleteRecord(const QString &key, int id, const QList<Guard> &guards,
                                           const QList<Change> &changes, const RowCheck &stillLoaded)
{
    Transaction t(this);
    if (!t.isActive())
        return RowDelete::Failed;
    // Inside the transaction, so no other writer comes between the check and the delete.
    if (stillLoaded && !stillLoaded()) {
        const bool unread = lastSelectFailed();
        t.abort();
        return unread ? RowDelete::Failed : RowDelete::NotLoaded;
    }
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
    // Announced after the end, so a rolled-back delete announces nothing;
    // one joined to an open transaction is told at its commit.
    if (t.isOk() && t.isCommitted()) {
        for (const auto &p : pending)
            announce(p.first, p.second);
    }
    return t.isOk() ? RowDelete::Deleted : RowDelete::Failed;
}

} // namespace Db
