// The project window and form against a real SQLite file: the option rules
// under real clicks, the choices and their refills, the mail variables, the
// certification-number check, the round trip of every stored column, a
// guarded save, drops, and the processing thread at destruction.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QSqlQuery>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "projects/formlistfile.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testfiles.h"

namespace {

// The six processing-option check boxes, in the order that optionState, setOptionState and the
// options table's box column all use: index 0 is S (sign) and index 5 is D (data box).
const char *const optionNames[] = {"f_zprac_sign", "f_zprac_zip", "f_zprac_mail",
                                   "f_zprac_pdf", "f_zprac_pdfmail", "f_zprac_pdfds"};

using TestFiles::writeFile;

// "SZM..." style text of the six options: a letter when checked, "-" when not.
QString optionState(QWidget *form)
{
    // Letter i stands for optionNames[i]; for example, with only sign, zip and mail checked the
    // result is "SZM---". The array also holds a terminating character, but the loop reads only
    // the first six.
    const char letters[] = "SZMPmD";
    QString s;
    for (int i = 0; i < 6; ++i)
        s += form->findChild<QCheckBox *>(QLatin1String(optionNames[i]))->isChecked() ? QLatin1Char(letters[i])
                                                                                       : QLatin1Char('-');
    return s;
}

// Any character other than '-' checks its box, and the state needs at least six characters.
// setChecked from code runs none of the option rules (see programmaticChangeRunsNoRule), so the
// boxes end up exactly as written, even in combinations a click could never make.
void setOptionState(QWidget *form, const QString &state)
{
    for (int i = 0; i < 6; ++i)
        form->findChild<QCheckBox *>(QLatin1String(optionNames[i]))->setChecked(state.at(i) != QLatin1Char('-'));
}

// Finds a named descendant of type T. qFatal stops the whole run with the widget's name, so a
// renamed or missing widget fails loudly instead of being dereferenced as null.
template <typename T>
T *child(QWidget *form, const char *name)
{
    T *w = form->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

} // namespace

// Each private slot is a test function. Qt Test runs initTestCase once, then init and cleanup
// around every test function and every row that a matching _data function supplies.
class TestDocumentProjectForm : public QObject
{
    Q_OBJECT
private slots:
    // Runs once. The store filled here (one user, two certificates, one time authority, four
    // offices and one area) is shared by every test, and tests only add to it.
    void initTestCase();
    // Runs before every test and every data row, undoing per-test changes to the shared user, the
    // settings and the dialog record.
    void init();
    // Deletes the window a test left behind, if it still exists.
    void cleanup();
    void newProject();
    void options_data();
    void options();
    void programmaticChangeRunsNoRule();
    void dataBoxAvailability();
    void certificateRefill();
    void officeByNumber_data();
    void officeByNumber();
    void officesInCzechOrder();
    void substitution();
    void certificationNumber_data();
    void certificationNumber();
    void gpNumberProposal_data();
    void gpNumberProposal();
    void roundTrip();
    void checkDsRestored_data();
    void checkDsRestored();
    void failedSaveKeepsStore();
    void deleteClearsBookEntries();
    void dropUrls();
    void bodyTemplateFollowsFocus();
    void declinedOutputDialog_data();
    void declinedOutputDialog();
    void destroyWaitsForRun();
    void pageButtonState();
    void nextPage_data();
    void nextPage();
    void refusals_data();
    void refusals();

private:
    // Replaces any current window with a fresh one that holds a new, unsaved project.
    DocumentProject *newWindow();
    // Resolves a name inside the current test's own directory, which init creates afresh.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Holds the SQLite file and every per-test directory for the whole run.
    QTemporaryDir m_tmp;
    // Replaced in init; when the old pointer is released, its QTemporaryDir and the files in it go
    // with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    Db::Database *m_db = nullptr;
    QString m_dbFile;
    int m_user = 0;
    // Store ids filled in by initTestCase: m_certA belongs to "A certifikát" and m_certB to "B
    // certifikát".
    int m_certA = 0, m_certB = 0;
    int m_tsa = 0;
    // m_officeDs is office 9001, which has a data box; m_officeNoDs is office 9002, which has
    // none.
    int m_officeDs = 0, m_officeNoDs = 0;
    // A QPointer becomes null when the window deletes itself, which declinedOutputDialog checks.
    // Deleting a null pointer in cleanup or newWindow then does nothing.
    QPointer<DocumentProject> m_window;
};

void TestDocumentProjectForm::initTestCase()
{
    DbTest::setUpApplication();
    // Settings without the splash object: its start-up would run in this
    // test's event loops and show a window of its own.
    new MSettings(this);
    QVERIFY(m_tmp.isValid());
    // The database lives in m_tmp, so every test works on the same file and the sqlite3
    // command-line calls below can open it by path.
    m_dbFile = m_tmp.filePath(QStringLiteral("stilmar.sqlite3"));
    m_db = DbTest::openDatabase(m_dbFile, this);
    currentUser(this);

    Db::dbt_users user;
    user.clear();
    // The subject and body hold the %GP, %KUN, %ZPMZ and %KPN variables that substitution checks.
    // The zip name comes back as "vystup.zip" in newProject.
    user.name = QStringLiteral("Jan Zeměměřič");
    user.email = QStringLiteral("jan@example.org");
    user.dir_subdir = QStringLiteral("vystup");
    user.mail_subject = QStringLiteral("GP %GP v k.ú. %KUN");
    user.mail_body = QStringLiteral("ZPMZ %ZPMZ pro %KPN");
    user.mail_zipname = QStringLiteral("vystup");
    // Data-box credentials for the logged-in user; the data-box option is enabled only when an
    // office with a data box is chosen.
    user.ds_username = QStringLiteral("login");
    user.ds_password = QStringLiteral("heslo");
    m_user = m_db->saveUser(user).toInt();
    QVERIFY(m_user > 0);

    // B is stored before A, so the certificate that newProject finds first when there is no
    // default is chosen by name, not by insertion order.
    for (const char *name : {"B certifikát", "A certifikát"}) {
        Db::dbt_certificates c;
        c.user = m_user;
        c.keystore_type = QStringLiteral("INTERNAL");
        c.name = QString::fromUtf8(name);
        // A validity date far ahead; certificateRefill expects the date to appear in the
        // certificate choice's text.
        c.valid_to = QDateTime(QDate(2030, 1, 1), QTime(12, 0));
        (name[0] == 'A' ? m_certA : m_certB) = m_db->saveCertificate(c).toInt();
    }
    Db::dbt_timeauths t;
    t.name = QStringLiteral("Testovací autorita");
    // The authority's address is never contacted by these tests; only its id matters, in
    // roundTrip.
    t.url = QStringLiteral("http://127.0.0.1:1/");
    m_tsa = m_db->saveTimeauth(t).toInt();

    Db::dbt_cadaster_offices o;
    o.number = QStringLiteral("9001");
    o.name = QStringLiteral("Zkušební pracoviště");
    o.email = QStringLiteral("kp@example.org");
    // Office 9001 has both an e-mail and a data box, so dataBoxAvailability can see both
    // recipients filled in.
    o.ds = QStringLiteral("abc1234");
    m_officeDs = m_db->saveCadasterOffice(o).toInt();
    o.number = QStringLiteral("9002");
    o.name = QStringLiteral("Pracoviště bez schránky");
    // Clearing the data box gives 9002, the office without one; ds stays empty for the rows stored
    // after it too.
    o.ds.clear();
    m_officeNoDs = m_db->saveCadasterOffice(o).toInt();
    // Two offices share number 9003, so in officeByNumber a file's office number cannot pick one
    // of them.
    o.number = QStringLiteral("9003");
    o.name = QStringLiteral("Sdílené číslo 1");
    m_db->saveCadasterOffice(o);
    o.name = QStringLiteral("Sdílené číslo 2");
    m_db->saveCadasterOffice(o);
    // An area whose office is the test office.
    Db::dbt_cadaster_areas a;
    // Area 999901 matches the prefix of "999901_GP_00012.pdf" in substitution, and its office
    // number leads to office 9001.
    a.number = QStringLiteral("999901");
    a.name = QStringLiteral("Zkušební Lhota");
    a.office_number = QStringLiteral("9001");
    m_db->saveCadasterArea(a);
}

void TestDocumentProjectForm::init()
{
    // Clears what the dialogs recorded, so a test reads only the questions its own steps asked.
    Dialogs::resetForTesting();
    DbTest::clearMessages();
    // Removing the key gives certificationNumber and pageButtonState the setting's default unless
    // a row sets it.
    MSettings::instance()->remove(QStringLiteral("general/check-certifications"));
    // A fresh directory from the XXXXXX template for each test or row, so files written by earlier
    // rows cannot collide with later ones.
    m_dir = std::make_unique<QTemporaryDir>(m_tmp.filePath(QStringLiteral("treeXXXXXX")));
    Db::dbt_users user = m_db->users(m_user).first();
    // certificateRefill changes the defaults in the store; setting them back to 0 here keeps later
    // tests on the first certificate by name.
    user.default_certificate = 0;
    user.default_timeauth = 0;
    m_db->saveUser(user);
    // Reloads the current user so the next window reads the defaults just saved.
    currentUser()->setUser(m_user);
}

void TestDocumentProjectForm::cleanup()
{
    delete m_window;
}

DocumentProject *TestDocumentProjectForm::newWindow()
{
    // Only one window exists at a time; any form pointer taken from the old window is gone after
    // this call.
    delete m_window;
    m_window = new DocumentProject(nullptr);
    m_window->slotLoad(QVariant()); // a new project: the window enables its form
    return m_window;
}

void TestDocumentProjectForm::newProject()
{
    // A new window starts on the first tab, with the ZPMZ type, the sign/zip/mail options and the
    // user's mail templates.
    QWidget *f = newWindow()->projectForm();
    QCOMPARE(child<QTabWidget>(f, "f_tab_widget")->currentIndex(), 0);
    QVERIFY(child<QRadioButton>(f, "f_type_zpmz")->isChecked());
    QCOMPARE(optionState(f), QStringLiteral("SZM---"));
    QCOMPARE(child<QLineEdit>(f, "f_mail_sender")->text(), QStringLiteral("Jan Zeměměřič <jan@example.org>"));
    QCOMPARE(child<QLineEdit>(f, "f_mail_subject")->text(), QStringLiteral("GP %GP v k.ú. %KUN"));
    // The user's zip name "vystup" is shown with ".zip" appended.
    QCOMPARE(child<QLineEdit>(f, "f_mail_zipname")->text(), QStringLiteral("vystup.zip"));
    QCOMPARE(child<QSpinBox>(f, "f_rok")->value(), QDate::currentDate().year());
    // Item 0, "----", means no office is chosen.
    QCOMPARE(child<QComboBox>(f, "f_mail_office")->currentText(), QStringLiteral("----"));
    // Default certificate 0: the first of the user's, by name.
    QCOMPARE(child<QComboBox>(f, "f_certificate")->currentData().toInt(), m_certA);
    // The data-box option stays disabled until an office with a data box is chosen.
    QVERIFY(!child<QCheckBox>(f, "f_zprac_pdfds")->isEnabled());
    QVERIFY(child<QLineEdit>(f, "f_mail_sender")->isReadOnly());
    // The year ranges from 2010 to 2222, and the certification number goes up to 9999.
    QCOMPARE(child<QSpinBox>(f, "f_rok")->minimum(), 2010);
    QCOMPARE(child<QSpinBox>(f, "f_rok")->maximum(), 2222);
    QCOMPARE(child<QSpinBox>(f, "f_overeni")->maximum(), 9999);
    // Filling in the defaults does not count as a change by the user.
    QVERIFY(!m_window->projectForm()->isModified());
    QVERIFY(!m_window->projectForm()->isProcessing());
    QVERIFY(m_window->findChild<QPushButton *>()->parent());
}

// The option table: the state before, the box clicked, the state after.
// Letters: S sign, Z zip, M mail, P pdf, m pdf mail, D data box.
void TestDocumentProjectForm::options_data()
{
    // The rows encode the click rules. S, Z and M form one group and P, m and D the other, and
    // checking a box in one group clears the other group. Z needs S and M needs Z. m and D exclude
    // each other under P. Unchecking S falls back to P alone, and unchecking P falls back to S
    // alone. For example, "sign off" turns "SZM---" into "---P--".
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("after");
    QTest::newRow("sign on") << "---Pm-" << 0 << "S-----";
    QTest::newRow("sign off") << "SZM---" << 0 << "---P--";
    QTest::newRow("zip on") << "---P-D" << 1 << "SZ----";
    QTest::newRow("zip off") << "SZM---" << 1 << "S-----";
    QTest::newRow("mail on from attaching") << "---Pm-" << 2 << "SZM---";
    QTest::newRow("mail off") << "SZM---" << 2 << "SZ----";
    QTest::newRow("pdf on") << "SZM---" << 3 << "---P--";
    QTest::newRow("pdf off") << "---P-D" << 3 << "S-----";
    QTest::newRow("pdf mail on") << "---P-D" << 4 << "---Pm-";
    QTest::newRow("pdf mail off") << "---Pm-" << 4 << "---P--";
    QTest::newRow("data box on") << "---Pm-" << 5 << "---P-D";
    QTest::newRow("data box off") << "---P-D" << 5 << "---P--";
}

void TestDocumentProjectForm::options()
{
    QFETCH(QString, before);
    QFETCH(int, box);
    QFETCH(QString, after);
    QWidget *f = newWindow()->projectForm();
    auto *office = child<QComboBox>(f, "f_mail_office");
    // D can be clicked only while the data box is enabled, which needs an office with a data box.
    office->setCurrentIndex(office->findData(m_officeDs)); // makes the data box available
    QVERIFY(child<QCheckBox>(f, "f_zprac_pdfds")->isEnabled());
    // Setting the boxes from code runs no rule, so the starting state is exactly "before", as the
    // next line checks.
    setOptionState(f, before);
    QCOMPARE(optionState(f), before);
    // The window is shown and the options' tab brought forward, so the box is visible and can
    // receive a real mouse click.
    m_window->show();
    child<QTabWidget>(f, "f_tab_widget")->setCurrentIndex(3);
    auto *clicked = child<QCheckBox>(f, optionNames[box]);
    // Clicks six pixels from the left edge, at half height, which lands on the box's indicator
    // rather than far along its label.
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(6, clicked->height() / 2));
    QCOMPARE(optionState(f), after);
}

