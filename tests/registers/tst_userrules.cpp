// The user editor's rules without a screen: the ZIP name and the password
// value a save stores.
#include <QtTest>

#include "login/password.h"
#include "registers/userrules.h"

class TestUserRules : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs the text typed into the ZIP name field with what a save stores. ".zip" is
    // appended unless the name already ends in it after a dot, in any letter case. "vystupzip"
    // lacks the dot and "vystup.7z" has another extension, so both gain ".zip". An emptied field
    // stays empty rather than becoming ".zip".
    void zipName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain name gets the extension") << "vystup" << "vystup.zip";
        QTest::newRow("extension kept") << "vystup.zip" << "vystup.zip";
        QTest::newRow("mixed case extension kept") << "Vystup.ZiP" << "Vystup.ZiP";
        QTest::newRow("emptied field stays empty") << "" << "";
        QTest::newRow("zip without dot is a name") << "vystupzip" << "vystupzip.zip";
        QTest::newRow("other extension") << "vystup.7z" << "vystup.7z.zip";
    }
    void zipName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(UserRules::zipName(typed), stored);
    }

    void passwordToStore_data()
    {
        // The value as read for the profile; storedRow tells whether the profile already has a
        // stored row.
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("storedRow");
        QTest::addColumn<QString>("verifies"); // typed text the result must accept; null: result must stay null
        // Built with Password::hash at run time, so the "hash kept" row starts from a hash that
        // library really produces.
        const QString hash = Password::hash("staré");
        QTest::newRow("hash kept") << hash << true << "staré";
        QTest::newRow("legacy plain value hashed") << "plain" << true << "plain";
        QTest::newRow("empty stored value hashed") << "" << true << "";
        // A null value is the only case where storedRow changes the outcome: a new profile gets
        // the hash of an empty password (this row), while an existing row's NULL stays NULL (next
        // row).
        QTest::newRow("new profile without password: empty password") << QString() << false << "";
        QTest::newRow("stored NULL stays NULL") << QString() << true << QString();
        // A value that only begins like a hash is treated as typed text, so the stored hash must
        // verify that very string.
        QTest::newRow("hash-like garbage hashed as plain") << "$pbkdf2-sha256$600000$xx" << true
                                                           << "$pbkdf2-sha256$600000$xx";
    }
    // Every row must report ok. A null "verifies" demands a null result. Otherwise the result must
    // be a hash that accepts the typed text, and a value that already was a hash must come back
    // unchanged, so a save never hashes a hash again.
    void passwordToStore()
    {
        QFETCH(QString, value);
        QFETCH(bool, storedRow);
        QFETCH(QString, verifies);
        bool ok = false;
        const QString stored = UserRules::passwordToStore(value, storedRow, &ok);
        QVERIFY(ok);
        if (verifies.isNull()) {
            QVERIFY(stored.isNull());
            return;
        }
        QVERIFY(Password::isHash(stored));
        QVERIFY(Password::verify(verifies, stored));
        if (Password::isHash(value))
            QCOMPARE(stored, value);
    }
};

// Runs on a QCoreApplication, since the rules need no widgets.
QTEST_GUILESS_MAIN(TestUserRules)
#include "tst_userrules.moc"
