/*
 * Exercises the database layer's registers (time-stamp authorities, users, certificates, projects,
 * files, cadastral areas and offices, certification book) against a real file, along with its
 * transactions, secret protection and lock waiting. Each test works on a fresh copy of a template
 * file made once in initTestCase, and opened under a parent object whose deletion closes it.
 * HubLog records the change signals that MsgCenter relays, so tests can check which rows were
 * announced and in what order. Raw SQL through scalar and exec sets up states the API cannot
 * reach, such as NULL columns, stale references, triggers that abort part-way, and another program
 * holding the lock.
 */
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include "core/waitnotice.h"
#include "dbtest.h"
#include "db/transaction.h"
#include "platform/dataprotection.h"

using namespace DbTest;

// Signals as they reach the hub, in order, as "name:id".
class HubLog : public QObject
{
public:
    // Connecting in the constructor means only signals emitted while a HubLog lives are recorded,
    // which is why tests create it after their setup saves.
    HubLog()
    {
        MsgCenter *hub = MsgCenter::instance();
        watch(hub, &MsgCenter::certificateChanged, "certificate");
        watch(hub, &MsgCenter::timeauthorityChanged, "timeauth");
        watch(hub, &MsgCenter::fileChanged, "file");
        watch(hub, &MsgCenter::userChanged, "user");
        watch(hub, &MsgCenter::projectChanged, "project");
        watch(hub, &MsgCenter::certificationChanged, "certification");
    }
    // Filled only by the lambdas connected in watch; tests clear it between steps to look at one
    // operation at a time.
    QStringList events;

private:
    // Takes a pointer to a MsgCenter signal with one int argument, so every watched signal shares
    // the one lambda shape; name must outlive the connection, and string literals do.
    void watch(MsgCenter *hub, void (MsgCenter::*signal)(int), const char *name)
    {
        // The receiver is this, so the connection ends when the HubLog is destroyed and no lambda
        // writes into a dead list.
        connect(hub, signal, this, [this, name](int id) { events << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(id); });
    }
};

// Each private slot below is one test case; QtTest calls init before and cleanup after each, so
// every case sees its own database file and its own message count.
class TestDbTables : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the file that initTestCase builds once; init copies it so the setup scripts do not
    // run again for every test.
    QString m_template;
    QString m_file;
    // Owns the open Database; deleting it closes the file, which several tests do before reading
    // the raw bytes or reopening.
    QObject *m_parent = nullptr;
    // Borrowed from m_parent and set to null in cleanup so nothing uses it after the parent is
    // deleted.
    Db::Database *db = nullptr;

    // Returns the first column of the first row, or an invalid QVariant when the statement fails
    // or returns no row, so a count or a missing value can be checked in one expression.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(db->connection());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }
    // Runs setup SQL the API does not offer; a failing statement records a test failure that names
    // the statement.
    void exec(const QString &sql)
    {
        QSqlQuery q(db->connection());
        QVERIFY2(q.exec(sql), qPrintable(sql));
    }

    // Returns 0 when the save fails, because an invalid QVariant converts to 0;
    // joinedFailureRollsBack relies on that.
    int addUser(const QString &name)
    {
        Db::dbt_users u;
        u.name = name;
        return db->saveUser(u).toInt();
    }
    // The keystore type is the one column given besides user and name, so the certificate is
    // accepted with no key or password.
    int addCertificate(int user, const QString &name)
    {
        Db::dbt_certificates c;
        c.user = user;
        c.name = name;
        c.keystore_type = QStringLiteral("INTERNAL");
        return db->saveCertificate(c).toInt();
    }
    // Neither user nor certificate is checked to exist by the save, as projectRows shows with ids
    // that were never made.
    int addProject(int user, int certificate, const QString &name)
    {
        Db::dbt_projects p;
        p.user = user;
        p.certificate = certificate;
        p.name = name;
        return db->saveProject(p).toInt();
    }