void TestDocumentProjectForm::programmaticChangeRunsNoRule()
{
    // Only clicks run the rules: setChecked adds P to S, Z and M, a combination a click would
    // never leave.
    QWidget *f = newWindow()->projectForm();
    child<QCheckBox>(f, "f_zprac_pdf")->setChecked(true);
    QCOMPARE(optionState(f), QStringLiteral("SZMP--"));
}

void TestDocumentProjectForm::dataBoxAvailability()
{
    QWidget *f = newWindow()->projectForm();
    auto *office = child<QComboBox>(f, "f_mail_office");
    auto *ds = child<QCheckBox>(f, "f_zprac_pdfds");
    office->setCurrentIndex(office->findData(m_officeDs));
    QVERIFY(ds->isEnabled());
    // Choosing an office fills the data-box recipient from the office's ds and the mail recipient
    // as "name <email>".
    QCOMPARE(child<QLineEdit>(f, "f_ds_recipient")->text(), QStringLiteral("abc1234"));
    QCOMPARE(child<QLabel>(f, "f_mail_recipient")->text(), QStringLiteral("Zkušební pracoviště <kp@example.org>"));
    setOptionState(f, QStringLiteral("---P-D"));
    // Switching to an office without a data box disables D and unchecks it, leaving P checked.
    office->setCurrentIndex(office->findData(m_officeNoDs));
    QVERIFY(!ds->isEnabled());
    QCOMPARE(optionState(f), QStringLiteral("---P--"));
    // Back at "----", both recipients are cleared and D stays disabled.
    office->setCurrentIndex(0);
    QVERIFY(child<QLabel>(f, "f_mail_recipient")->text().isEmpty());
    QVERIFY(child<QLineEdit>(f, "f_ds_recipient")->text().isEmpty());
    QVERIFY(!ds->isEnabled());
}

