// Shows the user editor's tabs and its two password dialogs, then the user
// and authority editors once the key file holds another key (the lines
// beside the secrets it cannot open), and writes a picture of each into the
// directory given as the first argument; run by hand under Xvfb to look at
// the Czech texts.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "platform/dataprotection.h"
#include "registers/certificatepassworddialog.h"
#include "registers/changepassworddialog.h"
#include "registers/documenttimeauth.h"
#include "registers/documentuser.h"
#include "registers/documentuserform.h"
#include "registers/formlistcertificates.h"

namespace {

// Shows the widget and runs the event loop five times, so that the layout and painting it queues
// have happened, then saves what it paints as name.png inside dir.
void shoot(QWidget *w, const QString &dir, const QString &name)
{
    w->show();
    // Several passes are needed because handling one batch of events can post more, such as a
    // layout that then asks for a repaint.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // grab renders the widget and its children into a pixmap; "user-tab1", for example, becomes
    // user-tab1.png in the output directory.
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel-preview"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    // The first argument names the output directory; without one, the pictures go to the current
    // working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir tmp;
    // Points data protection at a key file inside the temporary directory before any secret below
    // is saved.
    Platform::DataProtection::setKeyFilePathForTesting(tmp.filePath(QStringLiteral("key")));
    // The application and organization names are already set, so this clears only this program's
    // stored settings; no earlier run's preferences can change what the editors show.
    QSettings().clear();
    new MsgCenter(&app);
    MSettings::instance()->setValue(QStringLiteral("database/file"), tmp.filePath(QStringLiteral("db.sqlite3")));
    // Same order as the tests use: first the hub, then the file path in settings, then the
    // database, which is given only its parent.
    auto *db = new Db::Database(&app);

    Db::dbt_timeauths tsa;
    tsa.name = QStringLiteral("PostSignum TSA");
    tsa.username = QStringLiteral("geodet");
    tsa.password = QStringLiteral("heslo autority");
    // The authority's id is kept so that its editor can be loaded again after the key changes.
    const int tsaId = db->saveTimeauth(tsa).toInt();
    Db::dbt_users u;
    u.name = QStringLiteral("Ing. Jana Dvořáková");
    u.company = QStringLiteral("Geodetická kancelář Žďár s.r.o.");
    u.idnumber = QStringLiteral("12345678");
    u.address = QStringLiteral("Náměstí Republiky 1\n591 01 Žďár nad Sázavou");
    u.email = QStringLiteral("jana@example.cz");
    u.phone = QStringLiteral("+420 777 123 456");
    u.mail_subject = QStringLiteral("Geometrický plán %GP, k. ú. %KUN");
    u.mail_body = QStringLiteral("Dobrý den,\nzasílám výsledky zakázky.");
    u.mail_zipname = QStringLiteral("vysledky.zip");
    u.dir_source = QDir::homePath();
    u.dir_subdir = QStringLiteral("Výstup");
    u.password = QStringLiteral("přihlašovací heslo");
    u.ds_username = QStringLiteral("jana-ds");
    u.ds_password = QStringLiteral("heslo schránky");
    // The user record holds a login password and a data box password, and the certificate below
    // adds its own; each of these secrets goes through data protection.
    const int id = db->saveUser(u).toInt();
    Db::dbt_certificates c;
    c.user = id;
    c.keystore_type = QStringLiteral("INTERNAL");
    c.name = QStringLiteral("Ing. Jana Dvořáková");
    c.valid_from = QDateTime::currentDateTime().addYears(-1);
    c.valid_to = QDateTime::currentDateTime().addYears(1);
    c.key = QByteArray("úložiště klíče");
    c.password = QStringLiteral("heslo certifikátu");
    c.isNull = false;
    db->saveCertificate(c);
    c.keystore_type = QStringLiteral("Windows-MY");
    c.alias = QStringLiteral("Jana – kvalifikovaný certifikát");
    db->saveCertificate(c);

    // The window is shown before slotLoad, and the tab widget is looked up by object name; the
    // loop below expects a tab widget named f_tabwidget.
    auto *window = new DocumentUser;
    window->resize(820, 560);
    window->show();
    window->slotLoad(id);
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"));
    // One picture per tab, numbered from 1: user-tab1, user-tab2, and so on.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        shoot(window, out, QStringLiteral("user-tab%1").arg(i + 1));
    }

    ChangePasswordDialog change;
    // An empty password, so the dialog looks as it does when none has been set yet.
    change.setPassword(QStringLiteral(""));
    shoot(&change, out, QStringLiteral("change-password"));
    CertificatePasswordDialog certificate;
    shoot(&certificate, out, QStringLiteral("certificate-password"));
    // The first window is deleted before the key is replaced, so the second set of pictures comes
    // from a freshly loaded window.
    delete window;

    // Another key in the key file, as after a restore of the wrong backup.
    const QString key = Platform::DataProtection::keyFilePath();
    QFile file(key);
    // Replaces the key file's contents with 32 bytes; if the file cannot be opened or the write is
    // short, the run ends with exit code 1 before any picture of the unread state is taken.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray(32, 'k')) != 32)
        return 1;
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Set again after the rewrite, so data protection points at the changed file before the next
    // window loads.
    Platform::DataProtection::setKeyFilePathForTesting(key);
    window = new DocumentUser;
    window->resize(820, 560);
    window->show();
    window->slotLoad(id);
    tabs = window->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Named user-unread-tabN, so each tab can be compared with its picture from the first
        // pass.
        shoot(window, out, QStringLiteral("user-unread-tab%1").arg(i + 1));
    }
    delete window;
    // The authority editor also shows a stored password, which was saved under the earlier key.
    auto *authority = new DocumentTimeAuth(nullptr);
    authority->show();
    authority->slotLoad(tsaId);
    shoot(authority, out, QStringLiteral("timeauth-unread"));
    delete authority;
    return 0;
}
