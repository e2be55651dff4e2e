// The password dialog's enabling: the old password against each kind of
// stored value, then the two new ones.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "login/password.h"
#include "registers/changepassworddialog.h"

namespace {

// Looks the field up by object name among the dialog's descendants. A wrong name gives null, and
// the caller's next call on it then crashes.
QLineEdit *field(QDialog &d, const char *name)
{
    return d.findChild<QLineEdit *>(name);
}

} // namespace

class TestChangePasswordDialog : public QObject
{
    Q_OBJECT
    QString m_hash; // of "stare heslo", made once (the rounds are slow)

private slots:
    // QtTest runs initTestCase before any test's _data function, so every data row below reads a
    // hash that is already filled in.
    void initTestCase() { m_hash = Password::hash("stare heslo"); }

    void oldPasswordEnablesNewFields_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hash, right") << m_hash << "stare heslo" << true;
        QTest::newRow("hash, wrong") << m_hash << "stare hesla" << false;
        QTest::newRow("hash, empty typed") << m_hash << "" << false;
        QTest::newRow("hash, the hash itself typed") << m_hash << m_hash << false;
        QTest::newRow("plain, right") << "plain" << "plain" << true;
        QTest::newRow("plain, wrong") << "plain" << "plai" << false;
        QTest::newRow("empty, nothing typed") << "" << "" << true;
        QTest::newRow("empty, something typed") << "" << "x" << false;
        QTest::newRow("hash-like garbage is plain") << "$pbkdf2-sha256$600000$AAAA$" << "$pbkdf2-sha256$600000$AAAA$" << true;
        QTest::newRow("hash-like garbage, empty typed") << "$pbkdf2-sha256$600000$AAAA$" << "" << false;
        // A null stored value differs from an empty one: the same empty typed text enables the
        // fields against "" (the "empty, nothing typed" row) but not against QString().
        QTest::newRow("NULL matches nothing") << QString() << "" << false;
    }
    void oldPasswordEnablesNewFields()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        ChangePasswordDialog d;
        d.setPassword(stored);
        field(d, "f_pass0")->setText(typed);
        // The check is called directly instead of waiting for the pause that typing starts, so the
        // fields' enabled state can be read at once.
        d.slotPasswordChanged();
        QCOMPARE(field(d, "f_pass1")->isEnabled(), enabled);
        QCOMPARE(field(d, "f_pass2")->isEnabled(), enabled);
        QCOMPARE(d.findChild<QLabel *>("f_pasl1")->isEnabled(), enabled);
        QCOMPARE(d.findChild<QLabel *>("f_pasl2")->isEnabled(), enabled);
        // Two empty new passwords are equal.
        QCOMPARE(d.findChild<QPushButton *>("f_ok")->isEnabled(), enabled);
    }

    void okFollowsTheRepeatedPassword_data()
    {
        QTest::addColumn<QString>("pass1");
        QTest::addColumn<QString>("pass2");
        QTest::addColumn<bool>("ok");
        QTest::newRow("equal") << "nove" << "nove" << true;
        QTest::newRow("different") << "nove" << "nova" << false;
        // An empty repeat against a non-empty first password counts as different, so OK stays off.
        QTest::newRow("second empty") << "nove" << "" << false;
    }
    void okFollowsTheRepeatedPassword()
    {
        QFETCH(QString, pass1);
        QFETCH(QString, pass2);
        QFETCH(bool, ok);
        ChangePasswordDialog d;
        d.setPassword(m_hash);
        QTest::keyClicks(field(d, "f_pass0"), "stare heslo");
        // Typing in the old password waits for a pause; the check then runs once.
        QVERIFY(!field(d, "f_pass1")->isEnabled());
        d.slotPasswordChanged();
        QVERIFY(field(d, "f_pass1")->isEnabled());
        QTest::keyClicks(field(d, "f_pass1"), pass1);
        QTest::keyClicks(field(d, "f_pass2"), pass2);
        QCOMPARE(d.findChild<QPushButton *>("f_ok")->isEnabled(), ok);
        // password() gives the first new field's text even when the repeat differs: in the
        // "different" row it returns "nove" while OK is disabled.
        QCOMPARE(d.password(), pass1);
    }

    // Typed keys are ASCII (QTest::keyClicks takes no others).
    // Editing the old password back to a checked text needs no new check.
    void checkedOldPasswordIsKept()
    {
        ChangePasswordDialog d;
        d.setPassword(m_hash);
        QTest::keyClicks(field(d, "f_pass0"), "stare heslo");
        d.slotPasswordChanged();
        QVERIFY(field(d, "f_pass1")->isEnabled());
        // The extra key gives "stare heslox", which is not the checked text, so the new fields
        // turn off at once, with no pause or slot call.
        QTest::keyClick(field(d, "f_pass0"), Qt::Key_X);
        QVERIFY(!field(d, "f_pass1")->isEnabled());
        // Backspace restores "stare heslo", and the fields come back on without
        // slotPasswordChanged being called again.
        QTest::keyClick(field(d, "f_pass0"), Qt::Key_Backspace);
        QVERIFY(field(d, "f_pass1")->isEnabled());
    }
};

QTEST_MAIN(TestChangePasswordDialog)
#include "tst_changepassworddialog.moc"
