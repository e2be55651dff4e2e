#pragma once
// The one object through which the program reaches its SQLite database:
// it creates or upgrades the file, runs transactions and offers the typed
// select/save/delete operations of every table, announcing each change.
#include <functional>

#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "db/msqlquery.h"
#include "db/records.h"
#include "db/transaction.h"

namespace Db {

constexpr int DB_VERSION = 23;
// How long a connection waits for another that holds the file (milliseconds):
// a second start while the first creates or upgrades it, a save while
// another program writes.
constexpr int BusyTimeout = 30000;

// Run inside a delete's transaction before anything is deleted: whether the
// row is still the one its caller loaded. False deletes nothing and shows
// nothing; the caller tells the user.
using RowCheck = std::function<bool()>;

class Database : public QObject
{
    Q_OBJECT
public:
    // The first call passes the parent (the splash object); later callers pass nullptr.
    static Database *database(QObject *parent);

    explicit Database(QObject *parent);
    ~Database() override;

    // A write transaction takes the write lock first and waits for another
    // writer up to the busy time-out; in the GUI thread a wait of more than
    // a moment shows the wait cursor and is announced by waitingForLock().
    // False when the lock cannot be had (the error window tells why).
    // Transactions belong to the GUI thread's connection.
    bool begin(Access access = Access::Write);
    // Ends the open transaction, waiting as begin() does for another
    // program that still reads the file; one in which a step failed, or
    // whose commit failed (the error window tells why), is rolled back, and
    // false is returned. The changes announced inside it are emitted once it
    // is committed, in the order they were made, before this returns.
    bool commit();
    // Drops the transaction and the changes announced inside it.
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // A step of a transaction joined to the open one failed: the open one may
    // only roll back.
    void markFailed();

    // The connection of the calling thread: the creating thread's own, or one
    // opened for (and closed with) any other thread that reads.
    QSqlDatabase connection();
    int previousVersion() const { return m_previousVersion; }
    QString fileName() const { return m_file; }
    // Why the file cannot be used (not a database, cannot be written, created
    // or upgraded): a Czech sentence naming the file and the reason; empty
    // when it works. The program cannot run past it.
    QString failure() const { return m_failure; }
    // Set when protected values were found without the key file: a Czech
    // text naming the key file and the secrets to enter again; else empty.
    QString lostKeyNotice() const { return m_lostKeyNotice; }
    // "stilmar.sqlite3" in the profile's data directory (Platform::dataDirectory()).
    static QString defaultFileName();
    // The busy time-out of the connections opened from now on; tests make
    // it short, 0 or less restores BusyTimeout.
    static void setBusyTimeoutForTesting(int msec);
    static int busyTimeout();
    // Runs a statement of the query (attempt); one on the GUI thread's
    // connection that waits for another program's lock for more than a
    // moment shows the wait cursor and the notice meanwhile.
    static bool runWaiting(const QSqlQuery &query, const std::function<bool()> &attempt);
    // A statement gave up waiting for another program's lock.
    static bool isLocked(const QSqlError &error);
    // What the user reads when a statement gave up under another program's
    // lock: the file named, no statement.
    static QString lockedText(const QString &statement);
    // Whether the last select of a table operation on the calling thread
    // failed (its error report has been shown): its empty list then says
    // nothing about the rows. Every select sets it, so read it right after.
    static bool lastSelectFailed();

    // Time-stamp authorities
    QList<dbt_timeauths> timeauths(int id);
    QVariant saveTimeauth(const dbt_timeauths &record);
    bool deleteTimeauth(int id, const RowCheck &stillLoaded = {});

    // Users
    QList<dbt_users> users(int id);
    QVariant saveUser(const dbt_users &record);
    bool deleteUser(int id, const RowCheck &stillLoaded = {});
    // Replaces only the stored password of the user (a legacy plain one by its
    // hash at login), protected like every save; false when nothing was written.
    bool saveUserPassword(int id, const QString &password);

    // Certificates
    QList<dbt_certificates> certificates(int id);
    QList<dbt_certificates> userCertificates(int user);
    QVariant saveCertificate(const dbt_certificates &record);
    bool deleteCertificate(int id);
    bool canDeleteCertificate(int id);

    // Projects
    QList<dbt_projects> projects(int id);
    // A record with no id is inserted; one read from the store updates only
    // that row (its id and stored creation time) and is never inserted: an
    // invalid id, with nothing written, when the row is gone.
    QVariant saveProject(const dbt_projects &record);
    // What a delete of a loaded row did: NotLoaded when the row is gone or
    // another took its id (nothing deleted, nothing shown).
    enum class RowDelete { Deleted, NotLoaded, Failed };
    // Deletes the project only while it is the one read: its id and the
    // creation text it was read with (stored_zalozeno).
    RowDelete deleteProject(int id, const QString &storedCreation, const RowCheck &stillLoaded = {});
    // What an update of a stored row found.
    enum class RowUpdate { Updated, Gone, Failed };
    // Stores the dates a processing run records (signed, time-stamped, sent)
    // in the project's row, never inserting one. The row must still be the
    // record's: its id and its creation time (SQLite gives a deleted row's id
    // to the next new project).
    RowUpdate saveProjectRunDates(const dbt_projects &record);

