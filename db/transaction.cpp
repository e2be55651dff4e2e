#include "db/transaction.h"

#include <QThread>

#include "core/messagedialog.h"
#include "db/database.h"

namespace Db {

Transaction::Transaction(Database *database, Access access)
    : QObject(nullptr), m_database(database), m_owner(false), m_active(true), m_ok(true), m_committed(false)
{
    // Only the GUI thread writes; the processing thread only reads, on its own connection.
    Q_ASSERT(QThread::currentThread() == m_database->thread());
    if (m_database->inTransaction())
        return;
    if (m_database->begin(access)) {
        m_owner = true;
    } else {
        m_active = false;
        m_ok = false;
    }
}

Transaction::~Transaction()
{
    if (m_active)
        abort();
}

bool Transaction::exec(MSqlQuery &query)
{
    if (!m_active)
        return false;
    if (query.exec())
        return true;
    query.finish();
    if (m_active)
        abort();
    return false;
}

QVariant Transaction::value(MSqlQuery &query)
{
    if (!exec(query))
        return QVariant();
    if (!query.next()) {
        MessageDialog::message(tr("Databáze nevrátila požadovaný záznam."));
        query.finish();
        if (m_active)
            abort();
        return QVariant();
    }
    const QVariant v = query.value(0);
    query.finish();
    if (!v.isValid()) {
        MessageDialog::message(tr("Záznam neobsahuje požadovanou hodnotu."));
        if (m_active)
            abort();
    }
    return v;
}

int Transaction::uintValue(MSqlQuery &query)
{
    const QVariant v = value(query);
    // SQL NULL (a maximum over no rows) is no failure.
    if (v.isNull())
        return -1;
    bool ok = false;
    const uint n = v.toUInt(&ok);
    if (!ok) {
        MessageDialog::message(tr("Hodnotu nelze převést na požadovaný typ uint."));
        if (m_active)
            abort();
        return -1;
    }
    return int(n);
}

bool Transaction::mustExist(MSqlQuery &query, const QString &message)
{
    return guardCount(query, message, true);
}

bool Transaction::mustNotExist(MSqlQuery &query, const QString &message)
{
    return guardCount(query, message, false);
}

// A guard that fails shows its message and gives the transaction up.
bool Transaction::guardCount(MSqlQuery &query, const QString &message, bool wantRows)
{
    const int n = uintValue(query);
    if (n == -1)
        return false;
    if ((n > 0) == wantRows)
        return true;
    if (!message.isNull())
        MessageDialog::message(message);
    if (m_active)
        abort();
    return false;
}

QVariant Transaction::lastInsertId()
{
    MSqlQuery q(QStringLiteral("select last_insert_rowid();"), m_database->connection(), Bindings(), true);
    return value(q);
}

void Transaction::commit()
{
    if (!m_active)
        return;
    m_active = false;
    // A joined one counts as done when all its steps were; what it announces
    // waits for the open transaction's commit (Database::announce).
    if (!m_owner) {
        m_committed = true;
        return;
    }
    if (m_database->commit())
        m_committed = true;
    else
        m_ok = false;
}

void Transaction::abort()
{
    m_active = false;
    m_ok = false;
    if (m_owner)
        m_database->rollback();
    else
        m_database->markFailed();
}

void Transaction::rollback()
{
    if (m_active)
        abort();
}

} // namespace Db
