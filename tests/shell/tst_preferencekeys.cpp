// The shared general and SMTP settings: hostile or hand-edited stored values
// become values the widgets can show, and the SMTP password never reaches the
// store in the clear nor loses a value the program cannot open.
#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/dataprotection.h"
#include "core/settingkeys.h"

using namespace PreferenceKeys;
namespace DataProtection = Platform::DataProtection;

// The temporary directory holds each key file the tests create and lives as long as this object,
// so every protected value in these tests comes from a key made for the run.
class TestPreferenceKeys : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs before each test function, so a test that moves the key path
    // (untouchedProtectedValueIsKept, withoutKey) cannot leave the next test on another key.
    void init() { DataProtection::setKeyFilePathForTesting(m_dir.filePath("user.key")); }
    // Runs once after the last test and clears the testing path, so the override does not outlive
    // this test case.
    void cleanupTestCase() { DataProtection::setKeyFilePathForTesting(QString()); }

    // Each row gives a key's name, the raw stored value and the int the widget should show:
    // out-of-range values move to the nearest bound (port 0 becomes 1, 99999 becomes 60000), text
    // as read from an INI file counts as a number ("587"), and an absent or non-numeric value
    // yields the key's default (465 for the port).
    void integersAreClamped_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("port 0") << SmtpPort.key << QVariant(0) << 1;
        QTest::newRow("port 99999") << SmtpPort.key << QVariant(99999) << 60000;
        QTest::newRow("port as read from the file") << SmtpPort.key << QVariant("587") << 587;
        QTest::newRow("port absent") << SmtpPort.key << QVariant() << 465;
        QTest::newRow("port not a number") << SmtpPort.key << QVariant("smtp") << 465;
        // "99999999999" does not fit an int, yet it must clamp to the top bound 60000 rather than
        // wrap around or fall back to the default.
        QTest::newRow("port beyond int") << SmtpPort.key << QVariant("99999999999") << 60000;
        QTest::newRow("negative port") << SmtpPort.key << QVariant(-25) << 1;
        // A stored 1 rises to the time-out minimum 1000, and 7000000 drops to the maximum 6000000.
        QTest::newRow("time-out of 1") << SmtpConnectionTimeout.key << QVariant(1) << 1000;
        QTest::newRow("time-out too long") << SmtpSendMessageTimeout.key << QVariant(7000000) << 6000000;
        QTest::newRow("time-out absent") << SmtpResponseTimeoutCRLF.key << QVariant() << 30000;
        QTest::newRow("icon size 4") << IconSize.key << QVariant(4) << 16;
        QTest::newRow("icon size 500") << IconSize.key << QVariant("500") << 128;
    }
    void integersAreClamped()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, shown);
        // Only keys in this list are looked up, so a row whose key matches none of them compares
        // nothing and passes; each row's key must appear here.
        const QList<const IntKey *> keys{&IconSize, &SmtpPort, &SmtpConnectionTimeout, &SmtpResponseTimeout,
                                         &SmtpResponseTimeoutCRLF, &SmtpSendMessageTimeout};
        for (const IntKey *k : keys)
            if (k->key == key)
                QCOMPARE(k->clamp(stored), shown);
    }

    // A stored value no item has falls back to the default item, so an
    // unchanged dialog or wizard page never blanks the setting.
    void choicesFallBackToTheDefaultItem_data()
    {
        // Rows show that matching is exact. Lowercase "ssl" and "login" are not items and fall
        // back to the default items SSL and PLAIN. For the tool-bar style, the string "1" from a
        // file matches item 1, while the number 2, which no item has, falls back to 3.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("chosen");
        QTest::addColumn<QString>("shown"); // the item text the user reads
        QTest::newRow("tool-bar style 2") << ToolbarStyle.key << QVariant(2) << QVariant(3)
            << QStringLiteral("Ikony a text");
        QTest::newRow("tool-bar style 1 from the file") << ToolbarStyle.key << QVariant("1") << QVariant(1)
            << QStringLiteral("Text");
        QTest::newRow("tool-bar style 0") << ToolbarStyle.key << QVariant(0) << QVariant(0) << QStringLiteral("Ikony");
        QTest::newRow("tool-bar style text") << ToolbarStyle.key << QVariant("icons") << QVariant(3)
            << QStringLiteral("Ikony a text");
        QTest::newRow("yes-mark X") << AnoZnak.key << QVariant("X") << QVariant("✓") << QStringLiteral("✓");
        QTest::newRow("yes-mark A") << AnoZnak.key << QVariant("A") << QVariant("A") << QStringLiteral("A");
        // An emptied yes-mark counts as unknown and falls back to "✓", so the mark never becomes
        // empty.
        QTest::newRow("yes-mark emptied") << AnoZnak.key << QVariant("") << QVariant("✓") << QStringLiteral("✓");
        QTest::newRow("connection ssl") << SmtpConnection.key << QVariant("ssl") << QVariant("SSL")
            << QStringLiteral("SSL");
        QTest::newRow("connection TLS") << SmtpConnection.key << QVariant("TLS") << QVariant("TLS")
            << QStringLiteral("TLS");
        // The item's data "PLAIN" is shown under a Czech text, so data and shown text can differ;
        // the test checks both.
        QTest::newRow("connection PLAIN") << SmtpConnection.key << QVariant("PLAIN") << QVariant("PLAIN")
            << QStringLiteral("Bez šifrování");
        QTest::newRow("connection absent") << SmtpConnection.key << QVariant() << QVariant("SSL")
            << QStringLiteral("SSL");
        QTest::newRow("method login") << SmtpAuthMethod.key << QVariant("login") << QVariant("PLAIN")
            << QStringLiteral("PLAIN");
        QTest::newRow("method LOGIN") << SmtpAuthMethod.key << QVariant("LOGIN") << QVariant("LOGIN")
            << QStringLiteral("LOGIN");
    }
    void choicesFallBackToTheDefaultItem()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, chosen);
        QFETCH(QString, shown);
        const QList<const ChoiceKey *> keys{&ToolbarStyle, &AnoZnak, &SmtpConnection, &SmtpAuthMethod};
        for (const ChoiceKey *k : keys) {
            if (k->key != key)
                continue;
            // Even an unknown value must map to a valid index, namely the default item's; valueAt
            // then returns that item's data.
            const int index = k->indexOf(stored);
            QVERIFY(index >= 0);
            QCOMPARE(k->valueAt(index).toString(), chosen.toString());
            // apply selects the item for the stored value; currentText checks what the user reads,
            // not the item data.
            QComboBox box;
            k->apply(&box, stored);
            QCOMPARE(box.currentText(), shown);
        }
    }

    // One reading of "smtp/connection" for the sender and both choice boxes:
    // null means the sender refuses, and never a plain connection unless
    // the value says so.
    void smtpConnectionReadOneWay_data()
    {
        // "read" is what smtpConnection returns, with a null string meaning the sender refuses.
        // Case is ignored ("plain", "Tls"), STARTTLS maps to TLS, and blanks around a value,
        // unknown names and numbers are refused.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("absent") << QVariant() << "SSL";
        QTest::newRow("PLAIN") << QVariant("PLAIN") << "PLAIN";
        QTest::newRow("plain") << QVariant("plain") << "PLAIN";
        QTest::newRow("ssl") << QVariant("ssl") << "SSL";
        QTest::newRow("Tls") << QVariant("Tls") << "TLS";
        QTest::newRow("STARTTLS") << QVariant("STARTTLS") << "TLS";
        QTest::newRow("starttls") << QVariant("starttls") << "TLS";
        QTest::newRow("blank") << QVariant("") << QString();
        QTest::newRow("blanks around") << QVariant(" SSL ") << QString();
        QTest::newRow("SSLv3") << QVariant("SSLv3") << QString();
        QTest::newRow("NONE") << QVariant("NONE") << QString();
        QTest::newRow("dotless i") << QVariant(QString("pla") + QChar(0x0131) + "n") << QString();
        QTest::newRow("long s") << QVariant(QString(QChar(0x017F)) + "sl") << QString();
        QTest::newRow("a number") << QVariant(1) << QString();
    }
    void smtpConnectionReadOneWay()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        QCOMPARE(smtpConnection(stored), read);
        // A null and an empty QString compare equal, so null-ness is checked separately; an empty
        // result must not pass as a refusal.
        QCOMPARE(smtpConnection(stored).isNull(), read.isNull());
        // The box shows what is used, and the default item for a refused value.
        QComboBox box;
        // The box receives the value already read, so a refused (null) value shows the default SSL
        // item.
        SmtpConnection.apply(&box, smtpConnection(stored));
        QCOMPARE(box.currentData().toString(), read.isNull() ? QString("SSL") : read);
    }

    void smtpPasswordIsStoredProtected_data()
    {
        // "stored" is the previous stored text, "typed" says whether the user edited the field,
        // and "text" is the field's content. With a key available, even an untouched legacy plain
        // value comes back protected.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password"); // what the stored result opens to
        QTest::newRow("typed") << QString() << true << "tajné heslo" << "tajné heslo";
        QTest::newRow("typed over a legacy one") << "staré" << true << "nové" << "nové";
        QTest::newRow("legacy plain value untouched") << "staré heslo" << false << "staré heslo" << "staré heslo";
        QTest::newRow("typed empty") << "staré" << true << "" << "";
        QTest::newRow("nothing stored, untouched") << QString() << false << "" << "";
    }
    void smtpPasswordIsStoredProtected()
    {
        QFETCH(QString, stored);
        QFETCH(bool, typed);
        QFETCH(QString, text);
        QFETCH(QString, password);
        QString value;
        QVERIFY(smtpPasswordToStore(stored, typed, text, &value));
        // Only a non-empty password is checked for protection, so an empty result is not required
        // to be protected text.
        if (!password.isEmpty()) {
            QVERIFY(DataProtection::isProtected(value));
            // The protected text must not contain the clear password anywhere, so a value that
            // merely wrapped it would fail.
            QVERIFY(!value.contains(password));
        }
        QCOMPARE(smtpPasswordForField(value), password);
    }

    // An untouched field keeps a protected value byte for byte, also one this
    // user's key cannot open (the field then shows nothing).
    void untouchedProtectedValueIsKept()
    {
        // The foreign value is protected under a second key file, and then the path is switched
        // back, so the current key cannot open it.
        DataProtection::setKeyFilePathForTesting(m_dir.filePath("other.key"));
        const QString foreign = DataProtection::protect(QString("cizí"));
        DataProtection::setKeyFilePathForTesting(m_dir.filePath("user.key"));
        const QString own = DataProtection::protect(QString("vlastní"));
        for (const QString &stored : {foreign, own}) {
            QString value;
            // Untouched with empty text, both values must come back byte for byte, including the
            // one that cannot be opened, so saving an unedited dialog does not destroy it.
            QVERIFY(smtpPasswordToStore(stored, false, QString(), &value));
            QCOMPARE(value, stored);
        }
        // QtTest expects this warning when the foreign value is opened and fails the test if it is
        // not emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be opened"));
        QCOMPARE(smtpPasswordForField(foreign), QString());
        QCOMPARE(smtpPasswordForField(own), QString("vlastní"));
    }

    // Without a key a typed password is refused with a reason and nothing to
    // store; an untouched legacy value stays as it was rather than being lost.
    void withoutKey()
    {
        // A key file under a regular file can never be created, even by root.
        DataProtection::setKeyFilePathForTesting(QStringLiteral("/dev/null/stilmar.key"));
        QString value = QStringLiteral("unchanged");
        QString error;
        // Without a key, storing a typed password returns false, leaves *value as it was and fills
        // the error with a reason that names SMTP.
        QVERIFY(!smtpPasswordToStore(QVariant(), true, QStringLiteral("heslo"), &value, &error));
        QCOMPARE(value, QStringLiteral("unchanged"));
        QVERIFY(error.contains(QStringLiteral("SMTP")));
        // An untouched legacy value still succeeds and stays in the clear, because there is no key
        // to protect it with.
        QVERIFY(smtpPasswordToStore(QStringLiteral("staré"), false, QStringLiteral("staré"), &value, &error));
        QCOMPARE(value, QStringLiteral("staré"));
    }
};

// Builds the application object and runs the private slots in declaration order, calling init
// before each test function.
QTEST_MAIN(TestPreferenceKeys)
#include "tst_preferencekeys.moc"
