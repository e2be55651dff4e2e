#include "shell/startup.h"

#include <QCoreApplication>
#include <QDebug>

#include "certificates/fexlo.h"
#include "core/dialogs.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/splash.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "platform/dataprotection.h"
#include "platform/rundirectory.h"
#include "support/newversioncheck.h"
#include "shell/stilmar.h"

namespace Shell {

const QString ExpectedFexloVersion = QStringLiteral("1.1.3");

void startUp(Splash *splash)
{
    // Opens, creates or upgrades the database before anything reads a table.
    Db::Database *db = Db::Database::database(splash);
    if (!db->failure().isEmpty()) {
        // Nothing can run without the database: no later step, no window.
        Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Program nelze spustit"), db->failure());
        QCoreApplication::exit(1);
        return;
    }
    // A key file of the user's own that others may read (a backup copied
    // back) is named once with its remedy: neither lost nor to be made.
    const QString keyMode = Platform::DataProtection::keyFileModeProblem();
    if (!keyMode.isEmpty()) {
        Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Soubor klíče nelze použít"), keyMode);
    } else {
        if (!db->lostKeyNotice().isEmpty())
            Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Klíč pro ochranu hesel se ztratil"),
                             db->lostKeyNotice());
        // With values waiting for a lost key no key is made now: a new one comes
        // only with a secret the user saves. A key file that is there is checked.
        QString keyProblem;
        if ((db->lostKeyNotice().isEmpty() || Platform::DataProtection::hasKeyFile())
            && !Platform::DataProtection::isAvailable(&keyProblem))
            Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Hesla nelze chránit"),
                             QCoreApplication::translate("Splash", "%1\nHesla a klíče certifikátů nyní nelze uložit.")
                                 .arg(keyProblem));
    }

    const int previousVersion = db->previousVersion();
    if (previousVersion != 0 && previousVersion <= 22) {
        // The list columns changed with version 23; old header states would hide them.
        qDebug().noquote() << STILMAR_FUNC << "Removing ftreeview settings for projects and certifications";
        MSettings::instance()->remove(QStringLiteral("f_treeview_f_tabProjects_project/header"));
        MSettings::instance()->remove(QStringLiteral("f_treeview_f_tabBook_certification/header"));
    }

    // The logged-in user's messages (certificate checks after login) reach the message dialog.
    QObject::connect(currentUser(splash), &CurrentUser::sigMessage, splash, &Splash::slotShowMessage);

    // The window closes itself; it ends the program.
    auto *window = new Stilmar;
    window->show();
    window->setCommandLine(true);

    // Once per start; it deletes itself with the window at the latest.
    new NewVersionCheck(window);

    // What runs killed earlier left in the temporary directory (key-store
    // copies, half-made archives) goes now, not only at the next run.
    Platform::RunDirectory::sweep();

    // The driver shows its own messages too: a utility that cannot be run is
    // reported with its reason, not only as an empty version.
    Fexlo fexlo;
    const QString version = fexlo.version();
    if (version != ExpectedFexloVersion)
        MessageDialog::message(WorkerMessage(
            WorkerMessage::Error, QCoreApplication::translate("Splash", "Nesprávná verze Fexlo"),
            QCoreApplication::translate("Splash", "Očekávaná verze: %1\nSkutečná verze: %2\nKontaktujte technickou podporu.")
                .arg(ExpectedFexloVersion, version)));
}

} // namespace Shell
