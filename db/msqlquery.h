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
    bool exec();
    bool exec(const QString &statement);
    // The HTML report of the last error, handed to the message dialog.
    void reportError();
};

} // namespace Db