void TestDocumentProjectForm::certificateRefill()
{
    Db::dbt_users user = m_db->users(m_user).first();
    user.default_certificate = m_certB;
    // The default is saved, then the current user is reloaded so the new window reads m_certB as
    // the default.
    m_db->saveUser(user);
    currentUser()->setUser(m_user);
    QWidget *f = newWindow()->projectForm();
    auto *certificate = child<QComboBox>(f, "f_certificate");
    QCOMPARE(certificate->currentData().toInt(), m_certB);
    QCOMPARE(certificate->count(), 2);
    // Each entry shows the name followed by its validity date.
    QVERIFY(certificate->currentText().startsWith(QStringLiteral("B certifikát (platný do ")));

    // A new certificate elsewhere: refilled, the choice kept.
    Db::dbt_certificates c;
    c.user = m_user;
    c.keystore_type = QStringLiteral("INTERNAL");
    c.name = QStringLiteral("C certifikát");
    // Stored straight into the store, not through the form, yet the choice refills without a word
    // from the test and keeps the current certificate.
    const int certC = m_db->saveCertificate(c).toInt();
    QCOMPARE(certificate->count(), 3);
    QCOMPARE(certificate->currentData().toInt(), m_certB);

    // The chosen one deleted elsewhere: no current entry, no fallback.
    certificate->setCurrentIndex(certificate->findData(certC));
    QVERIFY(m_db->deleteCertificate(certC));
    QCOMPARE(certificate->count(), 2);
    QCOMPARE(certificate->currentIndex(), -1);

    // A default that is not among the user's certificates chooses none (a
    // save stores such a default as 0; an older store or another program
    // may have left one).
    QVERIFY(QSqlQuery(m_db->connection())
                .exec(QStringLiteral("update users set default_certificate = 99999 where user = %1;").arg(m_user)));
    currentUser()->setUser(m_user);
    QCOMPARE(child<QComboBox>(newWindow()->projectForm(), "f_certificate")->currentIndex(), -1);
}

void TestDocumentProjectForm::officeByNumber_data()
{
    // Each row gives whether an office was chosen beforehand, the office number the file list
    // reports, and the office the choice should show afterwards.
    QTest::addColumn<bool>("chosenBefore");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("office");
    QTest::newRow("one office") << false << "9001" << "Zkušební pracoviště";
    QTest::newRow("number shared by two") << false << "9003" << "----";
    QTest::newRow("unknown number") << false << "0000" << "----";
    QTest::newRow("null number") << false << QString() << "----";
    // An office the user already chose is kept, even when the number names a different office.
    QTest::newRow("office already chosen") << true << "9001" << "Pracoviště bez schránky";
}

