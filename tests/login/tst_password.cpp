// The password module against stored values of every kind, and a hash kept
// in the data store (which protects the column) read back unchanged.
#include <QTemporaryDir>
#include <QtTest>

#include "db/database.h"
#include "login/password.h"
#include "platform/dataprotection.h"
#include "tests/db/dbtest.h"

namespace {
// Letters outside ASCII check that the text's encoding is handled both when hashing and when
// comparing plain values.
const QString Czech = QStringLiteral("Žluťoučký kůň úpěl ďábelské ódy");
// Row example: the full 200 letters match their hash, while the first 199 of them must not, so
// every character counts.
const QString Long = QString(200, QChar(0x10D)); // 200 × "č"
} // namespace

// Hashes are cached per password, because hashing repeats the round count in its prefix, and so
// that all rows of one password share a single hash.
class TestPassword : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled lazily by hashOf. Since two hashes of one password differ, this map is what makes a
    // password's hash stable within the run.
    QHash<QString, QString> m_hashes; // password -> one hash of it, made once

    // The first call hashes and stores the result. Later calls return that same string.
    QString hashOf(const QString &password)
    {
        if (!m_hashes.contains(password))
            m_hashes.insert(password, Password::hash(password));
        return m_hashes.value(password);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Gives the data store in hashSurvivesTheDataStore a key file inside the temporary folder.
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
    }

    void storedValueAgainstTypedText_data()
    {
        QTest::addColumn<QString>("stored"); // "hash:<password>" stands for a fresh hash of it
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");

        QTest::newRow("hash, right") << "hash:tajné" << "tajné" << true;
        QTest::newRow("hash, wrong") << "hash:tajné" << "tajne" << false;
        QTest::newRow("hash, empty typed") << "hash:tajné" << "" << false;
        // A hash of the empty password matches only the empty text.
        QTest::newRow("hash of empty, empty typed") << "hash:" << "" << true;
        QTest::newRow("hash of empty, typed text") << "hash:" << "x" << false;
        QTest::newRow("hash, Czech letters") << "hash:" + Czech << Czech << true;
        QTest::newRow("hash, 200 characters") << "hash:" + Long << Long << true;
        QTest::newRow("hash, 199 of 200 characters") << "hash:" + Long << Long.left(199) << false;
        QTest::newRow("plain, right") << "heslo" << "heslo" << true;
        QTest::newRow("plain, case differs") << "heslo" << "Heslo" << false;
        QTest::newRow("plain, prefix of it") << "heslo" << "hesl" << false;
        QTest::newRow("plain, longer") << "heslo" << "heslo1" << false;
        QTest::newRow("plain, Czech letters") << Czech << Czech << true;
        QTest::newRow("plain, 200 characters") << Long << Long << true;
        // An empty stored value is a plain password equal to nothing, so only empty text matches
        // it.
        QTest::newRow("empty, empty typed") << "" << "" << true;
        QTest::newRow("empty, typed text") << "" << "x" << false;
        // A null stored value matches nothing, not even empty text. This is the one difference
        // from the row above.
        QTest::newRow("null matches no empty text") << QString() << "" << false;
        QTest::newRow("null matches no text") << QString() << "heslo" << false;
    }
    void storedValueAgainstTypedText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        // The marker row's text after "hash:" is replaced by a real hash, which must also be
        // recognised as a hash with current parameters.
        if (stored.startsWith("hash:")) {
            stored = hashOf(stored.mid(5));
            QVERIFY(Password::isHash(stored));
            QVERIFY(!Password::needsRehash(stored));
        }
        QCOMPARE(Password::verify(typed, stored), matches);
    }

    // Whatever does not parse whole as a hash is a plain password: it matches
    // itself typed exactly, and is to be rehashed after such a login.
    void brokenHashCountsAsPlain_data()
    {
        QTest::addColumn<QString>("stored");
        const QString good = hashOf("tajné");
        // A hash begins with '$', so the split gives five parts: an empty first part, then scheme,
        // rounds, salt and key. Each row changes one part or the overall shape.
        const QStringList f = good.split('$'); // "", scheme, rounds, salt, key
        // Copies the parts, swaps part i for v and joins them again.
        auto with = [&f](int i, const QString &v) {
            QStringList g = f;
            g[i] = v;
            return g.join('$');
        };
        QTest::newRow("other scheme") << with(1, "pbkdf2-sha512");
        QTest::newRow("rounds not a number") << with(2, "6e5");
        // A numeric value equal to the valid rounds, so this row refuses only the leading zero,
        // not the number.
        QTest::newRow("rounds with leading zero") << with(2, "0600000");
        QTest::newRow("rounds zero") << with(2, "0");
        QTest::newRow("rounds beyond the limit") << with(2, "999999999");
        QTest::newRow("salt too short") << with(3, f[3].left(20));
        QTest::newRow("salt not base64") << with(3, QString(24, '*'));
        QTest::newRow("key of 31 bytes") << with(4, QString::fromLatin1(QByteArray(31, 'k').toBase64()));
        // chopped(1) drops the last character of the base64 key, which removes its padding.
        QTest::newRow("key without padding") << with(4, f[4].chopped(1));
        QTest::newRow("field missing") << f.mid(0, 4).join('$');
        QTest::newRow("field too many") << good + "$x";
        QTest::newRow("trailing blank") << good + " ";
        QTest::newRow("no leading dollar") << good.mid(1);
        QTest::newRow("scheme only") << "$pbkdf2-sha256$";
    }
    // Every row: not a hash, in need of a rehash, matched only by its own exact text, and never by
    // the password it was made from.
    void brokenHashCountsAsPlain()
    {
        QFETCH(QString, stored);
        QVERIFY(!Password::isHash(stored));
        QVERIFY(Password::needsRehash(stored));
        QVERIFY(Password::verify(stored, stored));
        QVERIFY(!Password::verify("tajné", stored));
    }

    void twoHashesOfOnePasswordDiffer()
    {
        const QString a = Password::hash("tajné");
        const QString b = Password::hash("tajné");
        QVERIFY(a.startsWith("$pbkdf2-sha256$600000$"));
        // Two hashes of one password differ, yet each verifies. The scheme and rounds prefix is
        // the same.
        QVERIFY(a != b);
        QVERIFY(Password::verify("tajné", a));
        QVERIFY(Password::verify("tajné", b));
        // A null value does not ask for a rehash, unlike the broken strings above.
        QVERIFY(!Password::needsRehash(QString()));
    }

    void hashSurvivesTheDataStore()
    {
        DbTest::setUpApplication();
        const QString file = m_tmp.filePath("users.sqlite3");
        Db::Database *db = DbTest::openDatabase(file, this);
        Db::dbt_users row;
        row.name = "Jan Novák";
        row.password = hashOf(Czech);
        // Saved through the store, which protects the password column on disk.
        const int id = db->saveUser(row).toInt();
        QVERIFY(id > 0);

        // The column is protected on disk: the hash is not in the file.
        const QString raw = DbTest::sqliteValue(file, QString("select password from users where user = %1;").arg(id));
        QVERIFY(Platform::DataProtection::isProtected(raw));
        // A hash is ASCII, so its Latin-1 bytes are what a clear copy in the file would contain.
        QVERIFY(!DbTest::fileBytes(file).contains(row.password.toLatin1()));

        const QList<Db::dbt_users> back = db->users(id);
        QCOMPARE(back.size(), 1);
        // Reading back unprotects the column and returns the hash unchanged.
        QCOMPARE(back.first().password, row.password);
        QVERIFY(Password::verify(Czech, back.first().password));
        // Deleted here rather than when the test object is destroyed.
        delete db;
    }
};

QTEST_MAIN(TestPassword)
#include "tst_password.moc"
