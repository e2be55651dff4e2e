// The login dialog run by CurrentUser::login under the offscreen platform,
// each run answered through the dialog seam instead of a nested event loop.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "login/logindialog.h"
#include "login/password.h"
#include "platform/dataprotection.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testfiles.h"

#include <sys/stat.h>

namespace {

// Stands in for the user editor: records its load and what the dialog set.
class FakeUserEditor : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Each slotLoad call appends its argument here. The new-user test expects exactly one entry,
    // and that entry must be an invalid QVariant.
    QList<QVariant> loads;
public slots:
    // Invoked by whatever the dialog's new-user path connects to it. Only the recorded arguments
    // are checked.
    void slotLoad(QVariant id) { loads << id; }
};

// Reads a named field as a QLabel first and as a QLineEdit otherwise, so the tests can read the
// message and the typed password the same way.
QString text(QDialog *d, const char *name)
{
    if (auto *label = d->findChild<QLabel *>(name))
        return label->text();
    return d->findChild<QLineEdit *>(name)->text();
}

// The user combo box, found by object name.
QComboBox *users(QDialog *d)
{
    return d->findChild<QComboBox *>("f_user");
}

// The dialog's list is filled once its event loop would run.
void settle()
{
    // The exec seam runs each callback in place of the dialog's own event loop. One processEvents
    // pass runs the posted work first, so the list, the current entry and the focus are set before
    // a callback reads them.
    QCoreApplication::processEvents();
}

// Goes through the OK button, the same path a user takes. Afterwards d->result() tells whether
// that attempt accepted the dialog or left it open.
void type(QDialog *d, const QString &password)
{
    d->findChild<QLineEdit *>("f_password")->setText(password);
    d->findChild<QPushButton *>("f_ok")->click();
}

} // namespace

// One database file and one key file in a temporary folder serve the whole run. init empties the
// users table, resets the dialog seam and forgets the last user, so each test starts logged out
// with no queued answers.
class TestLoginDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Path of the SQLite file. rawPassword reads it directly to see what is on disk.
    QString m_file;
    // Opened once in initTestCase. replacedKeyAnsweredAtEveryStart reopens it in its cleanup
    // guard.
    Db::Database *m_db = nullptr;
    CurrentUser *m_user = nullptr;
    // Reused by every test, so the value stored by addUser can be compared byte for byte after a
    // login.
    QString m_hashed; // hash of "tajné heslo", made once

    // Saves through the store, so the password goes through the store's own handling of the
    // column. Returns the new id, or 0 if saveUser's result does not convert to an int.
    int addUser(const QString &name, const QString &password)
    {
        Db::dbt_users row;
        row.name = name;
        row.password = password;
        row.dir_subdir = "podepsano";
        return m_db->saveUser(row).toInt();
    }

    // Runs raw SQL on the store's connection, bypassing saveUser. The tests use it to plant values
    // saveUser would not write, such as clear text, NULL or a damaged hash, and to rename the
    // table.
    bool sql(const QString &statement)
    {
        QSqlQuery q(m_db->connection());
        return q.exec(statement);
    }

    // Reads the column from the file itself, so it shows the stored form (protected or clear)
    // rather than what the store hands back.
    QString rawPassword(int id)
    {
        return DbTest::sqliteValue(m_file, QString("select password from users where user = %1;").arg(id));
    }