    // Project files
    QList<dbt_files> files(int id);
    QList<dbt_files> projectFiles(int project);
    // The paths of every stored project's files, each (project, path) once,
    // in one select; empty when it failed (lastSelectFailed).
    QList<QPair<int, QString>> filePaths();
    QVariant saveFile(const dbt_files &record);
    void deleteFile(int id);
    void deleteProjectFiles(int project);

    // Cadastral areas
    QList<dbt_cadaster_areas> cadasterAreas(int id);
    QList<dbt_cadaster_areas> cadasterAreasByNumber(const QString &number);
    QVariant saveCadasterArea(const dbt_cadaster_areas &record);
    bool deleteCadasterArea(int id, const RowCheck &stillLoaded = {});

    // Cadastral offices
    QList<dbt_cadaster_offices> cadasterOffices(int id);
    QList<dbt_cadaster_offices> cadasterOfficesByNumber(const QString &number);
    QVariant saveCadasterOffice(const dbt_cadaster_offices &record);
    bool deleteCadasterOffice(int id, const RowCheck &stillLoaded = {});

    // Certification book
    QList<dbt_certifications> projectCertifications(int project);
    QList<dbt_certifications> certificationsByNumber(int number, int year);
    QList<dbt_certifications> certifications(int id);
    int nextCertificationNumber(int year);
    QVariant saveCertification(const dbt_certifications &record);
    bool deleteCertification(int id, const RowCheck &stillLoaded = {});

signals:
    // A statement in the GUI thread waits for another program's lock (a
    // write transaction for its write lock, a commit for its readers, a read
    // for its exclusive lock) (true), and has it or gave up (false). The
    // waiting window shows a notice meanwhile.
    void waitingForLock(bool waiting);
    void certificateChanged(int id);
    void timeauthorityChanged(int id);
    void fileChanged(int id);
    void userChanged(int id);
    void projectChanged(int id);
    void certificationChanged(int id);
    void cadasterAreaChanged(int id);
    void cadasterOfficeChanged(int id);

private:
    using Signal = void (Database::*)(int);
    struct Guard
    {
        QString statement;
        QString message;
        bool mustExist;
    };
    struct Change
    {
        QString statement;
        Signal signal;
        bool withId; // the signal carries the id, else 0
    };

    QSqlDatabase open(const QString &file);
    QString writeProblem(const QString &file);
    void fail(const QString &message, const QString &storeError);
    bool beginExclusive(QSqlDatabase &db);
    bool beginImmediate();
    // Runs attempt, which may wait for another program's lock; in the GUI
    // thread a wait of more than a moment shows the wait cursor and the
    // notice (waitingForLock). Returns what attempt returned last.
    bool waitingFor(const std::function<bool()> &attempt, const std::function<QSqlError()> &lastError);
    // A start-up failure: another program holding the write lock is said
    // as such, anything else with the given message.
    void failStart(const QString &message, const QSqlError &error);
    // Commits; on failure rolls back and gives the store's error.
    bool endExclusive(QSqlDatabase &db, QString *error);
    bool runScript(QSqlDatabase &db, const QString &resource, bool trimmedLines, QString *error);
    // The save sequence; extra() writes dependent rows after the row itself.
    QVariant saveRecord(const QString &countStatement, const QString &insertStatement,
                        const QString &updateStatement, const QString &key, int id,
                        const Bindings &fields, Signal signal,
                        const std::function<void(Transaction &, int)> &extra = {});
    // The delete sequence; the signals of the changes follow a successful end.
    RowDelete deleteRecord(const QString &key, int id, const QList<Guard> &guards, const QList<Change> &changes,
                           const RowCheck &stillLoaded = {});
    // Emits the change now, or queues it while a transaction is open: it is
    // told only once committed (commit), and never after a rollback.
    void announce(Signal signal, int id);
    bool create(QSqlDatabase &db);
    bool upgrade(QSqlDatabase &db);
    // The columns of a record's secrets, each value with the column it was
    // read from (Conv::secretToStore), in order; false (the user told,
    // nothing to be written) when a new value cannot be protected.
    bool protectSecrets(const QList<QPair<QString, StoredSecret>> &secrets, QVariantList *values);
    void protectPlainSecrets(QSqlDatabase &db);
    void noteLostKey(QSqlDatabase &db);
    QList<dbt_certifications> readCertifications(const QString &statement, const QString &name1,
                                                 const QVariant &value1, const QString &name2 = QString(),
                                                 const QVariant &value2 = QVariant());

    int m_previousVersion;
    QString m_file;
    QString m_failure;
    QString m_lostKeyNotice;
    QSqlDatabase m_db;
    bool m_inTransaction;
    bool m_failed;
    QList<QPair<Signal, int>> m_announcements;

    static Database *m_instance;
};

} // namespace Db
