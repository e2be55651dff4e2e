#include "shell/initwizard.h"

#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "shell/initialsetup.h"

namespace {
// What "smtp/connection" and "smtp/authmethod" store for the page's indexes.
QString itemData(const QStringList &items, int index)
{
    return index >= 0 && index < items.size() ? items.at(index) : QString(QLatin1String(""));
}
} // namespace

bool InitWizardThanks::validatePage()
{
    auto *initWizard = qobject_cast<InitWizard *>(wizard());
    if (!initWizard)
        return false;
    const auto *smtpPage = qobject_cast<const InitWizardSmtp *>(initWizard->page(InitWizard::SmtpPage));

    // Checked before anything is written, so a missing key stores nothing.
    const QString smtpPassword = smtpPage ? smtpPage->passwordToStore() : QString();
    if (smtpPassword.isNull()) {
        Dialogs::warning(this, tr("Úvodní nastavení"),
                         tr("Heslo k poštovnímu serveru se nepodařilo zabezpečit. Nic nebylo uloženo."));
        return false;
    }

    // The database first, in one transaction: a failure leaves the wizard
    // here with every setting as it was and nobody logged in.
    int userId = 0;
    if (!initWizard->usersExist()) {
        InitialSetup::FirstUser values;
        values.name = field(QStringLiteral("f_user_name")).toString();
        values.email = field(QStringLiteral("f_user_email")).toString();
        values.password = field(QStringLiteral("f_user_passwd")).toString();
        values.certificate = initWizard->certificate();
        values.tsaUsePassword = field(QStringLiteral("f_tsa_usepasswd")).toBool();
        values.tsaUsername = field(QStringLiteral("f_tsa_username")).toString();
        values.tsaPassword = field(QStringLiteral("f_tsa_password")).toString();
        QString error;
        userId = InitialSetup::saveFirstUser(Db::Database::database(nullptr), values, &error);
        if (userId <= 0) {
            Dialogs::warning(this, tr("Úvodní nastavení"), error);
            return false;
        }
    }

    MSettings *settings = MSettings::instance();
    settings->setValue(QStringLiteral("general/run-init-wizard"), false);
    settings->setValue(QStringLiteral("smtp/user"), field(QStringLiteral("f_smtp_user")).toString());
    settings->setValue(QStringLiteral("smtp/password"), smtpPassword);
    settings->setValue(QStringLiteral("smtp/host"), field(QStringLiteral("f_smtp_host")).toString());
    settings->setValue(QStringLiteral("smtp/port"), field(QStringLiteral("f_smtp_port")).toInt());
    settings->setValue(QStringLiteral("smtp/connection"),
                       itemData({QStringLiteral("PLAIN"), QStringLiteral("SSL"), QStringLiteral("TLS")},
                                field(QStringLiteral("f_smtp_connection")).toInt()));
    settings->setValue(QStringLiteral("smtp/authmethod"),
                       itemData({QStringLiteral("PLAIN"), QStringLiteral("LOGIN")},
                                field(QStringLiteral("f_smtp_authmethod")).toInt()));

    if (userId > 0)
        currentUser()->setUser(userId);
    return true;
}
