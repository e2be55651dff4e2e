/*
 * Stores what the first-run wizard collected when its last page is accepted. The SMTP password is
 * checked first, then the first user is written through InitialSetup, then the settings, and
 * finally the new user is logged in. Any step that fails shows a warning and returns false before
 * a later step writes anything, so the wizard stays on this page.
 */
#include "shell/initwizard.h"

#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "shell/initialsetup.h"
#include "core/settingkeys.h"

bool InitWizardThanks::validatePage()
{
    // The page only stores into an InitWizard; under any other wizard, or none, it writes nothing
    // and keeps the page.
    auto *initWizard = qobject_cast<InitWizard *>(wizard());
    if (!initWizard)
        return false;
    // A missing or differently typed SMTP page counts like a password that cannot be protected.
    const auto *smtpPage = qobject_cast<const InitWizardSmtp *>(initWizard->page(InitWizard::SmtpPage));

    // Checked before anything is written, so a missing key stores nothing.
    QString smtpPassword;
    QString error;
    if (!smtpPage || !smtpPage->passwordToStore(&smtpPassword, &error)) {
        Dialogs::warning(this, tr("Úvodní nastavení"), error);
        return false;
    }

    // The database first, in one transaction: a failure leaves the wizard
    // here with every setting as it was and nobody logged in.
    int userId = 0;
    // When users already existed, no user row is written and userId stays 0. The settings are
    // still written below, but nobody is logged in at the end.
    if (!initWizard->usersExist()) {
        InitialSetup::FirstUser values;
        values.name = field(QStringLiteral("f_user_name")).toString();
        values.email = field(QStringLiteral("f_user_email")).toString();
        values.password = field(QStringLiteral("f_user_passwd")).toString();
        values.certificate = initWizard->certificate();
        values.tsaUsePassword = field(QStringLiteral("f_tsa_usepasswd")).toBool();
        values.tsaUsername = field(QStringLiteral("f_tsa_username")).toString();
        values.tsaPassword = field(QStringLiteral("f_tsa_password")).toString();
        // saveFirstUser returns the new user's id; zero or less means nothing was stored and error
        // holds the reason.
        userId = InitialSetup::saveFirstUser(Db::Database::database(nullptr), values, &error);
        if (userId <= 0) {
            Dialogs::warning(this, tr("Úvodní nastavení"), error);
            return false;
        }
    }

    namespace Keys = PreferenceKeys;
    MSettings *settings = MSettings::instance();
    settings->setValue(QStringLiteral("general/run-init-wizard"), false);
    settings->setValue(Keys::SmtpUser.key, field(QStringLiteral("f_smtp_user")).toString());
    // This is the value passwordToStore produced, either the protected text or the stored value
    // kept, never simply what the field shows.
    settings->setValue(Keys::SmtpPassword, smtpPassword);
    settings->setValue(Keys::SmtpHost.key, field(QStringLiteral("f_smtp_host")).toString());
    settings->setValue(Keys::SmtpPort.key, field(QStringLiteral("f_smtp_port")).toInt());
    // Every index the page can show has an item; any other gives the default.
    settings->setValue(Keys::SmtpConnection.key,
                       Keys::SmtpConnection.valueAt(field(QStringLiteral("f_smtp_connection")).toInt()));
    settings->setValue(Keys::SmtpAuthMethod.key,
                       Keys::SmtpAuthMethod.valueAt(field(QStringLiteral("f_smtp_authmethod")).toInt()));

    // Only a user created by this page is logged in; with userId 0 the current user is left as it
    // is.
    if (userId > 0)
        currentUser()->setUser(userId);
    return true;
}
