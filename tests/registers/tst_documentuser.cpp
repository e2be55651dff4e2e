// The user editor on a real database: the new-user flow from the login
// dialog, loading and saving the fields, and saves that must store nothing.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "framework/documentfactory.h"
#include "framework/mtreeview.h"
#include "login/currentuser.h"
#include "login/password.h"
#include "platform/dataprotection.h"
#include "registers/certificatepassworddialog.h"
#include "registers/documentuser.h"
#include "registers/documentuserform.h"
#include "registers/formlistcertificates.h"
#include "registers/registers.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Looks up a named child of type T, a line edit by default; a missing name stops the whole run
// with qFatal, so a renamed form field fails loudly instead of through a null pointer later.
template <typename T = QLineEdit>
T *field(QWidget *w, const char *name)
{
    T *f = w->findChild<T *>(name);
    if (!f)
        qFatal("no field %s", name);
    return f;
}

// Fills the four fields that the tests need before saving is enabled: name, e-mail, mail subject
// and zip file name.
void fillMandatory(QWidget *w, const QString &name)
{
    field(w, "f_name")->setText(name);
    field(w, "f_email")->setText("jana@example.cz");
    field(w, "f_mail_subject")->setText("Zakázka %ZPMZ");
    field(w, "f_mail_zipname")->setText("vystup.zip");
}

using TestFiles::readFile;

// Queues one answer for the next dialog run through Dialogs: a certificate password dialog gets
// the password and is accepted, while any other dialog is rejected; successive calls answer
// successive asks in order.
void answerPassword(const QString &password)
{
    Dialogs::setNextExecForTesting([password](QDialog *d) {
        auto *dialog = qobject_cast<CertificatePasswordDialog *>(d);
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->f_password->setText(password);
        return int(QDialog::Accepted);
    });
}

// The window that the factory or the login dialog made, once shown.
DocumentUser *openWindow()
{
    // Only a visible editor counts, so a window that is hidden but not yet deleted is passed over.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *u = qobject_cast<DocumentUser *>(w); u && u->isVisible())
            return u;
    return nullptr;
}

} // namespace

// All tests share one SQLite file in a temporary directory and one generated test PKI; init
// removes the failure trigger and empties timeauths, certificates and users in that order, then
// logs out, so every test starts with no users.
class TestDocumentUser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Kept so that the raw database file and its -wal companion can be scanned for plaintext
    // secrets.
    QString m_file;
    Db::Database *m_db = nullptr;
    CurrentUser *m_user = nullptr;
    TestPki *m_pki = nullptr;

    // On failure it logs the statement and the driver's error, so a failing QVERIFY(sql(...))
    // shows the reason.
    bool sql(const QString &statement)
    {
        QSqlQuery q(m_db->connection());
        if (!q.exec(statement)) {
            qWarning() << statement << q.lastError().text();
            return false;
        }
        return true;
    }
    // Every row of users and certificates as text: "as it was" is equality.
    QStringList snapshot()
    {
        QStringList rows;
        for (const char *table : {"users", "certificates"}) {
            QSqlQuery q(m_db->connection());
            // Ordering by the first column makes two snapshots of the same rows come out in the
            // same order, so they can be compared as equal lists.
            q.exec(QString("select * from %1 order by 1;").arg(table));
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.record().count(); ++i)
                    cells << q.value(i).toString();
                rows << QString(table) + ": " + cells.join('|');
            }
        }
        return rows;
    }
    // Builds the editor through the factory under the "user" kind, shows it and loads the id; a
    // null QVariant gives an empty form for a new user.
    DocumentUser *newWindow(const QVariant &id)
    {
        DocumentWidget *w = createDocumentWindow("user", nullptr);
        auto *u = qobject_cast<DocumentUser *>(w);
        if (!u)
            return nullptr;
        u->show();
        u->slotLoad(id);
        return u;
    }
    // Stores a user with the mail fields the form requires and a hashed password and, unless told
    // otherwise, one signer certificate in the internal key store; it returns the user's id.
    int storedUser(const QString &name, bool withCertificate = true)
    {
        Db::dbt_users u;
        u.name = name;
        u.email = "a@b.cz";
        u.mail_subject = "Předmět";
        u.mail_zipname = "a.zip";
        u.password = Password::hash("heslo");
        const int id = m_db->saveUser(u).toInt();
        if (withCertificate) {
            Db::dbt_certificates c;
            c.user = id;
            c.keystore_type = "INTERNAL";
            c.name = "Podpis " + name;
            c.key = readFile(m_pki->signerPkcs12());
            c.password = TestPki::SignerPassword;
            // A default-constructed certificate row counts as null, so it is marked as a real row
            // here.
            c.isNull = false;
            m_db->saveCertificate(c);
        }
        return id;
    }
    // The pointers are collected first, and QPointer turns into null for any window that was
    // deleted along with an earlier one, so nothing is deleted twice.
    void closeAll()
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        for (const QPointer<QWidget> &w : windows)
            if (qobject_cast<DocumentUser *>(w.data()))
                delete w.data();
    }

