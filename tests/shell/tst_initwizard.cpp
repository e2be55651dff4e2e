// The first-run wizard as a user goes through it: which pages come in which
// case, when each page lets the user on, the certificate taken from a file
// or the personal store, the SMTP page filled from a hostile settings store,
// and what "&Dokončit" leaves in the real SQLite file and the settings.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "certificates/windowscertificatestore.h"
#include "core/dialogs.h"
#include "db/tsaurls.h"
#include "login/currentuser.h"
#include "login/password.h"
#include "platform/certstore/certstore.h"
#include "platform/dataprotection.h"
#include "registers/certificatepassworddialog.h"
#include "registers/storecertificatepick.h"
#include "shell/initwizard.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Sentinel answer for the password dialog: answerPasswords compares each queued answer with it and
// rejects the dialog instead of typing. Every other string, the empty one included, is typed as a
// password and accepted.
const QString Storno = QStringLiteral("<Storno>");
// The name shown once the test signer's certificate is taken. loadFromFile treats a row whose
// expected message equals this name as a successful load.
const QString CommonName = QString::fromUtf8("Zkušební Zeměměřič");

// Reads the user page's f_message label, which holds the outcome of the latest certificate load:
// the certificate's name, an error text, or "---" when nothing has been taken yet.
QString messageOf(InitWizard *w)
{
    return w->page(InitWizard::UserPage)->findChild<QLabel *>("f_message")->text();
}

// Looks the child up inside one page only, so names used on more than one page (f_frame on the
// time-stamp and SMTP pages) resolve to the right widget. Callers dereference the result directly,
// so the object name must match exactly.
template <class T>
T *widget(InitWizard *w, int page, const char *name)
{
    return w->page(page)->findChild<T *>(QString::fromLatin1(name));
}

// On the final page QWizard shows Finish instead of Next, so the button is picked by the page.
// Visibility counts as well as enabled state, which is why newWizard shows the wizard: a hidden
// wizard's buttons never report visible.
bool nextEnabled(InitWizard *w)
{
    QAbstractButton *b = w->button(w->currentPage()->isFinalPage() ? QWizard::FinishButton : QWizard::NextButton);
    return b->isVisible() && b->isEnabled();
}

using TestFiles::readFile;

// The settings file as bytes, so "nothing written" is checked whole.
QByteArray settingsBytes()
{
    // Pending MSettings writes are synced first, so the bytes read are what the file holds now and
    // not an older state.
    MSettings::instance()->sync();
    return readFile(MSettings::instance()->fileName());
}

} // namespace

// Drives the real InitWizard through its widgets' object names. Each test gets a new SQLite file
// and empty settings from init(). Dialogs are answered through the Dialogs testing hooks, so no
// modal loop blocks. The test PKI and its PKCS #12 variants are built once in initTestCase.
class TestInitWizard : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Owns the test PKI directory under m_tmp; every certificate file the tests load comes from
    // here.
    std::unique_ptr<TestPki> m_pki;
    // Connection to m_dbFile. freshStore replaces it, and finishStoresTheSetUp reopens it to read
    // back what was written.
    Db::Database *m_db = nullptr;
    QString m_dbFile;
    // Counts the password dialogs the queued answers handled; loadFile resets it before each load.
    int m_passwordDialogs = 0;

    // A fresh database file and an empty settings store.
    void freshStore()
    {
        // The old connection is closed before its file is removed, so the new connection starts
        // from an empty file rather than from the previous test's data.
        delete m_db;
        m_db = nullptr;
        QFile::remove(m_dbFile);
        // Empties the default QSettings store, so settings such as smtp/host left by an earlier
        // test cannot change which pages the wizard shows.
        QSettings().clear();
        m_db = DbTest::openDatabase(m_dbFile, this);
    }

    // SQL run on the file by the sqlite3 tool, beside the program's connection.
    void runSql(const QByteArray &sql)
    {
        // Rows with nothing to change pass an empty QByteArray, and no sqlite3 process is started
        // for them.
        if (sql.isEmpty())
            return;
        QProcess p;
        // -bail makes sqlite3 stop at the first failing statement with a nonzero exit code, and
        // the QVERIFY2 below prints its error output. A failed QVERIFY here only returns from
        // runSql; the calling test carries on with the failure already recorded.
        p.start("sqlite3", {"-bail", m_dbFile});
        QVERIFY(p.waitForStarted());
        p.write(sql);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished());
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // One existing user is enough to make the wizard skip the user and time-stamp pages (see the
    // paths rows). The password is stored in hashed form, as the program stores it.
    void addUser()
    {
        Db::dbt_users row;
        row.name = "Jan Hrubeš";
        row.password = Password::hash("x");
        QVERIFY(m_db->saveUser(row).toInt() > 0);
    }

    std::unique_ptr<InitWizard> newWizard()
    {
        // The wizard is shown at once, since widget visibility drives nextEnabled and the
        // isVisible checks after Storno or Finish.
        std::unique_ptr<InitWizard> w(new InitWizard(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint));
        w->show();
        return w;
    }

    // Queues the password dialog's answers: a text to type, or Storno.
    void answerPasswords(const QStringList &answers)
    {
        // One exec handler is queued per answer. Each handler counts itself. It rejects on Storno
        // or when the dialog is not a CertificatePasswordDialog; otherwise it types the answer and
        // accepts. The answer is captured by value because the lambda runs long after this loop
        // has ended.
        for (const QString &answer : answers)
            Dialogs::setNextExecForTesting([this, answer](QDialog *d) {
                ++m_passwordDialogs;
                auto *dialog = qobject_cast<CertificatePasswordDialog *>(d);
                if (!dialog || answer == Storno)
                    return int(QDialog::Rejected);
                dialog->f_password->setText(answer);
                return int(QDialog::Accepted);
            });
    }

    void loadFile(InitWizard *w, const QString &path, const QStringList &passwords = {})
    {
        // The hooks are armed before the click because the click runs the whole load at once. An
        // empty path queues an empty file list, which stands for the user cancelling the file
        // dialog.
        m_passwordDialogs = 0;
        Dialogs::setNextFilesForTesting(path.isEmpty() ? QStringList() : QStringList{path});
        answerPasswords(passwords);
        widget<QPushButton>(w, InitWizard::UserPage, "f_load_file")->click();
    }

    // The user page filled in with the test's signing certificate.
    void fillUserPage(InitWizard *w, const QString &password = QStringLiteral("heslo"))
    {
        widget<QLineEdit>(w, InitWizard::UserPage, "f_user_name")->setText("Ing. Jana Dvořáková");
        widget<QLineEdit>(w, InitWizard::UserPage, "f_user_passwd")->setText(password);
        widget<QLineEdit>(w, InitWizard::UserPage, "f_user_passwd2")->setText(password);
        widget<QLineEdit>(w, InitWizard::UserPage, "f_user_email")->setText("jana@example.cz");
        // The signer's PKCS #12 needs its own password, queued here. The password argument of
        // fillUserPage is the new user's login password, not the certificate's.
        loadFile(w, m_pki->signerPkcs12(), {TestPki::SignerPassword});
    }

    // Fills whatever the current page needs to let the user on, then clicks
    // Next; false when the page stays incomplete.
    bool passPage(InitWizard *w, bool postSignum = true)
    {
        // Fills only what makes the current page complete. The introduction and any other page are
        // passed as they stand.
        switch (w->currentId()) {
        case InitWizard::UserPage:
            fillUserPage(w);
            break;
        case InitWizard::TsaPage:
            // With postSignum a login is typed for the default authority choice. Without it the
            // "other authorities" radio is chosen, which timeStampPageCompleteness shows is
            // complete with an empty frame.
            if (postSignum) {
                widget<QLineEdit>(w, InitWizard::TsaPage, "f_tsa_username")->setText("geodet01");
                widget<QLineEdit>(w, InitWizard::TsaPage, "f_tsa_password")->setText("tsa-heslo");
            } else {
                widget<QRadioButton>(w, InitWizard::TsaPage, "f_tsa_other")->setChecked(true);
            }
            break;
        // A page the stored settings already made complete is passed unchanged, so its shown
        // values reach Finish untouched.
        case InitWizard::SmtpPage:
            // Files sent another way unless the settings fill the page.
            if (!nextEnabled(w))
                widget<QRadioButton>(w, InitWizard::SmtpPage, "f_jinak")->setChecked(true);
            break;
        default:
            break;
        }
        // If the page is still incomplete nothing is clicked, so walk stops on that page and its
        // id list ends there.
        if (!nextEnabled(w))
            return false;
        w->button(QWizard::NextButton)->click();
        return true;
    }

    // Goes from the introduction to the final page; the ids visited.
    QList<int> walk(InitWizard *w, bool postSignum = true)
    {
        // Starts with the page showing now and appends the id reached after each passed page. The
        // limit of ten ids stops a loop of pages that never reaches a final page. Example with one
        // user and no SMTP host: 0, then 3 (SMTP, passed with f_jinak), then 5, giving {0, 3, 5}.
        QList<int> ids{w->currentId()};
        while (!w->currentPage()->isFinalPage() && ids.size() < 10) {
            // A page that cannot be completed ends the walk, so a comparison against the expected
            // ids shows where the wizard got stuck.
            if (!passPage(w, postSignum))
                break;
            ids << w->currentId();
        }
        return ids;
    }