void TestDocumentProjectForm::officeByNumber()
{
    QFETCH(bool, chosenBefore);
    QFETCH(QString, number);
    QFETCH(QString, office);
    DocumentProjectForm *f = newWindow()->projectForm();
    auto *combo = child<QComboBox>(f, "f_mail_office");
    if (chosenBefore)
        combo->setCurrentIndex(combo->findData(m_officeNoDs));
    // Emits the file list's signal directly, as if the list had found this number in a file name.
    emit child<FormlistFile>(f, "f_files")->officeNumberChanged(number);
    QCOMPARE(combo->currentText(), office);
}

// The choice lists the offices as the lists sort: č after c, ch after h.
void TestDocumentProjectForm::officesInCzechOrder()
{
    const QStringList names{"KP Tábor", "KP Jihomoravský", "KP Chrudim", "KP České Budějovice", "KP Jihočeský",
                            "KP Hodonín", "KP Cheb", "KP Děčín"};
    // Numbers 9101 to 9108 stay clear of the offices stored in initTestCase.
    int number = 9100;
    for (const QString &name : names) {
        Db::dbt_cadaster_offices o;
        o.number = QString::number(++number);
        o.name = name;
        QVERIFY(m_db->saveCadasterOffice(o).isValid());
    }
    auto *combo = child<QComboBox>(newWindow()->projectForm(), "f_mail_office");
    QStringList shown;
    // Only the "KP " offices are compared, so the offices from initTestCase do not disturb the
    // order being checked.
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).startsWith(QLatin1String("KP ")))
            shown << combo->itemText(i);
    QCOMPARE(shown, (QStringList{"KP České Budějovice", "KP Děčín", "KP Hodonín", "KP Cheb", "KP Chrudim",
                                 "KP Jihočeský", "KP Jihomoravský", "KP Tábor"}));
    // The "----" entry stays first, ahead of the sorted names.
    QCOMPARE(combo->itemText(0), QStringLiteral("----"));
}

// The area and ZPMZ number come from the file names, the office from the area.
void TestDocumentProjectForm::substitution()
{
    // The name carries the area 999901 and the ZPMZ number 00012. The area leads to office 9001
    // and its area name, which replace %KUN and %KPN.
    QVERIFY(writeFile(path("999901_GP_00012.pdf"), "gp"));
    DocumentProjectForm *f = newWindow()->projectForm();
    f->addFiles(QVariantList{path("999901_GP_00012.pdf")});
    QCOMPARE(child<QLabel>(f, "f_zpmz")->text(), QStringLiteral("00012"));
    QCOMPARE(child<QComboBox>(f, "f_mail_office")->currentText(), QStringLiteral("Zkušební pracoviště"));
    // The proposed GP number drops the ZPMZ number's leading zeros and adds the form's year:
    // "00012" becomes "12/" followed by the current year.
    const QString gp = QStringLiteral("12/%1").arg(QDate::currentDate().year());
    QCOMPARE(child<QLineEdit>(f, "f_gp_number")->text(), gp);
    QCOMPARE(child<QLineEdit>(f, "f_mail_subject")->text(), QStringLiteral("GP %1 v k.ú. Zkušební Lhota").arg(gp));
    QCOMPARE(child<QPlainTextEdit>(f, "f_mail_body")->toPlainText(), QStringLiteral("ZPMZ 00012 pro Zkušební pracoviště"));
    // A user's edit of the GP number substitutes again; the templates stay.
    auto *gpEdit = child<QLineEdit>(f, "f_gp_number");
    // selectAll makes the typed text replace the proposed number instead of being added to it.
    gpEdit->setFocus();
    gpEdit->selectAll();
    QTest::keyClicks(gpEdit, QStringLiteral("7/2024"));
    QCOMPARE(child<QLineEdit>(f, "f_mail_subject")->text(), QStringLiteral("GP 7/2024 v k.ú. Zkušební Lhota"));
    // The record keeps the templates with their variables; only the shown fields are substituted.
    QCOMPARE(f->record().email_subject, QStringLiteral("GP %GP v k.ú. %KUN"));
    QCOMPARE(f->record().email_text, QStringLiteral("ZPMZ %ZPMZ pro %KPN"));
}

void TestDocumentProjectForm::certificationNumber_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("enforce");
    QTest::addColumn<int>("projectId"); // the form's own project: 0 new, else the stored project 501
    QTest::addColumn<QString>("message");
    // The expected messages are compared as the exact text of the f_overeni_err label, and an
    // empty string means the number is accepted.
    const QString gap = QStringLiteral("Číslo ověření nedodržuje spojitou řadu v knize ověření");
    const QString other = QStringLiteral("V knize ověření existuje vazba na jiný projekt!");
    const QString entered = QStringLiteral("Projekt je v knize ověření zapsán pod číslem 1/2031.");
    // The book of 2031 holds 1 (project 501), 2 (no project) and 4 (project 502).
    QTest::newRow("next free number") << 5 << 2031 << true << 0 << QString();
    QTest::newRow("gap left by a deleted 3") << 3 << 2031 << true << 0 << gap;
    QTest::newRow("beyond the next") << 6 << 2031 << true << 0 << gap;
    QTest::newRow("setting off") << 6 << 2031 << false << 0 << QString();
    // Even with the check off, a number that belongs to another project is refused.
    QTest::newRow("another project's number") << 4 << 2031 << false << 0 << other;
    QTest::newRow("own number") << 1 << 2031 << true << 501 << QString();
    // An entry without a project does not block a new form from using its number.
    QTest::newRow("entry without project, new form") << 2 << 2031 << true << 0 << QString();
    // A year with no entries accepts only 1; 2 would leave a gap.
    QTest::newRow("empty year takes only 1") << 1 << 2032 << true << 0 << QString();
    QTest::newRow("empty year refuses 2") << 2 << 2032 << true << 0 << gap;
    // A stored project with a book entry certifies that entry's number and
    // year only, whatever the setting, before another project's claim.
    QTest::newRow("stored form, another project's number") << 4 << 2031 << true << 501 << entered;
    QTest::newRow("stored form, next free number") << 5 << 2031 << true << 501 << entered;
    QTest::newRow("stored form, setting off") << 6 << 2031 << false << 501 << entered;
    QTest::newRow("stored form, own number in another year") << 1 << 2032 << false << 501 << entered;
    // Number and year as a new window proposes them: setting them changes nothing.
    const int year = QDate::currentDate().year();
    // Computed while the rows are built, from the same store the window reads as it opens.
    QTest::newRow("stored form, the proposed number") << m_db->nextCertificationNumber(year) << year << false << 501
                                                      << entered;
}

