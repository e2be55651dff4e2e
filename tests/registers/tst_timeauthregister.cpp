// The time-stamp authority editor, list and preview on a real database with
// the certificates of two users.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "registers/documentlisttimeauth.h"
#include "registers/documentpreviewtimeauth.h"
#include "registers/documenttimeauth.h"
#include "registers/documenttimeauthform.h"
#include "listtest.h"

using namespace RegistersTest;

namespace {

// Every helper below reaches the database through this one accessor, called with a null argument,
// so the test and the windows it opens work on the same data.
Db::Database *db()
{
    return Db::Database::database(nullptr);
}

// Returns the new user's id; toInt gives 0 when the save returns no number, which the QVERIFY in
// init catches.
int saveUser(const QString &name)
{
    Db::dbt_users user;
    user.name = name;
    return db()->saveUser(user).toInt();
}

// Only INTERNAL rows carry key bytes and no alias; any other keystore type gets an empty key and
// its name as alias. Every row gets the same validity range. Returns the new id, or 0 if the save
// yields no number.
int saveCertificate(int user, const QString &name, const QString &type, const QString &password)
{
    Db::dbt_certificates c;
    c.user = user;
    c.name = name;
    c.keystore_type = type;
    c.key = type == QLatin1String("INTERNAL") ? QByteArray("not read by the form") : QByteArray();
    c.alias = type == QLatin1String("INTERNAL") ? QString() : name;
    c.password = password;
    c.valid_from = QDateTime(QDate(2025, 1, 1), QTime(0, 0));
    c.valid_to = QDateTime(QDate(2027, 1, 1), QTime(0, 0));
    return db()->saveCertificate(c).toInt();
}

// The display text of a certificate row, used as the expected text of the choice and of the
// preview. QList::value(0) yields a default row when the id matches nothing.
QString certificateText(int id)
{
    return db()->certificates(id).value(0).toString();
}

// The certificate choice is the combo named f_certificate; each item's data holds a certificate
// id.
QComboBox *choice(QWidget *window)
{
    return window->findChild<QComboBox *>(QStringLiteral("f_certificate"));
}

// Finds a checkable group box by object name, here f_use_pass or f_use_cert.
QGroupBox *box(QWidget *window, const char *name)
{
    return window->findChild<QGroupBox *>(QLatin1String(name));
}

// Collects ids in display order, so a comparison checks both which certificates are offered and
// their order. With the fixture's rows it gives {m_alfa, m_delta}.
QList<int> offeredIds(QWidget *window)
{
    QList<int> ids;
    for (int i = 0; i < choice(window)->count(); ++i)
        ids << choice(window)->itemData(i).toInt();
    return ids;
}



} // namespace

// Qt Test cases for the time-stamp authority register: editor defaults and login toggles, the
// certificate choice and its refill, what a save stores, the list and preview working together,
// deletion, and the https rule for certificate login. init gives every case fresh rows, and
// cleanup removes windows, pages and messages so nothing carries over between cases.
class TestTimeAuthRegister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newAuthority();
    void offeredCertificates();
    void loginToggles_data();
    void loginToggles();
    void refillKeepsSelection();
    void storedRow_data();
    void storedRow();
    void certificateLoginThenPassword();
    void preview_data();
    void preview();
    void deleteResetsDefault();
    void certificateLoginNeedsHttps_data();
    void certificateLoginNeedsHttps();

private:
    // Parent handed to setUp once for the whole run.
    QObject m_root;
    // Stands in as the parent of preferences pages; cleanup deletes its direct children after each
    // case.
    QWidget m_preferences;
    // Ids are assigned anew by init before every case.
    int m_user1 = 0;
    int m_user2 = 0;
    // Offered: m_alfa (user 1) and m_delta (user 2); not offered: m_beta (no
    // password) and m_cyril (system store).
    int m_alfa = 0;
    int m_beta = 0;
    int m_cyril = 0;
    int m_delta = 0;
};

// Runs once; if setUp fails, the run stops before any case.
void TestTimeAuthRegister::initTestCase()
{
    QVERIFY(setUp(&m_root));
}

