#include "shell/initialsetup.h"

#include <QCoreApplication>
#include <QDir>

#include "db/database.h"
#include "db/tsaurls.h"
#include "login/password.h"

namespace InitialSetup {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("InitWizardThanks", text);
}

// Gives the PostSignum rows, found by their URL, the login (a new row when
// none is there); the last row saved becomes the user's default authority.
bool saveTimeauthLogin(Db::Database *db, const FirstUser &values, Db::dbt_users *user)
{
    const QString production = QString::fromUtf8(Db::Tsa::ProductionUrl);
    const QString backup = QString::fromUtf8(Db::Tsa::BackupUrl);
    QList<Db::dbt_timeauths> rows;
    for (const Db::dbt_timeauths &row : db->timeauths(0))
        if (row.url == production || row.url == backup)
            rows << row;
    if (rows.isEmpty()) {
        Db::dbt_timeauths row;
        row.timeauth = 0;
        row.name = tr("Časová razítka PostSignum (heslem)");
        row.url = production;
        row.url2 = QString::fromUtf8(Db::Tsa::ProductionUrl2);
        rows << row;
    }
    for (Db::dbt_timeauths &row : rows) {
        row.use_certificate = false;
        row.certificate = 0; // a password login keeps no hidden certificate reference
        row.username = values.tsaUsername;
        row.password = values.tsaPassword;
        const QVariant id = db->saveTimeauth(row);
        if (!id.isValid() || id.toInt() <= 0)
            return false;
        user->default_timeauth = id.toInt();
    }
    return true;
}
} // namespace

Db::dbt_users userRow(const FirstUser &values, const QString &storedPassword)
{
    Db::dbt_users user;
    user.clear();
    user.name = values.name;
    user.email = values.email;
    user.password = storedPassword;
    user.dir_source = QDir::fromNativeSeparators(QDir::homePath());
    user.dir_target = QLatin1String("");
    user.dir_subdir = QStringLiteral("vystup");
    user.dir_use_target = false;
    user.dir_use_subdir = true;
    user.mail_subject = tr("GP %GP");
    user.mail_body = tr("V příloze posílám GP %GP");
    user.mail_zipname = tr("vystup.zip");
    return user;
}

int saveFirstUser(Db::Database *db, const FirstUser &values, QString *error)
{
    // The one slow step, once per finish.
    const QString hash = Password::hash(values.password);
    if (hash.isNull()) {
        *error = tr("Heslo se nepodařilo zabezpečit.");
        return 0;
    }
    Db::dbt_users user = userRow(values, hash);

    if (!db->begin()) {
        *error = tr("Databázi se nepodařilo otevřít pro zápis.");
        return 0;
    }
    bool ok = false;
    const QVariant id = db->saveUser(user);
    if (id.isValid() && id.toInt() > 0) {
        user.user = id.toInt();
        Db::dbt_certificates certificate = values.certificate;
        certificate.certificate = 0;
        certificate.user = user.user;
        const QVariant certificateId = db->saveCertificate(certificate);
        if (certificateId.isValid() && certificateId.toInt() > 0) {
            user.default_certificate = certificateId.toInt();
            // The defaults known, the user row is written once more.
            ok = (!values.tsaUsePassword || saveTimeauthLogin(db, values, &user)) && db->saveUser(user).isValid();
        }
    }
    if (ok)
        ok = db->commit(); // a failed commit rolls back itself
    else
        db->rollback();
    if (!ok) {
        // Whatever announced a change inside the transaction was undone.
        emit db->userChanged(0);
        emit db->certificateChanged(0);
        emit db->timeauthorityChanged(0);
        *error = tr("Uživatele, jeho certifikát ani přihlášení k časovým razítkům se nepodařilo uložit.");
        return 0;
    }
    return user.user;
}

} // namespace InitialSetup