void TestDocumentProjectForm::certificationNumber()
{
    QFETCH(int, number);
    QFETCH(int, year);
    QFETCH(bool, enforce);
    QFETCH(int, projectId);
    QFETCH(QString, message);
    // The book rows of 2031 persist between rows, so they are stored only when number 1 of 2031 is
    // still missing.
    if (m_db->certificationsByNumber(1, 2031).isEmpty()) {
        for (const auto &entry : {qMakePair(1, 501), qMakePair(2, 0), qMakePair(4, 502)}) {
            Db::dbt_certifications c;
            c.number = entry.first;
            c.year = 2031;
            c.project = entry.second;
            QVERIFY(m_db->saveCertification(c).isValid());
        }
    }
    // Set per row, before the window opens, so the form sees this row's setting.
    MSettings::instance()->setValue(QStringLiteral("general/check-certifications"), enforce);
    DocumentProjectForm *f = newWindow()->projectForm();
    if (projectId) {
        // Under its own id, which a save never chooses, stored with the
        // row's number: the window says what it finds as it opens.
        DbTest::sqliteValue(m_db->fileName(), QStringLiteral("insert or ignore into projects (project, user, certificate, "
                                                             "name) values (%1, %2, 0, 'Uložený'); "
                                                             "update projects set overeni = %3, rok = %4 "
                                                             "where project = %1;")
                                                  .arg(projectId)
                                                  .arg(m_user)
                                                  .arg(number)
                                                  .arg(year));
        QCOMPARE(m_db->projects(projectId).size(), 1);
        f->load(projectId);
        // The loaded form shows the stored number, and its message is already set before the test
        // touches anything.
        QCOMPARE(child<QSpinBox>(f, "f_overeni")->value(), number);
        QCOMPARE(child<QLabel>(f, "f_overeni_err")->text(), message);
    }
    // The year is set before the number, and the label is compared only after both, so the message
    // judges the row's number in the row's year.
    child<QSpinBox>(f, "f_rok")->setValue(year);
    child<QSpinBox>(f, "f_overeni")->setValue(number);
    QCOMPARE(child<QLabel>(f, "f_overeni_err")->text(), message);
}

void TestDocumentProjectForm::gpNumberProposal_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("zpmz");
    QTest::addColumn<QString>("after");
    // Each row gives the GP number before, the ZPMZ number the file list reports, and the GP
    // number afterwards; a filled-in number is never replaced.
    QTest::newRow("proposed") << "" << "00012" << "12/2030";
    QTest::newRow("kept when filled") << "5/2029" << "00012" << "5/2029";
    QTest::newRow("empty number proposes nothing") << "" << "" << "";
    // A ZPMZ number that is not numeric proposes nothing.
    QTest::newRow("non-numeric proposes nothing") << "" << "12x" << "";
}

void TestDocumentProjectForm::gpNumberProposal()
{
    QFETCH(QString, before);
    QFETCH(QString, zpmz);
    QFETCH(QString, after);
    DocumentProjectForm *f = newWindow()->projectForm();
    // The year 2030 supplies the "/2030" part of the proposal.
    child<QSpinBox>(f, "f_rok")->setValue(2030);
    child<QLineEdit>(f, "f_gp_number")->setText(before);
    // Emitted directly, as if the file list had read this ZPMZ number from a file name.
    emit child<FormlistFile>(f, "f_files")->zpmzChanged(zpmz);
    QCOMPARE(child<QLineEdit>(f, "f_gp_number")->text(), after);
}

void TestDocumentProjectForm::roundTrip()
{
    QVERIFY(writeFile(path("in/zadost.pdf"), "request"));
    DocumentProjectForm *f = newWindow()->projectForm();
    f->addFiles(QVariantList{path("in/zadost.pdf")});
    // Every field is set to a value different from its default, so a column that is not stored or
    // not read back shows up in the comparisons below.
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Dělení parcely č. 12"));
    child<QPlainTextEdit>(f, "f_notice")->setPlainText(QStringLiteral("Poznámka\nna dva řádky"));
    auto *certificate = child<QComboBox>(f, "f_certificate");
    certificate->setCurrentIndex(certificate->findData(m_certB));
    auto *office = child<QComboBox>(f, "f_mail_office");
    office->setCurrentIndex(office->findData(m_officeNoDs));
    auto *tsa = child<QComboBox>(f, "f_timeauthority");
    tsa->setCurrentIndex(tsa->findData(m_tsa));
    child<QSpinBox>(f, "f_rok")->setValue(2040);
    child<QSpinBox>(f, "f_overeni")->setValue(77);
    child<QCheckBox>(f, "f_mail_copytome")->setChecked(false);
    child<QLineEdit>(f, "f_gp_number")->setText(QStringLiteral("12/2040"));
    child<QLineEdit>(f, "f_mail_zipname")->setText(QStringLiteral("archiv.zip"));
    // A combination the option rules allow: sign and zip without mail.
    setOptionState(f, QStringLiteral("SZ----"));
    child<QRadioButton>(f, "f_type_dsps")->setChecked(true);

    // The first save returns the new row's id, and the second keeps that id.
    const QVariant id = f->save();
    QVERIFY(id.toInt() > 0);
    QCOMPARE(f->save(), id); // a second save updates the same row
    // Exactly one row has this name, so the second save did not add a duplicate.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select count(*) from projects where name like 'Dělení%'")),
             QStringLiteral("1"));
    // sqliteValue returns the selected columns joined by "|", which the expected string spells
    // out.
    const QString row = DbTest::sqliteValue(
        m_dbFile, QStringLiteral("select user, certificate, office, timeauth, overeni, rok, copy_to_me, gp_number, "
                                 "output_zip, check_sign, check_zip, check_mail, check_ds, type, email_subject, "
                                 "email_text from projects where project = %1")
                      .arg(id.toInt()));
    // copy_to_me is 0, the checks are stored as 1, 1, 0 and 0 for sign, zip, mail and data box,
    // and the mail fields hold templates, not substituted text.
    QCOMPARE(row, QStringLiteral("%1|%2|%3|%4|77|2040|0|12/2040|archiv.zip|1|1|0|0|dsps|GP %GP v k.ú. %KUN|"
                                 "ZPMZ %ZPMZ pro %KPN")
                      .arg(m_user)
                      .arg(m_certB)
                      .arg(m_officeNoDs)
                      .arg(m_tsa));
    // Copied now, because the next newWindow deletes the window that owns f.
    const Db::dbt_projects saved = f->record();

    DocumentProjectForm *g = newWindow()->projectForm();
    g->load(id);
    const Db::dbt_projects loaded = g->record();
    QCOMPARE(loaded.project, saved.project);
    QCOMPARE(loaded.user, saved.user);
    QCOMPARE(loaded.certificate, saved.certificate);
    QCOMPARE(loaded.office, saved.office);
    QCOMPARE(loaded.name, saved.name);
    QCOMPARE(loaded.notice, saved.notice);
    // The creation date is compared as ISO text.
    QCOMPARE(loaded.zalozeno.toString(Qt::ISODate), saved.zalozeno.toString(Qt::ISODate));
    QCOMPARE(loaded.email_subject, saved.email_subject);
    QCOMPARE(loaded.email_text, saved.email_text);
    QCOMPARE(loaded.overeni, 77);
    QCOMPARE(loaded.rok, 2040);
    QCOMPARE(loaded.copy_to_me, false);
    QCOMPARE(loaded.gp_number, saved.gp_number);
    QCOMPARE(loaded.timeauth, m_tsa);
    QCOMPARE(loaded.output_zip, QStringLiteral("archiv.zip"));
    QCOMPARE(optionState(g), QStringLiteral("SZ----"));
    QCOMPARE(loaded.type, QStringLiteral("dsps"));
    QCOMPARE(g->findChild<FormlistFile *>()->files(true).size(), 1);
    // Loading a project does not count as a change.
    QVERIFY(!g->isModified());

    // A creation date that is no date and a type that is not "dsps".
    QProcess::execute(QStringLiteral("sqlite3"), {m_dbFile, QStringLiteral("update projects set zalozeno = 'x', "
                                                                           "type = 'jiny' where project = %1")
                                                                .arg(id.toInt())});
    DocumentProjectForm *h = newWindow()->projectForm();
    h->load(id);
    // A creation date that cannot be read still loads as a valid date, and an unknown type loads
    // as "zpmz".
    QVERIFY(h->record().zalozeno.isValid());
    QCOMPARE(h->record().type, QStringLiteral("zpmz"));
}

