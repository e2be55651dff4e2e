#pragma once
// What the first-run wizard stores in the database: the first user with its
// certificate as default and, when chosen, the PostSignum password login, all
// in one transaction, so a failure leaves no user, no certificate under a
// missing owner and no half-changed time-stamp row.
#include <QString>

#include "db/records.h"

namespace Db {
class Database;
}

namespace InitialSetup {

struct FirstUser
{
    QString name;
    QString email;
    QString password; // as typed; stored as the password module's hash
    Db::dbt_certificates certificate;
    bool tsaUsePassword = false;
    QString tsaUsername;
    QString tsaPassword;
};

// The users row the wizard creates, without its default certificate and
// authority; the password as given.
Db::dbt_users userRow(const FirstUser &values, const QString &storedPassword);

// Hashes the password, then saves the user, its certificate (the user's
// default) and the time-stamp logins in one transaction. Returns the new
// user's id; 0 with a Czech sentence in *error when anything failed, and
// then the database is as it was.
int saveFirstUser(Db::Database *db, const FirstUser &values, QString *error);

} // namespace InitialSetup
