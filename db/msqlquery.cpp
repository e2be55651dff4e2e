/*
 * Runs prepared queries through Database::runWaiting and reports failures itself. The error and
 * the statement always go to the debug log. Unless a QuietQueryErrors is alive in the same thread,
 * a lock that another program held too long gets a short notice, and any other error gets an HTML
 * report in the message dialog. QuietQueryErrors keeps the previous flag and restores it when
 * destroyed, so instances nest.
 */
#include "db/msqlquery.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>

#include <utility>

#include "core/log.h"
#include "core/messagedialog.h"
#include "db/database.h"

namespace Db {

namespace {
thread_local bool quietErrors = false;
}

// std::exchange sets the flag and keeps the old value, so when an inner guard ends, the flag stays
// true while an outer guard still lives.
QuietQueryErrors::QuietQueryErrors() : m_previous(std::exchange(quietErrors, true)) {}

QuietQueryErrors::~QuietQueryErrors()
{
    quietErrors = m_previous;
}

MSqlQuery::MSqlQuery() : QSqlQuery() {}

MSqlQuery::MSqlQuery(const QSqlDatabase &db) : QSqlQuery(db) {}

MSqlQuery::MSqlQuery(const QString &statement, const QSqlDatabase &db, const Bindings &bindings,
                     bool forwardOnly)
    : QSqlQuery(db)
{
    setForwardOnly(forwardOnly);
    // A statement that cannot be prepared fails at execution and is reported there.
    prepare(statement);
    bindValues(bindings);
}

MSqlQuery::~MSqlQuery() = default;

void MSqlQuery::bindValues(const Bindings &bindings)
{
    for (auto it = bindings.constBegin(); it != bindings.constEnd(); ++it)
        bindValue(it.key(), it.value(), QSql::In);
}

bool MSqlQuery::exec()
{
    const bool ok = Database::runWaiting(*this, [this] { return QSqlQuery::exec(); });
    // A false result with no recorded error is not reported.
    if (!ok && lastError().type() != QSqlError::NoError)
        reportError();
    return ok;
}

bool MSqlQuery::exec(const QString &statement)
{
    const bool ok = Database::runWaiting(*this, [this, &statement] { return QSqlQuery::exec(statement); });
    if (!ok && lastError().type() != QSqlError::NoError)
        reportError();
    return ok;
}

void MSqlQuery::reportError()
{
    const QSqlError error = lastError();
    qDebug().noquote() << Log::quoted(error.databaseText());
    qDebug().noquote() << Log::quoted(lastQuery());
    if (quietErrors)
        return;
    // Another program's lock outlasted the wait: nothing the user could read
    // in the statement, only whom to wait for.
    if (Database::isLocked(error)) {
        MessageDialog::message(Database::lockedText(lastQuery()));
        return;
    }
    const QString text = QCoreApplication::translate("QObject",
                                                     "<h2>Chyba databáze</h2>\n"
                                                     "<h3>Zpráva databáze:</h3>\n"
                                                     "<pre>%1</pre>\n"
                                                     "<h3>Zpráva ovladače:</h3>\n"
                                                     "<p>%2</p>\n"
                                                     "<h3>Dotaz SQL:</h3>\n"
                                                     "<p>%3</p>\n")
                             .arg(error.databaseText().toHtmlEscaped(), error.driverText().toHtmlEscaped(),
                                  lastQuery().toHtmlEscaped());
    MessageDialog::message(text);
}

} // namespace Db