void TestDocumentProjectForm::checkDsRestored_data()
{
    // Each row gives the office (1 is the office with a data box, 2 the one without), whether the
    // owner has data-box credentials, and the options the load should show.
    QTest::addColumn<int>("office");
    QTest::addColumn<bool>("ownerHasBox");
    QTest::addColumn<QString>("options");
    QTest::newRow("data box available") << 1 << true << "---P-D";
    QTest::newRow("office without box") << 2 << true << "---P--";
    QTest::newRow("owner without box") << 1 << false << "---P--";
}

void TestDocumentProjectForm::checkDsRestored()
{
    QFETCH(int, office);
    QFETCH(bool, ownerHasBox);
    QFETCH(QString, options);
    Db::dbt_users owner;
    owner.clear();
    owner.name = QStringLiteral("Vlastník");
    if (ownerHasBox) {
        owner.ds_username = QStringLiteral("vlastnik");
        owner.ds_password = QStringLiteral("heslo");
    }
    // The stored project has S, Z and M set as well as the data box. The load still shows the P
    // group, and D comes back only when both the office and the owner have a data box.
    Db::dbt_projects p;
    p.user = m_db->saveUser(owner).toInt();
    p.office = office == 1 ? m_officeDs : m_officeNoDs;
    p.check_sign = p.check_zip = p.check_mail = true;
    p.check_ds = true;
    const int id = m_db->saveProject(p).toInt();
    DocumentProjectForm *f = newWindow()->projectForm();
    f->load(id);
    QCOMPARE(optionState(f), options);
    // The data-box box is enabled exactly when D was restored.
    QCOMPARE(child<QCheckBox>(f, "f_zprac_pdfds")->isEnabled(), options.endsWith(QLatin1Char('D')));
}

// A save the store refuses part-way leaves the file as it was and the form's id.
void TestDocumentProjectForm::failedSaveKeepsStore()
{
    QVERIFY(writeFile(path("a/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("a/fail-me.pdf"), "fails"));
    DocumentProjectForm *f = newWindow()->projectForm();
    f->addFiles(QVariantList{path("a/zadost.pdf")});
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Před"));
    // The project is first stored under the name "Před" with one file.
    const int id = f->save().toInt();
    QVERIFY(id > 0);
    // One trigger refuses a file row whose path contains fail-me, and the other refuses renaming
    // the project to REFUSE. Both make the store abort the statement.
    QCOMPARE(QProcess::execute(QStringLiteral("sqlite3"),
                               {m_dbFile, QStringLiteral("create trigger fail_files before insert on files when "
                                                         "new.path like '%fail-me%' begin select raise(abort, "
                                                         "'refused'); end; create trigger fail_projects before "
                                                         "update on projects when new.name = 'REFUSE' begin select "
                                                         "raise(abort, 'refused'); end;")}),
             0);

    f->addFiles(QVariantList{path("a/fail-me.pdf")});
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Po"));
    // The refused file row also undoes the rename to "Po" in the same save, as the name check
    // below shows.
    QVERIFY(!f->save().isValid());
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("REFUSE"));
    QVERIFY(!f->save().isValid());
    // Both failed saves leave the form's id unchanged.
    QCOMPARE(f->record().project, id);
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select name from projects where project = %1").arg(id)),
             QStringLiteral("Před"));
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select group_concat(path) from files where project = %1")
                                               .arg(id)),
             path("a/zadost.pdf"));
    // No file rows are left under project 0 by the failed saves.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select count(*) from files where project = 0")),
             QStringLiteral("0"));
    QProcess::execute(QStringLiteral("sqlite3"),
                      {m_dbFile, QStringLiteral("drop trigger fail_files; drop trigger fail_projects;")});
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Po"));
    // With the triggers gone, the same form saves again under its old id.
    QCOMPARE(f->save().toInt(), id);
}

