#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "dbtest.h"
#include "platform/dataprotection.h"
#include "tests/fixtures/immutable.h"
#include "tests/fixtures/scopedenvironment.h"

#include <sys/stat.h>

using namespace DbTest;

class TestDbSchema : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_fresh; // a database as a first start leaves it

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static int count(Db::Database *db, const QString &sql)
    {
        QSqlQuery q(db->connection());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // Uses the key file at key until the returned guard ends; then no key
    // path, lost key or SMTP password is left for later tests.
    [[nodiscard]] static auto useKey(const QString &key)
    {
        Platform::DataProtection::setKeyFilePathForTesting(key);
        return qScopeGuard([] {
            Platform::DataProtection::setKeyFilePathForTesting(QString());
            Platform::DataProtection::setKeyLost(false);
            MSettings::instance()->remove(QStringLiteral("smtp/password"));
        });
    }

    // A database of version 23 with the users' rows, started once: its
    // secrets and a stored SMTP password are protected with the present key,
    // and that start names nothing.
    void startProtected(const QString &file, const QByteArray &users)
    {
        QVERIFY(makeFixture(file, 23, users));
        MSettings::instance()->setValue(QStringLiteral("smtp/password"), Platform::DataProtection::protect(QStringLiteral("x")));
        QObject parent;
        QCOMPARE(openDatabase(file, &parent)->lostKeyNotice(), QString());
    }

private slots:
    void initTestCase()
    {
        setUpApplication();
        QVERIFY(m_dir.isValid());
        m_fresh = path(QStringLiteral("fresh.sqlite3"));
        QObject parent;
        Db::Database *db = openDatabase(m_fresh, &parent);
        QCOMPARE(Db::Database::database(nullptr), db);
        QCOMPARE(messageCount(), 0);
    }

    void init() { clearMessages(); }

    // The user's data directory, made as needed; the file is the user's alone.
    void defaultFileInTheDataDirectory()
    {
        MSettings::instance()->remove(QStringLiteral("database/file"));
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        QVERIFY(!dataHome.isEmpty());
        QDir(dataHome + QStringLiteral("/Stilmar")).removeRecursively();
        const QString home = dataHome + QStringLiteral("/Stilmar/stilmar.sqlite3");
        QFile::remove(home);
        {
            QObject parent;
            Db::Database *db = new Db::Database(&parent);
            QCOMPARE(db->fileName(), home);
            QCOMPARE(db->previousVersion(), 0);
        }
        QVERIFY(QFile::exists(home));
        QCOMPARE(QFileInfo(home).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(sqliteValue(home, QStringLiteral("select version from version;")), QStringLiteral("23"));
        QFile::remove(home);
    }

    void freshDatabase()
    {
        QObject parent;
        Db::Database *db = openDatabase(m_fresh, &parent);
        QCOMPARE(db->previousVersion(), 23);
        QCOMPARE(count(db, QStringLiteral("select version from version")), 23);
        QCOMPARE(count(db, QStringLiteral("select count(*) from version")), 1);
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_areas")), csvRows(QStringLiteral("cadastral_areas.csv")));
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices")), csvRows(QStringLiteral("cadastral_offices.csv")));
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices where ds is not null")),
                 csvRows(QStringLiteral("cadastral_offices_ds.csv")));
        QCOMPARE(count(db, QStringLiteral("select count(distinct number) from cadaster_areas")),
                 csvRows(QStringLiteral("cadastral_areas.csv")));
        // Every area points at an office of the register.
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_areas where office_number not in "
                                          "(select number from cadaster_offices)")), 0);
        // Addresses are three real lines.
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices where instr(address, '\\n') > 0")), 0);
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices where length(address) - "
                                          "length(replace(address, char(10), '')) = 2")),
                 csvRows(QStringLiteral("cadastral_offices.csv")));
        for (const char *table : {"users", "certificates", "projects", "files", "certifications", "certification_dates"})
            QCOMPARE(count(db, QStringLiteral("select count(*) from %1").arg(QLatin1String(table))), 0);

        const QList<Db::dbt_timeauths> tsa = db->timeauths(0);
        QCOMPARE(tsa.size(), 3);
        QCOMPARE(tsa.at(0).name, QStringLiteral("Testovací časová razítka PostSignum"));
        QCOMPARE(tsa.at(0).timeauth, 1);
        QCOMPARE(tsa.at(0).username, QStringLiteral("demoTSA"));
        QCOMPARE(tsa.at(0).password, QStringLiteral("demoTSA2010"));
        QCOMPARE(tsa.at(1).name, QStringLiteral("Časová razítka PostSignum (heslem)"));
        QCOMPARE(tsa.at(1).url, QStringLiteral("https://www.postsignum.cz/TSS/TSS_user/"));
        QCOMPARE(tsa.at(1).username, QString(""));
        QCOMPARE(tsa.at(2).name, QStringLiteral("Časová razítka PostSignum, záložní lokalita (heslem)"));
        QCOMPARE(messageCount(), 0);
    }

    // A second start finds the file current and changes nothing.
    void secondStartChangesNothing()
    {
        const QByteArray before = fileDigest(m_fresh);
        {
            QObject parent;
            Db::Database *db = openDatabase(m_fresh, &parent);
            QCOMPARE(db->previousVersion(), 23);
            QCOMPARE(db->cadasterOffices(0).size(), csvRows(QStringLiteral("cadastral_offices.csv")));
        }
        QCOMPARE(fileDigest(m_fresh), before);
        QCOMPARE(messageCount(), 0);
    }

    void upgrade_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("rows");
        // Rows in the columns each version had.
        const QByteArray common =
            "insert into users (user, name, password) values (1, 'Jan Novák', 'uzivatel-heslo-1');\n"
            "insert into certificates (certificate, user, keystore_type, name, password) "
            "values (1, 1, 'INTERNAL', 'Jan Novák', 'p12-heslo-2');\n"
            "insert into projects (project, user, certificate, name, zalozeno) "
            "values (1, 1, 1, 'Dělení parcely', '2012-03-04 05:06:07');\n"
            "insert into projects (project, user, certificate, name) values (2, 1, 1, 'Druhý');\n"
            "insert into files (file, project, path, hash, size) values (1, 1, '/data/600016_gp.pdf', 'AAEC', 10);\n"
            "insert into files (file, project, path, hash, size) values (2, 2, '/data/b.pdf', '', 20);\n"
            "insert into certifications (certification, number, year, project) values (1, 7, 2012, 1);\n"
            "insert into certification_dates (certification, date) values (1, '2012-03-05 10:00:00');\n";
        QTest::newRow("8") << 8 << common;
        QTest::newRow("14") << 14 << (common + "update projects set timeauth = 2, check_zip = 0;\n");
        QTest::newRow("22") << 22
                            << (common + "update users set ds_username = 'ds1', mail_zipname = 'vysledky';\n"
                                         "update files set output = (file = 1);\n");
    }

    void upgrade()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, rows);
        const QString file = path(QStringLiteral("v%1.sqlite3").arg(version));
        QVERIFY(makeFixture(file, version, rows));
        QObject parent;
        Db::Database *db = openDatabase(file, &parent);
        QCOMPARE(db->previousVersion(), version);
        QCOMPARE(count(db, QStringLiteral("select version from version")), 23);
        QCOMPARE(messageCount(), 0);

        const QList<Db::dbt_projects> projects = db->projects(0);
        QCOMPARE(projects.size(), 2);
        // Byte order of UTF-8: "Druhý" before "Dělení".
        QCOMPARE(projects.at(0).name, QStringLiteral("Druhý"));
        const Db::dbt_projects &p = projects.at(1);
        QCOMPARE(p.name, QStringLiteral("Dělení parcely"));
        QCOMPARE(p.zalozeno, QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7)));
        QCOMPARE(p.type, QStringLiteral("zpmz"));
        if (version < 9)
            QVERIFY(p.copy_to_me);
        if (version == 14) {
            QCOMPARE(p.timeauth, 2);
            QVERIFY(!p.check_zip);
        }

        const QList<Db::dbt_files> files = db->files(0);
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).hash, QByteArray::fromHex("000102"));
        QCOMPARE(files.at(0).output, true);
        QCOMPARE(files.at(1).output, version < 16);

        const QList<Db::dbt_users> users = db->users(0);
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.at(0).password, QStringLiteral("uzivatel-heslo-1"));
        QCOMPARE(users.at(0).ds_username, version >= 17 ? QStringLiteral("ds1") : QString());
        QCOMPARE(db->certificates(1).value(0).password, QStringLiteral("p12-heslo-2"));

        const QList<Db::dbt_certifications> book = db->certifications(0);
        QCOMPARE(book.size(), 1);
        QCOMPARE(book.at(0).number, 7);
        QCOMPARE(book.at(0).dates.size(), 1);

        QCOMPARE(db->timeauths(0).size(), 3);
        QCOMPARE(db->cadasterAreas(0).size(), csvRows(QStringLiteral("cadastral_areas.csv")));
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices where ds is not null")),
                 csvRows(QStringLiteral("cadastral_offices_ds.csv")));
        delete db; // closes the file
        // The plain secrets of the older file are protected on the way.
        const QByteArray bytes = fileBytes(file);
        for (const char *secret : {"uzivatel-heslo-1", "p12-heslo-2", "demoTSA2010"})
            QVERIFY2(!bytes.contains(secret), secret);
    }

    // A start without the key leaves plain secrets as they are; the next
    // start with the key protects them, whether or not it upgrades.
    void plainSecretsProtectedAtTheNextStartWithAKey()
    {
        const QString file = path(QStringLiteral("plain.sqlite3"));
        QVERIFY(makeFixture(file, 23, "insert into users (user, name, ds_password) values (1, 'Jan', 'datovka-heslo-3');\n"));
        {
            QFile blocker(path(QStringLiteral("blocked")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        Platform::DataProtection::setKeyFilePathForTesting(path(QStringLiteral("blocked/stilmar.key")));
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QVERIFY(db->failure().isEmpty());
            QCOMPARE(db->users(1).value(0).ds_password, QStringLiteral("datovka-heslo-3"));
        }
        QVERIFY(fileBytes(file).contains("datovka-heslo-3"));
        Platform::DataProtection::setKeyFilePathForTesting(QString());
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QCOMPARE(db->previousVersion(), 23);
            QCOMPARE(db->users(1).value(0).ds_password, QStringLiteral("datovka-heslo-3"));
        }
        QVERIFY(!fileBytes(file).contains("datovka-heslo-3"));
        QCOMPARE(messageCount(), 0);
    }

    // The default database in a data folder others can write to is not used,
    // and the folder is left as it is; the same folder named by the user in
    // "database/file" is the user's choice. A folder the program makes is
    // 0700 under any umask.
    void defaultDatabaseInAnOpenFolder()
    {
        const ScopedEnvironment data("XDG_DATA_HOME", path(QStringLiteral("sdílená data")));
        const QString folder = path(QStringLiteral("sdílená data/Stilmar"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        {
            QObject parent;
            Db::Database *db = openDatabase(Db::Database::defaultFileName(), &parent);
            QVERIFY2(db->failure().contains(folder) && db->failure().contains(QStringLiteral("mohou zapisovat")),
                     qPrintable(db->failure()));
        }
        QVERIFY(!QFile::exists(Db::Database::defaultFileName()));
        QCOMPARE(TestFiles::mode(folder), QStringLiteral("777"));
        {
            QObject parent;
            Db::Database *db = openDatabase(folder + QStringLiteral("/jinde.sqlite3"), &parent);
            QCOMPARE(db->failure(), QString());
        }
        const mode_t saved = ::umask(0);
        {
            QObject parent;
            Db::Database *db = openDatabase(path(QStringLiteral("nová/složka/db.sqlite3")), &parent);
            QCOMPARE(db->failure(), QString());
        }
        ::umask(saved);
        QCOMPARE(TestFiles::mode(path(QStringLiteral("nová"))), QStringLiteral("700"));
        QCOMPARE(TestFiles::mode(path(QStringLiteral("nová/složka"))), QStringLiteral("700"));
        QCOMPARE(TestFiles::mode(path(QStringLiteral("nová/složka/db.sqlite3"))), QStringLiteral("600"));
        MSettings::instance()->remove(QStringLiteral("database/file"));
    }

    // Protected values without their key file: the start names the key file
    // and each secret to enter again, before a new key is made.
    void lostKeyIsNamedAtStart()
    {
        const QString key = path(QStringLiteral("lost/stilmar.key"));
        const QString file = path(QStringLiteral("lost.sqlite3"));
        const auto restore = useKey(key);
        startProtected(file, "insert into users (user, name, password) values (1, 'Jan Novák', 'heslo');\n");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(key));
        Platform::DataProtection::setKeyFilePathForTesting(key);
        QObject parent;
        Db::Database *db = openDatabase(file, &parent);
        QVERIFY(db->failure().isEmpty());
        const QString notice = db->lostKeyNotice();
        QVERIFY2(notice.contains(QFileInfo(key).absolutePath()), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("heslo uživatele „Jan Novák“")), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("heslo časové autority „")), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("heslo k poštovnímu serveru")), qPrintable(notice));
        QVERIFY(Platform::DataProtection::isKeyLost());
    }

    // An empty secret hides nothing: it is stored as '' (no key needed, none
    // made), and after a loss neither it nor an empty value protected by an
    // older version is named.
    void emptySecretsAreNeverNamed()
    {
        const QString key = path(QStringLiteral("prázdné/stilmar.key"));
        const QString file = path(QStringLiteral("prázdné.sqlite3"));
        const auto restore = useKey(key);
        startProtected(file, "insert into users (user, name, password) values (1, 'Jan Novák', 'heslo');\n");
        if (QTest::currentTestFailed())
            return;
        sqliteValue(file, QStringLiteral("update users set ds_password = '%1' where user = 1;")
                              .arg(Platform::DataProtection::protect(QStringLiteral(""))));
        const auto saveEmpty = [&](const QString &name) {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            Db::dbt_timeauths t;
            t.name = name;
            t.url = QStringLiteral("https://tsa.example.cz/");
            t.password = QStringLiteral("");
            QVERIFY(db->saveTimeauth(t).toInt() > 0);
            QCOMPARE(sqliteValue(file, QStringLiteral("select typeof(password) || ':' || password from timeauths "
                                                      "where name = '%1';").arg(name)),
                     QStringLiteral("text:"));
        };
        saveEmpty(QStringLiteral("Bez hesla"));
        QVERIFY(QFile::remove(key));
        Platform::DataProtection::setKeyFilePathForTesting(key);
        saveEmpty(QStringLiteral("Bez hesla po ztrátě"));
        QVERIFY(!Platform::DataProtection::hasKeyFile());
        Platform::DataProtection::setKeyFilePathForTesting(key);
        QObject parent;
        const QString notice = openDatabase(file, &parent)->lostKeyNotice();
        QVERIFY2(notice.contains(QStringLiteral("heslo uživatele „Jan Novák“")), qPrintable(notice));
        QVERIFY2(!notice.contains(QStringLiteral("Bez hesla")) && !notice.contains(QStringLiteral("datové schránky")),
                 qPrintable(notice));
        QVERIFY(!Platform::DataProtection::hasKeyFile());
    }

    // A lost key (its file removed, or replaced by another key) is named at
    // every start, not at the first only, and no start makes a key or
    // protects plain values meanwhile; a key that replaced it at the key path
    // is kept under a name of its own first. A value entered again under a
    // newer key drops out of the list, and the old key put back as a backup
    // is (by cp, over the key path) ends the notice with both opening: a key
    // never takes another's place. An old empty protected value is never
    // named. The right key put back with the mode an ordinary copy gives is
    // no lost key: the start names its mode and the command that mends it,
    // which works as given, and nothing is made or protected until then.
    void lostKeyNamedUntilDealtWith_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("openMode");
        QTest::newRow("key file removed") << false << false;
        QTest::newRow("key file replaced by another key") << true << false;
        QTest::newRow("the right key put back with mode 0644") << false << true;
    }
    void lostKeyNamedUntilDealtWith()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, openMode);
        const QString tag = openMode ? QStringLiteral("vrácený (Novák's & syn)")
                                     : replaced ? QStringLiteral("nahrazený") : QStringLiteral("smazaný");
        const QString key = path(QStringLiteral("klíč %1/stilmar.key").arg(tag));
        const QString file = path(QStringLiteral("klíč %1.sqlite3").arg(tag));
        const auto restore = useKey(key);
        startProtected(file, "insert into users (user, name, password) values (1, 'Jan Novák', 'heslo');\n"
                             "insert into users (user, name, password) values (2, 'Eva Malá', 'jiné heslo');\n");
        if (QTest::currentTestFailed())
            return;
        const QByteArray oldKey = fileBytes(key);
        QCOMPARE(oldKey.size(), 32);
        const QString protectedEmpty = Platform::DataProtection::protect(QStringLiteral(""));
        QCOMPARE(protectedEmpty.size(), 61);
        const QString folder = QFileInfo(key).absolutePath();
        // The key files there are, as the notice names them.
        const auto keyFiles = [&] {
            QStringList names;
            for (const QString &file : Platform::DataProtection::keyFiles())
                names.append(QFileInfo(file).fileName());
            return names;
        };
        QVERIFY(QFile::remove(key));
        const QByteArray otherKey(32, 'k');
        if (replaced) {
            QVERIFY(TestFiles::writeFile(key, otherKey));
            QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        }
        // A plain value, as an older version stores one, and an empty one
        // protected before empty secrets were stored empty.
        sqliteValue(file, QStringLiteral("update users set ds_password = 'datovka-heslo' where user = 1;"));
        sqliteValue(file, QStringLiteral("update users set ds_password = '%1' where user = 2;")
                              .arg(protectedEmpty));
        const QString authorities = sqliteValue(file, QStringLiteral("select group_concat('heslo časové autority „' || name || '“', "
                                                                     "char(10)) from (select name from timeauths where password "
                                                                     "like 'stilmar-protected:%' order by name);"));
        QVERIFY(!authorities.isEmpty());
        const QString keyThere = QStringLiteral("Uložená hesla nelze přečíst: klíč, kterým je program chránil, ve složce "
                                                "%1 chybí nebo ho nahradil jiný. Je třeba je zadat znovu:\n%2\nMáte-li "
                                                "zálohu souborů klíčů, ukončete program a vraťte je do této složky pod "
                                                "jejich názvy (soubor stilmar.key smíte přepsat, program si jeho klíč "
                                                "uložil i pod jiným názvem); jiné soubory klíčů nemažte. Do zálohy "
                                                "patří všechny tyto soubory: %3.");
        const QString keyGone = QStringLiteral("Ve složce %1 chybí soubor klíče, kterým program chránil hesla. Uložená "
                                               "hesla proto nelze přečíst a je třeba je zadat znovu:\n%2\nMáte-li "
                                               "zálohu souborů klíčů, ukončete program a vraťte je do této složky pod "
                                               "jejich názvy.");
        const QString smtp = QStringLiteral("heslo k poštovnímu serveru (Nastavení)");
        // expected's "%3": the key files there are once the start is done.
        auto start = [&](QString expected) {
            // A new process knows no key yet.
            Platform::DataProtection::setKeyFilePathForTesting(key);
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QVERIFY(db->failure().isEmpty());
            if (expected.contains(QLatin1String("%3")))
                expected = expected.arg(keyFiles().join(QStringLiteral(", ")));
            QCOMPARE(db->lostKeyNotice(), expected);
            QCOMPARE(Platform::DataProtection::isKeyLost(), !expected.isEmpty());
        };

        if (openMode) {
            QVERIFY(TestFiles::writeFile(key, oldKey));
            QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0644), 0);
            const QString command = QStringLiteral("chmod 600 ") + TestFiles::shellQuoted(key);
            const QString expected = QStringLiteral("Soubor klíče %1 je váš, ale jeho práva (0644) dovolují přístup i "
                                                    "jiným uživatelům, proto ho program nepoužije. Nastavte mu práva "
                                                    "600 (například příkazem %2) a spusťte program znovu.")
                                         .arg(key, command);
            for (int i = 0; i < 2; ++i) {
                Platform::DataProtection::setKeyFilePathForTesting(key);
                QObject parent;
                Db::Database *db = openDatabase(file, &parent);
                QVERIFY(db->failure().isEmpty());
                QCOMPARE(db->lostKeyNotice(), QString());
                // What the key protected stays unopened: nothing is made or protected meanwhile.
                QVERIFY(Platform::DataProtection::isKeyLost());
                QCOMPARE(Platform::DataProtection::keyFileModeProblem(), expected);
                QCOMPARE(fileBytes(key), oldKey);
                QCOMPARE(TestFiles::mode(key), QStringLiteral("644"));
                QCOMPARE(sqliteValue(file, QStringLiteral("select ds_password from users where user = 1;")),
                         QStringLiteral("datovka-heslo"));
            }
            // The user runs the command as the text gives it.
            QProcess shell;
            shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
            QVERIFY(shell.waitForFinished(10000));
            QCOMPARE(shell.exitCode(), 0);
            start(QString());
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!Platform::DataProtection::isKeyLost());
            QCOMPARE(Platform::DataProtection::keyFileModeProblem(), QString());
            QVERIFY(sqliteValue(file, QStringLiteral("select ds_password from users where user = 1;"))
                        .startsWith(QLatin1String(Platform::DataProtection::Prefix)));
            QCOMPARE(fileBytes(key), oldKey);
            return;
        }
        const QString all = QStringLiteral("heslo uživatele „Eva Malá“\nheslo uživatele „Jan Novák“\n") + authorities
                            + QLatin1Char('\n') + smtp;
        for (int i = 0; i < 2; ++i) {
            start((replaced ? keyThere : keyGone).arg(folder, all));
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(QFile::exists(key), replaced);
            if (replaced) {
                QCOMPARE(fileBytes(key), otherKey);
                // The replacing key kept under a name of its own, once.
                const QStringList files = Platform::DataProtection::keyFiles();
                QCOMPARE(files.size(), 2);
                QCOMPARE(fileBytes(files.last()), otherKey);
            } else {
                QVERIFY(!Platform::DataProtection::hasKeyFile());
            }
            QCOMPARE(sqliteValue(file, QStringLiteral("select ds_password from users where user = 1;")),
                     QStringLiteral("datovka-heslo"));
        }

        // The user enters one password again: saved under the newest key,
        // made now under a name of its own if there is none.
        const QString entered = Platform::DataProtection::protect(QStringLiteral("nové heslo"));
        QVERIFY(Platform::DataProtection::isProtected(entered));
        QVERIFY(!replaced || fileBytes(key) == otherKey);
        QCOMPARE(QFile::exists(key), replaced);
        sqliteValue(file, QStringLiteral("update users set password = '%1' where user = 2;").arg(entered));
        const QString rest = QStringLiteral("heslo uživatele „Jan Novák“\n") + authorities + QLatin1Char('\n') + smtp;
        start(keyThere.arg(folder, rest));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sqliteValue(file, QStringLiteral("select ds_password from users where user = 1;")),
                 QStringLiteral("datovka-heslo"));

        // The backup put back as the notice says ("cp" writes into a file
        // there): everything opens, the value entered meanwhile too.
        {
            QFile restored(key);
            QVERIFY(restored.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(restored.write(oldKey), oldKey.size());
        }
        QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        start(QString());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Platform::DataProtection::unprotect(sqliteValue(file, QStringLiteral("select password from users where user = 2;"))),
                 QStringLiteral("nové heslo"));
        QCOMPARE(Platform::DataProtection::unprotect(sqliteValue(file, QStringLiteral("select password from users where user = 1;"))),
                 QStringLiteral("heslo"));
        // Plain values are protected again.
        QVERIFY(sqliteValue(file, QStringLiteral("select ds_password from users where user = 1;"))
                    .startsWith(QLatin1String(Platform::DataProtection::Prefix)));
        QCOMPARE(fileBytes(key), oldKey);
        QCOMPARE(Platform::DataProtection::keyFiles().size(), 2);
    }

    // A failing patch stops the upgrade where it failed: the patch is undone,
    // the version stays at the last complete one, later patches do not run.
    void failingPatch_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("sabotage");
        QTest::addColumn<int>("stopsAt");
        QTest::newRow("patch 15 of 23") << 14 << QByteArray("alter table users add column mail_zipname text;") << 14;
        QTest::newRow("last patch") << 22 << QByteArray("alter table projects add column type text;") << 22;
        QTest::newRow("data patch") << 20 << QByteArray("drop table cadaster_areas;") << 21;
    }

    void failingPatch()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, sabotage);
        QFETCH(int, stopsAt);
        const QString file = path(QStringLiteral("broken.sqlite3"));
        QVERIFY(makeFixture(file, version, sabotage));
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QCOMPARE(db->previousVersion(), version);
            // One Czech sentence with the store's reason, for the start-up to show.
            QVERIFY2(db->failure().contains(QStringLiteral("na verzi %1 (").arg(stopsAt + 1)), qPrintable(db->failure()));
            QVERIFY(db->failure().contains(file));
            QCOMPARE(messageCount(), 0);
        }
        QCOMPARE(sqliteValue(file, QStringLiteral("select version from version;")), QString::number(stopsAt));
        // Nothing after the failed patch ran: patch 23's column is missing.
        QVERIFY(!sqliteValue(file, QStringLiteral("select sql from sqlite_master where name = 'projects';"))
                     .contains(QLatin1String("type text")) || stopsAt == 22);
        if (stopsAt == 14)
            QCOMPARE(sqliteValue(file, QStringLiteral("select count(*) from pragma_table_info('files') where name = 'output';")),
                     QStringLiteral("0"));
        clearMessages();
    }

    void newerFileLeftAlone()
    {
        const QString file = path(QStringLiteral("v30.sqlite3"));
        QVERIFY(makeFixture(file, 23, "update version set version = 30;\n"));
        const QByteArray before = fileDigest(file);
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QCOMPARE(db->previousVersion(), 30);
            QCOMPARE(db->timeauths(0).size(), 3);
        }
        QCOMPARE(fileDigest(file), before);
        QCOMPARE(messageCount(), 0);
    }

    void notADatabase()
    {
        const QString file = path(QStringLiteral("notes.txt"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("Toto je poznámka, žádná databáze.\n").repeated(200));
        }
        const QByteArray before = fileDigest(file);
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QVERIFY(db->failure().contains(file));
            QVERIFY(db->failure().contains(QStringLiteral("není databáze SQLite")));
            QVERIFY(db->users(0).isEmpty());
            Db::dbt_users u;
            u.name = QStringLiteral("X");
            QVERIFY(!db->saveUser(u).isValid());
        }
        QCOMPARE(fileDigest(file), before);
        clearMessages();
    }

    // A start while another program holds the write lock: a lock kept past
    // the busy time-out is told as such, naming the file (not as a damaged
    // file the user should replace); one let go in time is waited for.
    void startUnderAnotherWriter_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("starts");
        QTest::newRow("write lock kept") << "begin immediate;" << 3000 << false;
        QTest::newRow("exclusive lock kept") << "begin exclusive;" << 3000 << false;
        QTest::newRow("write lock let go in time") << "begin immediate;" << 300 << true;
    }
    void startUnderAnotherWriter()
    {
        QFETCH(QString, begin);
        QFETCH(int, hold);
        QFETCH(bool, starts);
        const QString file = path(QStringLiteral("zamčená databáze.sqlite3"));
        QFile::remove(file);
        QVERIFY(QFile::copy(m_fresh, file));
        const auto restore = qScopeGuard([] { Db::Database::setBusyTimeoutForTesting(0); });
        Db::Database::setBusyTimeoutForTesting(starts ? 20000 : 600);
        WriteLockHolder other(file, hold, begin);
        QVERIFY2(other.lock(), qPrintable(other.error()));
        QObject parent;
        Db::Database *db = openDatabase(file, &parent);
        if (starts) {
            QCOMPARE(db->failure(), QString());
        } else {
            QCOMPARE(db->failure(), QStringLiteral("Databázi %1 právě používá jiný program, který do ní zapisuje. "
                                                   "Počkejte, až skončí, a spusťte program znovu.")
                                        .arg(file));
        }
        QCOMPARE(messageCount(), 0);
    }

    // Places the program cannot write: each ends in one Czech sentence naming
    // the file, before SQLite could quietly open it read-only.
    void cannotWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("immutable"); // made unwritable, even for root
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory cannot be made") << "file-not-dir/stilmar.sqlite3" << QString() << "nelze založit";
        // The system's reason in Czech, not strerror's English.
        QTest::newRow("a directory in the file's place")
            << "dir.sqlite3" << QString() << "nelze zapisovat: Na místě souboru je adresář";
        QTest::newRow("read-only file") << "ro/stilmar.sqlite3" << "ro/stilmar.sqlite3" << "nelze zapisovat";
        QTest::newRow("read-only directory") << "rodir/stilmar.sqlite3" << "rodir" << "nelze zapisovat";
    }
    void cannotWrite()
    {
        QFETCH(QString, name);
        QFETCH(QString, immutable);
        QFETCH(QString, reason);
        const QString file = path(name);
        {
            QFile f(path(QStringLiteral("file-not-dir")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(path(QStringLiteral("dir.sqlite3")));
        QDir().mkpath(path(QStringLiteral("rodir")));
        if (name.startsWith(QLatin1String("ro/"))) {
            QDir().mkpath(path(QStringLiteral("ro")));
            QVERIFY(QFile::copy(m_fresh, file));
        }
        const QByteArray before = fileDigest(file);
        if (!immutable.isEmpty() && !Fixtures::setUnwritable(path(immutable), true))
            QSKIP(Fixtures::immutableUnavailable());
        const auto restore = qScopeGuard([&] {
            if (!immutable.isEmpty())
                Fixtures::setUnwritable(path(immutable), false);
        });
        QObject parent;
        Db::Database *db = openDatabase(file, &parent);
        QVERIFY2(db->failure().contains(file), qPrintable(db->failure()));
        QVERIFY2(db->failure().contains(reason), qPrintable(db->failure()));
        QCOMPARE(fileDigest(file), before);
        QCOMPARE(messageCount(), 0);
    }

    // Creation that fails part-way leaves the file as it was, so the next
    // start tries again instead of patching a half-made schema.
    void failingCreation()
    {
        const QString file = path(QStringLiteral("foreign.sqlite3"));
        QFile::remove(file);
        QCOMPARE(sqliteValue(file, QStringLiteral("create table projects (x); insert into projects values (1);")), QString());
        const QByteArray before = fileDigest(file);
        {
            QObject parent;
            Db::Database *db = openDatabase(file, &parent);
            QVERIFY2(db->failure().contains(QStringLiteral("nelze vytvořit")), qPrintable(db->failure()));
        }
        QCOMPARE(fileDigest(file), before);
        QCOMPARE(sqliteValue(file, QStringLiteral("select group_concat(name) from sqlite_master;")),
                 QStringLiteral("projects"));
        clearMessages();
    }

    void databaseAccessor()
    {
        QObject parent;
        Db::Database *db = openDatabase(m_fresh, &parent);
        QCOMPARE(Db::Database::database(nullptr), db);
        QCOMPARE(Db::Database::database(this), db);
    }
};

QTEST_MAIN(TestDbSchema)
#include "tst_dbschema.moc"