private slots:
    // The key file path is set before the application and the database are set up, so anything
    // they protect uses the file inside the temporary folder.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
        DbTest::setUpApplication();
        m_file = m_tmp.filePath("db.sqlite3");
        m_db = DbTest::openDatabase(m_file, this);
        m_user = currentUser(this);
        m_hashed = Password::hash("tajné heslo");
    }

    // setUser(0) logs out without a dialog. Tests that need a logged-in user call setUser
    // themselves after this.
    void init()
    {
        Dialogs::resetForTesting();
        QVERIFY(sql("delete from users;"));
        MSettings::instance()->remove("general/lastuser");
        m_user->setUser(0);
    }

    // Deletes objects queued with deleteLater, such as the finished dialog, so none outlive their
    // test.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Row example: last = 2 stores the id of "Bohdana", which must be preselected. Rows -1 and -2
    // fall back to the first name in sorted order.
    void listIsSortedWithTheLastUserPreselected_data()
    {
        QTest::addColumn<int>("last"); // index into the names below; -1 a deleted user, -2 none
        QTest::addColumn<QString>("current");
        QTest::newRow("last user") << 2 << "Bohdana";
        QTest::newRow("deleted last user gives the first") << -1 << "Adam";
        QTest::newRow("no last user gives the first") << -2 << "Adam";
    }
    // Names are inserted out of order, so the expected alphabetical list proves the dialog sorts
    // them. The deleted user must appear neither in the list nor as the choice.
    void listIsSortedWithTheLastUserPreselected()
    {
        QFETCH(int, last);
        QFETCH(QString, current);
        const QStringList names = {"Cyril", "Adam", "Bohdana"};
        QList<int> ids;
        for (const QString &n : names)
            ids << addUser(n, m_hashed);
        // Made and deleted only so that a stored last-user id can point at a row that no longer
        // exists.
        const int gone = addUser("Smazaný", m_hashed);
        QVERIFY(m_db->deleteUser(gone));
        if (last != -2)
            MSettings::instance()->setValue("general/lastuser", last == -1 ? gone : ids.at(last));

        QStringList shown;
        QString chosen;
        QString focus;
        // The callback only observes, then answers Rejected, which ends the login like a cancel.
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            settle();
            for (int i = 0; i < users(d)->count(); ++i)
                shown << users(d)->itemText(i);
            chosen = users(d)->currentText();
            // The password field must have focus, so the preselected user can type straight away.
            focus = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            return int(QDialog::Rejected);
        });
        m_user->login(nullptr);
        QCOMPARE(shown, QStringList({"Adam", "Bohdana", "Cyril"}));
        QCOMPARE(chosen, current);
        QCOMPARE(focus, QString("f_password"));
    }

    // A wrong password keeps the dialog with its reason and the typed text;
    // the right one then logs in, with the signals in their order.
    void wrongThenRightPasswordLogsIn()
    {
        // The user exists but nobody is logged in (init set user 0), so a correct login must not
        // emit loggedOut first.
        const int id = addUser("Jana Dvořáková", m_hashed);
        // One login reaches the hub, with the user already set; no logout comes first.
        QStringList hub;
        // Context object for both connections. They are dropped when probe goes out of scope, so
        // later tests' signals are not appended to a dead list.
        QObject probe;
        connect(MsgCenter::instance(), &MsgCenter::loggedIn, &probe,
                [&](int i) { hub << QString("loggedIn %1 as %2").arg(i).arg(m_user->user().name); });
        connect(MsgCenter::instance(), &MsgCenter::loggedOut, &probe, [&] { hub << "loggedOut"; });

        QString afterWrong;
        QString keptText;
        bool stayed = false;
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            settle();
            // Differs from the stored password by one accented letter. It must be refused, leave
            // the dialog open and keep the typed text.
            type(d, "tajne heslo");
            afterWrong = text(d, "f_msg");
            keptText = text(d, "f_password");
            stayed = d->result() != QDialog::Accepted;
            type(d, "tajné heslo");
            // By now the second, correct attempt has accepted the dialog, and that result becomes
            // exec's answer.
            return d->result();
        });
        m_user->login(nullptr);
        QCOMPARE(afterWrong, QString("Heslo bylo zadáno špatně"));
        QCOMPARE(keptText, QString("tajne heslo"));
        QVERIFY(stayed);
        QVERIFY(m_user->isLoggedIn());
        QCOMPARE(m_user->id(), id);
        // Exactly one entry: a login with no loggedOut before it.
        QCOMPARE(hub, QStringList({QString("loggedIn %1 as Jana Dvořáková").arg(id)}));
        // A successful login stores the user's id as the last user for the next preselection.
        QCOMPARE(MSettings::instance()->value("general/lastuser").toInt(), id);
        // A successful login shows no warning.
        QVERIFY(Dialogs::shownForTesting().isEmpty());
        // A hash is kept as it is.
        QCOMPARE(m_db->users(id).first().password, m_hashed);
    }

    void cancelLogsOutWithItsWarning()
    {
        // Logged in before the dialog opens, so the cancel has someone to log out.
        const int id = addUser("Jana", m_hashed);
        m_user->setUser(id);
        QSignalSpy out(m_user, &CurrentUser::loggedOut);
        Dialogs::setNextExecForTesting([](QDialog *d) {
            settle();
            d->reject(); // Escape or the window's close button
            // After reject() the result is Rejected. That is returned as if the dialog's loop had
            // ended.
            return d->result();
        });
        m_user->login(nullptr);
        QCOMPARE(out.size(), 1);
        QVERIFY(!m_user->isLoggedIn());
        // Exactly one warning, whose text names the consequence of staying logged out.
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({"Žádný přihlášený uživatel\nBez přihlášeného uživatele nebudete moci provádět "
                              "některé operace."}));
    }

    // A password an older database left in the clear logs in and is stored
    // hashed (and protected) at once.
    void legacyPlainPasswordIsRehashed()
    {
        // Saved with a placeholder through the store, then overwritten by raw SQL, because saving
        // through the store would not leave clear text on disk.
        const int id = addUser("Starý profil", "x");
        QVERIFY(sql(QString("update users set password = 'heslo ze staré databáze' where user = %1;").arg(id)));
        // Confirms the starting state: the password is in the clear in the file.
        QCOMPARE(rawPassword(id), QString("heslo ze staré databáze"));

        Dialogs::setNextExecForTesting([](QDialog *d) {
            settle();
            type(d, "heslo ze staré databáze");
            return d->result();
        });
        // Typing the clear-text value must log in even though it is not a hash.
        m_user->login(nullptr);
        QCOMPARE(m_user->id(), id);

        // After the login the column holds a protected value. Unprotected, it is a hash with the
        // current scheme and rounds that still verifies the old password and matches the in-memory
        // user.
        const QString raw = rawPassword(id);
        QVERIFY2(Platform::DataProtection::isProtected(raw), qPrintable(raw));
        const QString stored = Platform::DataProtection::unprotect(raw);
        QVERIFY2(stored.startsWith("$pbkdf2-sha256$600000$"), qPrintable(stored));
        QVERIFY(Password::verify("heslo ze staré databáze", stored));
        QCOMPARE(m_user->user().password, stored);
    }

    // Stored values that match nothing, and lists with nobody to pick.
    void refusedLogins_data()
    {
        QTest::addColumn<QString>("column"); // SQL value of the password column; empty: no user at all
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("keyLost"); // the start found protected values without their key file
        QTest::addColumn<QString>("openKey"); // a key file, the user's own, readable by others (a copy put back)
        QTest::addColumn<QString>("message");
        // In the second row the typed text is the four letters N, U, L, L, not SQL NULL. Neither
        // the empty string nor that text matches a NULL column.
        QTest::newRow("NULL password, empty typed") << "NULL" << "" << false << "" << "Heslo bylo zadáno špatně";
        QTest::newRow("NULL password, text typed") << "NULL" << "NULL" << false << "" << "Heslo bylo zadáno špatně";
        // The value carries the protected prefix but cannot be unprotected. Even an empty password
        // is then refused with the ordinary message, not treated as matching an empty value.
        QTest::newRow("protection cannot be opened, empty typed")
            << "'stilmar-protected:v1:AAAA'" << "" << false << "" << "Heslo bylo zadáno špatně";
        // A hash that does not parse counts as a plain password, so only its exact text would
        // match. The real password is refused.
        QTest::newRow("damaged hash, hash typed") << "'$pbkdf2-sha256$600000$AA==$AA=='"
                                                  << "tajné heslo" << false << "" << "Heslo bylo zadáno špatně";
        // An empty column adds no user at all, which gives a different message from a wrong
        // password.
        QTest::newRow("no users") << "" << "" << false << "" << "Neznámý uživatel";
        // Read while the data is built, so the expected messages embed the real key folder and
        // file names of this run.
        const QString key = Platform::DataProtection::keyFilePath();
        const QString folder = QFileInfo(key).absolutePath();
        QTest::newRow("key lost") << "'stilmar-protected:v1:AAAA'" << "tajné heslo" << true << ""
                                  << "Heslo nelze ověřit: klíč, kterým bylo chráněno, se ztratil. Vraťte soubory klíčů "
                                     "ze zálohy do složky " + folder + " pod jejich názvy (soubor stilmar.key smíte "
                                     "přepsat, jiné soubory klíčů nemažte), nebo založte uživatele znovu.";
        // Not "restore the backup": the user has just done so; the file meant is named.
        const QString stamped = QFileInfo(key).absolutePath() + "/" + QFileInfo(key).completeBaseName()
                                + "-20261216T081500Z.key";
        // One row puts 0644 on the key file itself, the other on a copy under a stamped name
        // beside it. The message must name the exact file and its shell-quoted path.
        for (const QString &open : {key, stamped})
            QTest::newRow(qPrintable(open == key ? "the key put back with mode 0644"
                                                 : "a stamped key put back with mode 0644"))
                << "'stilmar-protected:v1:AAAA'" << "tajné heslo" << true << open
                << QStringLiteral("Soubor klíče %1 je váš, ale jeho práva (0644) dovolují přístup i jiným uživatelům, "
                                  "proto ho program nepoužije. Nastavte mu práva 600 (například příkazem chmod 600 %2) "
                                  "a spusťte program znovu.")
                       .arg(open, TestFiles::shellQuoted(open));
    }
    // Reset guards run in reverse order at scope exit, also when a QVERIFY returns early. The key
    // permissions or copy are restored first, then the lost-key flag is cleared.
    void refusedLogins()
    {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(bool, keyLost);
        QFETCH(QString, openKey);
        QFETCH(QString, message);
        Platform::DataProtection::setKeyLost(keyLost);
        const auto found = qScopeGuard([] { Platform::DataProtection::setKeyLost(false); });
        // An empty column means the row tests a list with no users.
        if (!column.isEmpty()) {
            const int id = addUser("Poškozený", "x");
            QVERIFY(sql(QString("update users set password = %1 where user = %2;").arg(column).arg(id)));
        }
        const QString key = Platform::DataProtection::keyFilePath();
        // Only the stamped name needs a copy. The real key is made readable by others in place.
        if (!openKey.isEmpty() && openKey != key)
            QVERIFY(QFile::copy(key, openKey));
        QVERIFY(openKey.isEmpty() || ::chmod(QFile::encodeName(openKey).constData(), 0644) == 0);
        // Puts the real key back to 0600 or deletes the copy, so later rows and tests find a
        // private key and no extra key file.
        const auto privateAgain = qScopeGuard([&] {
            if (openKey == key)
                ::chmod(QFile::encodeName(key).constData(), 0600);
            else if (!openKey.isEmpty())
                QFile::remove(openKey);
        });
        QString shown;
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            settle();
            type(d, typed);
            shown = text(d, "f_msg");
            return d->result();
        });
        m_user->login(nullptr);
        QCOMPARE(shown, message);
        // No row in this table logs anyone in.
        QVERIFY(!m_user->isLoggedIn());
    }

    // The key file replaced by another key: every start names the stored
    // passwords, and the right password is answered with the lost key, not
    // with "wrong password"; no start puts a key of its own in place.
    void replacedKeyAnsweredAtEveryStart()
    {
        addUser("Jana", m_hashed);
        const QString key = Platform::DataProtection::keyFilePath();
        const QByteArray ownKey = DbTest::fileBytes(key);
        // The key file holds 32 bytes. The replacing key has the same length, so only its content
        // differs.
        QCOMPARE(ownKey.size(), 32);
        const QByteArray otherKey(32, 'o');
        // Removed and written anew, then set to 0600. The replacing file therefore passes the
        // permission check that refusedLogins shows failing at 0644, and the failure seen comes
        // from the key itself.
        QVERIFY(QFile::remove(key));
        QVERIFY(TestFiles::writeFile(key, otherKey));
        QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        // Deletes every key file the module lists, writes back the original key, forgets any
        // loaded key and reopens m_db, so later tests start as before.
        const auto restore = qScopeGuard([&] {
            // The replacing key, kept under a name of its own, goes too.
            for (const QString &file : Platform::DataProtection::keyFiles())
                QFile::remove(file);
            TestFiles::writeFile(key, ownKey);
            ::chmod(QFile::encodeName(key).constData(), 0600);
            Platform::DataProtection::setKeyFilePathForTesting(key);
            // A start with the user's own key again, for the tests after this one.
            m_db = DbTest::openDatabase(m_file, this);
        });
        // Two starts, because the second must behave like the first. The lost-key notice must not
        // be settled by the first start writing a key or marking the passwords.
        for (int start = 1; start <= 2; ++start) {
            Platform::DataProtection::setKeyFilePathForTesting(key); // a new process knows no key
            QObject parent;
            // Parented to a local object, so each start's database is destroyed at the end of its
            // iteration.
            Db::Database *db = DbTest::openDatabase(m_file, &parent);
            QVERIFY2(db->lostKeyNotice().contains("heslo uživatele „Jana“"), qPrintable(db->lostKeyNotice()));
            QVERIFY2(db->lostKeyNotice().startsWith("Uložená hesla nelze přečíst: klíč, kterým je program chránil, ve "
                                                    "složce " + QFileInfo(key).absolutePath() + " chybí nebo ho "
                                                    "nahradil jiný."),
                     qPrintable(db->lostKeyNotice()));
            QString shown;
            Dialogs::setNextExecForTesting([&](QDialog *d) {
                settle();
                type(d, "tajné heslo");
                shown = text(d, "f_msg");
                return d->result();
            });
            m_user->login(nullptr);
            QCOMPARE(shown, "Heslo nelze ověřit: klíč, kterým bylo chráněno, se ztratil. Vraťte soubory klíčů ze zálohy "
                            "do složky " + QFileInfo(key).absolutePath() + " pod jejich názvy (soubor stilmar.key "
                            "smíte přepsat, jiné soubory klíčů nemažte), nebo založte uživatele znovu.");
            QVERIFY(!m_user->isLoggedIn());
            // After each start the key file still holds the replacing key, so no start wrote its
            // own.
            QCOMPARE(DbTest::fileBytes(key), otherKey);
        }
    }

    // A users table the select cannot read: the store reports it, the list
    // stays empty and nobody logs in.
    void failingDatabaseLeavesAnEmptyList()
    {
        addUser("Jana", m_hashed);
        // With the table renamed, the store's select on users fails, while the data stays for the
        // rename back.
        QVERIFY(sql("alter table users rename to users_old;"));
        // Clears earlier reports, so the later count covers only this login.
        DbTest::clearMessages();
        int count = -1;
        QString shown;
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            settle();
            count = users(d)->count();
            type(d, "tajné heslo");
            shown = text(d, "f_msg");
            return d->result();
        });
        m_user->login(nullptr);
        // Renamed back before the checks, so a failing QCOMPARE does not leave the table renamed
        // for later tests.
        QVERIFY(sql("alter table users_old rename to users;"));
        QCOMPARE(count, 0);
        // With an empty list the typed password belongs to nobody, so the message is "unknown
        // user", not "wrong password".
        QCOMPARE(shown, QString("Neznámý uživatel"));
        QVERIFY(!m_user->isLoggedIn());
        QVERIFY(DbTest::messageCount() > 0);
    }

    void newUserWithoutAnEditorKeepsTheDialog()
    {
        // Registers the user kind with empty factories, so the new-user button has no editor to
        // open.
        DocumentRegistry::registerKind("user", {}, {});
        QString shown;
        bool stillOpen = false;
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            settle();
            d->findChild<QPushButton *>("f_new")->click();
            shown = text(d, "f_msg");
            // True when clicking new neither rejected the dialog nor showed a warning, so the
            // dialog stayed open with only its message.
            stillOpen = d->result() != QDialog::Rejected || Dialogs::shownForTesting().isEmpty();
            d->reject();
            return d->result();
        });
        m_user->login(nullptr);
        QVERIFY(!shown.isEmpty());
        QVERIFY(stillOpen);
        // Leaving by Escape afterwards still warns.
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
    }

    void newUserOpensTheEditorAndLogsOut()
    {
        // Logged in first, so opening the editor can be seen to log the user out.
        const int id = addUser("Jana", m_hashed);
        m_user->setUser(id);
        QPointer<FakeUserEditor> editor;
        QWidget mainWindow;
        // The factory builds a top-level window parented to the widget the dialog passes, and
        // keeps a QPointer to check it afterwards.
        DocumentRegistry::registerKind("user", [&](QWidget *parent) {
            editor = new FakeUserEditor(parent);
            editor->setWindowFlag(Qt::Window);
            return editor.data();
        }, {});
        QSignalSpy out(m_user, &CurrentUser::loggedOut);
        Dialogs::setNextExecForTesting([](QDialog *d) {
            settle();
            d->findChild<QPushButton *>("f_new")->click();
            return d->result();
        });
        mainWindow.winId();
        m_user->login(&mainWindow);
        QVERIFY(editor);
        // The editor must hang under the widget given to login, be visible, have been loaded once
        // with an invalid id, and carry the flag that asks for a login when it closes.
        QCOMPARE(editor->parentWidget(), &mainWindow);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->loads.size(), 1);
        QVERIFY(!editor->loads.first().isValid());
        QCOMPARE(editor->property(LoginDialog::LoginOnCloseProperty).toBool(), true);
        QCOMPARE(out.size(), 1);
        QVERIFY(!m_user->isLoggedIn());
        // Leaving for the editor logs out without the cancel warning.
        QVERIFY(Dialogs::shownForTesting().isEmpty());
        // Unregisters the factory. It captures locals by reference, and they are gone after this
        // test.
        DocumentRegistry::registerKind("user", {}, {});
    }

    // Each login shows a new dialog; a request during a running one is ignored.
    void secondRequestDuringALoginIsIgnored()
    {
        addUser("Jana", m_hashed);
        QSignalSpy out(m_user, &CurrentUser::loggedOut);
        QPointer<QDialog> first;
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            // The nested login below runs while this dialog's exec is still on the stack. It must
            // return without showing another dialog, so only one loggedOut is counted.
            first = d;
            m_user->login(nullptr);
            return int(QDialog::Rejected);
        });
        m_user->login(nullptr);
        QCOMPARE(out.size(), 1);
        QVERIFY(first);
        // The finished dialog was queued for deletion. Sending DeferredDelete destroys it, which
        // the QPointer sees as null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
    }
};

QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