void TestDocumentProjectForm::deleteClearsBookEntries()
{
    DocumentProjectForm *f = newWindow()->projectForm();
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Smazaný"));
    const int id = f->save().toInt();
    Db::dbt_certifications c;
    c.number = 1;
    c.year = 2050;
    c.project = id;
    QVERIFY(m_db->saveCertification(c).isValid());
    // The project goes, and so does its link to the book entry. The entry itself stays under its
    // number and year, as the last line checks.
    m_window->deleteDocument(id);
    QVERIFY(m_db->projects(id).isEmpty());
    QVERIFY(m_db->projectCertifications(id).isEmpty());
    QCOMPARE(m_db->certificationsByNumber(1, 2050).size(), 1);
}

void TestDocumentProjectForm::dropUrls()
{
    // The names hold a space, a literal "%20" and non-ASCII letters, so the test can check that
    // URL decoding keeps each name intact.
    QVERIFY(writeFile(path("má složka/a b.pdf"), "a"));
    QVERIFY(writeFile(path("má složka/c%20d.pdf"), "c"));
    QVERIFY(writeFile(path("má složka/ěščř.txt"), "e"));
    DocumentProjectForm *f = newWindow()->projectForm();
    auto *files = child<FormlistFile>(f, "f_files");
    QSignalSpy checks(files, &FormlistFile::zpmzChanged);
    QMimeData data;
    // The remote URL is not a local file, so it is left out of the list.
    data.setUrls({QUrl::fromLocalFile(path("má složka/a b.pdf")), QUrl("https://example.org/x"),
                  QUrl::fromLocalFile(path("má složka/c%20d.pdf")), QUrl::fromLocalFile(path("má složka/ěščř.txt"))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(f)->event(&drop); // the drop handler itself, without a drag in progress
    QStringList names;
    // prepend reverses the order that files(true) returns, before comparing with the drop order.
    for (const ProjectFileInfo &i : files->files(true))
        names.prepend(QFileInfo(i.path).fileName());
    // "c%20d.pdf" keeps its literal %20, and the .txt file is accepted along with the PDFs.
    QCOMPARE(names, (QStringList{"a b.pdf", "c%20d.pdf", "ěščř.txt"}));
    // One drop of three files emits zpmzChanged once, not once per file.
    QCOMPARE(checks.count(), 1);
    QVERIFY(f->isModified());
}

// The body template follows only the changes made while the body has the focus.
void TestDocumentProjectForm::bodyTemplateFollowsFocus()
{
    DocumentProject *w = newWindow();
    DocumentProjectForm *f = w->projectForm();
    w->show();
    // The offscreen platform does not always activate a shown window by
    // itself (and QTest::qWaitForWindowActive says it cannot): ask for it.
    QApplication::setActiveWindow(w);
    QTRY_VERIFY(w->isActiveWindow());
    // Tab 2 holds the mail fields.
    child<QTabWidget>(f, "f_tab_widget")->setCurrentIndex(2);
    auto *body = child<QPlainTextEdit>(f, "f_mail_body");
    body->setFocus();
    QTRY_VERIFY(body->hasFocus());
    body->moveCursor(QTextCursor::End);
    // Typing while the body has the focus changes the stored template along with the text.
    QTest::keyClicks(body, QStringLiteral(" a %GP"));
    QCOMPARE(f->record().email_text, QStringLiteral("ZPMZ %ZPMZ pro %KPN a %GP"));
    child<QLineEdit>(f, "f_name")->setFocus();
    QTRY_VERIFY(!body->hasFocus());
    // The substitution rewrites the body's text after the focus has left it, and the template
    // keeps the typed variables.
    emit child<FormlistFile>(f, "f_files")->zpmzChanged(QStringLiteral("00034"));
    QVERIFY(body->toPlainText().startsWith(QStringLiteral("ZPMZ 00034")));
    QCOMPARE(f->record().email_text, QStringLiteral("ZPMZ %ZPMZ pro %KPN a %GP"));
}

void TestDocumentProjectForm::declinedOutputDialog_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("deleted");
    // Only a new window with no files and no save deletes itself when the output dialog is
    // declined.
    QTest::newRow("new and empty") << false << false << true;
    QTest::newRow("new with files") << false << true << false;
    QTest::newRow("saved project") << true << false << false;
}

void TestDocumentProjectForm::declinedOutputDialog()
{
    QFETCH(bool, saved);
    QFETCH(bool, withFiles);
    QFETCH(bool, deleted);
    QVERIFY(writeFile(path("in/zadost.pdf"), "request"));
    // "vystup" is the user's output subdirectory, so the input directory already has an output
    // directory with a file in it.
    QVERIFY(writeFile(path("in/vystup/stary.pdf"), "old"));
    QVERIFY(writeFile(path("single.pdf"), "single"));
    DocumentProjectForm *f = newWindow()->projectForm();
    if (withFiles)
        f->addFiles(QVariantList{path("single.pdf")});
    if (saved)
        QVERIFY(f->save().isValid());
    f->addFiles(QVariantList{path("in")}); // the output dialog answers Storno
    // Runs the pending deferred deletions, so a window that called deleteLater is gone before the
    // QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(m_window.isNull(), deleted);
}

void TestDocumentProjectForm::destroyWaitsForRun()
{
    DocumentProjectForm *f = newWindow()->projectForm();
    QAtomicInt ended = 0;
    // A job with no parent runs in the processing thread and is deleted there when the thread
    // finishes.
    QObject *job = new QObject;
    job->moveToThread(f->processingThread());
    connect(f->processingThread(), &QThread::finished, job, &QObject::deleteLater);
    // The semaphore makes sure the job is already running before the window is deleted.
    QSemaphore started;
    // The lambda is queued to the job's thread; ended is atomic because it is written there and
    // read here.
    QMetaObject::invokeMethod(job, [&] {
        started.release();
        QThread::msleep(300);
        ended = 1;
    });
    started.acquire();
    // The comparison can see 1 only if deleting the window waited for the 300 ms job to finish.
    delete m_window;
    QCOMPARE(int(ended), 1);
}

// The page button's state is judged when the tab changes, and only then.
void TestDocumentProjectForm::pageButtonState()
{
    DocumentProject *w = newWindow();
    DocumentProjectForm *f = w->projectForm();
    auto *tabs = child<QTabWidget>(f, "f_tab_widget");
    auto *page = child<QPushButton>(w, "f_page");
    // The button says "Další" on the earlier tabs and "Zpracovat" on the last one.
    QCOMPARE(page->text(), QStringLiteral("Další"));
    QVERIFY(page->isEnabled());
    tabs->setCurrentIndex(3);
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
    QVERIFY(!page->isEnabled()); // no project name
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Stavba"));
    // A certificate change does not judge the button again; it stays disabled until the tab
    // changes.
    emit MsgCenter::instance()->certificateChanged(0);
    QVERIFY(!page->isEnabled());
    // Leaving the last tab enables the button again, and coming back with a name keeps it enabled.
    tabs->setCurrentIndex(1);
    QCOMPARE(page->text(), QStringLiteral("Další"));
    QVERIFY(page->isEnabled());
    tabs->setCurrentIndex(3);
    QVERIFY(page->isEnabled());
    // A number the book refuses (it would leave a gap) keeps the run from starting.
    tabs->setCurrentIndex(2);
    auto *number = child<QSpinBox>(f, "f_overeni");
    // Five above the proposed number lies beyond the next free one, so the book refuses it.
    number->setValue(number->value() + 5);
    tabs->setCurrentIndex(3);
    QVERIFY(!page->isEnabled());
}

void TestDocumentProjectForm::nextPage_data()
{
    QTest::addColumn<QString>("gp");
    QTest::addColumn<int>("cursor");
    // Each row gives a GP number and the cursor position after "Další": the index of its last "/",
    // or 0 when there is none. For example, "1/12/2026" gives 4.
    QTest::newRow("number after a slash") << "12/2026" << 2;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no slash") << "12" << 0;
    QTest::newRow("the last of two slashes") << "1/12/2026" << 4;
}

// "Další" walks the tabs, placing the cursor in the GP number before its
// last "/", then the focus on the subject.
void TestDocumentProjectForm::nextPage()
{
    QFETCH(QString, gp);
    QFETCH(int, cursor);
    DocumentProject *w = newWindow();
    DocumentProjectForm *f = w->projectForm();
    w->show();
    QApplication::setActiveWindow(w);
    QTRY_VERIFY(w->isActiveWindow());
    auto *tabs = child<QTabWidget>(f, "f_tab_widget");
    auto *page = child<QPushButton>(w, "f_page");
    auto *number = child<QLineEdit>(f, "f_gp_number");
    number->setText(gp);
    // The cursor starts at the end, so its position afterwards comes from the page step.
    number->setCursorPosition(gp.size());
    page->click();
    QCOMPARE(tabs->currentIndex(), 1);
    // The focus moves to the GP number after the first tab change.
    QTRY_VERIFY(number->hasFocus());
    QCOMPARE(number->cursorPosition(), cursor);
    page->click();
    QCOMPARE(tabs->currentIndex(), 2);
    QTRY_VERIFY(child<QLineEdit>(f, "f_mail_subject")->hasFocus());
    page->click();
    QCOMPARE(tabs->currentIndex(), 3);
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
}

void TestDocumentProjectForm::refusals_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("option"); // clicked before the run; empty: none
    QTest::addColumn<bool>("office");
    QTest::addColumn<QString>("message");
    // A survey pair: a GP file named area_GP_ZPMZ and a request.
    const QStringList survey{"999901_GP_00012.pdf", "zadost.pdf"};
    // Both messages are matched as parts of the last dialog question.
    const QString noInput = "výstupní adresář";
    const QString noOffice = "není vybráno katastrální pracoviště";
    QTest::newRow("no files") << QStringList() << QString() << true << noInput;
    // The row treats "zadost.PDF" and the text file as giving neither a request, a GP nor a ZPMZ
    // file.
    QTest::newRow("neither request, GP nor ZPMZ file") << QStringList{"poznamka.txt", "zadost.PDF"} << QString()
                                                      << true << noInput;
    QTest::newRow("e-mail, no office") << survey << QString() << false << noOffice;
    QTest::newRow("request by e-mail, no office") << survey << "f_zprac_pdfmail" << false << noOffice;
}