private slots:
    void initTestCase()
    {
        // The application and the dialog hooks are set up before the PKI and the database path
        // that every test uses.
        DbTest::setUpApplication();
        Dialogs::resetForTesting();
        m_dbFile = m_tmp.filePath("stilmar.sqlite3");
        m_pki.reset(new TestPki(m_tmp.filePath("pki")));
        QString error;
        QVERIFY2(m_pki->create(&error), qPrintable(error));
        // The file variants a user may pick, made from the signer's key and certificate.
        const QStringList cert{"-in", "signer.crt"};
        const QStringList key{"-inkey", "signer.key"};
        // Each variant is the signer's key and certificate exported again by openssl pkcs12.
        // nopass has no encryption and no MAC. certonly drops the key (-nokeys). certchain adds
        // ca.pem but still has no key. keyonly drops the certificate (-nocerts). legacy uses the
        // -legacy algorithms and the password "stare".
        const QList<QPair<QString, QStringList>> variants{
            {"nopass.p12",
             key + cert + QStringList{"-keypbe", "NONE", "-certpbe", "NONE", "-nomac", "-passout", "pass:"}},
            {"certonly.p12", QStringList{"-nokeys"} + cert + QStringList{"-passout", "pass:heslo"}},
            {"certchain.p12",
             QStringList{"-nokeys", "-certfile", "ca.pem"} + cert + QStringList{"-passout", "pass:heslo"}},
            {"keyonly.p12", QStringList{"-nocerts"} + key + QStringList{"-passout", "pass:heslo"}},
            {"legacy.p12", QStringList{"-legacy"} + key + cert + QStringList{"-passout", "pass:stare"}},
        };
        for (const auto &variant : variants)
            QVERIFY2(m_pki->openssl(QStringList{"pkcs12", "-export"} + variant.second
                                        + QStringList{"-out", variant.first},
                                    &error),
                     qPrintable(error));
        // The first half of the signer's file: the start of a real PKCS #12 that cannot be parsed,
        // for the "damaged file" row.
        QByteArray damaged = readFile(m_pki->signerPkcs12());
        damaged.truncate(damaged.size() / 2);
        QFile f(m_pki->path("damaged.p12"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
        f.close();
        // A directory named like a certificate file, for the row where the chosen path cannot be
        // opened as a file.
        QVERIFY(QDir().mkpath(m_pki->path("folder.p12")));
        currentUser(this);
    }

    // Every test starts with the dialog hooks cleared, currentUser set to 0 and a new database
    // file and settings, so no test sees another test's users, queued answers or login.
    void init()
    {
        Dialogs::resetForTesting();
        currentUser()->setUser(0);
        freshStore();
    }

    void cleanupTestCase()
    {
        // The connection is closed before m_tmp's destructor removes the directory that holds its
        // file.
        delete m_db;
        m_db = nullptr;
    }

    // The three ways through the wizard, decided once when it is built.
    void paths_data()
    {
        QTest::addColumn<bool>("users");
        QTest::addColumn<QVariant>("host");
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QList<int>>("pages");
        const QList<int> full{0, 1, 2, 3, 5};
        QTest::newRow("empty database") << false << QVariant() << QVariant() << QByteArray() << full;
        QTest::newRow("empty database, SMTP set") << false << QVariant("smtp.example.cz") << QVariant(465)
                                                  << QByteArray() << full;
        QTest::newRow("users, no SMTP server") << true << QVariant() << QVariant() << QByteArray()
                                               << QList<int>{0, 3, 5};
        QTest::newRow("users, host but no port") << true << QVariant("smtp.example.cz") << QVariant()
                                                 << QByteArray() << QList<int>{0, 3, 5};
        QTest::newRow("already set up") << true << QVariant("smtp.example.cz") << QVariant(465) << QByteArray()
                                        << QList<int>{0, 6};
        QTest::newRow("host of blanks counts as set") << true << QVariant("   ") << QVariant(25) << QByteArray()
                                                      << QList<int>{0, 6};
        QTest::newRow("users table cannot be read")
            << false << QVariant() << QVariant() << QByteArray("alter table users rename to users_gone;\n") << full;
    }
    void paths()
    {
        QFETCH(bool, users);
        QFETCH(QVariant, host);
        QFETCH(QVariant, port);
        QFETCH(QByteArray, sql);
        QFETCH(QList<int>, pages);
        // The user is inserted before the SQL runs, and the settings are written before the wizard
        // is built, because the wizard decides its path only when it is constructed.
        if (users)
            addUser();
        runSql(sql);
        if (host.isValid())
            MSettings::instance()->setValue("smtp/host", host);
        if (port.isValid())
            MSettings::instance()->setValue("smtp/port", port);
        auto w = newWizard();
        // Whatever the path, the wizard opens on the introduction page.
        QCOMPARE(w->currentId(), 0);
        QCOMPARE(walk(w.get()), pages);
    }

    // Checking f_cancel writes general/run-init-wizard=false at once and disables Next. Unchecking
    // it enables Next again but leaves the stored false in place: the last compare reads with
    // default true, so it passes only if false is still stored.
    void introductionBoxStopsTheWizardForGood()
    {
        auto w = newWizard();
        auto *box = widget<QCheckBox>(w.get(), 0, "f_cancel");
        QVERIFY(nextEnabled(w.get()));
        QVERIFY(!MSettings::instance()->contains("general/run-init-wizard"));
        box->setChecked(true);
        QCOMPARE(MSettings::instance()->value("general/run-init-wizard").toBool(), false);
        QVERIFY(!nextEnabled(w.get()));
        box->setChecked(false);
        QVERIFY(nextEnabled(w.get()));
        QCOMPARE(MSettings::instance()->value("general/run-init-wizard", true).toBool(), false);
    }

    // When the user page lets the user on, and how the first password field is coloured.
    void userPageCompleteness_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("colour");
        QTest::newRow("all given") << "Jana" << "j@example.cz" << "tajne" << "tajne" << true << true
                                   << "background-color:white";
        QTest::newRow("equal empty passwords") << "Jana" << "j@example.cz" << "" << "" << true << true << "";
        QTest::newRow("passwords differ") << "Jana" << "j@example.cz" << "tajne" << "tajny" << true << false
                                          << "background-color:yellow";
        QTest::newRow("passwords differ in case") << "Jana" << "j@example.cz" << "Tajne" << "tajne" << true
                                                  << false << "background-color:yellow";
        QTest::newRow("name of blanks") << "   " << "j@example.cz" << "a" << "a" << true << false
                                        << "background-color:white";
        QTest::newRow("e-mail of blanks") << "Jana" << " \t" << "a" << "a" << true << false
                                          << "background-color:white";
        QTest::newRow("no certificate") << "Jana" << "j@example.cz" << "a" << "a" << false << false
                                        << "background-color:white";
    }
    void userPageCompleteness()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, again);
        QFETCH(bool, certificate);
        QFETCH(bool, complete);
        QFETCH(QString, colour);
        auto w = newWizard();
        w->next();
        QCOMPARE(w->currentId(), int(InitWizard::UserPage));
        auto *first = widget<QLineEdit>(w.get(), 1, "f_user_passwd");
        auto *second = widget<QLineEdit>(w.get(), 1, "f_user_passwd2");
        // Before anything is typed the first password field has no style sheet at all.
        QCOMPARE(first->styleSheet(), QString());
        // The certificate is loaded before the name is typed. The load fills a blank name, and
        // typing afterwards puts the row's own name back in place.
        if (certificate)
            loadFile(w.get(), m_pki->path("nopass.p12"));
        widget<QLineEdit>(w.get(), 1, "f_user_name")->setText(name);
        widget<QLineEdit>(w.get(), 1, "f_user_email")->setText(email);
        first->setText(password);
        second->setText(again);
        QCOMPARE(nextEnabled(w.get()), complete);
        QCOMPARE(first->styleSheet(), colour);
        QCOMPARE(second->styleSheet(), QString());
        // For rows with a real name, the name typed after the load stays as typed; names of blanks
        // are left out of this check.
        if (certificate && !name.trimmed().isEmpty())
            QCOMPARE(widget<QLineEdit>(w.get(), 1, "f_user_name")->text(), name);
    }

    // PKCS #12 files of every kind a user may pick, and the password loop.
    void loadFromFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("password"); // stored with the pending certificate
        const QString taken = CommonName;
        const QStringList fiveWrong{"a", "b", "c", "d", "e"};
        QTest::newRow("no password needed") << "nopass.p12" << QStringList() << taken << QString();
        QTest::newRow("password at the first ask") << "signer.p12" << QStringList{TestPki::SignerPassword} << taken
                                                   << TestPki::SignerPassword;
        QTest::newRow("five wrong passwords, then the right one")
            << "signer.p12" << fiveWrong + QStringList{TestPki::SignerPassword} << taken << TestPki::SignerPassword;
        QTest::newRow("five wrong passwords, then Storno")
            << "signer.p12" << fiveWrong + QStringList{Storno}
            << QString::fromUtf8("Nepodařilo se načíst certifikát se zadaným heslem") << QString();
        QTest::newRow("legacy RC2 and 3DES file") << "legacy.p12" << QStringList{"stare"} << taken << "stare";
        QTest::newRow("damaged file") << "damaged.p12" << QStringList()
                                      << QString::fromUtf8("Nepodařilo se načíst certifikát") << QString();
        QTest::newRow("certificate without its key")
            << "certonly.p12" << QStringList{"heslo"} << QString::fromUtf8("Certifikát neobsahuje soukromý klíč.")
            << QString();
        QTest::newRow("certificate and its root, no key")
            << "certchain.p12" << QStringList{"heslo"} << QString::fromUtf8("Certifikát neobsahuje soukromý klíč.")
            << QString();
        QTest::newRow("key without a certificate") << "keyonly.p12" << QStringList{"heslo"}
                                                   << QString::fromUtf8("Úložiště neobsahuje certifikát.") << QString();
        QTest::newRow("missing file") << "missing.p12" << QStringList()
                                      << QString::fromUtf8("Soubor s certifikátem neexistuje.") << QString();
        QTest::newRow("folder instead of a file") << "folder.p12" << QStringList()
                                                  << QString::fromUtf8("Soubor s certifikátem nelze otevřít.")
                                                  << QString();
    }
    void loadFromFile()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, passwords);
        QFETCH(QString, message);
        QFETCH(QString, password);
        // Rows whose expected message is the certificate's name are the successful loads.
        const bool taken = message == CommonName;
        auto w = newWizard();
        w->next();
        widget<QLineEdit>(w.get(), 1, "f_user_email")->setText("j@example.cz");
        loadFile(w.get(), m_pki->path(file), passwords);
        QCOMPARE(messageOf(w.get()), message);
        // Each queued answer must be used once. A leftover answer means the wizard stopped asking
        // too early; a missing one makes the next dialog unanswered.
        QCOMPARE(m_passwordDialogs, passwords.size()); // every queued answer was asked for, no more
        // Every answer but the last (the right one or Storno) failed and was reported; the
        // silent try without a password was not.
        QCOMPARE(int(Dialogs::shownForTesting().count("Certifikát\nHeslo k certifikátu není správné.")),
                 qMax(0, int(passwords.size()) - 1));
        // The directory of the chosen file is remembered even when loading fails. In the
        // missing.p12 row this is still the PKI directory.
        QCOMPARE(MSettings::instance()->value("general/filedialog-path").toString(), m_pki->directory());
        QCOMPARE(nextEnabled(w.get()), taken);
        const Db::dbt_certificates &pending = w->certificate();
        QCOMPARE(pending.isNull, !taken);
        if (!taken)
            return;
        QCOMPARE(widget<QLineEdit>(w.get(), 1, "f_user_name")->text(), CommonName); // blank name filled
        QCOMPARE(pending.keystore_type, QString("INTERNAL"));
        QCOMPARE(pending.name, CommonName);
        // An internal certificate keeps the whole chosen file's bytes, not just the key.
        QCOMPARE(pending.key, readFile(m_pki->path(file)));
        QCOMPARE(pending.password, password);
        QCOMPARE(pending.password.isNull(), password.isNull());
        QVERIFY(pending.alias.isEmpty());
        QVERIFY(pending.valid_from.isValid() && pending.valid_from < pending.valid_to);
    }

    // A cancelled dialog changes nothing; a failed load after a good one leaves the page incomplete.
    void laterLoadsAndCancels()
    {
        MSettings::instance()->setValue("general/filedialog-path", "/home/jana/certifikaty");
        auto w = newWizard();
        w->next();
        widget<QLineEdit>(w.get(), 1, "f_user_name")->setText("   ");
        widget<QLineEdit>(w.get(), 1, "f_user_email")->setText("j@example.cz");
        // Cancelling before anything was taken leaves the "---" message and keeps the stored
        // dialog path as it was.
        loadFile(w.get(), QString()); // cancelled before anything was taken
        QCOMPARE(messageOf(w.get()), QString("---"));
        QCOMPARE(MSettings::instance()->value("general/filedialog-path").toString(),
                 QString("/home/jana/certifikaty"));

        loadFile(w.get(), m_pki->path("nopass.p12"));
        QCOMPARE(widget<QLineEdit>(w.get(), 1, "f_user_name")->text(), CommonName); // blanks replaced
        QVERIFY(nextEnabled(w.get()));
        // Cancelling the file dialog after a good load keeps the certificate, its name in the
        // message and the enabled Next.
        loadFile(w.get(), QString());
        QVERIFY(nextEnabled(w.get()));
        QCOMPARE(messageOf(w.get()), CommonName);
        QCOMPARE(MSettings::instance()->value("general/filedialog-path").toString(), m_pki->directory());

        // A failed load makes the page incomplete, although the earlier certificate's record stays
        // pending, as the next compare shows.
        loadFile(w.get(), m_pki->path("certonly.p12"), {"heslo"});
        QVERIFY(!nextEnabled(w.get()));
        QCOMPARE(w->certificate().name, CommonName); // kept, but not usable until taken again
        // A good load after the failed one makes the page complete again and replaces the stored
        // password with the new file's one.
        loadFile(w.get(), m_pki->path("legacy.p12"), {"stare"});
        QVERIFY(nextEnabled(w.get()));
        QCOMPARE(w->certificate().password, QString("stare"));
    }

    // "Načíst z úložiště certifikátů": one pick from the personal store, answered through the dialog seam.
    void loadFromStore_data()
    {
        QTest::addColumn<bool>("imported");
        QTest::newRow("empty store") << false;
        QTest::newRow("imported with stilmar-certstore") << true;
    }
    void loadFromStore()
    {
        QFETCH(bool, imported);
        QTemporaryDir store;
        // The import row runs the stilmar-certstore tool with the signer's PKCS #12 and its
        // password in the environment, and the wizard then reads the store it filled. The empty
        // row points the store at a new empty temporary directory instead.
        if (imported) {
            Platform::CertStore::setDirectoryForTesting(QString());
            QProcess tool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("STILMAR_CERTSTORE_PASSWORD", TestPki::SignerPassword);
            tool.setProcessEnvironment(env);
            tool.start(QStringLiteral(STILMAR_BIN_DIR "/stilmar-certstore"),
                       {"import", m_pki->signerPkcs12(), "--friendly-name", "Podpis ÚOZI"});
            QVERIFY(tool.waitForFinished(30000));
            QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        } else {
            Platform::CertStore::setDirectoryForTesting(store.path());
        }
        auto w = newWizard();
        w->next();
        widget<QLineEdit>(w.get(), 1, "f_user_email")->setText("j@example.cz");
        // The handler runs during the click below, so picks is captured by reference and must be 1
        // afterwards: the store button opens exactly one pick dialog.
        int picks = 0;
        // The user picks the store's first certificate, if it has any.
        Dialogs::setNextExecForTesting([&picks](QDialog *d) {
            ++picks;
            auto *pick = qobject_cast<StoreCertificatePick *>(d);
            WindowsCertificateStore store;
            // A walk that stops early releases the context it holds.
            WindowsCertificateStore::const_iterator first = store.begin();
            // An empty store or an unexpected dialog is answered with Rejected, which the
            // empty-store row expects to leave the page as before.
            if (!pick || first == store.end())
                return int(QDialog::Rejected);
            pick->setRecord(first->certificateRecord());
            first.release();
            return int(QDialog::Accepted);
        });
        widget<QPushButton>(w.get(), 1, "f_load_wcs")->click();
        QCOMPARE(picks, 1);
        // The override is cleared before the temporary directory goes out of scope, so later tests
        // do not look at a removed directory.
        Platform::CertStore::setDirectoryForTesting(QString());
        QCOMPARE(nextEnabled(w.get()), imported);
        if (!imported) {
            QCOMPARE(messageOf(w.get()), QString("---"));
            QVERIFY(w->certificate().isNull);
            return;
        }
        const Db::dbt_certificates &pending = w->certificate();
        QCOMPARE(pending.keystore_type, QString("Windows-MY"));
        QCOMPARE(pending.name, QString::fromUtf8("Podpis ÚOZI"));
        QCOMPARE(pending.alias, QString::fromUtf8("Podpis ÚOZI"));
        QVERIFY(pending.key.isEmpty());
        QVERIFY(pending.password.isEmpty());
        QVERIFY(pending.valid_to.isValid());
        QCOMPARE(messageOf(w.get()), QString::fromUtf8("Podpis ÚOZI"));
        QCOMPARE(widget<QLineEdit>(w.get(), 1, "f_user_name")->text(), QString::fromUtf8("Podpis ÚOZI"));

        // Stored as the new user's default, naming the store's certificate.
        QVERIFY(nextEnabled(w.get())); // equal empty passwords
        // From the user page, walk without postSignum passes the time-stamp page with "other
        // authorities" and the SMTP page with f_jinak, so no time-stamp login is written.
        w->next();
        QCOMPARE(walk(w.get(), false), (QList<int>{2, 3, 5}));
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(w->result(), int(QDialog::Accepted));
        const QList<Db::dbt_certificates> rows = m_db->certificates(0);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().keystore_type, QString("Windows-MY"));
        QCOMPARE(rows.first().alias, QString::fromUtf8("Podpis ÚOZI"));
        QCOMPARE(rows.first().name, QString::fromUtf8("Podpis ÚOZI"));
        QVERIFY(rows.first().key.isEmpty() && rows.first().password.isEmpty());
        // The store certificate row becomes the new user's default certificate. Its key and
        // password stay empty, since only the alias names it.
        QCOMPARE(m_db->users(0).first().default_certificate, rows.first().certificate);
    }

    // Complete with a non-blank user name and a non-empty password, or when "other authorities" is
    // chosen. That choice disables the login frame and unchecks f_tsa_usepasswd.
    void timeStampPageCompleteness_data()
    {
        QTest::addColumn<bool>("other");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("complete");
        QTest::newRow("login given") << false << "geodet" << "heslo" << true;
        QTest::newRow("no password") << false << "geodet" << "" << false;
        QTest::newRow("name of blanks") << false << "  " << "heslo" << false;
        QTest::newRow("other authorities, empty frame") << true << "" << "" << true;
    }
    void timeStampPageCompleteness()
    {
        QFETCH(bool, other);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, complete);
        auto w = newWizard();
        w->next();
        // passPage fills the user page, which is the only way on to the time-stamp page of a new
        // database.
        QVERIFY(passPage(w.get()));
        QCOMPARE(w->currentId(), int(InitWizard::TsaPage));
        QVERIFY(!nextEnabled(w.get())); // nothing is pre-filled
        widget<QLineEdit>(w.get(), 2, "f_tsa_username")->setText(user);
        widget<QLineEdit>(w.get(), 2, "f_tsa_password")->setText(password);
        if (other)
            widget<QRadioButton>(w.get(), 2, "f_tsa_other")->setChecked(true);
        QCOMPARE(nextEnabled(w.get()), complete);
        QCOMPARE(widget<QWidget>(w.get(), 2, "f_frame")->isEnabled(), !other);
        QCOMPARE(widget<QRadioButton>(w.get(), 2, "f_tsa_usepasswd")->isChecked(), !other);
    }

    // The SMTP page shows what the settings hold, within its ranges and
    // items, and "&Dokončit" writes back what it showed; keys the wizard does
    // not own stay as they were.
    void smtpPageFromSettings_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("authmethod");
        QTest::addColumn<QString>("password"); // shown
        QTest::newRow("nothing stored") << QVariantMap() << 465 << "SSL" << "PLAIN" << "";
        QTest::newRow("as the preferences store it")
            << QVariantMap{{"smtp/port", 587}, {"smtp/connection", "TLS"}, {"smtp/authmethod", "LOGIN"}}
            << 587 << "TLS" << "LOGIN" << "";
        QTest::newRow("hostile store")
            << QVariantMap{{"smtp/port", 99999},
                           {"smtp/connection", "ssl"},
                           {"smtp/authmethod", "CRAM-MD5"},
                           {"smtp/connectionTimeout", 1},
                           {"general/toolbarstyle", 2},
                           {"general/ano-znak", "X"}}
            << 60000 << "SSL" << "PLAIN" << "";
        QTest::newRow("STARTTLS by name") << QVariantMap{{"smtp/connection", "STARTTLS"}} << 465 << "TLS" << "PLAIN" << "";
        QTest::newRow("plain in lower case") << QVariantMap{{"smtp/connection", "plain"}} << 465 << "PLAIN" << "PLAIN" << "";
        QTest::newRow("port 0") << QVariantMap{{"smtp/port", 0}} << 1 << "SSL" << "PLAIN" << "";
        QTest::newRow("port not a number") << QVariantMap{{"smtp/port", "abc"}} << 465 << "SSL" << "PLAIN" << "";
        QTest::newRow("choices blanked by an older version")
            << QVariantMap{{"smtp/connection", ""}, {"smtp/authmethod", ""}} << 465 << "SSL" << "PLAIN" << "";
        QTest::newRow("legacy plain password") << QVariantMap{{"smtp/password", "stare-heslo"}} << 465 << "SSL"
                                               << "PLAIN" << "stare-heslo";
    }
    void smtpPageFromSettings()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, port);
        QFETCH(QString, connection);
        QFETCH(QString, authmethod);
        QFETCH(QString, password);
        // With one user and no host the wizard goes 0, 3, 5, whatever port is stored.
        addUser();
        MSettings *settings = MSettings::instance();
        // No host yet, so the page comes whatever the port.
        settings->setValue("smtp/user", "jana");
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings->setValue(it.key(), it.value());
        auto w = newWizard();
        QCOMPARE(walk(w.get()), (QList<int>{0, 3, 5}));
        // The walk ends on the final page, so one step back returns to the SMTP page. passPage has
        // already chosen f_jinak there, because a page without a host is incomplete.
        w->back();
        QCOMPARE(w->currentId(), int(InitWizard::SmtpPage));
        QCOMPARE(widget<QLineEdit>(w.get(), 3, "f_smtp_user")->text(), QString("jana"));
        QCOMPARE(widget<QSpinBox>(w.get(), 3, "f_smtp_port")->value(), port);
        QCOMPARE(widget<QComboBox>(w.get(), 3, "f_smtp_connection")->currentData().toString(), connection);
        QCOMPARE(widget<QComboBox>(w.get(), 3, "f_smtp_authmethod")->currentData().toString(), authmethod);
        QCOMPARE(widget<QLineEdit>(w.get(), 3, "f_smtp_password")->text(), password);
        widget<QRadioButton>(w.get(), 3, "f_jinak")->setChecked(true);
        QVERIFY(!widget<QWidget>(w.get(), 3, "f_frame")->isEnabled());
        QVERIFY(nextEnabled(w.get())); // complete whatever the frame holds
        w->next();
        w->button(QWizard::FinishButton)->click();
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Accepted));

        // Finish writes back the values the page showed, so hostile values come back clamped or
        // replaced by the defaults rather than as they were stored.
        QCOMPARE(settings->value("smtp/port").toInt(), port);
        QCOMPARE(settings->value("smtp/connection").toString(), connection);
        QCOMPARE(settings->value("smtp/authmethod").toString(), authmethod);
        // The host is written as an empty string even though nothing was typed, because the page
        // stored what it showed.
        QCOMPARE(settings->value("smtp/host").toString(), QString(""));
        QCOMPARE(settings->value("smtp/user").toString(), QString("jana"));
        // A non-empty password is stored protected and an empty one is not. In both cases
        // unprotect gives back the shown text. The raw file must not hold the legacy plain
        // password any more.
        const QString raw = settings->value("smtp/password").toString();
        QCOMPARE(Platform::DataProtection::isProtected(raw), !password.isEmpty());
        QCOMPARE(Platform::DataProtection::unprotect(raw), password);
        QVERIFY(!settingsBytes().contains("stare-heslo"));
        QCOMPARE(settings->value("general/run-init-wizard").toBool(), false);
        // Keys outside the wizard keep their values. In rows that never stored them, both sides
        // are an invalid QVariant.
        for (const char *key : {"smtp/connectionTimeout", "general/toolbarstyle", "general/ano-znak"})
            QCOMPARE(settings->value(key), stored.value(key));
        // Users existed: no row was made or changed and nobody is logged in.
        QCOMPARE(m_db->users(0).size(), 1);
        QVERIFY(m_db->certificates(0).isEmpty());
        QVERIFY(!currentUser()->isLoggedIn());
    }

    // A password this key cannot open survives a finish that did not touch it.
    void smtpPasswordOfAnotherKeyIsKept()
    {
        // The password is protected under a separate key file, and then the default key is
        // restored. The wizard cannot open it, so it shows an empty field. Finish must then leave
        // the stored value untouched instead of overwriting it with the empty one.
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("other.key"));
        const QString foreign = Platform::DataProtection::protect(QStringLiteral("cizi"));
        Platform::DataProtection::setKeyFilePathForTesting(QString());
        QVERIFY(Platform::DataProtection::isProtected(foreign));
        addUser();
        MSettings::instance()->setValue("smtp/password", foreign);
        auto w = newWizard();
        // With one user and no host this ends on the final page after the SMTP page, so back lands
        // on the SMTP page.
        walk(w.get());
        w->back();
        QCOMPARE(widget<QLineEdit>(w.get(), 3, "f_smtp_password")->text(), QString());
        widget<QRadioButton>(w.get(), 3, "f_jinak")->setChecked(true);
        w->next();
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(MSettings::instance()->value("smtp/password").toString(), foreign);
    }

    // A server used without login needs no user name or password: the page
    // asks for the server only, and finishing stores the empty login.
    void smtpPageCompleteness_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("complete");
        QTest::newRow("server and login") << "smtp.example.cz" << "jana" << "heslo" << true;
        QTest::newRow("server without login") << "smtp.example.cz" << "" << "" << true;
        QTest::newRow("no server") << "" << "jana" << "heslo" << false;
        QTest::newRow("server of blanks") << "  " << "" << "" << false;
    }
    void smtpPageCompleteness()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, complete);
        addUser();
        auto w = newWizard();
        QCOMPARE(walk(w.get()), (QList<int>{0, 3, 5}));
        w->back();
        // walk left f_jinak chosen on this page, so the SMTP choice is made again before the
        // fields are typed.
        widget<QRadioButton>(w.get(), 3, "f_smtp")->setChecked(true);
        widget<QLineEdit>(w.get(), 3, "f_smtp_host")->setText(host);
        widget<QLineEdit>(w.get(), 3, "f_smtp_user")->setText(user);
        widget<QLineEdit>(w.get(), 3, "f_smtp_password")->setText(password);
        QCOMPARE(nextEnabled(w.get()), complete);
        if (!complete)
            return;
        w->next();
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(w->result(), int(QDialog::Accepted));
        MSettings *settings = MSettings::instance();
        QCOMPARE(settings->value("smtp/host").toString(), host);
        QCOMPARE(settings->value("smtp/user").toString(), user);
        // An empty password comes back empty through unprotect, matching the "server without
        // login" row.
        QCOMPARE(Platform::DataProtection::unprotect(settings->value("smtp/password").toString()), password);
    }

    // "&Dokončit" after the user page, read back from the SQLite file.
    void finishStoresTheSetUp_data()
    {
        QTest::addColumn<bool>("postSignum");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<int>("timeauthRows"); // rows named PostSignum ... (heslem) afterwards
        QTest::newRow("both PostSignum rows") << true << QByteArray() << 2;
        QTest::newRow("neither PostSignum row")
            << true
            << QByteArray("update timeauths set url = 'https://tsa.example.cz/' where url = '")
                   + Db::Tsa::ProductionUrl + "';\nupdate timeauths set url2 = '" + Db::Tsa::BackupUrl
                   + "', url = 'https://tsa2.example.cz/' where url = '" + Db::Tsa::BackupUrl + "';\n"
            << 3;
        QTest::newRow("other time-stamp authorities") << false << QByteArray() << 2;
    }
    void finishStoresTheSetUp()
    {
        QFETCH(bool, postSignum);
        QFETCH(QByteArray, sql);
        QFETCH(int, timeauthRows);
        runSql(sql);
        const QList<Db::dbt_timeauths> before = m_db->timeauths(0);
        // A stale host without users still gives the full path; Finish replaces it with the host
        // typed below.
        MSettings::instance()->setValue("smtp/host", "stale.example.cz");
        auto w = newWizard();
        QCOMPARE(walk(w.get(), postSignum), (QList<int>{0, 1, 2, 3, 5}));
        w->back();
        widget<QRadioButton>(w.get(), 3, "f_smtp")->setChecked(true);
        widget<QLineEdit>(w.get(), 3, "f_smtp_host")->setText("smtp.example.cz");
        widget<QSpinBox>(w.get(), 3, "f_smtp_port")->setValue(587);
        widget<QLineEdit>(w.get(), 3, "f_smtp_user")->setText("jana");
        widget<QLineEdit>(w.get(), 3, "f_smtp_password")->setText("posta-heslo");
        widget<QComboBox>(w.get(), 3, "f_smtp_connection")->setCurrentIndex(2);
        widget<QComboBox>(w.get(), 3, "f_smtp_authmethod")->setCurrentIndex(1);
        QVERIFY(nextEnabled(w.get()));
        w->next();
        // The spy is set up before the click, so it counts exactly the login emitted by Finish.
        QSignalSpy loggedIn(currentUser(), &CurrentUser::loggedIn);
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(w->result(), int(QDialog::Accepted));

        // Read back through a new connection to the file.
        delete m_db;
        m_db = DbTest::openDatabase(m_dbFile, this);
        const QList<Db::dbt_users> users = m_db->users(0);
        QCOMPARE(users.size(), 1);
        const Db::dbt_users &u = users.first();
        QCOMPARE(u.name, QString::fromUtf8("Ing. Jana Dvořáková"));
        QCOMPARE(u.email, QString("jana@example.cz"));
        QVERIFY(Password::isHash(u.password));
        QVERIFY(Password::verify("heslo", u.password));
        // The stored hash accepts only the exact password, since verification is case-sensitive.
        QVERIFY(!Password::verify("Heslo", u.password));
        QCOMPARE(u.dir_source, QDir::homePath());
        QCOMPARE(u.dir_target, QString(""));
        QVERIFY(!u.dir_target.isNull());
        QCOMPARE(u.dir_subdir, QString("vystup"));
        QVERIFY(!u.dir_use_target);
        QVERIFY(u.dir_use_subdir);
        QCOMPARE(u.mail_subject, QString("GP %GP"));
        QCOMPARE(u.mail_body, QString::fromUtf8("V příloze posílám GP %GP"));
        QCOMPARE(u.mail_zipname, QString("vystup.zip"));
        QVERIFY(u.company.isNull() && u.ds_username.isNull());

        const QList<Db::dbt_certificates> certificates = m_db->certificates(0);
        QCOMPARE(certificates.size(), 1);
        const Db::dbt_certificates &c = certificates.first();
        QCOMPARE(c.user, u.user);
        QCOMPARE(u.default_certificate, c.certificate);
        QCOMPARE(c.keystore_type, QString("INTERNAL"));
        QCOMPARE(c.name, CommonName);
        QCOMPARE(c.key, readFile(m_pki->signerPkcs12()));
        QCOMPARE(c.password, QString(TestPki::SignerPassword));
        // The secret columns are protected in the file.
        for (const QString &q : {QString("select password from users"), QString("select password from certificates")})
            QVERIFY2(DbTest::sqliteValue(m_dbFile, q).startsWith(Platform::DataProtection::Prefix), qPrintable(q));

        const QList<Db::dbt_timeauths> after = m_db->timeauths(0);
        QCOMPARE(after.size(), before.size() + (timeauthRows == 3 ? 1 : 0));
        int defaultRow = 0;
        QStringList withLogin;
        // Rows with the login typed on the time-stamp page are collected. defaultRow ends as the
        // last such row in the order timeauths returns.
        for (const Db::dbt_timeauths &t : after) {
            if (t.username == "geodet01") {
                QCOMPARE(t.password, QString("tsa-heslo"));
                QVERIFY(!t.use_certificate);
                withLogin << t.url;
                defaultRow = t.timeauth;
            }
        }
        // With "other authorities" no row gets the login, the user has no default authority (0),
        // and each existing row keeps its username.
        if (!postSignum) {
            QVERIFY(withLogin.isEmpty());
            QCOMPARE(u.default_timeauth, 0);
            for (int i = 0; i < before.size(); ++i)
                QCOMPARE(after.at(i).username, before.at(i).username);
        } else if (timeauthRows == 2) {
            QCOMPARE(withLogin,
                     (QStringList{QString::fromUtf8(Db::Tsa::ProductionUrl), QString::fromUtf8(Db::Tsa::BackupUrl)}));
            // The backup row comes later by name: it is the default.
            QCOMPARE(u.default_timeauth, defaultRow);
            QCOMPARE(m_db->timeauths(defaultRow).first().url, QString::fromUtf8(Db::Tsa::BackupUrl));
        } else {
            QCOMPARE(withLogin, QStringList{QString::fromUtf8(Db::Tsa::ProductionUrl)});
            const Db::dbt_timeauths created = m_db->timeauths(u.default_timeauth).first();
            QCOMPARE(created.name, QString::fromUtf8("Časová razítka PostSignum (heslem)"));
            QCOMPARE(created.url2, QString::fromUtf8(Db::Tsa::ProductionUrl2));
            QCOMPARE(created.certificate, 0);
        }

        MSettings *settings = MSettings::instance();
        QCOMPARE(settings->value("general/run-init-wizard").toBool(), false);
        QCOMPARE(settings->value("smtp/host").toString(), QString("smtp.example.cz"));
        QCOMPARE(settings->value("smtp/port").toInt(), 587);
        QCOMPARE(settings->value("smtp/user").toString(), QString("jana"));
        QCOMPARE(settings->value("smtp/connection").toString(), QString("TLS"));
        QCOMPARE(settings->value("smtp/authmethod").toString(), QString("LOGIN"));
        QCOMPARE(Platform::DataProtection::unprotect(settings->value("smtp/password").toString()),
                 QString("posta-heslo"));
        QVERIFY(!settingsBytes().contains("posta-heslo"));

        // Exactly one login signal for the new user, and the same user is saved as
        // general/lastuser.
        QCOMPARE(loggedIn.size(), 1);
        QVERIFY(currentUser()->isLoggedIn());
        QCOMPARE(currentUser()->id(), u.user);
        QCOMPARE(settings->value("general/lastuser").toInt(), u.user);
    }

    // Any write that fails leaves the file and the settings as they were.
    void failedSaveKeepsTheWizardOpen_data()
    {
        // Each row makes a different write of Finish fail, by an abort trigger on users, on
        // certificates or on timeauths.
        QTest::addColumn<QByteArray>("trigger");
        QTest::newRow("user insert refused") << QByteArray("before insert on users");
        QTest::newRow("certificate insert refused") << QByteArray("before insert on certificates");
        QTest::newRow("time-stamp login refused") << QByteArray("before update on timeauths");
    }
    void failedSaveKeepsTheWizardOpen()
    {
        QFETCH(QByteArray, trigger);
        // The trigger is created through the sqlite3 tool on the file, so the program's connection
        // meets it only when it writes.
        runSql("create trigger refuse " + trigger + " begin select raise(abort, 'odmitnuto'); end;\n");
        MSettings::instance()->setValue("general/filedialog-path", m_pki->directory());
        auto w = newWizard();
        QCOMPARE(walk(w.get()), (QList<int>{0, 1, 2, 3, 5}));
        w->back();
        widget<QRadioButton>(w.get(), 3, "f_smtp")->setChecked(true);
        widget<QLineEdit>(w.get(), 3, "f_smtp_host")->setText("smtp.example.cz");
        widget<QLineEdit>(w.get(), 3, "f_smtp_user")->setText("jana");
        widget<QLineEdit>(w.get(), 3, "f_smtp_password")->setText("posta-heslo");
        w->next();
        // The snapshots are taken on the final page, just before Finish, so they hold everything
        // the walk itself wrote.
        const QByteArray settingsBefore = settingsBytes();
        const QString timeauthsBefore = DbTest::sqliteValue(m_dbFile, "select group_concat(username || '|' || "
                                                                      "coalesce(password, ''), ';') from timeauths");
        w->button(QWizard::FinishButton)->click();

        // After a failed save the wizard stays open on the thanks page and asks a question that
        // names the failure.
        QCOMPARE(w->currentId(), int(InitWizard::ThanksPage));
        QVERIFY(w->isVisible());
        QVERIFY(Dialogs::lastQuestionForTesting().contains(QString::fromUtf8("nepodařilo uložit")));
        // No user and no certificate rows remain even in the rows where only a later write was
        // refused, so earlier writes of the same Finish were undone too.
        QCOMPARE(DbTest::sqliteValue(m_dbFile, "select count(*) from users"), QString("0"));
        QCOMPARE(DbTest::sqliteValue(m_dbFile, "select count(*) from certificates"), QString("0"));
        QCOMPARE(DbTest::sqliteValue(m_dbFile, "select group_concat(username || '|' || coalesce(password, ''), ';') "
                                               "from timeauths"),
                 timeauthsBefore);
        QCOMPARE(settingsBytes(), settingsBefore);
        // general/run-init-wizard was not written, so the default true is read; the snapshot
        // compare above already shows all settings are unchanged.
        QVERIFY(MSettings::instance()->value("general/run-init-wizard", true).toBool());
        QVERIFY(!currentUser()->isLoggedIn());

        // With the obstacle gone the same wizard finishes.
        QCOMPARE(DbTest::sqliteValue(m_dbFile, "drop trigger refuse; select 1;"), QString("1"));
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(w->result(), int(QDialog::Accepted));
        QCOMPARE(DbTest::sqliteValue(m_dbFile, "select count(*) from users"), QString("1"));
        QVERIFY(currentUser()->isLoggedIn());
    }

    // "< Zpět" then "Další >" is no Storno: every page keeps what was typed,
    // the repeated password as much as the registered fields.
    void goingBackKeepsTheInput()
    {
        auto w = newWizard();
        // Text is typed with key clicks rather than setText, so it arrives as a user's input
        // would.
        const QList<QPair<int, QPair<const char *, QString>>> typed{
            {InitWizard::UserPage, {"f_user_name", QStringLiteral("Ing. Jana Dvorakova")}},
            {InitWizard::UserPage, {"f_user_passwd", QStringLiteral("tajne heslo")}},
            {InitWizard::UserPage, {"f_user_passwd2", QStringLiteral("tajne heslo")}},
            {InitWizard::UserPage, {"f_user_email", QStringLiteral("jana@example.cz")}},
            {InitWizard::TsaPage, {"f_tsa_username", QStringLiteral("geodet01")}},
            {InitWizard::TsaPage, {"f_tsa_password", QStringLiteral("razitko")}},
        };
        // For each page in turn: go forward, type, take a certificate on the user page (needed for
        // Next), step back and forward again, then check every field of this page and the earlier
        // ones.
        for (int page : {int(InitWizard::UserPage), int(InitWizard::TsaPage)}) {
            w->button(QWizard::NextButton)->click();
            QCOMPARE(w->currentId(), page);
            for (const auto &field : typed)
                if (field.first == page)
                    QTest::keyClicks(widget<QLineEdit>(w.get(), page, field.second.first), field.second.second);
            if (page == InitWizard::UserPage)
                loadFile(w.get(), m_pki->path("nopass.p12"));
            w->button(QWizard::BackButton)->click();
            // Back from page id n must land on n - 1; this holds here because a new database gives
            // the path 0, 1, 2.
            QCOMPARE(w->currentId(), page - 1);
            w->button(QWizard::NextButton)->click();
            QCOMPARE(w->currentId(), page);
            for (const auto &field : typed)
                if (field.first <= page)
                    QCOMPARE(widget<QLineEdit>(w.get(), field.first, field.second.first)->text(), field.second.second);
            // Next is still enabled after the round trip, so the taken certificate survived going
            // back as well.
            QVERIFY(nextEnabled(w.get()));
        }
    }

    // Storno, Escape and the frame's close ask before typed input is dropped;
    // "Ne" keeps the wizard with the input. Without input nothing is asked.
    void closingWithInputAsks_data()
    {
        // "erased" types the name and clears it again; this row expects no question, so text that
        // was typed and then removed does not count as input.
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("input"); // "typed", "erased" (typed and deleted again), "certificate"
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("asked");
        QTest::newRow("Storno, nothing typed") << "Storno" << "" << false << false;
        QTest::newRow("Storno, typed, Ne") << "Storno" << "typed" << false << true;
        QTest::newRow("Storno, typed, Ano") << "Storno" << "typed" << true << true;
        QTest::newRow("Escape, typed, Ne") << "Escape" << "typed" << false << true;
        QTest::newRow("Escape, typed, Ano") << "Escape" << "typed" << true << true;
        QTest::newRow("frame close, typed, Ne") << "frame" << "typed" << false << true;
        QTest::newRow("frame close, typed, Ano") << "frame" << "typed" << true << true;
        QTest::newRow("Escape, typed and erased") << "Escape" << "erased" << false << false;
        QTest::newRow("frame close, certificate taken, Ne") << "frame" << "certificate" << false << true;
    }
    void closingWithInputAsks()
    {
        QFETCH(QString, way);
        QFETCH(QString, input);
        QFETCH(bool, answerYes);
        QFETCH(bool, asked);
        auto w = newWizard();
        // The window must be exposed before the Escape key and the close request are sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->button(QWizard::NextButton)->click();
        auto *name = widget<QLineEdit>(w.get(), InitWizard::UserPage, "f_user_name");
        if (input == "typed" || input == "erased")
            QTest::keyClicks(name, QStringLiteral("Jana"));
        if (input == "erased")
            name->clear();
        if (input == "certificate")
            loadFile(w.get(), m_pki->path("nopass.p12"));
        const QString typedName = name->text();
        // The hooks are cleared after the load, so shownForTesting lists only what the close
        // attempt shows. "Ano" rows then queue Yes, and the "Ne" rows expect the answer given
        // without a queued one to keep the wizard open.
        Dialogs::resetForTesting();
        if (answerYes)
            Dialogs::setNextAnswerForTesting(QMessageBox::Yes);

        // The three ways of closing: the Storno button, Escape in a line edit, and close() as the
        // window frame would ask.
        if (way == "Storno")
            w->button(QWizard::CancelButton)->click();
        else if (way == "Escape")
            QTest::keyClick(name, Qt::Key_Escape);
        else
            w->close();

        const QStringList shown = Dialogs::shownForTesting();
        QCOMPARE(shown.size(), asked ? 1 : 0);
        if (asked)
            QVERIFY2(shown.first().contains(QStringLiteral("Opravdu chcete úvodní nastavení ukončit?")),
                     qPrintable(shown.first()));
        // The wizard closes when nothing was asked or Yes was given, and it then reports Rejected.
        // Otherwise it stays on the user page with the name as it was typed.
        const bool closed = !asked || answerYes;
        QCOMPARE(w->isVisible(), !closed);
        if (closed) {
            QCOMPARE(w->result(), int(QDialog::Rejected));
        } else {
            QCOMPARE(w->currentId(), int(InitWizard::UserPage));
            QCOMPARE(name->text(), typedName);
        }
    }

    // Finishing on the page for a program that is set up stores nothing.
    void finishWhenSetUpStoresNothing()
    {
        // One user plus both smtp/host and smtp/port stored gives the short path {0, 6}.
        addUser();
        MSettings::instance()->setValue("smtp/host", "smtp.example.cz");
        MSettings::instance()->setValue("smtp/port", 25);
        const QByteArray before = settingsBytes();
        auto w = newWizard();
        QCOMPARE(walk(w.get()), (QList<int>{0, 6}));
        w->button(QWizard::FinishButton)->click();
        QCOMPARE(w->result(), int(QDialog::Accepted));
        // The settings file is byte for byte unchanged, so not even general/run-init-wizard is
        // written, and nobody is logged in.
        QCOMPARE(settingsBytes(), before);
        QVERIFY(!currentUser()->isLoggedIn());
    }

};

// QTEST_MAIN provides the full application that the shown wizard widgets need.
QTEST_MAIN(TestInitWizard)
#include "tst_initwizard.moc"
