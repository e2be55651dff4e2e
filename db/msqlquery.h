#pragma once
// A query that reports its own failure to the user.
#include <QMap>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace Db {

using Bindings = QMap<QString, QVariant>;

class MSqlQuery : public QSqlQuery
{
public:
    MSqlQuery();
    explicit MSqlQuery(const QSqlDatabase &db);
    // Prepares the statement and binds the map (placeholder with its colon -> value).
    MSqlQuery(const QString &statement, const QSqlDatabase &db, const Bindings &bindings,
              bool forwardOnly);
    virtual ~MSqlQuery();

    void bindValues(const Bindings &bindings);
    // Runs the statement; in the GUI thread a wait for another program's
    // lock is shown (Database::runWaiting).
    bool exec();
    bool exec(const QString &statement);
    // The HTML report of the last error, or the Czech text of a wait for
    // another program's lock that gave up, handed to the message dialog
    // (only logged while a QuietQueryErrors lives in this thread).
    void reportError();
};

// While one lives, failed queries of the calling thread are written to the
// log only: the caller tells the user in its own words.
class QuietQueryErrors
{
public:
    QuietQueryErrors();
    ~QuietQueryErrors();
    QuietQueryErrors(const QuietQueryErrors &) = delete;
    QuietQueryErrors &operator=(const QuietQueryErrors &) = delete;

private:
    bool m_previous;
};

} // namespace Db