// A run that cannot go anywhere is refused before anything is saved: the
// form stays open to the user and the store stays as it was.
void TestDocumentProjectForm::refusals()
{
    QFETCH(QStringList, files);
    QFETCH(QString, option);
    QFETCH(bool, office);
    QFETCH(QString, message);
    QStringList paths;
    for (const QString &name : files) {
        // Each file starts with a PDF header line.
        QVERIFY(writeFile(path(name), "%PDF-1.4\n"));
        paths << path(name);
    }
    DocumentProject *w = newWindow();
    DocumentProjectForm *f = w->projectForm();
    f->addFiles(paths);
    auto *offices = child<QComboBox>(f, "f_mail_office");
    // Index 0 is "----", that is, no office.
    offices->setCurrentIndex(office ? offices->findData(m_officeDs) : 0);
    if (!option.isEmpty())
        QTest::mouseClick(child<QCheckBox>(f, option.toLatin1().constData()), Qt::LeftButton);
    child<QLineEdit>(f, "f_name")->setText(QStringLiteral("Odmítnutá zakázka"));
    auto *tabs = child<QTabWidget>(f, "f_tab_widget");
    tabs->setCurrentIndex(3);
    auto *page = child<QPushButton>(w, "f_page");
    // The button is enabled; the refusal comes only when the run starts.
    QVERIFY(page->isEnabled());
    // Counts the stored projects so the test can check that the refusal adds none.
    const int projects = m_db->projects(0).size();
    // Clears earlier questions, so the check below reads only the one this click asks.
    Dialogs::resetForTesting();
    page->click();
    // On failure, QVERIFY2 prints the question that was actually asked.
    QVERIFY2(Dialogs::lastQuestionForTesting().contains(message), qPrintable(Dialogs::lastQuestionForTesting()));
    QVERIFY(!f->isProcessing());
    QVERIFY(f->isEnabled());
    QVERIFY(page->isEnabled());
    // The progress bar stays hidden from the form's view.
    QVERIFY(!child<QWidget>(f, "f_progressbar")->isVisibleTo(f));
    // Id 0: the form was never saved.
    QCOMPARE(f->record().project, 0);
    QCOMPARE(m_db->projects(0).size(), projects);
    // No save cleared the user's changes.
    QCOMPARE(f->isModified(), !files.isEmpty());
}

// Creates the application and runs the test functions in declaration order. The moc include is
// needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestDocumentProjectForm)
#include "tst_documentprojectform.moc"
