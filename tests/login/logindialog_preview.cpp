// Shows the login dialog over a throw-away database for a look under Xvfb
// (screenshots of the Czech texts); not a test. Exits when the dialog closes.
#include <QApplication>
#include <QTemporaryDir>

#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "login/password.h"
#include "core/msettings.h"
#include "db/database.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    new MsgCenter(&app);
    MSettings::instance()->setValue(QStringLiteral("database/file"), dir.filePath(QStringLiteral("preview.sqlite3")));
    Db::Database *db = Db::Database::database(&app);
    for (const QString &name : {QStringLiteral("Ing. Jaroslava Říhová"), QStringLiteral("Čestmír Žďárský")}) {
        Db::dbt_users row;
        row.name = name;
        row.password = Password::hash(QStringLiteral("heslo"));
        db->saveUser(row);
    }
    currentUser(&app)->login(nullptr);
    return 0;
}
