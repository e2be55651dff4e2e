#pragma once
// Stand-in for the current user until the login folder is in the build: an
// empty row and the output-directory rule applied to a row.
#include <QDir>
#include <QString>

#include "core/workermessage.h"
#include "db/records.h"

namespace Worker {

inline Db::dbt_users &loggedInUser()
{
    static Db::dbt_users row;
    return row;
}
inline Db::dbt_users loggedInUserRow() { return loggedInUser(); }

inline QString outputDirectory(const Db::dbt_users &user, const QDir &inputDir)
{
    QString result;
    if (user.dir_use_target) {
        result = user.dir_target;
    } else {
        if (user.dir_subdir.isEmpty())
            throw WorkerMessage(WorkerMessage::Error, QStringLiteral("Nebyl zadán výstupní podadresář."),
                                QStringLiteral("Nastavte výstupní adresář."));
        result = QDir::cleanPath(inputDir.absoluteFilePath(user.dir_subdir));
    }
    if (!result.isEmpty() && QDir(result).absolutePath() == inputDir.absolutePath())
        throw WorkerMessage(WorkerMessage::Error, QStringLiteral("Výstupní adresář je totožný se vstupním adresářem."),
                            QStringLiteral("Nastavte jiný výstupní adresář."));
    return QDir::toNativeSeparators(result);
}

} // namespace Worker