void TestTimeAuthRegister::init()
{
    // The tables are cleared in the order timeauths, certificates, users, so no remaining row
    // refers to one already deleted.
    sql(QStringLiteral("delete from timeauths; delete from certificates; delete from users; select 1;"));
    m_user1 = saveUser(QStringLiteral("Jana Nováková"));
    m_user2 = saveUser(QStringLiteral("Petr Dvořák"));
    // Delta is saved first and Alfa last, so ids run opposite to names. The choice listing Alfa
    // before Delta therefore shows it sorts by name, not by id.
    m_delta = saveCertificate(m_user2, QStringLiteral("Delta"), QStringLiteral("INTERNAL"), QStringLiteral("heslo2"));
    m_cyril = saveCertificate(m_user1, QStringLiteral("Cyril"), QStringLiteral("Windows-MY"), QString());
    m_beta = saveCertificate(m_user1, QStringLiteral("Beta"), QStringLiteral("INTERNAL"), QString());
    m_alfa = saveCertificate(m_user1, QStringLiteral("Alfa"), QStringLiteral("INTERNAL"), QStringLiteral("heslo1"));
    // A 0 from either helper means a save failed, so the case stops here.
    QVERIFY(m_user1 && m_user2 && m_alfa && m_beta && m_cyril && m_delta);
}

