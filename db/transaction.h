#pragma once
// A scoped transaction: the first one on the connection owns it; one opened
// while another is open only marks its own steps. A failed step ends it, and
// in a joined one it leaves the open transaction able only to roll back.
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QVariant>

#include "db/msqlquery.h"

namespace Db {

class Database;

// A transaction that writes takes the write lock at its start, so it waits
// (the busy time-out) for another writer instead of failing when it first
// writes; one that only reads starts deferred and waits for nobody.
enum class Access { Write, Read };

class Transaction : public QObject
{
    Q_OBJECT
public:
    explicit Transaction(Database *database, Access access = Access::Write);
    ~Transaction() override;

    bool exec(MSqlQuery &query);
    QVariant value(MSqlQuery &query);
    int uintValue(MSqlQuery &query);
    bool mustExist(MSqlQuery &query, const QString &message);
    bool mustNotExist(MSqlQuery &query, const QString &message);
    QVariant lastInsertId();
    void commit();
    void abort();
    void rollback();

    bool isOwner() const { return m_owner; }
    bool isActive() const { return m_active; }
    bool isOk() const { return m_ok; }
    // The operation may announce its change: the owner's commit succeeded,
    // or a joined one ended with every step done.
    bool isCommitted() const { return m_committed; }

private:
    bool guardCount(MSqlQuery &query, const QString &message, bool wantRows);
    Database *m_database;
    bool m_owner;
    bool m_active;
    bool m_ok;
    bool m_committed;
};

} // namespace Db
