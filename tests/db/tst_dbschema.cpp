#include <QSqlQuery>
#include <QTemporaryDir>

#include "dbtest.h"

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

    void defaultFileInHome()
    {
        MSettings::instance()->remove(QStringLiteral("database/file"));
        const QString home = QDir::home().absoluteFilePath(QStringLiteral("stilmar.sqlite3"));
        QFile::remove(home);
        {
            QObject parent;
            Db::Database *db = new Db::Database(&parent);
            QCOMPARE(db->fileName(), home);
            QCOMPARE(db->previousVersion(), 0);
        }
        QVERIFY(QFile::exists(home));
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
            "insert into users (user, name, password) values (1, 'Jan Novák', 'heslo');\n"
            "insert into certificates (certificate, user, keystore_type, name, password) "
            "values (1, 1, 'INTERNAL', 'Jan Novák', 'p12heslo');\n"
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
        QCOMPARE(users.at(0).password, QStringLiteral("heslo"));
        QCOMPARE(users.at(0).ds_username, version >= 17 ? QStringLiteral("ds1") : QString());
        QCOMPARE(db->certificates(1).value(0).password, QStringLiteral("p12heslo"));

        const QList<Db::dbt_certifications> book = db->certifications(0);
        QCOMPARE(book.size(), 1);
        QCOMPARE(book.at(0).number, 7);
        QCOMPARE(book.at(0).dates.size(), 1);

        QCOMPARE(db->timeauths(0).size(), 3);
        QCOMPARE(db->cadasterAreas(0).size(), csvRows(QStringLiteral("cadastral_areas.csv")));
        QCOMPARE(count(db, QStringLiteral("select count(*) from cadaster_offices where ds is not null")),
                 csvRows(QStringLiteral("cadastral_offices_ds.csv")));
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
            QVERIFY(messageCount() >= 1);
            QVERIFY(lastMessage().contains(QString::number(stopsAt + 1)));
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
            QCOMPARE(messageCount(), 1);
            QVERIFY(lastMessage().contains(file));
            clearMessages();
            QVERIFY(db->users(0).isEmpty());
            Db::dbt_users u;
            u.name = QStringLiteral("X");
            QVERIFY(!db->saveUser(u).isValid());
        }
        QCOMPARE(fileDigest(file), before);
        clearMessages();
    }

    void cannotOpen()
    {
        const QString file = path(QStringLiteral("missing-dir/stilmar.sqlite3"));
        QObject parent;
        Db::Database *db = openDatabase(file, &parent);
        QCOMPARE(messageCount(), 1);
        QCOMPARE(lastMessage(), QStringLiteral("Cannot open database file %1").arg(file));
        QCOMPARE(db->previousVersion(), 0);
        QVERIFY(!QFile::exists(file));
        clearMessages();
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
            openDatabase(file, &parent);
            QVERIFY(messageCount() >= 1);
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