void TestTimeAuthRegister::cleanup()
{
    // Only direct children are deleted, which removes pages such as the one
    // certificateLoginThenPassword adds.
    qDeleteAll(m_preferences.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    closeWindows();
    DbTest::clearMessages();
    Dialogs::resetForTesting();
}

// Password login, its fields enabled, the certificate disabled, "Uložit" off until a name.
void TestTimeAuthRegister::newAuthority()
{
    // A null id opens the editor on a new, unsaved record.
    DocumentWidget *window = openWindow("timeauth", QVariant());
    QVERIFY(box(window, "f_use_pass")->isChecked());
    QVERIFY(!box(window, "f_use_cert")->isChecked());
    QVERIFY(edit(window, "f_username")->isEnabled());
    QVERIFY(edit(window, "f_password")->isEnabled());
    QVERIFY(!choice(window)->isEnabled());
    QCOMPARE(edit(window, "f_password")->echoMode(), QLineEdit::Password);
    QVERIFY(!canSave(window));
    edit(window, "f_name")->setText(QStringLiteral("PostSignum"));
    QVERIFY(canSave(window));
}

// Key stores with a stored password, of every user, by name; the first is current.
void TestTimeAuthRegister::offeredCertificates()
{
    DocumentWidget *window = openWindow("timeauth", QVariant());
    // Beta has no stored password and Cyril is in the system store, so only Alfa and Delta remain.
    // They come in name order across both users.
    QCOMPARE(offeredIds(window), (QList<int>{m_alfa, m_delta}));
    QCOMPARE(choice(window)->itemText(0), certificateText(m_alfa));
    QCOMPARE(choice(window)->currentIndex(), 0);
}

void TestTimeAuthRegister::loginToggles_data()
{
    // Each row names the box to toggle, the state to give it and the certificate login expected
    // afterwards.
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("certificateLogin");

    QTest::newRow("check certificate") << QStringLiteral("f_use_cert") << true << true;
    QTest::newRow("uncheck password") << QStringLiteral("f_use_pass") << false << true;
    QTest::newRow("check password") << QStringLiteral("f_use_pass") << true << false;
    QTest::newRow("uncheck certificate") << QStringLiteral("f_use_cert") << false << false;
}

// The two boxes always opposite; only the chosen login's widgets enabled.
void TestTimeAuthRegister::loginToggles()
{
    // The fetched variable box hides the helper of the same name, hence ::box below.
    QFETCH(QString, box);
    QFETCH(bool, checked);
    QFETCH(bool, certificateLogin);

    // Example, row "uncheck password": certificateLogin is true, so f_use_cert is first cleared,
    // which leaves password login on; unchecking f_use_pass must then turn certificate login on.
    DocumentWidget *window = openWindow("timeauth", QVariant());
    // Start from the opposite of the expected end.
    ::box(window, "f_use_cert")->setChecked(!certificateLogin);
    ::box(window, box.toLatin1().constData())->setChecked(checked);
    QCOMPARE(::box(window, "f_use_cert")->isChecked(), certificateLogin);
    QCOMPARE(::box(window, "f_use_pass")->isChecked(), !certificateLogin);
    // Only the username field stands for the password widgets here; the choice is enabled only
    // under certificate login.
    QCOMPARE(choice(window)->isEnabled(), certificateLogin);
    QCOMPARE(edit(window, "f_username")->isEnabled(), !certificateLogin);
}

// A certificate saved elsewhere refills the choice, keeping the selection;
// a selected certificate that stops being offered leaves no current entry.
void TestTimeAuthRegister::refillKeepsSelection()
{
    DocumentWidget *window = openWindow("timeauth", QVariant());
    // Index 1 is Delta.
    choice(window)->setCurrentIndex(1);
    // Aaron sorts before Alfa, so Delta moves from index 1 to 2. The check follows at once, with
    // no event loop turn, so the choice has already refilled when the save returns, and the
    // selection is kept by id rather than by index.
    const int aaron = saveCertificate(m_user2, QStringLiteral("Aaron"), QStringLiteral("INTERNAL"), QStringLiteral("x"));
    QCOMPARE(offeredIds(window), (QList<int>{aaron, m_alfa, m_delta}));
    QCOMPARE(choice(window)->currentData().toInt(), m_delta);

    Db::dbt_certificates delta = db()->certificates(m_delta).value(0);
    // Without a password Delta is no longer offered. The selection becomes -1 instead of moving to
    // another certificate.
    delta.password.clear();
    QVERIFY(db()->saveCertificate(delta).isValid());
    QCOMPARE(offeredIds(window), (QList<int>{aaron, m_alfa}));
    QCOMPARE(choice(window)->currentIndex(), -1);
}

// What a save stores: the typed texts, the login kind, and the certificate
// only for a certificate login (0 otherwise, so it never blocks a deletion).
void TestTimeAuthRegister::storedRow_data()
{
    QTest::addColumn<bool>("certificateLogin");
    // With -1 nothing is current, yet the third row still expects the save to succeed.
    QTest::addColumn<int>("chosen"); // index in the choice, -1 none
    QTest::addColumn<bool>("expectCertificate");

    QTest::newRow("password login, a certificate offered") << false << 0 << false;
    QTest::newRow("certificate login") << true << 1 << true;
    QTest::newRow("certificate login, nothing chosen") << true << -1 << false;
}

void TestTimeAuthRegister::storedRow()
{
    QFETCH(bool, certificateLogin);
    QFETCH(int, chosen);
    QFETCH(bool, expectCertificate);

    DocumentWidget *window = openWindow("timeauth", QVariant());
    edit(window, "f_name")->setText(QStringLiteral("Autorita"));
    edit(window, "f_url")->setText(QStringLiteral("https://tsa.example.cz/tsa"));
    edit(window, "f_username")->setText(QStringLiteral("uzivatel"));
    edit(window, "f_password")->setText(QStringLiteral("tajne"));
    box(window, "f_use_cert")->setChecked(certificateLogin);
    choice(window)->setCurrentIndex(chosen);
    // Read before saving: the id of the current certificate when one should be stored, otherwise
    // 0.
    const int expected = expectCertificate ? choice(window)->currentData().toInt() : 0;
    const int id = saveWindow(window);
    QVERIFY(id > 0);

    const Db::dbt_timeauths row = db()->timeauths(id).value(0);
    QCOMPARE(row.name, QStringLiteral("Autorita"));
    QCOMPARE(row.url, QStringLiteral("https://tsa.example.cz/tsa"));
    // The second address is never typed, so it is stored empty.
    QCOMPARE(row.url2, QString());
    QCOMPARE(row.username, QStringLiteral("uzivatel"));
    QCOMPARE(row.password, QStringLiteral("tajne"));
    QCOMPARE(row.use_certificate, certificateLogin);
    // The raw column is read so that "no certificate" is checked as the stored value 0.
    QCOMPARE(sql(QStringLiteral("select certificate from timeauths where timeauth = %1;").arg(id)).toInt(), expected);
}

// As a new user would: add an authority from the list with a certificate
// login, see it previewed, switch it to a password login: the certificate's
// user can then be deleted.
void TestTimeAuthRegister::certificateLoginThenPassword()
{
    // Cleanup deletes this page with the list inside it, since it is a direct child of
    // m_preferences.
    auto *page = new QWidget(&m_preferences);
    page->setObjectName(QStringLiteral("f_tab_timeauthorities"));
    auto *list = openList<DocumentListTimeAuth>(page);

    // The spy exists before the add, so the reload that follows the save cannot be missed.
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    call(list, "slotAdd");
    auto *window = openedWindow<DocumentTimeAuth>(list);
    QVERIFY(window);
    edit(window, "f_name")->setText(QStringLiteral("Moje autorita"));
    box(window, "f_use_cert")->setChecked(true);
    // Turning on certificate login leaves Alfa current, the first offered by name.
    QCOMPARE(choice(window)->currentData().toInt(), m_alfa);
    const int id = saveWindow(window);
    QVERIFY(id > 0);
    // The new row can only be looked up after the list has reloaded, waiting at most ten seconds.
    QVERIFY(reloaded.wait(10000));
    const int row = proxyRow(list, 0, QStringLiteral("Moje autorita"));
    QVERIFY(row >= 0);

    select(list, row);
    auto *preview = list->findChild<DocumentPreviewTimeAuth *>();
    // QTRY_COMPARE polls, because the preview may fill only after the selection is handled.
    QTRY_COMPARE(label(preview, "f_login")->text(), QStringLiteral("Certifikátem"));
    QCOMPARE(label(preview, "f_certtext")->text(), certificateText(m_alfa));
    QVERIFY(!label(preview, "f_certtext")->isHidden());

    // The authority refers to Alfa, which belongs to the first user, so the deletion is refused;
    // the message must mention the time authority.
    QVERIFY(!db()->deleteUser(m_user1));
    QVERIFY2(DbTest::lastMessage().contains(QStringLiteral("časové autoritě")), qPrintable(DbTest::lastMessage()));

    call(list, "slotEdit");
    window = openedWindow<DocumentTimeAuth>(list);
    QVERIFY(window);
    QVERIFY(box(window, "f_use_cert")->isChecked());
    // Switching to password login makes the save store certificate 0, as storedRow checks, so the
    // same row no longer blocks deleting the user.
    box(window, "f_use_pass")->setChecked(true);
    QCOMPARE(saveWindow(window), id);
    QVERIFY(reloaded.wait(10000));
    QVERIFY(db()->deleteUser(m_user1));
}

// Login kind and certificate line; every label cleared before a read, so an
// id matching nothing shows nothing of the authority shown before.
void TestTimeAuthRegister::preview_data()
{
    QTest::addColumn<bool>("certificateLogin");
    // "none" stores certificate 0. "deleted" stores Delta and then removes its row, leaving a
    // reference to nothing.
    QTest::addColumn<QString>("certificate"); // "delta", "none", "deleted"
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("certificateShown");

    QTest::newRow("password") << false << QStringLiteral("delta") << QStringLiteral("Heslem") << false;
    QTest::newRow("certificate, others first by name") << true << QStringLiteral("delta")
                                                       << QStringLiteral("Certifikátem") << true;
    QTest::newRow("certificate 0") << true << QStringLiteral("none") << QStringLiteral("Certifikátem") << true;
    QTest::newRow("certificate deleted") << true << QStringLiteral("deleted") << QStringLiteral("Certifikátem")
                                         << true;
}

void TestTimeAuthRegister::preview()
{
    QFETCH(bool, certificateLogin);
    QFETCH(QString, certificate);
    QFETCH(QString, login);
    QFETCH(bool, certificateShown);

    Db::dbt_timeauths row;
    row.name = QStringLiteral("Autorita");
    row.url = QStringLiteral("https://a.example.cz/");
    row.url2 = QStringLiteral("https://b.example.cz/");
    row.username = QStringLiteral("uzivatel");
    row.password = QStringLiteral("tajne");
    row.use_certificate = certificateLogin;
    // Both "delta" and "deleted" store m_delta; only "none" stores 0.
    row.certificate = certificate == QLatin1String("none") ? 0 : m_delta;
    const int id = db()->saveTimeauth(row).toInt();
    if (certificate == QLatin1String("deleted"))
        sql(QStringLiteral("delete from certificates where certificate = %1; select 1;").arg(m_delta));

    // The pane is shown so that isVisible reflects each label's own hidden state.
    DocumentPreviewTimeAuth pane(nullptr);
    pane.show();
    pane.slotLoad(QByteArray::number(id));
    QCOMPARE(label(&pane, "f_name")->text(), row.name);
    QCOMPARE(label(&pane, "f_url")->text(), row.url);
    QCOMPARE(label(&pane, "f_url2")->text(), row.url2);
    QCOMPARE(label(&pane, "f_login")->text(), login);
    // Password login hides both certificate labels. Certificate login shows them even when the
    // certificate is 0 or gone, with empty text in those cases.
    QCOMPARE(label(&pane, "f_certlabel")->isVisible(), certificateShown);
    QCOMPARE(label(&pane, "f_certtext")->isVisible(), certificateShown);
    QCOMPARE(label(&pane, "f_certtext")->text(),
             certificateShown && certificate == QLatin1String("delta") ? certificateText(m_delta) : QString());
    // No label may reveal the stored username or password.
    for (QLabel *l : pane.findChildren<QLabel *>())
        QVERIFY2(!l->text().contains(QLatin1String("tajne")) && !l->text().contains(QLatin1String("uzivatel")),
                 qPrintable(l->objectName()));

    // An id meant to match no row. Every f_ label must then be empty except f_certlabel, which
    // keeps its fixed text but is hidden.
    pane.slotLoad(QByteArrayLiteral("987654"));
    for (QLabel *l : pane.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^f_"))))
        if (l->objectName() != QLatin1String("f_certlabel"))
            QVERIFY2(l->text().isEmpty(), qPrintable(l->objectName()));
    QVERIFY(!label(&pane, "f_certlabel")->isVisible());
}

// Never refused; a user's default authority falls back to 0.
void TestTimeAuthRegister::deleteResetsDefault()
{
    Db::dbt_timeauths row;
    row.name = QStringLiteral("Výchozí");
    const int id = db()->saveTimeauth(row).toInt();
    Db::dbt_users user = db()->users(m_user1).value(0);
    // Makes the new authority the user's default, so the deletion has a reference to reset.
    user.default_timeauth = id;
    QVERIFY(db()->saveUser(user).isValid());

    DocumentWidget *window = openWindow("timeauth", id);
    QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Výchozí"));
    // Answers the deletion question in advance, so slotDelete proceeds without waiting.
    confirmNextDeletion();
    QSignalSpy deleted(window, &DocumentWidget::documentDeleted);
    call(window, "slotDelete");
    // Exactly one documentDeleted signal per deletion.
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(sql(QStringLiteral("select count(*) from timeauths;")), QStringLiteral("0"));
    // The user's default falls back to 0 instead of pointing at the deleted row.
    QCOMPARE(sql(QStringLiteral("select default_timeauth from users where user = %1;").arg(m_user1)),
             QStringLiteral("0"));
}

void TestTimeAuthRegister::certificateLoginNeedsHttps_data()
{
    QTest::addColumn<bool>("certificateLogin");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("url2");
    QTest::addColumn<bool>("stored");
    // The scheme is checked without regard to case and on both addresses, and an address with no
    // scheme is refused. A password login may use http.
    QTest::newRow("certificate, http") << true << "http://127.0.0.1:8080/" << "" << false;
    QTest::newRow("certificate, second address http") << true << "https://tsa.example.cz" << "http://tsa2.example.cz" << false;
    QTest::newRow("certificate, no scheme") << true << "tsa.example.cz" << "" << false;
    QTest::newRow("certificate, HTTPS in capitals") << true << "HTTPS://tsa.example.cz" << "" << true;
    QTest::newRow("certificate, https both") << true << "https://tsa.example.cz" << "https://tsa2.example.cz" << true;
    // An authority without login: the password login with both fields empty.
    QTest::newRow("password, http") << false << "http://127.0.0.1:8080/" << "" << true;
}

// A certificate login works only over https (the signing tool refuses
// otherwise, at the first run): the editor refuses to store it, says why,
// and keeps the input. The editor says how an authority without login is set.
void TestTimeAuthRegister::certificateLoginNeedsHttps()
{
    QFETCH(bool, certificateLogin);
    QFETCH(QString, url);
    QFETCH(QString, url2);
    QFETCH(bool, stored);
    DocumentWidget *window = openWindow("timeauth", QVariant());
    // The hint about an authority without login is checked before any input.
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("f_no_login_hint"))->text().contains(
        QStringLiteral("nechte zaškrtnuto „Používat jméno a heslo“ a obě pole prázdná")));
    edit(window, "f_name")->setText(QStringLiteral("Místní autorita"));
    edit(window, "f_url")->setText(url);
    edit(window, "f_url2")->setText(url2);
    box(window, "f_use_cert")->setChecked(certificateLogin);
    // A refused save returns no positive id and adds no row.
    const int id = saveWindow(window);
    QCOMPARE(id > 0, stored);
    QCOMPARE(sql(QStringLiteral("select count(*) from timeauths where name = 'Místní autorita';")).toInt(), stored ? 1 : 0);
    if (stored)
        return;
    // The refusal must carry the register's title, the failed-save line and the https reason.
    QCOMPARE(Dialogs::lastQuestionForTesting(),
             QStringLiteral("Autorita pro časová razítka\nZáznam se nepodařilo uložit.\nPřihlášení certifikátem vyžaduje "
                            "adresu začínající https://."));
    // The editor stays open with the typed address kept, so the user can correct it.
    QVERIFY(window->isVisible());
    QCOMPARE(edit(window, "f_url")->text(), url);
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestTimeAuthRegister)
#include "tst_timeauthregister.moc"