private slots:
    // The key file path is set first, then the application, the database file, the current user
    // and the PKI, which openssl creates, and finally the document kinds that newWindow's factory
    // call looks up.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
        DbTest::setUpApplication();
        m_file = m_tmp.filePath("db.sqlite3");
        m_db = DbTest::openDatabase(m_file, this);
        m_user = currentUser(this);
        m_pki = new TestPki(m_tmp.filePath("pki"));
        QString error;
        QVERIFY2(m_pki->create(&error), qPrintable(error));
        Registers::registerDocumentKinds();
    }

    void init()
    {
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        // A trigger left over from a failed run of failedSaveStoresNothing would break every later
        // save, so it is dropped first; the deletes then go from timeauths to certificates to
        // users, each of which refers to the next.
        QVERIFY(sql("drop trigger if exists fail;"));
        QVERIFY(sql("delete from timeauths;"));
        QVERIFY(sql("delete from certificates;"));
        QVERIFY(sql("delete from users;"));
        m_user->setUser(0);
    }

    void cleanup()
    {
        closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // As a new user would: "Nový uživatel", the required fields, a password,
    // the signer's key store after one wrong password, save; the login comes
    // back and the new password logs in.
    void newUserFromTheLoginDialog()
    {
        QSignalSpy loginRequests(MsgCenter::instance(), &MsgCenter::loginRqst);
        // The login dialog's answer processes pending events so the dialog is set up, presses the
        // new-user button and returns whatever result that click left on the dialog.
        Dialogs::setNextExecForTesting([](QDialog *d) {
            QCoreApplication::processEvents();
            d->findChild<QPushButton *>("f_new")->click();
            return d->result();
        });
        // Login opens that dialog, and the new-user button leaves a visible user editor behind by
        // the time login returns.
        m_user->login(nullptr);
        QPointer<DocumentUser> window = openWindow();
        QVERIFY(window);
        // This editor was opened from the login dialog, so closing it asks for login again; that
        // is where the second request counted below comes from.
        QVERIFY(window->m_form->loginOnClose());
        fillMandatory(window, "Jana Nová");
        QVERIFY(window->saveButton()->isEnabled());

        // Clearing the old password and calling slotPasswordChanged must enable the new-password
        // fields; if they stay disabled the dialog is rejected, no password is set, and the verify
        // further down fails.
        Dialogs::setNextExecForTesting([](QDialog *d) {
            field(d, "f_pass0")->setText("");
            QMetaObject::invokeMethod(d, "slotPasswordChanged");
            if (!field(d, "f_pass1")->isEnabled())
                return int(QDialog::Rejected);
            field(d, "f_pass1")->setText("Nové heslo 1");
            field(d, "f_pass2")->setText("Nové heslo 1");
            return int(QDialog::Accepted);
        });
        field<QPushButton>(window, "f_password")->click();

        // Two answers are queued in order: the wrong one makes the password dialog ask again, and
        // the second one opens the key store.
        answerPassword("spatne");
        answerPassword(TestPki::SignerPassword);
        window->m_form->certificates()->addFile(m_pki->signerPkcs12());
        QCOMPARE(window->m_form->certificates()->rowCount(), 1);

        window->saveButton()->click();
        // Saving hides the window at once, but it is deleted only later, so the QPointer is polled
        // with QTRY_VERIFY.
        QVERIFY(!window->isVisible());
        // One request 10 ms after the save, one when the window is gone.
        QTRY_COMPARE(loginRequests.count(), 1);
        QTRY_VERIFY(!window);
        QCOMPARE(loginRequests.count(), 2);

        const QList<Db::dbt_users> users = m_db->users(0);
        QCOMPARE(users.size(), 1);
        // The stored hash names its scheme and its iteration count, 600000, in its prefix.
        QVERIFY(users.first().password.startsWith("$pbkdf2-sha256$600000$"));
        QVERIFY(Password::verify("Nové heslo 1", users.first().password));
        const QList<Db::dbt_certificates> certificates = m_db->userCertificates(users.first().user);
        QCOMPARE(certificates.size(), 1);
        QCOMPARE(certificates.first().key, readFile(m_pki->signerPkcs12()));
        QCOMPARE(certificates.first().password, QString(TestPki::SignerPassword));

        // The main file and its write-ahead log together hold every page written so far; neither
        // the new password, nor the key store's password, nor a 64-byte slice of the key store,
        // raw or in Base64, may appear in them as plaintext.
        QByteArray raw = readFile(m_file) + readFile(m_file + "-wal");
        QVERIFY(!raw.contains("Nové heslo 1"));
        QVERIFY(!raw.contains(QByteArray(TestPki::SignerPassword)));
        QVERIFY(!raw.contains(readFile(m_pki->signerPkcs12()).mid(100, 64)));
        QVERIFY(!raw.contains(readFile(m_pki->signerPkcs12()).toBase64().mid(100, 64)));

        // A second login picks the new user by display name, types the new password and presses
        // OK; it must log in as that user's id.
        Dialogs::setNextExecForTesting([](QDialog *d) {
            QCoreApplication::processEvents();
            auto *box = field<QComboBox>(d, "f_user");
            box->setCurrentIndex(box->findText("Jana Nová"));
            field(d, "f_password")->setText("Nové heslo 1");
            field<QPushButton>(d, "f_ok")->click();
            return d->result();
        });
        m_user->login(nullptr);
        QVERIFY(m_user->isLoggedIn());
        QCOMPARE(m_user->id(), users.first().user);
    }

    // Stored flags to the radio buttons and back: every save stores one.
    void directoryChoice_data()
    {
        // Only "use target without subdirectory" selects the target radio; every other pair of
        // stored flags comes up as the subdirectory choice.
        QTest::addColumn<bool>("useTarget");
        QTest::addColumn<bool>("useSubdir");
        QTest::addColumn<bool>("targetShown");
        QTest::newRow("target only") << true << false << true;
        QTest::newRow("subdirectory only") << false << true << false;
        QTest::newRow("both") << true << true << false;
        QTest::newRow("neither") << false << false << false;
    }
    void directoryChoice()
    {
        QFETCH(bool, useTarget);
        QFETCH(bool, useSubdir);
        QFETCH(bool, targetShown);
        const int id = storedUser("Adresáře", false);
        // storedUser leaves both flags at their defaults, so the combination under test is written
        // with raw SQL.
        QVERIFY(sql(QString("update users set dir_use_target = %1, dir_use_subdir = %2 where user = %3;")
                        .arg(int(useTarget)).arg(int(useSubdir)).arg(id)));
        DocumentUser *w = newWindow(id);
        QCOMPARE(field<QRadioButton>(w, "f_dir_usetarget")->isChecked(), targetShown);
        QCOMPARE(field<QRadioButton>(w, "f_dir_usesubdir")->isChecked(), !targetShown);
        QCOMPARE(field(w, "f_dir_target")->isEnabled(), targetShown);
        QCOMPARE(field(w, "f_dir_subdir")->isEnabled(), !targetShown);
        // Reading the form back gives exactly one of the two flags set, the one whose radio button
        // is checked.
        const Db::dbt_users r = w->m_form->record();
        QCOMPARE(r.dir_use_target, targetShown);
        QCOMPARE(r.dir_use_subdir, !targetShown);
    }

    // A loaded row shows every field; record() gives it back.
    void loadRoundTrip()
    {
        Db::dbt_users u;
        u.name = "Petr Ukázka";
        u.company = "Geodezie s.r.o.";
        u.idnumber = "12345678";
        u.address = "Hlavní 1\n110 00 Praha";
        u.email = "petr@example.cz";
        u.phone = "+420 123 456 789";
        // An unhashed value: record() gives it back unchanged, and only the save further down
        // turns it into a hash.
        u.password = "legacy";
        u.dir_source = "/data/vstup";
        u.dir_target = "/data/vystup";
        u.dir_subdir = "hotovo";
        u.dir_use_target = true;
        u.dir_use_subdir = false;
        u.mail_subject = "GP %GP";
        u.mail_body = "Dobrý den,\nposílám.";
        u.mail_zipname = "zakazka";
        u.ds_username = "ds-user";
        u.ds_password = "ds-heslo";
        u.user = m_db->saveUser(u).toInt();
        DocumentUser *w = newWindow(u.user);
        Db::dbt_users expected = u;
        expected.mail_zipname = "zakazka.zip"; // completed at load
        const Db::dbt_users r = w->m_form->record();
        QCOMPARE(r.name, expected.name);
        QCOMPARE(r.company, expected.company);
        QCOMPARE(r.idnumber, expected.idnumber);
        QCOMPARE(r.address, expected.address);
        QCOMPARE(r.phone, expected.phone);
        QCOMPARE(r.dir_source, expected.dir_source);
        QCOMPARE(r.dir_target, expected.dir_target);
        QCOMPARE(r.dir_subdir, expected.dir_subdir);
        QCOMPARE(r.mail_body, expected.mail_body);
        QCOMPARE(r.mail_zipname, expected.mail_zipname);
        QCOMPARE(r.ds_username, expected.ds_username);
        QCOMPARE(r.ds_password, expected.ds_password);
        QCOMPARE(r.password, QString("legacy"));

        // A legacy plain password is stored as its hash by the next save.
        w->saveButton()->click();
        // value(0) yields a default row if the user is missing, and its password then fails
        // isHash.
        const Db::dbt_users stored = m_db->users(u.user).value(0);
        QVERIFY(Password::isHash(stored.password));
        QVERIFY(Password::verify("legacy", stored.password));
    }

    // The default certificate and authority read whole, however long.
    void defaultChoicesShowWhole()
    {
        // A very long authority name, together with a very long user name from which the
        // certificate name is built, fills both combo boxes with long entries.
        Db::dbt_timeauths t;
        t.name = "Časová razítka PostSignum, záložní lokalita (heslem), druhý server";
        t.url = "https://tsa.example.cz";
        QVERIFY(m_db->saveTimeauth(t).isValid());
        DocumentUser *w = newWindow(storedUser("Ing. Bohuslava Dlouhá-Nepřehlédnutelná"));
        // Waiting for the window to be exposed gives the boxes their laid-out widths before those
        // widths are measured.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        for (const char *name : {"f_def_certificate", "f_def_timeauth"}) {
            auto *box = w->findChild<QComboBox *>(name);
            QVERIFY(box && box->count() > 0);
            // The last entry is selected, and its whole text must be narrower than the box.
            box->setCurrentIndex(box->count() - 1);
            QVERIFY2(box->width() > box->fontMetrics().horizontalAdvance(box->currentText()),
                     qPrintable(box->currentText()));
        }
    }

    void zipNameField_data()
    {
        // A name without an extension gets ".zip" appended, one that already ends in .zip keeps
        // its case, and an emptied field stays empty and disables saving.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("name completed") << "vystup" << "vystup.zip" << true;
        QTest::newRow("upper case kept") << "VYSTUP.ZIP" << "VYSTUP.ZIP" << true;
        QTest::newRow("emptied stays empty and blocks saving") << "" << "" << false;
    }
    void zipNameField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, canSave);
        DocumentUser *w = newWindow(QVariant());
        fillMandatory(w, "Zip");
        auto *zip = field(w, "f_mail_zipname");
        zip->setText(typed);
        // setText does not emit editingFinished, which Qt only sends on Return or loss of focus,
        // so the signal is emitted by hand to run the field's completion.
        emit zip->editingFinished();
        QCOMPARE(zip->text(), shown);
        QCOMPARE(w->saveButton()->isEnabled(), canSave);
    }

    // A removed certificate that an authority started using, a failing
    // certificate update, a failing user insert and a transaction that cannot
    // begin (another one is open): each leaves the database as it was and the
    // window open with the input.
    void failedSaveStoresNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("removed certificate now in use") << "in use";
        QTest::newRow("certificate update fails") << "certificate update";
        QTest::newRow("user insert fails") << "user insert";
        QTest::newRow("transaction cannot begin") << "begin";
    }
    void failedSaveStoresNothing()
    {
        QFETCH(QString, failure);
        const int id = storedUser("Stávající");
        const int certificate = m_db->userCertificates(id).value(0).certificate;
        QSignalSpy loginRequests(MsgCenter::instance(), &MsgCenter::loginRqst);
        // Records every certificateChanged the database emits, to check what the failing save
        // announced.
        QSignalSpy certificateChanges(m_db, &Db::Database::certificateChanged);

        // Only the user-insert case needs a new user for the insert trigger to fire; the other
        // cases edit the stored user.
        DocumentUser *w = newWindow(failure == "user insert" ? QVariant() : QVariant(id));
        if (failure == "user insert")
            fillMandatory(w, "Nový");
        FormlistCertificates *list = w->m_form->certificates();
        // Every case adds an unsaved certificate row, so the save has a certificate to insert.
        answerPassword(TestPki::SignerPassword);
        list->addFile(m_pki->signerPkcs12());
        if (failure == "in use") {
            // Remove the stored row, then an authority takes it up.
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->record(r, 0).certificate == certificate) {
                    list->view()->setCurrentIndex(list->model()->index(r, 0));
                    list->slotDel();
                }
            QCOMPARE(list->rowCount(), 1);
            QVERIFY(sql(QString("insert into timeauths (name, url, use_certificate, certificate) "
                                "values ('TSA', 'https://tsa.example', 1, %1);").arg(certificate)));
        } else if (failure == "certificate update") {
            // raise(abort) inside the trigger makes SQLite fail the statement that fired it, here
            // any update of certificates.
            QVERIFY(sql("create trigger fail before update on certificates begin select raise(abort, 'test'); end;"));
        } else if (failure == "user insert") {
            QVERIFY(sql("create trigger fail before insert on users begin select raise(abort, 'test'); end;"));
        }
        field(w, "f_company")->setText("Změněno");
        // The snapshot is taken after the setup SQL, such as the authority row, and before the
        // save, so only the save's own effect is compared.
        const QStringList before = snapshot();
        certificateChanges.clear();
        // With a transaction already open, the save cannot begin its own.
        if (failure == "begin")
            QVERIFY(m_db->begin());

        w->saveButton()->click();
        // What the save wrote into the open transaction would go with it.
        if (failure == "begin" && m_db->inTransaction())
            m_db->rollback();
        QCOMPARE(snapshot(), before);
        QVERIFY(w->isVisible());
        // Saving stays enabled, so the user can try again with the same input.
        QVERIFY(w->saveButton()->isEnabled());
        QCOMPARE(field(w, "f_company")->text(), QString("Změněno"));
        QVERIFY(Dialogs::lastQuestionForTesting().contains("Záznam se nepodařilo uložit."));
        QVERIFY(!m_db->inTransaction());
        // Rows never stored keep id 0, so a retry inserts them.
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->record(r, 0).name == TestPki::SignerAlias && list->record(r, 0).certificate != certificate)
                QCOMPARE(list->record(r, 0).certificate, 0);
        if (failure != "in use" && failure != "begin") {
            // Whatever was announced inside the transaction is taken back.
            QVERIFY(!certificateChanges.isEmpty());
            QCOMPARE(certificateChanges.last().at(0).toInt(), 0);
        }
        // The window closed nothing, so no login is asked for.
        QCoreApplication::processEvents();
        QCOMPARE(loginRequests.count(), 0);

        // With the trigger and the authority gone, the same window retries with its kept input and
        // must now succeed; the user-insert case ends with two users, the stored one and the new
        // one.
        QVERIFY(sql("drop trigger if exists fail;"));
        QVERIFY(sql("delete from timeauths;"));
        w->saveButton()->click();
        QVERIFY(!w->isVisible());
        QCOMPARE(m_db->users(0).size(), failure == "user insert" ? 2 : 1);
    }
};

QTEST_MAIN(TestDocumentUser)
#include "tst_documentuser.moc"