private slots:
    // The Database lives under a local parent, so it is closed when this function returns and the
    // template file is complete before init copies it.
    void initTestCase()
    {
        setUpApplication();
        QVERIFY(m_dir.isValid());
        m_template = m_dir.filePath(QStringLiteral("template.sqlite3"));
        QObject parent;
        openDatabase(m_template, &parent);
        // Building the template must raise no error window; a message here would point to a
        // failing setup script.
        QCOMPARE(messageCount(), 0);
    }

    // Every test starts from a new database.
    void init()
    {
        // Messages left by an earlier test would make every messageCount check here wrong.
        clearMessages();
        m_file = m_dir.filePath(QStringLiteral("test.sqlite3"));
        // QFile::copy refuses to overwrite, so the previous test's copy is removed first.
        QFile::remove(m_file);
        QVERIFY(QFile::copy(m_template, m_file));
        m_parent = new QObject;
        db = openDatabase(m_file, m_parent);
        QCOMPARE(messageCount(), 0);
    }

    // The database is deleted before the busy time-out is reset, so the next open in init starts
    // from the default; tests that change it only go through reopenWithBusyTimeout.
    void cleanup()
    {
        delete m_parent;
        m_parent = nullptr;
        db = nullptr;
        Db::Database::setBusyTimeoutForTesting(0);
        clearMessages();
    }

    // Round-trips one authority: NULL and empty strings stay distinct, an update keeps the id and
    // announces again, and a deleted id is never updated in place.
    void timeauthRows()
    {
        HubLog hub;
        // An id that does not exist gives an empty list rather than an error window.
        QVERIFY(db->timeauths(4711).isEmpty());
        Db::dbt_timeauths t;
        t.name = QStringLiteral("Moje TSA");
        t.url = QStringLiteral("https://tsa.example/");
        t.username = QString("");
        t.password = QStringLiteral("tsa-tajne-heslo");
        t.use_certificate = false;
        t.certificate = 5;
        const QVariant id = db->saveTimeauth(t);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("timeauth:%1").arg(id.toInt())});
        Db::dbt_timeauths back = db->timeauths(id.toInt()).value(0);
        QCOMPARE(back.timeauth, id.toInt());
        QCOMPARE(back.url, t.url);
        QVERIFY(back.url2.isNull());
        // An empty username must come back empty but not null, while url2, never set, stays NULL.
        QVERIFY(!back.username.isNull() && back.username.isEmpty());
        QCOMPARE(back.password, t.password);
        QCOMPARE(back.certificate, 5);
        QVERIFY(!back.use_certificate);

        back.use_certificate = true;
        back.name = QStringLiteral("Moje TSA 2");
        // A record with a valid id is updated and the same id returned; the change is announced a
        // second time.
        QCOMPARE(db->saveTimeauth(back), QVariant(id.toInt()));
        QCOMPARE(hub.events.size(), 2);
        QCOMPARE(hub.events.last(), QStringLiteral("timeauth:%1").arg(id.toInt()));
        back = db->timeauths(id.toInt()).value(0);
        QVERIFY(back.use_certificate);
        QCOMPARE(back.name, QStringLiteral("Moje TSA 2"));
        // The template already holds three authorities, so the one added here makes four;
        // timeauths(0) lists every row.
        QCOMPARE(db->timeauths(0).size(), 4);

        // A record naming a deleted row is stored anew.
        db->deleteTimeauth(id.toInt());
        QVERIFY(db->timeauths(id.toInt()).isEmpty());
        const QVariant again = db->saveTimeauth(back);
        QVERIFY(again.isValid());
        QCOMPARE(db->timeauths(again.toInt()).value(0).name, QStringLiteral("Moje TSA 2"));
        QCOMPARE(messageCount(), 0);
    }

    // Deleting an authority first resets every user default and project that names it to 0,
    // announces those bulk changes, then the authority itself; a second delete of the same id is
    // silent.
    void deleteTimeauthClearsReferences()
    {
        const int user1 = addUser(QStringLiteral("A"));
        const int user2 = addUser(QStringLiteral("B"));
        const int cert = addCertificate(user1, QStringLiteral("C"));
        // References are set by raw SQL because the users' save would not need authority 2 to be
        // named this way; both users point at it to check the update covers all rows.
        for (int u : {user1, user2})
            exec(QStringLiteral("update users set default_timeauth = 2 where user = %1").arg(u));
        for (int i = 0; i < 3; ++i)
            exec(QStringLiteral("update projects set timeauth = 2 where project = %1").arg(addProject(user1, cert, QStringLiteral("P%1").arg(i))));
        HubLog hub;
        db->deleteTimeauth(2);
        // The order is part of the contract: listeners see references cleared before the authority
        // disappears.
        QCOMPARE(hub.events, (QStringList{QStringLiteral("user:0"), QStringLiteral("project:0"), QStringLiteral("timeauth:2")}));
        QCOMPARE(scalar(QStringLiteral("select count(*) from users where default_timeauth = 0")).toInt(), 2);
        QCOMPARE(scalar(QStringLiteral("select count(*) from projects where timeauth = 0")).toInt(), 3);
        // Template authorities 1 and 3 remain out of the three.
        QCOMPARE(db->timeauths(0).size(), 2);

        hub.events.clear();
        db->deleteTimeauth(3);
        QCOMPARE(hub.events, QStringList{QStringLiteral("timeauth:3")});
        hub.events.clear();
        // Deleting an id that is already gone returns quietly, with no signal and no error
        // message.
        db->deleteTimeauth(3);
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Round-trips a user with every kind of column: text, empty text, flags, references and the
    // two secrets, then updates, clears and reads NULL columns.
    void userRows()
    {
        HubLog hub;
        QVERIFY(db->users(0).isEmpty());
        Db::dbt_users u;
        // The defaults of a fresh dbt_users: ds_username NULL, subdirectory on, target directory
        // off; the save below flips both flags to show they are really stored.
        QVERIFY(u.ds_username.isNull());
        QVERIFY(u.dir_use_subdir);
        QVERIFY(!u.dir_use_target);
        u.name = QStringLiteral("Ing. Jan Novák");
        u.company = QString("");
        u.password = QStringLiteral("prihlasovaci-heslo");
        u.dir_source = QStringLiteral("/home/jan/vstup");
        u.dir_use_target = true;
        u.dir_use_subdir = false;
        u.mail_body = QStringLiteral("Dobrý den,\nv příloze.");
        // Defaults that exist (one that is gone is stored as 0): a certificate
        // of the user the save makes (the first, id 1) and an authority.
        exec(QStringLiteral("insert into certificates (certificate, user, keystore_type, name) "
                            "values (3, 1, 'INTERNAL', 'Výchozí');"));
        // "insert or ignore" because the template may already hold authority 2; only its existence
        // matters.
        exec(QStringLiteral("insert or ignore into timeauths (timeauth, name, url) "
                            "values (2, 'Výchozí', 'https://tsa.example.cz');"));
        u.default_certificate = 3;
        u.default_timeauth = 2;
        u.mail_zipname = QStringLiteral("vysledek.zip");
        u.ds_username = QStringLiteral("dsuser");
        u.ds_password = QStringLiteral("ds-tajne-heslo");
        const QVariant id = db->saveUser(u);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("user:%1").arg(id.toInt())});
        Db::dbt_users back = db->users(id.toInt()).value(0);
        QCOMPARE(back.user, id.toInt());
        QCOMPARE(back.name, u.name);
        // An empty company must read as empty, not NULL, while idnumber, never set, reads NULL.
        QVERIFY(!back.company.isNull() && back.company.isEmpty());
        QVERIFY(back.idnumber.isNull());
        QCOMPARE(back.password, u.password);
        QCOMPARE(back.dir_source, u.dir_source);
        QVERIFY(back.dir_use_target);
        QVERIFY(!back.dir_use_subdir);
        QCOMPARE(back.mail_body, u.mail_body);
        QCOMPARE(back.default_certificate, 3);
        QCOMPARE(back.default_timeauth, 2);
        QCOMPARE(back.mail_zipname, u.mail_zipname);
        QCOMPARE(back.ds_username, u.ds_username);
        QCOMPARE(back.ds_password, u.ds_password);

        back.phone = QStringLiteral("123");
        // The second save updates in place: the same id comes back and the table still has one
        // row.
        QCOMPARE(db->saveUser(back), QVariant(id.toInt()));
        QCOMPARE(db->users(0).size(), 1);
        QCOMPARE(db->users(0).value(0).phone, QStringLiteral("123"));

        // clear resets the row to a new record but keeps ds_username and ds_password, as the next
        // four checks require.
        back.clear();
        QCOMPARE(back.user, 0);
        QVERIFY(back.name.isNull() && back.password.isNull());
        QVERIFY(back.dir_use_subdir && !back.dir_use_target);
        QCOMPARE(back.ds_username, u.ds_username);
        QCOMPARE(back.ds_password, u.ds_password);

        // NULL flags and references read as false and 0.
        exec(QStringLiteral("update users set dir_use_target = null, dir_use_subdir = null, default_certificate = null"));
        back = db->users(id.toInt()).value(0);
        QVERIFY(!back.dir_use_target && !back.dir_use_subdir);
        QCOMPARE(back.default_certificate, 0);
        QCOMPARE(messageCount(), 0);
    }

    // Bad input leaves the database as it was: an error report, no row, no signal.
    void userWithoutName()
    {
        HubLog hub;
        Db::dbt_users u;
        QVERIFY(!db->saveUser(u).isValid());
        QCOMPARE(messageCount(), 1);
        QVERIFY(lastMessage().contains(QLatin1String("NOT NULL")));
        // The window's headings are Czech.
        for (const char *heading : {"Chyba databáze", "Zpráva databáze:", "Zpráva ovladače:", "Dotaz SQL:"})
            QVERIFY2(lastMessage().contains(QString::fromUtf8(heading)), heading);
        // Guards that the English heading is not shown alongside or instead of the Czech one.
        QVERIFY(!lastMessage().contains(QLatin1String("Database error")));
        // The report shows the statement with its placeholders, not the values.
        QVERIFY(lastMessage().contains(QLatin1String(":name")));
        QVERIFY(hub.events.isEmpty());
        QVERIFY(db->users(0).isEmpty());
        // The failed save must not leave its own transaction open, or the next save would join it.
        QVERIFY(!db->inTransaction());
        // Only NULL is refused: an empty string name is accepted.
        u.name = QString("");
        QVERIFY(db->saveUser(u).isValid());
    }

    // Each row gives what to set up before the delete, the user to delete and the exact Czech
    // refusal; "both" checks that the project guard is asked first and stops further checks.
    void deleteUserRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("message");
        // User 99 never exists; the message names the missing index.
        QTest::newRow("missing") << QString() << 99
                                 << QStringLiteral("Pokus o odstranění uživatele s indexem 99 selhal, protože uživatel s tímto indexem není v databázi.");
        QTest::newRow("has project") << QStringLiteral("project") << 1 << QStringLiteral("Uživatel má nějaký projekt.");
        QTest::newRow("certificate in authority")
            << QStringLiteral("timeauth") << 1 << QStringLiteral("Některý z uživatelových certifikátů je použit v některé časové autoritě.");
        // The first refusing guard speaks alone.
        QTest::newRow("both") << QStringLiteral("project timeauth") << 1 << QStringLiteral("Uživatel má nějaký projekt.");
    }

    // A refused delete shows exactly one message, announces nothing, and leaves the user and
    // certificate in place with no open transaction.
    void deleteUserRefused()
    {
        QFETCH(QString, setup);
        QFETCH(int, user);
        QFETCH(QString, message);
        const int u = addUser(QStringLiteral("Jan"));
        // A fresh copy starts with no users, so the first is 1, matching the user column of the
        // data rows.
        QCOMPARE(u, 1);
        const int c = addCertificate(u, QStringLiteral("cert"));
        if (setup.contains(QLatin1String("project")))
            addProject(u, c, QStringLiteral("P"));
        if (setup.contains(QLatin1String("timeauth")))
            exec(QStringLiteral("update timeauths set certificate = %1 where timeauth = 3").arg(c));
        HubLog hub;
        QVERIFY(!db->deleteUser(user));
        QCOMPARE(messageCount(), 1);
        QCOMPARE(lastMessage(), message);
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(db->users(0).size(), 1);
        QCOMPARE(db->certificates(0).size(), 1);
        QVERIFY(!db->inTransaction());
    }

    // Deleting a user removes its certificates first, announced as one bulk change, then the user;
    // other users' certificates are kept.
    void deleteUser()
    {
        const int u = addUser(QStringLiteral("Jan"));
        addCertificate(u, QStringLiteral("a"));
        addCertificate(u, QStringLiteral("b"));
        const int other = addUser(QStringLiteral("Eva"));
        const int kept = addCertificate(other, QStringLiteral("c"));
        HubLog hub;
        QVERIFY(db->deleteUser(u));
        // Two certificates go, yet one "certificate:0" is sent, not one per row.
        QCOMPARE(hub.events, (QStringList{QStringLiteral("certificate:0"), QStringLiteral("user:%1").arg(u)}));
        QCOMPARE(db->certificates(0).size(), 1);
        QCOMPARE(db->certificates(0).value(0).certificate, kept);
        hub.events.clear();
        QVERIFY(db->deleteUser(other));
        QCOMPARE(hub.events, (QStringList{QStringLiteral("certificate:0"), QStringLiteral("user:%1").arg(other)}));
        QVERIFY(db->users(0).isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Round-trips a certificate with a binary key, a secret and validity times, checks its display
    // text and that a user's list is sorted by name and holds only that user's rows.
    void certificateRows()
    {
        HubLog hub;
        const int u = addUser(QStringLiteral("Jan"));
        QVERIFY(db->userCertificates(u).isEmpty());
        Db::dbt_certificates c;
        // A fresh dbt_certificates is marked null until it is filled from a row; back below must
        // not be.
        QVERIFY(c.isNull);
        c.user = u;
        c.keystore_type = QStringLiteral("INTERNAL");
        c.name = QStringLiteral("Ing. Jan Novák, Ph.D.");
        QByteArray store;
        // Bytes from i * 7 wrap through every value including 0 at i = 0, so the key must survive
        // as binary, not as text cut at a zero byte.
        for (int i = 0; i < 3000; ++i)
            store.append(char(i * 7));
        store.append("KEYSTORE-MARKER");
        c.key = store;
        c.password = QStringLiteral("p12-tajne-heslo");
        c.valid_from = QDateTime(QDate(2026, 5, 7), QTime(8, 9, 10));
        c.valid_to = QDateTime(QDate(2031, 5, 7), QTime(8, 9, 10, 500));
        hub.events.clear();
        const QVariant id = db->saveCertificate(c);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("certificate:%1").arg(id.toInt())});
        Db::dbt_certificates back = db->certificates(id.toInt()).value(0);
        QVERIFY(!back.isNull);
        QCOMPARE(back.key, store);
        QCOMPARE(back.password, c.password);
        QVERIFY(back.alias.isNull());
        QCOMPARE(back.valid_from, c.valid_from);
        // Milliseconds are dropped when stored: 08:09:10.500 comes back as 08:09:10.
        QCOMPARE(back.valid_to, QDateTime(QDate(2031, 5, 7), QTime(8, 9, 10)));
        // toString gives the name and "platný do" with the valid_to date as day.month.year and
        // hour:minute, without leading zeros on day, month and hour; here 7.5.2031 8:09.
        QCOMPARE(back.toString(), QStringLiteral("Ing. Jan Novák, Ph.D. (platný do 7.5.2031 8:09)"));

        Db::dbt_certificates wcs;
        wcs.user = u;
        wcs.keystore_type = QStringLiteral("Windows-MY");
        wcs.name = QStringLiteral("A první");
        wcs.alias = QStringLiteral("A první");
        const int wid = db->saveCertificate(wcs).toInt();
        Db::dbt_certificates wback = db->certificates(wid).value(0);
        QVERIFY(wback.key.isEmpty());
        // A keystore without valid_to shows an empty date in toString, and no key bytes.
        QVERIFY(!wback.valid_to.isValid());
        QCOMPARE(wback.toString(), QStringLiteral("A první (platný do )"));
        // Sorted by name; another user's rows are not listed.
        addCertificate(addUser(QStringLiteral("Eva")), QStringLiteral("B"));
        const QList<Db::dbt_certificates> mine = db->userCertificates(u);
        QCOMPARE(mine.size(), 2);
        // "A první" sorts before "Ing. ...", so the certificate saved second is listed first.
        QCOMPARE(mine.at(0).certificate, wid);
        QCOMPARE(db->certificates(0).size(), 3);

        // Text that is no date in valid_to reads as an invalid QDateTime with no error window.
        exec(QStringLiteral("update certificates set valid_to = 'neplatné' where certificate = %1").arg(wid));
        QVERIFY(!db->certificates(wid).value(0).valid_to.isValid());
        QCOMPARE(messageCount(), 0);
    }

    // deleteCertificate stops at the first guard that refuses, which is the authority one, while
    // canDeleteCertificate reports every guard that refuses.
    void deleteCertificateRefused_data()
    {
        QTest::addColumn<bool>("inTimeauth");
        QTest::addColumn<bool>("inProject");
        QTest::addColumn<QString>("message");
        QTest::newRow("authority") << true << false << QStringLiteral("Certifikát je použit v některé časové autoritě.");
        QTest::newRow("project") << false << true << QStringLiteral("Certifikát je použit v některém projektu.");
        QTest::newRow("both") << true << true << QStringLiteral("Certifikát je použit v některé časové autoritě.");
    }

    void deleteCertificateRefused()
    {
        QFETCH(bool, inTimeauth);
        QFETCH(bool, inProject);
        QFETCH(QString, message);
        const int u = addUser(QStringLiteral("Jan"));
        const int c = addCertificate(u, QStringLiteral("cert"));
        if (inTimeauth)
            exec(QStringLiteral("update timeauths set certificate = %1 where timeauth = 2").arg(c));
        if (inProject)
            addProject(u, c, QStringLiteral("P"));
        HubLog hub;
        QVERIFY(!db->deleteCertificate(c));
        QCOMPARE(messageCount(), 1);
        QCOMPARE(lastMessage(), message);
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(db->certificates(c).size(), 1);

        clearMessages();
        QVERIFY(!db->canDeleteCertificate(c));
        // With both references the check reports two messages, authority first, so the last is the
        // project one; with one reference only that one.
        QCOMPARE(messageCount(), inTimeauth && inProject ? 2 : 1);
        QCOMPARE(lastMessage(), inProject ? QStringLiteral("Certifikát je použit v některém projektu.") : message);
        QVERIFY(!db->inTransaction());
    }

    // Deleting a certificate that is a user's default resets the default to 0 (stored as 0, not
    // NULL) and announces the users in bulk before the certificate; deleting it again is silent
    // and succeeds.
    void deleteCertificate()
    {
        const int u = addUser(QStringLiteral("Jan"));
        const int c = addCertificate(u, QStringLiteral("cert"));
        exec(QStringLiteral("update users set default_certificate = %1").arg(c));
        QVERIFY(db->canDeleteCertificate(c));
        HubLog hub;
        QVERIFY(db->deleteCertificate(c));
        QCOMPARE(hub.events, (QStringList{QStringLiteral("user:0"), QStringLiteral("certificate:%1").arg(c)}));
        QCOMPARE(db->users(u).value(0).default_certificate, 0);
        QCOMPARE(scalar(QStringLiteral("select default_certificate from users")), QVariant(0));
        hub.events.clear();
        // The delete of an id that is gone returns true, not a refusal.
        QVERIFY(db->deleteCertificate(c));
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Round-trips projects: default type and check flags, an unsigned podepsano stored as NULL, a
    // fully filled project, an in-place update and a NULL type read as a null string.
    void projectRows()
    {
        QVERIFY(db->projects(0).isEmpty());
        HubLog hub;
        Db::dbt_projects p;
        // The default type is "zpmz"; the second project below stores another to show the column
        // is written.
        QCOMPARE(p.type, QStringLiteral("zpmz"));
        p.user = 1;
        p.certificate = 2;
        p.name = QStringLiteral("Výchozí");
        const QVariant id = db->saveProject(p);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("project:%1").arg(id.toInt())});
        Db::dbt_projects back = db->projects(id.toInt()).value(0);
        QCOMPARE(back.type, QStringLiteral("zpmz"));
        QVERIFY(back.check_sign && back.check_zip && back.check_mail);
        QVERIFY(!back.check_ds && !back.copy_to_me);
        QVERIFY(!back.podepsano.isValid());
        // An invalid podepsano is written as NULL, not as an empty string.
        QVERIFY(scalar(QStringLiteral("select podepsano from projects")).isNull());

        Db::dbt_projects d;
        d.user = 1;
        d.certificate = 2;
        d.office = 7;
        d.name = QStringLiteral("Dělení");
        d.type = QStringLiteral("dsps");
        d.zalozeno = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
        d.razitko = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59));
        d.email_subject = QStringLiteral("GP 123");
        d.gp_number = QStringLiteral("123-45/2024");
        d.output_zip = QStringLiteral("out.zip");
        d.check_sign = false;
        d.check_ds = true;
        d.copy_to_me = true;
        d.overeni = 12;
        d.rok = 2024;
        d.timeauth = 3;
        const int did = db->saveProject(d).toInt();
        // Times are stored as "yyyy-MM-dd HH:mm:ss" text, the form the as-read checks compare
        // with.
        QCOMPARE(scalar(QStringLiteral("select zalozeno from projects where project = %1").arg(did)).toString(),
                 QStringLiteral("2024-03-05 07:08:09"));
        back = db->projects(did).value(0);
        QCOMPARE(back.type, QStringLiteral("dsps"));
        QCOMPARE(back.zalozeno, d.zalozeno);
        QCOMPARE(back.razitko, d.razitko);
        QCOMPARE(back.office, 7);
        QCOMPARE(back.gp_number, d.gp_number);
        QCOMPARE(back.output_zip, d.output_zip);
        QVERIFY(!back.check_sign && back.check_ds && back.copy_to_me);
        QCOMPARE(back.overeni, 12);
        QCOMPARE(back.rok, 2024);
        QCOMPARE(back.timeauth, 3);

        back.notice = QStringLiteral("poznámka");
        QCOMPARE(db->saveProject(back), QVariant(did));
        QCOMPARE(db->projects(did).value(0).notice, QStringLiteral("poznámka"));
        QCOMPARE(db->projects(0).size(), 2);
        exec(QStringLiteral("update projects set type = null"));
        QVERIFY(db->projects(did).value(0).type.isNull());
        QCOMPARE(messageCount(), 0);
    }

    // Eight rows: each of the four states of the row since it was read, once through the whole
    // save and once through the run's save of its dates.
    void projectSaveKeepsToItsRow_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what happened to the row since it was read
        QTest::addColumn<bool>("runDates");     // the run's save of its dates instead of the whole save
        QTest::addColumn<bool>("written");
        for (bool runDates : {false, true}) {
            const char *how = runDates ? "run dates" : "save";
            QTest::addRow("%s, nothing", how) << QString() << runDates << true;
            QTest::addRow("%s, created in the repeated autumn hour", how) << QStringLiteral("autumn") << runDates << true;
            QTest::addRow("%s, deleted", how) << QStringLiteral("deleted") << runDates << false;
            QTest::addRow("%s, id taken by a later project", how) << QStringLiteral("reused") << runDates << false;
        }
    }

    // A project read from the store is written back only over its own row
    // (its id and its creation time as stored): never made again, never
    // over a later project that took its id, and the creation time stays.
    void projectSaveKeepsToItsRow()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, runDates);
        QFETCH(bool, written);
        const int keep = addProject(1, 1, QStringLiteral("Starší"));
        const int id = addProject(1, 1, QStringLiteral("Původní"));
        // The autumn row stores a time in the hour the clocks repeat; the save must still
        // recognise the row by its stored text.
        const QString created = meanwhile == QLatin1String("autumn") ? QStringLiteral("2025-10-26 02:30:00")
                                                                       : QStringLiteral("2025-03-01 08:30:00");
        exec(QStringLiteral("update projects set zalozeno = '%1' where project = %2").arg(created).arg(id));
        Db::dbt_projects p = db->projects(id).value(0);
        // stored_zalozeno keeps the creation text exactly as stored, which is what the save
        // compares with.
        QCOMPARE(p.stored_zalozeno, created);
        if (meanwhile == QLatin1String("deleted") || meanwhile == QLatin1String("reused"))
            QVERIFY(DbTest::deleteProjectAsRead(db, id));
        if (meanwhile == QLatin1String("reused")) {
            // Deleting the highest id lets the next insert take it again; the test asserts that
            // happens, then gives the new row a creation time one second later so the read record
            // no longer matches it.
            QCOMPARE(addProject(1, 1, QStringLiteral("Pozdější")), id);
            exec(QStringLiteral("update projects set zalozeno = '2025-03-01 08:30:01' where project = %1").arg(id));
        }
        // Snapshot of every row's id, name, creation time and podepsano, joined by "|", to prove a
        // refused save changes nothing at all.
        const QString before = scalar(QStringLiteral("select group_concat(project || name || zalozeno || "
                                                     "ifnull(podepsano, '-'), '|') from projects")).toString();

        HubLog hub;
        p.name = QStringLiteral("Přepsáno");
        p.podepsano = QDateTime(QDate(2025, 3, 2), QTime(9, 0));
        // The creation time the form holds never replaces the stored one.
        p.zalozeno = QDateTime(QDate(2030, 1, 1), QTime(0, 0));
        // Both paths must refuse the same cases; the run-dates save reports through RowUpdate, the
        // whole save through the id it returns.
        const bool saved = runDates ? db->saveProjectRunDates(p) == Db::Database::RowUpdate::Updated
                                    : db->saveProject(p) == QVariant(id);
        QCOMPARE(saved, written);
        QCOMPARE(hub.events, written ? QStringList{QStringLiteral("project:%1").arg(id)} : QStringList());
        QCOMPARE(messageCount(), 0);
        QVERIFY(!db->inTransaction());
        if (!written) {
            QCOMPARE(scalar(QStringLiteral("select group_concat(project || name || zalozeno || "
                                           "ifnull(podepsano, '-'), '|') from projects")).toString(),
                     before);
            // The older project next to the target is never written over either.
            QCOMPARE(db->projects(keep).value(0).name, QStringLiteral("Starší"));
            return;
        }
        const Db::dbt_projects back = db->projects(id).value(0);
        // The run-dates save writes only dates: the changed name is kept only by the whole save.
        QCOMPARE(back.name, runDates ? QStringLiteral("Původní") : QStringLiteral("Přepsáno"));
        QCOMPARE(back.podepsano, p.podepsano);
        QCOMPARE(back.stored_zalozeno, created);
        // A save that writes never inserts; there are still the two projects.
        QCOMPARE(db->projects(0).size(), 2);
    }

    // Deleting a project removes its files first, announced once as "file:0", then the project; a
    // project without files announces only itself.
    void deleteProject()
    {
        const int with = addProject(1, 1, QStringLiteral("S"));
        const int without = addProject(1, 1, QStringLiteral("B"));
        for (int i = 0; i < 3; ++i) {
            Db::dbt_files f;
            f.project = with;
            f.path = QStringLiteral("/f%1").arg(i);
            db->saveFile(f);
        }
        HubLog hub;
        QVERIFY(deleteProjectAsRead(db, with));
        QCOMPARE(hub.events, (QStringList{QStringLiteral("file:0"), QStringLiteral("project:%1").arg(with)}));
        hub.events.clear();
        QVERIFY(deleteProjectAsRead(db, without));
        QCOMPARE(hub.events, QStringList{QStringLiteral("project:%1").arg(without)});
        hub.events.clear();
        QVERIFY(db->files(0).isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Texts are compared exactly as stored: "-" stands for NULL, and an empty stored value removes
    // the row and its files so the id is gone.
    void deleteProjectOnlyAsRead_data()
    {
        QTest::addColumn<QString>("stored");   // the creation text in the row, "-" for none
        QTest::addColumn<QString>("read");     // the one the caller read, "-" for none
        QTest::addColumn<bool>("deleted");
        QTest::newRow("as read") << "2025-03-01 08:30:00" << "2025-03-01 08:30:00" << true;
        QTest::newRow("id taken by a later project") << "2025-03-01 08:30:01" << "2025-03-01 08:30:00" << false;
        QTest::newRow("no creation time, read so") << "-" << "-" << true;
        QTest::newRow("given one since it was read") << "2025-03-01 08:30:00" << "-" << false;
        QTest::newRow("gone") << "" << "2025-03-01 08:30:00" << false;
    }

    // The list and the windows delete a project by its id and the creation
    // time they read: a project that took the id since keeps its files and
    // its book entries, and nothing is announced or shown.
    void deleteProjectOnlyAsRead()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        QFETCH(bool, deleted);
        const int id = addProject(1, 1, QStringLiteral("Projekt"));
        Db::dbt_files f;
        f.project = id;
        f.path = QStringLiteral("/zakázka/žádost.pdf");
        QVERIFY(db->saveFile(f).isValid());
        Db::dbt_certifications c;
        c.number = 1;
        c.year = 2050;
        c.project = id;
        QVERIFY(db->saveCertification(c).isValid());
        // For "gone" the files go with the project, so only the certification entry refers to the
        // id.
        if (stored.isEmpty()) {
            exec(QStringLiteral("delete from files"));
            exec(QStringLiteral("delete from projects"));
        }
        else if (stored == QLatin1String("-"))
            exec(QStringLiteral("update projects set zalozeno = null where project = %1").arg(id));
        else
            exec(QStringLiteral("update projects set zalozeno = '%1' where project = %2").arg(stored).arg(id));
        const QString before = scalar(QStringLiteral("select count(*) || '/' || (select count(*) from files) || '/' || "
                                                     "(select count(*) from certifications where project = %1) "
                                                     "from projects")
                                          .arg(id))
                                   .toString();

        HubLog hub;
        const Db::Database::RowDelete result =
            db->deleteProject(id, read == QLatin1String("-") ? QString() : read);
        // A mismatch or a missing row is NotLoaded, which is no error: no message and no open
        // transaction.
        QCOMPARE(result, deleted ? Db::Database::RowDelete::Deleted : Db::Database::RowDelete::NotLoaded);
        QCOMPARE(messageCount(), 0);
        QVERIFY(!db->inTransaction());
        const QString after = scalar(QStringLiteral("select count(*) || '/' || (select count(*) from files) || '/' || "
                                                    "(select count(*) from certifications where project = %1) "
                                                    "from projects")
                                         .arg(id))
                                  .toString();
        QCOMPARE(after, deleted ? QStringLiteral("0/0/0") : before);
        QCOMPARE(hub.events.isEmpty(), !deleted);
    }

    // Round-trips files: binary hash, 64-bit size, flags and empty strings; lists by project
    // sorted by path, path lists without duplicates, and silent deletes of nothing.
    void fileRows()
    {
        HubLog hub;
        Db::dbt_files f;
        // output defaults to true; g below stores false to show both values are kept.
        QVERIFY(f.output);
        f.project = 4;
        f.path = QStringLiteral("/data/b/600016_zpmz.pdf");
        f.type = QStringLiteral("ZPMZ");
        f.content_type = QString("");
        f.hash = QCryptographicHash::hash("obsah", QCryptographicHash::Sha1);
        f.ku = QStringLiteral("600016");
        // Files of 2 GiB and more keep their size.
        f.size = Q_INT64_C(5000000000);
        const QVariant id = db->saveFile(f);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("file:%1").arg(id.toInt())});
        // A SHA-1 hash is 20 bytes; the store keeps it as 28 characters, not as the raw bytes.
        QCOMPARE(scalar(QStringLiteral("select length(hash) from files")).toInt(), 28);
        QCOMPARE(scalar(QStringLiteral("select output from files")).toInt(), 1);
        Db::dbt_files back = db->files(id.toInt()).value(0);
        QCOMPARE(back.hash, f.hash);
        QCOMPARE(back.size, f.size);
        QCOMPARE(back.ku, f.ku);
        QVERIFY(back.output);
        QVERIFY(!back.content_type.isNull());

        Db::dbt_files g;
        g.project = 4;
        g.path = QStringLiteral("/data/a.pdf");
        g.output = false;
        db->saveFile(g);
        Db::dbt_files orphan;
        orphan.path = QStringLiteral("/0");
        db->saveFile(orphan);
        // projectFiles sorts by path, so "/data/a.pdf" comes before the file saved first.
        const QList<Db::dbt_files> list = db->projectFiles(4);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).path, g.path);
        QVERIFY(list.at(0).hash.isEmpty());
        QVERIFY(!list.at(0).output);
        // For files, project 0 is a real key: projectFiles(0) gives the one orphan, while files(0)
        // lists all three.
        QCOMPARE(db->projectFiles(0).size(), 1);
        QCOMPARE(db->files(0).size(), 3);
        QVERIFY(db->projectFiles(5).isEmpty());
        // Every project's paths in one select, a path listed twice once.
        QVERIFY(db->saveFile(g).isValid());
        // Sorted by project then path, with g's path listed once although two rows hold it.
        const QList<QPair<int, QString>> paths{{0, orphan.path}, {4, g.path}, {4, f.path}};
        QCOMPARE(db->filePaths(), paths);

        hub.events.clear();
        // Deleting a missing file or the files of a project that has none announces nothing.
        db->deleteFile(4711);
        db->deleteProjectFiles(5);
        QVERIFY(hub.events.isEmpty());
        db->deleteProjectFiles(4);
        QCOMPARE(hub.events, QStringList{QStringLiteral("file:0")});
        db->deleteFile(db->files(0).value(0).file);
        QCOMPARE(hub.events.size(), 2);
        QVERIFY(db->files(0).isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Checks the cadastral areas loaded from the CSV: count, name order, exact number lookup, then
    // save, update and a silent delete; no change signal is sent for this table.
    void cadasterAreas()
    {
        HubLog hub;
        const QList<Db::dbt_cadaster_areas> all = db->cadasterAreas(0);
        QCOMPARE(all.size(), csvRows(QStringLiteral("cadastral_areas.csv")));
        // The order is checked on UTF-8 bytes, which is how the store sorts names here, not a
        // locale-aware collation.
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i - 1).name.toUtf8() <= all.at(i).name.toUtf8());
        const QList<Db::dbt_cadaster_areas> abertamy = db->cadasterAreasByNumber(QStringLiteral("600016"));
        QCOMPARE(abertamy.size(), 1);
        QCOMPARE(abertamy.at(0).name, QStringLiteral("Abertamy"));
        QCOMPARE(abertamy.at(0).office_number, QStringLiteral("403"));
        // The lookup is exact text: a trailing space, a leading zero or a missing digit find
        // nothing.
        for (const char *miss : {"600016 ", "0600016", "60016"})
            QVERIFY(db->cadasterAreasByNumber(QLatin1String(miss)).isEmpty());
        QVERIFY(db->cadasterAreasByNumber(QString()).isEmpty());
        QVERIFY(db->cadasterAreasByNumber(QString("")).isEmpty());
        QVERIFY(db->cadasterAreas(999999).isEmpty());

        Db::dbt_cadaster_areas a;
        // A new area's number defaults to an empty, non-null string, so the empty lookup below
        // finds it once saved.
        QVERIFY(!a.number.isNull() && a.number.isEmpty());
        a.name = QStringLiteral("Nové území");
        const QVariant id = db->saveCadasterArea(a);
        QVERIFY(id.isValid());
        QCOMPARE(db->cadasterAreasByNumber(QString("")).size(), 1);
        Db::dbt_cadaster_areas back = db->cadasterAreas(id.toInt()).value(0);
        back.number = QStringLiteral("999001");
        back.office_number = QStringLiteral("714");
        QCOMPARE(db->saveCadasterArea(back), QVariant(id.toInt()));
        // Setting an empty office number must store the empty string, not keep the old value or
        // write NULL.
        back.office_number = QString("");
        db->saveCadasterArea(back);
        QCOMPARE(db->cadasterAreasByNumber(QStringLiteral("999001")).value(0).office_number, QString(""));
        db->deleteCadasterArea(id.toInt());
        db->deleteCadasterArea(id.toInt());
        QVERIFY(db->cadasterAreas(id.toInt()).isEmpty());
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(messageCount(), 0);
    }

    // Checks the cadastral offices from the CSV and their NULL and empty columns, and that an
    // office a project uses cannot be deleted until the project goes.
    void cadasterOffices()
    {
        HubLog hub;
        const QList<Db::dbt_cadaster_offices> all = db->cadasterOffices(0);
        QCOMPARE(all.size(), csvRows(QStringLiteral("cadastral_offices.csv")));
        const QList<Db::dbt_cadaster_offices> top = db->cadasterOfficesByNumber(QStringLiteral("10"));
        QCOMPARE(top.size(), 1);
        // The top office has an empty parent number, not NULL.
        QVERIFY(!top.at(0).parent_number.isNull() && top.at(0).parent_number.isEmpty());
        QCOMPARE(top.at(0).ds, QStringLiteral("uuaaatg"));
        QCOMPARE(top.at(0).address, QStringLiteral("Pod sídlištěm 1800/9\nKobylisy\n182 00 Praha 8"));
        QVERIFY(db->cadasterOfficesByNumber(QStringLiteral("714")).value(0).ds.isNull());
        QVERIFY(db->cadasterOfficesByNumber(QString()).isEmpty());

        Db::dbt_cadaster_offices o = top.at(0);
        o.ds = QString();
        // Saving with ds null writes NULL back.
        QCOMPARE(db->saveCadasterOffice(o), QVariant(o.office));
        QVERIFY(db->cadasterOffices(o.office).value(0).ds.isNull());

        Db::dbt_cadaster_offices n;
        n.name = QStringLiteral("Nové pracoviště");
        const int nid = db->saveCadasterOffice(n).toInt();
        // A new office gets an empty number, which the empty-string lookup finds.
        QCOMPARE(db->cadasterOfficesByNumber(QString("")).size(), 1);
        Db::dbt_projects p;
        p.office = nid;
        p.name = QStringLiteral("P");
        const int pid = db->saveProject(p).toInt();
        hub.events.clear();
        QVERIFY(!db->deleteCadasterOffice(nid));
        QCOMPARE(messageCount(), 1);
        QCOMPARE(lastMessage(), QStringLiteral("Katastrální pracoviště je přiřazeno některému projektu."));
        QCOMPARE(db->cadasterOffices(nid).size(), 1);
        QVERIFY(DbTest::deleteProjectAsRead(db, pid));
        // deleteProjectAsRead announces the project, so the list is cleared before the office
        // delete is checked for silence.
        hub.events.clear();
        QVERIFY(db->deleteCadasterOffice(nid));
        QVERIFY(db->cadasterOffices(nid).isEmpty());
        // Deleting an office that is gone still returns true.
        QVERIFY(db->deleteCadasterOffice(nid));
        QVERIFY(hub.events.isEmpty());
    }

    // Checks the book: next number is the year's highest plus one, dates are stored sorted without
    // milliseconds, updates replace the date list, and gaps are never refilled.
    void certificationRows()
    {
        HubLog hub;
        // With no entry for the year the next number is 1.
        QCOMPARE(db->nextCertificationNumber(2024), 1);
        Db::dbt_certifications c;
        QCOMPARE(c.type, QStringLiteral("A"));
        c.number = 5;
        c.year = 2024;
        c.name = QStringLiteral("GP pro dělení");
        c.gp_name = QStringLiteral("123-45/2024");
        c.confirm_date = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 789));
        c.dates = {QDateTime(QDate(2024, 6, 1), QTime(12, 0)), QDateTime(QDate(2024, 1, 15), QTime(8, 30, 0, 250)),
                   QDateTime(QDate(2024, 3, 1), QTime(9, 0))};
        const QVariant id = db->saveCertification(c);
        QVERIFY(id.isValid());
        QCOMPARE(hub.events, QStringList{QStringLiteral("certification:%1").arg(id.toInt())});
        // Entry 5 is the highest for 2024, so 6 is next; year 0 has none and gives 1.
        QCOMPARE(db->nextCertificationNumber(2024), 6);
        QCOMPARE(db->nextCertificationNumber(0), 1);
        Db::dbt_certifications back = db->certifications(id.toInt()).value(0);
        QCOMPARE(back.gp_name, c.gp_name);
        QCOMPARE(back.project, 0);
        QCOMPARE(back.confirm_date, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));
        QCOMPARE(back.dates.size(), 3);
        // Dates come back sorted ascending with milliseconds cut: 08:30:00.250 reads as 08:30.
        QCOMPARE(back.dates.at(0), QDateTime(QDate(2024, 1, 15), QTime(8, 30)));
        QCOMPARE(back.dates.last(), QDateTime(QDate(2024, 6, 1), QTime(12, 0)));
        QCOMPARE(db->certificationsByNumber(5, 2024).size(), 1);
        QCOMPARE(db->projectCertifications(0).size(), 1);

        // Update replaces the dates as a whole; an invalid date is NULL and sorts first.
        back.dates = {QDateTime(QDate(2025, 1, 1), QTime(1, 1)), QDateTime()};
        back.confirm_date = QDateTime();
        back.project = 9;
        QCOMPARE(db->saveCertification(back), QVariant(id.toInt()));
        back = db->projectCertifications(9).value(0);
        QCOMPARE(back.dates.size(), 2);
        // The invalid date is stored as NULL, which sorts before any real date.
        QVERIFY(!back.dates.at(0).isValid());
        QVERIFY(!back.confirm_date.isValid());
        back.dates.clear();
        db->saveCertification(back);
        QVERIFY(db->certifications(id.toInt()).value(0).dates.isEmpty());

        exec(QStringLiteral("update certifications set type = null"));
        QVERIFY(db->certifications(id.toInt()).value(0).type.isNull());

        // Gaps are not reused.
        for (int n : {1, 2, 7}) {
            Db::dbt_certifications e;
            e.number = n;
            e.year = 2023;
            db->saveCertification(e);
        }
        // Numbers 1, 2 and 7 give 8 next: the highest plus one, not the first gap.
        QCOMPARE(db->nextCertificationNumber(2023), 8);
        QCOMPARE(db->certifications(0).size(), 4);
        // The list starts with a 2023 entry, before the 2024 one.
        QCOMPARE(db->certifications(0).value(0).year, 2023);
        QCOMPARE(messageCount(), 0);
    }

    // A number already used in the year is refused by a UNIQUE constraint, both as a new entry and
    // as an update; the refused save writes none of its dates and leaves both entries as they
    // were.
    void duplicateCertificationNumber()
    {
        Db::dbt_certifications a;
        a.number = 3;
        a.year = 2024;
        a.dates = {QDateTime(QDate(2024, 5, 5), QTime(5, 5))};
        const int aid = db->saveCertification(a).toInt();
        Db::dbt_certifications b;
        b.number = 4;
        b.year = 2024;
        const int bid = db->saveCertification(b).toInt();
        HubLog hub;
        // As a new entry and as an update of another one.
        Db::dbt_certifications dup = a;
        dup.certification = 0;
        dup.dates = {QDateTime(QDate(2024, 9, 9), QTime(9, 9))};
        QVERIFY(!db->saveCertification(dup).isValid());
        QCOMPARE(messageCount(), 1);
        QVERIFY(lastMessage().contains(QLatin1String("UNIQUE")));
        b.number = 3;
        b.dates = dup.dates;
        QVERIFY(!db->saveCertification(b).isValid());
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(db->certifications(0).size(), 2);
        QCOMPARE(db->certifications(bid).value(0).number, 4);
        QVERIFY(db->certifications(bid).value(0).dates.isEmpty());
        // a keeps its single date and b none, so the one date row in the table is a's.
        QCOMPARE(db->certifications(aid).value(0).dates.size(), 1);
        QCOMPARE(scalar(QStringLiteral("select count(*) from certification_dates")).toInt(), 1);
        QVERIFY(!db->inTransaction());
    }

    // The whole book reads the dates apart from the entries: each entry must
    // still get exactly its own, in date order.
    void wholeBookCarriesEachEntrysDates()
    {
        const QList<QList<QDateTime>> datesOf = {
            {QDateTime(QDate(2025, 2, 2), QTime(10, 0)), QDateTime(QDate(2025, 1, 1), QTime(9, 0))},
            {},
            {QDateTime(QDate(2025, 3, 3), QTime(8, 0))},
        };
        // Expected dates per id, sorted the way the store returns them.
        QHash<int, QList<QDateTime>> expected;
        for (int i = 0; i < datesOf.size(); ++i) {
            Db::dbt_certifications e;
            e.number = 100 + i;
            e.year = 2025;
            e.dates = datesOf.at(i);
            const int id = db->saveCertification(e).toInt();
            QVERIFY(id > 0);
            QList<QDateTime> sorted = datesOf.at(i);
            std::sort(sorted.begin(), sorted.end());
            expected.insert(id, sorted);
        }
        int seen = 0;
        for (const Db::dbt_certifications &entry : db->certifications(0)) {
            // The full list must give each entry the same dates as reading that entry alone.
            QCOMPARE(entry.dates, db->certifications(entry.certification).value(0).dates);
            // The template may hold other entries; only the three saved here are counted.
            if (expected.contains(entry.certification)) {
                QCOMPARE(entry.dates, expected.value(entry.certification));
                ++seen;
            }
        }
        QCOMPARE(seen, int(expected.size()));
    }

    // Deleting a book entry also removes its dates; deleting an id that does not exist returns
    // true and announces nothing.
    void deleteCertification()
    {
        Db::dbt_certifications a;
        a.number = 1;
        a.year = 2024;
        a.dates = {QDateTime(QDate(2024, 5, 5), QTime(5, 5))};
        const int id = db->saveCertification(a).toInt();
        HubLog hub;
        QVERIFY(db->deleteCertification(4711));
        QVERIFY(hub.events.isEmpty());
        QVERIFY(db->deleteCertification(id));
        QCOMPARE(hub.events, QStringList{QStringLiteral("certification:%1").arg(id)});
        QCOMPARE(scalar(QStringLiteral("select count(*) from certification_dates")).toInt(), 0);
    }

    // Saves and deletes inside a transaction that the caller opened are
    // nested: they announce nothing until the caller's commit, in the order
    // they were made, and nothing at all after its rollback.
    void nestedTransactions()
    {
        HubLog hub;
        QVERIFY(db->begin());
        QVERIFY(db->inTransaction());
        // The user is built in a lambda so the save gets a temporary.
        const QVariant u = db->saveUser([] { Db::dbt_users r; r.name = QStringLiteral("Vnořený"); return r; }());
        QVERIFY(u.isValid());
        QVERIFY(db->inTransaction());
        QCOMPARE(hub.events, QStringList());
        db->rollback();
        QVERIFY(db->users(0).isEmpty());
        QCOMPARE(hub.events, QStringList());

        QVERIFY(db->begin());
        const int a = addUser(QStringLiteral("A"));
        const int c = addCertificate(a, QStringLiteral("C"));
        const int gone = addCertificate(a, QStringLiteral("Odebraný"));
        QVERIFY(db->deleteCertificate(gone));
        // The certificate's save and its delete are both held back while the caller's transaction
        // is open.
        QCOMPARE(hub.events, QStringList());
        QStringList seenAtCommit;
        // What a listener reads when told is what was committed.
        const QMetaObject::Connection probe = connect(MsgCenter::instance(), &MsgCenter::certificateChanged, this,
                                                      [&] { seenAtCommit << QString::number(db->inTransaction())
                                                                                + db->certificates(c).value(0).name; });
        QVERIFY(db->commit());
        disconnect(probe);
        QVERIFY(!db->inTransaction());
        // gone appears twice, once for its save and once for its delete, in the order made.
        QCOMPARE(hub.events, (QStringList{QStringLiteral("user:%1").arg(a), QStringLiteral("certificate:%1").arg(c),
                                          QStringLiteral("certificate:%1").arg(gone),
                                          QStringLiteral("certificate:%1").arg(gone)}));
        // Three certificate signals each see no open transaction and certificate C: the signals
        // come after the commit has finished.
        QCOMPARE(seenAtCommit, QStringList(3, QStringLiteral("0C")));
        QCOMPARE(db->users(0).size(), 1);
        QCOMPARE(db->certificates(c).size(), 1);

        // A nested failure leaves the caller's transaction able only to roll back.
        hub.events.clear();
        QVERIFY(db->begin());
        Db::dbt_users bad = db->users(a).value(0);
        bad.name = QString();
        // The failed nested save shows its message but leaves the caller's transaction open.
        QVERIFY(!db->saveUser(bad).isValid());
        QCOMPARE(messageCount(), 1);
        QVERIFY(hub.events.isEmpty());
        QVERIFY(db->inTransaction());
        QVERIFY(addUser(QStringLiteral("B")) > 0);
        // The later successful save does not rescue it: the commit refuses and everything since
        // begin is rolled back, so only user A remains under its old name.
        QVERIFY(!db->commit());
        QVERIFY(!db->inTransaction());
        QCOMPARE(db->users(0).size(), 1);
        QCOMPARE(db->users(a).value(0).name, QStringLiteral("A"));

        // The next transaction starts clean.
        QVERIFY(db->begin());
        QVERIFY(addUser(QStringLiteral("C")) > 0);
        QVERIFY(db->commit());
        QCOMPARE(db->users(0).size(), 2);
    }

    // Each save of several statements, made to fail part-way by a trigger
    // inside a transaction the caller opened: the caller's commit refuses and
    // the file is as it was before, to the byte of its dump.
    void joinedFailureRollsBack_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("save");
        QTest::newRow("second date of an entry")
            << QStringLiteral("before insert on certification_dates when new.date like '2025%'") << "certification";
        QTest::newRow("dates deleted before new ones")
            << QStringLiteral("before delete on certification_dates") << "certification";
        QTest::newRow("files of a project") << QStringLiteral("before delete on files") << "project";
        QTest::newRow("certificate of a user") << QStringLiteral("before insert on certificates") << "user";
    }

    // The trigger aborts one statement of a save of several; each save is then called inside a
    // caller's transaction, and the commit must refuse and show the trigger's text.
    void joinedFailureRollsBack()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, save);
        const int user = addUser(QStringLiteral("Jan"));
        // Certificate 0 stands for no certificate here; the project only needs to own a file.
        const int project = addProject(user, 0, QStringLiteral("P"));
        Db::dbt_files file;
        file.project = project;
        file.path = QStringLiteral("/data/a.pdf");
        QVERIFY(db->saveFile(file).isValid());
        Db::dbt_certifications entry;
        entry.number = 77;
        entry.year = 2026;
        entry.name = QStringLiteral("Původní");
        entry.dates = {QDateTime(QDate(2024, 3, 1), QTime(10, 0)), QDateTime(QDate(2025, 3, 5), QTime(10, 0)),
                       QDateTime(QDate(2026, 1, 7), QTime(10, 0))};
        // The id is written back so the save below updates this entry instead of inserting.
        entry.certification = db->saveCertification(entry).toInt();
        QVERIFY(entry.certification > 0);
        exec(QStringLiteral("create trigger fail %1 begin select raise(abort, 'selhání zápisu'); end").arg(trigger));
        // sqliteValue with ".dump" gives the whole file as SQL text, so the comparison after the
        // failure covers every table and row.
        const QString before = sqliteValue(m_file, QStringLiteral(".dump"));
        QVERIFY(before.contains(QStringLiteral("Původní")));

        QVERIFY(db->begin());
        if (save == QLatin1String("certification")) {
            entry.name = QStringLiteral("Upraveno");
            db->saveCertification(entry);
        } else if (save == QLatin1String("project")) {
            Db::dbt_projects p = db->projects(project).value(0);
            p.name = QStringLiteral("Upraveno");
            QVERIFY(db->saveProject(p).isValid());
            // The delete of the project's files is where the trigger aborts; the project save
            // before it must be undone too.
            db->deleteProjectFiles(project);
            file.path = QStringLiteral("/data/b.pdf");
            db->saveFile(file);
        } else {
            Db::dbt_users u = db->users(user).value(0);
            u.name = QStringLiteral("Upraveno");
            QVERIFY(db->saveUser(u).isValid());
            // The trigger blocks the insert, and addCertificate turns the invalid id into 0.
            QVERIFY(addCertificate(user, QStringLiteral("C")) == 0);
        }
        QVERIFY(!db->commit());
        QVERIFY(!db->inTransaction());
        QVERIFY(lastMessage().contains(QStringLiteral("selhání zápisu")));
        QCOMPARE(sqliteValue(m_file, QStringLiteral(".dump")), before);
    }

    // A statement failing part-way undoes the whole operation, and nothing
    // is announced for the rows that were deleted before it.
    void failureUndoesOperation()
    {
        const int u = addUser(QStringLiteral("Jan"));
        addCertificate(u, QStringLiteral("a"));
        exec(QStringLiteral("create trigger keep before delete on users begin select raise(abort, 'uzamčeno'); end"));
        HubLog hub;
        QVERIFY(!db->deleteUser(u));
        QCOMPARE(messageCount(), 1);
        QVERIFY(lastMessage().contains(QStringLiteral("uzamčeno")));
        QVERIFY(hub.events.isEmpty());
        QCOMPARE(db->userCertificates(u).size(), 1);
        QVERIFY(!db->inTransaction());
        clearMessages();

        // A count that fails: one report, no row, no signal.
        exec(QStringLiteral("alter table timeauths rename to old_timeauths"));
        Db::dbt_timeauths t;
        t.name = QStringLiteral("x");
        QVERIFY(!db->saveTimeauth(t).isValid());
        QCOMPARE(messageCount(), 1);
        QVERIFY(db->timeauths(0).isEmpty());
        QCOMPARE(messageCount(), 2);
        QVERIFY(hub.events.isEmpty());
    }

    // A second begin inside an open transaction is refused, and so is a commit with none open;
    // neither shows a message.
    void transactionMisuse()
    {
        QVERIFY(db->begin());
        QVERIFY(!db->begin());
        QVERIFY(db->inTransaction());
        QVERIFY(db->commit());
        QVERIFY(!db->commit());
        QVERIFY(!db->inTransaction());
        QCOMPARE(messageCount(), 0);
    }

    void transactionSteps()
    {
        {
            // A Transaction made while none is open becomes the owner and began one itself.
            Db::Transaction t(db);
            QVERIFY(t.isOwner());
            Db::MSqlQuery none(QStringLiteral("select max(number) from certifications where year = 1;"), db->connection(),
                               Db::Bindings(), true);
            // A max() over no rows is NULL; uintValue returns -1 for it without counting it as a
            // failure.
            QCOMPARE(t.uintValue(none), -1);
            QVERIFY(t.isActive());
            QVERIFY(t.isOk());
            QCOMPARE(messageCount(), 0);

            Db::MSqlQuery empty(QStringLiteral("select user from users where user = -1;"), db->connection(),
                                Db::Bindings(), true);
            // A select that must return a row but returns none is a failure: it shows a message,
            // rolls back and ends the transaction, so later steps fail.
            QVERIFY(!t.value(empty).isValid());
            QCOMPARE(lastMessage(), QStringLiteral("Databáze nevrátila požadovaný záznam."));
            QVERIFY(!t.isActive());
            QVERIFY(!t.isOk());
            QVERIFY(!db->inTransaction());
            Db::MSqlQuery later(QStringLiteral("delete from timeauths;"), db->connection(), Db::Bindings(), false);
            QVERIFY(!t.exec(later));
        }
        // The delete attempted after the failure did not run; all three template authorities
        // remain.
        QCOMPARE(db->timeauths(0).size(), 3);
        clearMessages();
        {
            Db::Transaction t(db);
            Db::MSqlQuery text(QStringLiteral("select 'abc';"), db->connection(), Db::Bindings(), true);
            // Text that is not a number gives -1 and a conversion message, and the transaction is
            // no longer ok.
            QCOMPARE(t.uintValue(text), -1);
            QCOMPARE(lastMessage(), QStringLiteral("Hodnotu nelze převést na požadovaný typ uint."));
            QVERIFY(!t.isOk());
        }
        clearMessages();
        // An owner left without commit rolls back; a nested one that ends
        // leaves the connection to its owner, one left unfinished fails it.
        {
            Db::Transaction t(db);
            Db::MSqlQuery del(QStringLiteral("delete from timeauths;"), db->connection(), Db::Bindings(), false);
            QVERIFY(t.exec(del));
        }
        // The owner left scope without commit, so its delete was rolled back.
        QCOMPARE(db->timeauths(0).size(), 3);
        // Runs once with the nested transaction committed and once left unfinished, inside a
        // transaction the test opens itself.
        for (bool finished : {true, false}) {
            QVERIFY(db->begin());
            {
                Db::Transaction t(db);
                QVERIFY(!t.isOwner());
                Db::MSqlQuery del(QStringLiteral("delete from timeauths where timeauth = 1;"), db->connection(),
                                  Db::Bindings(), false);
                // The nested transaction does not own the connection; its step runs inside the
                // outer one.
                QVERIFY(t.exec(del));
                // Done only once it ends with every step done; the open one still may fail.
                QVERIFY(!t.isCommitted());
                if (finished)
                    t.commit();
                QCOMPARE(t.isCommitted(), finished);
            }
            // The nested one ends without closing the outer transaction either way.
            QVERIFY(db->inTransaction());
            // A finished nested step lets the outer commit succeed; an unfinished one makes it
            // refuse and roll back.
            QCOMPARE(db->commit(), finished);
            // Only the committed pass deletes authority 1.
            QCOMPARE(db->timeauths(0).size(), finished ? 2 : 3);
            // The deleted row is put back so the second pass starts from the same three
            // authorities.
            if (finished)
                exec(QStringLiteral("insert into timeauths (timeauth, name) values (1, 'obnovena')"));
        }
    }

    // Secrets never stand in the file as plain text; older plain values read
    // as they stand and are protected at their row's next save.
    void secretsProtected()
    {
        const QStringList secrets = {QStringLiteral("uzivatel-heslo-1"), QStringLiteral("datovka-heslo-2"),
                                     QStringLiteral("keystore-heslo-3"), QStringLiteral("tsa-heslo-4")};
        Db::dbt_users u;
        u.name = QStringLiteral("Jan");
        u.password = secrets.at(0);
        u.ds_password = secrets.at(1);
        const int uid = db->saveUser(u).toInt();
        Db::dbt_certificates c;
        c.user = uid;
        c.password = secrets.at(2);
        // The key is repeated so a long run of recognisable bytes would be found in the file if it
        // were written plainly.
        c.key = QByteArray("KLICOVE-UCTY-PKCS12").repeated(10);
        const int cid = db->saveCertificate(c).toInt();
        Db::dbt_timeauths demo = db->timeauths(1).value(0);
        QCOMPARE(demo.password, QStringLiteral("demoTSA2010"));
        // The scripts' own secret is protected as soon as the file is made.
        QVERIFY(!scalar(QStringLiteral("select password from timeauths where timeauth = 1")).toString().contains(
            QStringLiteral("demoTSA2010")));
        demo.password = secrets.at(3);
        db->saveTimeauth(demo);
        delete m_parent; // closes the file
        m_parent = nullptr;

        // The file is read raw after closing, so no cached page hides what was written.
        const QByteArray bytes = fileBytes(m_file);
        for (const QString &s : secrets)
            QVERIFY2(!bytes.contains(s.toUtf8()), qPrintable(s));
        QVERIFY(!bytes.contains("KLICOVE-UCTY-PKCS12"));
        // The first 24 base64 characters of the key are checked too, so a key stored only as
        // base64 would also be caught.
        QVERIFY(!bytes.contains(c.key.toBase64().left(24)));

        m_parent = new QObject;
        db = openDatabase(m_file, m_parent);
        // Reopening reads every secret back to its plain value.
        QCOMPARE(db->users(uid).value(0).password, secrets.at(0));
        QCOMPARE(db->users(uid).value(0).ds_password, secrets.at(1));
        QCOMPARE(db->certificates(cid).value(0).password, secrets.at(2));
        QCOMPARE(db->certificates(cid).value(0).key, c.key);
        QCOMPARE(db->timeauths(1).value(0).password, secrets.at(3));

        // A row written before protection.
        exec(QStringLiteral("update users set password = 'stare-heslo' where user = %1").arg(uid));
        // Rows from before protection are simulated: a plain password and a key as base64 text,
        // both written by SQL.
        exec(QStringLiteral("update certificates set key = '%1' where certificate = %2")
                 .arg(QString::fromLatin1(QByteArray("STARY-KLIC").toBase64())).arg(cid));
        QCOMPARE(db->users(uid).value(0).password, QStringLiteral("stare-heslo"));
        QCOMPARE(db->certificates(cid).value(0).key, QByteArray("STARY-KLIC"));
        db->saveUser(db->users(uid).value(0));
        // Saving the row rewrites the password protected, yet it still reads as the old plain
        // value.
        QVERIFY(scalar(QStringLiteral("select password from users")).toString() != QStringLiteral("stare-heslo"));
        QCOMPARE(db->users(uid).value(0).password, QStringLiteral("stare-heslo"));
    }

    // Without the key a save with a secret fails whole: no row, no NULL in
    // place of the secret, no change announced, and the user is told why.
    void secretWithoutKey_data()
    {
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QByteArray>("content");
        // A key file with five bytes that are no valid key.
        QTest::newRow("damaged key file") << "damaged.key" << QByteArray("12345");
        // Only "blocked" is created, as a plain file, so the directories below it cannot be made
        // and no key file can be written.
        QTest::newRow("unwritable config directory") << "blocked/Stilmar/stilmar.key" << QByteArray();
    }
    void secretWithoutKey()
    {
        QFETCH(QString, keyPath);
        QFETCH(QByteArray, content);
        const int uid = addUser(QStringLiteral("Jan"));
        const int cid = addCertificate(uid, QStringLiteral("Jan"));
        QCOMPARE(messageCount(), 0);
        {
            // For the damaged case the key file itself is written; for the blocked case a file
            // takes the place of the first directory.
            QFile f(m_dir.filePath(content.isEmpty() ? QStringLiteral("blocked") : keyPath));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Platform::DataProtection::setKeyFilePathForTesting(m_dir.filePath(keyPath));
        // The guard puts back the empty path even when a check fails, so later tests use the
        // normal key.
        const auto restoreKey = qScopeGuard([] { Platform::DataProtection::setKeyFilePathForTesting(QString()); });
        const QString secret = QStringLiteral("ztracene-heslo-5");
        // Spies on the signals directly; no HubLog is needed since none of these may fire.
        QSignalSpy users(MsgCenter::instance(), &MsgCenter::userChanged);
        QSignalSpy certificates(MsgCenter::instance(), &MsgCenter::certificateChanged);
        QSignalSpy authorities(MsgCenter::instance(), &MsgCenter::timeauthorityChanged);

        Db::dbt_users fresh;
        fresh.name = QStringLiteral("Petr");
        fresh.password = secret;
        // A new user with a secret is refused, as is an existing one whose only new secret is
        // ds_password.
        QVERIFY(!db->saveUser(fresh).isValid());
        Db::dbt_users existing = db->users(uid).value(0);
        existing.name = QStringLiteral("Jan Nový");
        existing.ds_password = secret;
        QVERIFY(!db->saveUser(existing).isValid());
        Db::dbt_certificates c = db->certificates(cid).value(0);
        c.key = secret.toUtf8();
        QVERIFY(!db->saveCertificate(c).isValid());
        Db::dbt_timeauths demo = db->timeauths(1).value(0);
        demo.password = secret;
        QVERIFY(!db->saveTimeauth(demo).isValid());

        QCOMPARE(users.size() + certificates.size() + authorities.size(), 0);
        QVERIFY(messageCount() >= 1);
        // The message names the key path so the user can see which file is at fault.
        QVERIFY2(lastMessage().contains(m_dir.filePath(keyPath)), qPrintable(lastMessage()));
        QCOMPARE(scalar(QStringLiteral("select count(*) from users")).toInt(), 1);
        // The refused update left the old name: the save failed whole, not only its secret column.
        QCOMPARE(scalar(QStringLiteral("select name from users")).toString(), QStringLiteral("Jan"));
        // The authority's secret was not replaced by NULL.
        QCOMPARE(scalar(QStringLiteral("select count(*) from timeauths where password is null")).toInt(), 0);
        // A save without secrets still works.
        Db::dbt_users plain;
        plain.name = QStringLiteral("Bez hesla");
        QVERIFY(db->saveUser(plain).isValid());
        delete m_parent;
        m_parent = nullptr;
        // The secret was never written anywhere in the file.
        QVERIFY(!fileBytes(m_file).contains(secret.toUtf8()));
    }

    // A thread other than the GUI thread reads through a connection of its own.
    void selectsInAnotherThread()
    {
        const int u = addUser(QStringLiteral("Jan"));
        const int c = addCertificate(u, QStringLiteral("vlákno"));
        QString connection;
        int certificates = -1;
        int timeauths = -1;
        // The lambda reads through db from the new thread; the connection it gets is that thread's
        // own.
        QThread *thread = QThread::create([&] {
            connection = db->connection().connectionName();
            certificates = db->certificates(c).size();
            timeauths = db->timeauths(0).size();
        });
        thread->start();
        // Thirty seconds is only a bound against hanging; the reads should take no time.
        QVERIFY(thread->wait(30000));
        delete thread;
        QCOMPARE(certificates, 1);
        QCOMPARE(timeauths, 3);
        QVERIFY(!connection.isEmpty());
        // A different name proves the thread did not borrow the GUI thread's connection.
        QVERIFY(connection != db->connection().connectionName());
        // Closed and removed with its thread.
        QVERIFY(!QSqlDatabase::contains(connection));
    }

    // A save in the GUI thread and a read in the processing thread meet a
    // lock the other connection holds for a moment: each waits for it instead
    // of failing with "database is locked".
    void lockedByOtherConnection_data()
    {
        QTest::addColumn<bool>("threadHoldsLock");
        QTest::newRow("GUI thread saves while the processing thread writes") << true;
        QTest::newRow("processing thread reads while the GUI thread writes") << false;
    }

    void lockedByOtherConnection()
    {
        QFETCH(bool, threadHoldsLock);
        const int u = addUser(QStringLiteral("Jan"));
        const int c = addCertificate(u, QStringLiteral("zámek"));
        // Orders the two sides: the one taking the lock releases only after its begin exclusive
        // ran, so the other side is sure to meet the lock.
        QSemaphore locked;
        QString threadError;
        int threadRows = -1;
        QThread *thread = QThread::create([&] {
            // In this branch the thread holds the lock for 300 ms and the GUI thread saves;
            // otherwise the roles swap and the thread reads.
            if (threadHoldsLock) {
                QSqlQuery q(db->connection());
                if (!q.exec(QStringLiteral("begin exclusive;")))
                    threadError = q.lastError().text();
                locked.release();
                QThread::msleep(300);
                if (!q.exec(QStringLiteral("commit;")))
                    threadError = q.lastError().text();
            } else {
                locked.acquire();
                threadRows = db->certificates(c).size();
            }
        });
        thread->start();
        QVariant saved;
        if (threadHoldsLock) {
            locked.acquire();
            saved = db->saveUser(db->users(u).value(0));
        } else {
            QSqlQuery q(db->connection());
            QVERIFY(q.exec(QStringLiteral("begin exclusive;")));
            locked.release();
            QThread::msleep(300);
            QVERIFY(q.exec(QStringLiteral("commit;")));
        }
        // Sixty seconds only bounds a hang; both sides finish once the 300 ms hold ends.
        QVERIFY(thread->wait(60000));
        delete thread;
        // The lock holder's own begin or commit must not fail either.
        QVERIFY2(threadError.isEmpty(), qPrintable(threadError));
        if (threadHoldsLock)
            QCOMPARE(saved.toInt(), u);
        else
            QCOMPARE(threadRows, 1);
        QCOMPARE(messageCount(), 0);
    }

    // The database object opened again with another busy time-out; the
    // default comes back when the test ends.
    void reopenWithBusyTimeout(int msec)
    {
        delete m_parent;
        Db::Database::setBusyTimeoutForTesting(msec);
        m_parent = new QObject;
        db = openDatabase(m_file, m_parent);
    }

    // The user "Jan" stored on the database opened again with the busy
    // time-out, and his row renamed "Jan Novák" for a save.
    Db::dbt_users janToRename(int busyMsec)
    {
        reopenWithBusyTimeout(busyMsec);
        Db::dbt_users row = db->users(addUser(QStringLiteral("Jan"))).value(0);
        row.name = QStringLiteral("Jan Novák");
        return row;
    }

    // Every register's save while another program holds the write lock for a
    // while: it waits for it (the busy time-out) with the wait cursor shown,
    // instead of failing at once with "database is locked" because it read
    // before it wrote.
    void savesWaitForAnotherWriter_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"time-stamp authority", "user", "user password", "certificate", "project",
                                 "project run dates", "project file", "cadastral area", "cadastral office",
                                 "certification book entry", "deleted user"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void savesWaitForAnotherWriter()
    {
        QFETCH(QString, kind);
        reopenWithBusyTimeout(20000);
        // Rows for each kind are made before the lock is taken, since their saves would wait too.
        const int u = addUser(QStringLiteral("Čekající"));
        const int c = addCertificate(u, QStringLiteral("čekání"));
        const int p = addProject(u, c, QStringLiteral("Zámek"));
        QVERIFY(u > 0 && c > 0 && p > 0);
        const Db::dbt_projects project = db->projects(p).value(0);
        // Existing template rows for office "10" and area "600016" are saved back unchanged or
        // with a new telephone.
        Db::dbt_cadaster_offices office = db->cadasterOfficesByNumber(QStringLiteral("10")).value(0);
        Db::dbt_cadaster_areas area = db->cadasterAreasByNumber(QStringLiteral("600016")).value(0);
        // A second user without certificates or projects, so deleteUser is allowed.
        const int leaving = addUser(QStringLiteral("Odcházející"));

        QList<bool> waits;
        // Records each waitingForLock signal; a start counts only if the wait cursor is already
        // shown when it is emitted.
        connect(db, &Db::Database::waitingForLock, this, [&waits](bool waiting) {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            waits << (waiting && cursor && cursor->shape() == Qt::WaitCursor);
        });
        // WriteLockHolder takes the write lock on the file through a connection of its own and
        // keeps it for the given milliseconds.
        WriteLockHolder other(m_file, 1500);
        QVERIFY2(other.lock(), qPrintable(other.error()));
        QElapsedTimer timer;
        timer.start();
        bool saved = false;
        if (kind == "time-stamp authority") {
            saved = db->saveTimeauth(db->timeauths(1).value(0)).isValid();
        } else if (kind == "user") {
            saved = db->saveUser(db->users(u).value(0)).isValid();
        } else if (kind == "user password") {
            saved = db->saveUserPassword(u, QStringLiteral("nové heslo"));
        } else if (kind == "certificate") {
            saved = db->saveCertificate(db->certificates(c).value(0)).isValid();
        } else if (kind == "project") {
            saved = db->saveProject(project).isValid();
        } else if (kind == "project run dates") {
            Db::dbt_projects dated = project;
            dated.podepsano = QDateTime::currentDateTime();
            saved = db->saveProjectRunDates(dated) == Db::Database::RowUpdate::Updated;
        } else if (kind == "project file") {
            Db::dbt_files f;
            f.project = p;
            f.path = QStringLiteral("/data/zámek.pdf");
            saved = db->saveFile(f).isValid();
        } else if (kind == "cadastral area") {
            saved = db->saveCadasterArea(area).isValid();
        } else if (kind == "cadastral office") {
            office.telephone = QStringLiteral("123 456 789");
            saved = db->saveCadasterOffice(office).isValid();
        } else if (kind == "certification book entry") {
            Db::dbt_certifications entry;
            entry.number = 7;
            entry.year = 2026;
            entry.name = QStringLiteral("GP po podpisu");
            entry.project = p;
            saved = db->saveCertification(entry).isValid();
        } else if (kind == "deleted user") {
            saved = db->deleteUser(leaving);
        }
        const qint64 waited = timer.elapsed();
        QVERIFY2(saved, qPrintable(lastMessage()));
        QCOMPARE(messageCount(), 0);
        // A save that waited must have taken at least 1000 ms of the holder's time.
        QVERIFY2(waited >= 1000, qPrintable(QString::number(waited)));
        // Exactly one wait: a start with the wait cursor shown, then the end.
        QCOMPARE(waits, (QList<bool>{true, false}));
        // No override cursor is left behind after the wait.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // How another program holds the file: "writer" takes the write lock,
    // "reader" reads as a backup does, "exclusive" holds the whole file (a
    // VACUUM, an import), which stops readers too.
    static QString holderBegin(const QString &other)
    {
        if (other == QLatin1String("writer"))
            return QStringLiteral("begin immediate;");
        return other == QLatin1String("exclusive") ? QStringLiteral("begin exclusive;") : QStringLiteral("begin;");
    }
    // Only the reader runs a statement after begin; its select is what takes the read lock.
    static QString holderThen(const QString &other)
    {
        return other == QLatin1String("reader") ? QStringLiteral("select count(*) from users;") : QString();
    }

    // Each row gives the other program's way of holding the file and where the user acted: a plain
    // window, an editor from a modal dialog, or a run's own window while another is active.
    void waitIsToldInTheWaitingWindow_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("scene");
        QTest::newRow("another program writes: the begin waits") << "writer" << "window";
        QTest::newRow("another program reads: the commit waits") << "reader" << "window";
        QTest::newRow("another program holds the file: the check's read at Uložit waits") << "exclusive" << "window";
        QTest::newRow("an editor opened from a modal dialog") << "reader" << "editor";
        QTest::newRow("a run's own save while another window is active") << "writer" << "run";
    }

    // A save, a delete or a read in the GUI thread that waits for another
    // program shows it in the window the user acted in (or whose run saves),
    // before the wait and without processing events, and takes the notice
    // away when the wait is over.
    void waitIsToldInTheWaitingWindow()
    {
        QFETCH(QString, other);
        QFETCH(QString, scene);
        const Db::dbt_users row = janToRename(20000);
        // Returns whether the widget became the active window in time, so each scene starts from a
        // known active window.
        const auto activate = [](QWidget *w) {
            w->show();
            QApplication::setActiveWindow(w);
            w->activateWindow();
            return QTest::qWaitFor([w] { return w->isActiveWindow(); });
        };
        QWidget window;
        window.resize(600, 300);
        QDialog settings;
        settings.resize(700, 400);
        QWidget *waiting = &window;
        // While engaged, WaitNotice::Over sends notices to window although another window is
        // active; it ends when this function returns.
        std::optional<WaitNotice::Over> over;
        QWidget elsewhere;
        if (scene == QLatin1String("editor")) {
            // "Nastavení" is modal; the editor opened from it is the active window.
            settings.setWindowModality(Qt::ApplicationModal);
            settings.show();
            // A top-level window owned by the modal dialog, so it may be active while the dialog
            // is shown.
            waiting = new QWidget(&settings, Qt::Window);
            waiting->resize(500, 300);
            QVERIFY(activate(waiting));
        } else if (scene == QLatin1String("run")) {
            window.show();
            QVERIFY(activate(&elsewhere));
            over.emplace(&window);
        } else {
            QVERIFY(activate(&window));
        }

        QStringList notices;
        // At the start of the wait the notice must already be visible in the expected window; the
        // end only closes it, so it is not recorded.
        connect(db, &Db::Database::waitingForLock, this, [&](bool waiting_) {
            QWidget *notice = WaitNotice::current();
            if (!waiting_)
                return;
            notices << (notice && notice->window() == waiting && notice->isVisible()
                            ? qobject_cast<QLabel *>(notice)->text()
                            : QStringLiteral("no notice in the window"));
        });
        WriteLockHolder holder(m_file, 1500, holderBegin(other), holderThen(other));
        QVERIFY2(holder.lock(), qPrintable(holder.error()));
        // The exclusive holder blocks even reads, so a read is what waits and the name is still
        // unchanged.
        if (other == QLatin1String("exclusive")) {
            QCOMPARE(db->users(row.user).value(0).name, QStringLiteral("Jan"));
        } else {
            QVERIFY2(db->saveUser(row).isValid(), qPrintable(lastMessage()));
        }
        // One notice with the Czech text telling that another program uses the database and the
        // wait is at most 20 s, matching the 20000 ms time-out.
        QCOMPARE(notices, QStringList{QStringLiteral("Databázi právě používá jiný program. Čekám, až skončí (nejvýše 20 s)…")});
        // The notice is gone once the wait is over.
        QVERIFY(!WaitNotice::current());
        QCOMPARE(messageCount(), 0);
        // holder.wait lets the other program finish before the saved name is read.
        holder.wait();
        if (other != QLatin1String("exclusive"))
            QCOMPARE(db->users(row.user).value(0).name, QStringLiteral("Jan Novák"));
    }

    // Each row gives the other program's hold, which step gives up and the Czech message with %1
    // for the file path; a null text means no message is expected.
    void givesUpInCzech_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("another program writes: the save's begin")
            << "writer" << "save"
            << QStringLiteral("Změnu nelze uložit: databázi %1 právě používá jiný program, který do ní zapisuje. "
                              "Počkejte, až skončí, a zkuste to znovu.");
        QTest::newRow("another program reads: the commit")
            << "reader" << "save"
            << QStringLiteral("Změnu nelze uložit: databázi %1 právě čte jiný program (například zálohování). "
                              "Počkejte, až skončí, a zkuste to znovu.");
        QTest::newRow("another program holds the file: a read")
            << "exclusive" << "read"
            << QStringLiteral("Záznam nelze načíst: databázi %1 právě používá jiný program. Počkejte, až skončí, "
                              "a zkuste to znovu.");
        // The run's book entry tells the user in its own words.
        QTest::newRow("another program holds the file: a read told by its caller")
            << "exclusive" << "quiet read" << QString();
    }

    // Another program that goes on writing, reading or holding the file past
    // the busy time-out: the save or read gives up soon after it with a
    // Czech text of its own naming the file and no statement, logs the
    // store's error, and nothing is stored.
    void givesUpInCzech()
    {
        QFETCH(QString, other);
        QFETCH(QString, step);
        QFETCH(QString, text);
        // A 600 ms time-out against a 3000 ms hold makes the step give up well before the holder
        // lets go.
        const Db::dbt_users row = janToRename(600);
        WriteLockHolder holder(m_file, 3000, holderBegin(other), holderThen(other));
        QVERIFY2(holder.lock(), qPrintable(holder.error()));
        QStringList logged;
        // Passing nullptr returns the previous handler and puts the default one in place, so it
        // can be restored after the step.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        // The handler must be a plain function pointer, so the lambda cannot capture; it reaches
        // the list through this static pointer.
        static QStringList *log = nullptr;
        log = &logged;
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &line) { *log << line; });
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        if (step == QLatin1String("save")) {
            done = db->saveUser(row).isValid();
        } else {
            // Engaged only for the quiet read: while it lives, a failing select shows no message
            // and its caller tells the user instead.
            std::optional<Db::QuietQueryErrors> quiet;
            if (step == QLatin1String("quiet read"))
                quiet.emplace();
            // An empty list alone does not tell failure from no row; lastSelectFailed separates
            // them.
            done = !db->users(row.user).isEmpty() || !Db::Database::lastSelectFailed();
        }
        const qint64 waited = timer.elapsed();
        qInstallMessageHandler(previous);
        QVERIFY(!done);
        // Giving up shortly after 600 ms must stay far below the 3000 ms hold.
        QVERIFY2(waited < 2500, qPrintable(QString::number(waited)));
        QCOMPARE(messageCount(), text.isNull() ? 0 : 1);
        if (!text.isNull())
            QCOMPARE(lastMessage(), text.arg(m_file));
        // The store's own error text goes to the log even when the user sees only the Czech text.
        QVERIFY2(!logged.filter(QStringLiteral("database is locked")).isEmpty(), qPrintable(logged.join('\n')));
        QVERIFY(!db->inTransaction());
        holder.wait();
        // Nothing was stored while the other program held the file.
        QCOMPARE(db->users(row.user).value(0).name, QStringLiteral("Jan"));
    }

    // What only reads waits for no writer.
    void readsDoNotWaitForAWriter()
    {
        reopenWithBusyTimeout(20000);
        const int u = addUser(QStringLiteral("Jan"));
        const int c = addCertificate(u, QStringLiteral("čtení"));
        WriteLockHolder other(m_file, 3000);
        QVERIFY2(other.lock(), qPrintable(other.error()));
        QElapsedTimer timer;
        timer.start();
        // With a 20 s time-out, a wait would show as a second or more; these calls only read, so
        // they finish at once.
        QCOMPARE(db->nextCertificationNumber(2026), 1);
        QVERIFY(db->canDeleteCertificate(c));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(messageCount(), 0);
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs every private slot of
// TestDbTables as a test; the moc include provides the meta-object code Q_OBJECT needs for a class
// defined in a .cpp file.
QTEST_MAIN(TestDbTables)
#include "tst_dbtables.moc"
