/*
 * Runs the built program as a separate process and checks what its start-up does to the database
 * file and to the settings file both share. QtTest runs the slots in declaration order, and the
 * order matters here. initTestCase sends the program's log into a temporary directory and wipes
 * the settings and the data directory. firstStartCreates then makes the database, which
 * secondStartChangesNothing, the upgrade case and two startUpFailure rows reuse. runUntil watches
 * the log for a marker and then kills the program. runToEnd waits for the program to exit by
 * itself, with its dialogs answered by the environment from testDialogs.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include "tests/fixtures/immutable.h"

// The program itself: the first start in an empty home creates the database,
// the second start leaves it as it is, and a database it cannot use ends it
// with a message naming the file.
class TestDbFirstStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the program's log, given to it as log/file. Both run helpers delete it first, so a
    // search only sees the current run's lines.
    QString m_log;

    static QString database()
    {
        // Built from the home directory plus a fixed relative part; XDG_DATA_HOME is not consulted
        // here.
        return QDir::home().absoluteFilePath(QStringLiteral(".local/share/Stilmar/stilmar.sqlite3"));
    }

    // Output is trimmed, so a single value comes back bare and statements that print nothing give
    // an empty string, which callers check with isEmpty(). A run that hangs past 30 s is killed
    // and also gives an empty string.
    static QString sqlite(const QString &sql, const QString &file = database())
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {file, sql});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Hashes the whole file. An unreadable or missing file gives an empty array, which
    // secondStartChangesNothing rejects before comparing.
    static QByteArray digest()
    {
        QFile f(database());
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    }

    // Counting starts at -1, so the header line is not counted: a header and 3 data lines give 3.
    // A missing file gives -1, which no count(*) can equal.
    static int csvRows(const char *name)
    {
        QFile f(QStringLiteral(STILMAR_DATA_DIR "/") + QLatin1String(name));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        int rows = -1;
        while (!f.atEnd())
            if (!f.readLine().trimmed().isEmpty())
                ++rows;
        return rows;
    }

    // An invalid QVariant removes the key; the clean-ups and scope guards use this to leave the
    // file as they found it.
    static void setSetting(const QString &key, const QVariant &value)
    {
        QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/Stilmar/varnel.conf"),
                           QSettings::IniFormat);
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }

    static QVariant setting(const QString &key)
    {
        // A new QSettings on each call, so values the program process wrote since are read from
        // the file.
        return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/Stilmar/varnel.conf"),
                         QSettings::IniFormat)
            .value(key);
    }

    // Runs the program with its dialogs answered by the test seam until it
    // ends by itself; false when it does not end within a minute.
    bool runToEnd(const QProcessEnvironment &env, int *exitCode, QByteArray *output)
    {
        QFile::remove(m_log);
        QProcess program;
        program.setProgram(QStringLiteral(STILMAR_BIN_DIR "/stilmar"));
        program.setProcessEnvironment(env);
        // Merged channels put everything the program prints into one buffer, which startUpFailure
        // scans for the "Dialogs:" lines.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start();
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        *output = program.readAll();
        *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        return ended;
    }

    static QProcessEnvironment testDialogs()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The whole system environment is kept and only this flag is added; runToEnd's callers
        // rely on it to answer dialogs without a user.
        env.insert(QStringLiteral("STILMAR_TEST_DIALOGS"), QStringLiteral("1"));
        return env;
    }

    // Runs the program until the log holds the text, plus a grace period.
    bool runUntil(const QByteArray &text, int graceMs)
    {
        QFile::remove(m_log);
        QProcess program;
        // No environment is set, so the child inherits this process's environment without the
        // dialog flag; the program is killed here rather than left to end.
        program.setProgram(QStringLiteral(STILMAR_BIN_DIR "/stilmar"));
        program.start();
        if (!program.waitForStarted(5000))
            return false;
        bool seen = false;
        QDeadlineTimer deadline(60000);
        // Polls the log every 100 ms until the text appears, 60 s pass or the program exits by
        // itself. Only a sighting counts as success.
        while (!deadline.hasExpired() && !seen && program.state() == QProcess::Running) {
            QFile file(m_log);
            if (file.open(QIODevice::ReadOnly))
                seen = file.readAll().contains(text);
            if (!seen)
                QTest::qWait(100);
        }
        if (seen)
            QTest::qWait(graceMs);
        program.kill();
        program.waitForFinished(5000);
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("stilmar.log"));
        QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/Stilmar/varnel.conf"),
                           QSettings::IniFormat);
        // Clearing first drops keys left by earlier runs. sync() puts log/file on disk before any
        // child process reads it.
        settings.clear();
        settings.setValue(QStringLiteral("log/file"), m_log);
        settings.sync();
        // Removing the whole data directory makes the next start a true first start.
        QDir(QFileInfo(database()).absolutePath()).removeRecursively();
    }

    void firstStartCreates()
    {
        // The utility's version check is the start-up step after the
        // database's; stopping the program earlier could cut a patch short.
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 0));
        // 23 is the schema version the start-up is expected to bring a file to.
        QCOMPARE(sqlite(QStringLiteral("select version from version;")), QStringLiteral("23"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from cadaster_areas;")).toInt(), csvRows("cadastral_areas.csv"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from cadaster_offices;")).toInt(), csvRows("cadastral_offices.csv"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from timeauths;")), QStringLiteral("3"));
        // The user's alone, and the demo authority's password protected.
        QCOMPARE(QFileInfo(database()).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The demo authority's password is stored in plain text in no row.
        QVERIFY(!sqlite(QStringLiteral("select group_concat(password) from timeauths;")).contains("demoTSA2010"));
    }

    void secondStartChangesNothing()
    {
        // An empty digest means no database was made, and the comparison below would then prove
        // nothing.
        const QByteArray before = digest();
        QVERIFY(!before.isEmpty());
        // 500 ms of grace gives any late write the time to change the digest.
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 500));
        QCOMPARE(digest(), before);
        QCOMPARE(sqlite(QStringLiteral("select version from version;")), QStringLiteral("23"));
    }

    // From version 22 the start removes the two list-header states once and
    // keeps other settings.
    void upgradeFrom22RemovesHeaderStatesOnce()
    {
        // Dropping the column and setting version 22 makes the file look like one from before
        // patch 23, so the start must apply that patch again.
        QVERIFY(sqlite(QStringLiteral("alter table projects drop column type; update version set version = 22;")).isEmpty());
        const QString projects = QStringLiteral("f_treeview_f_tabProjects_project/header");
        const QString book = QStringLiteral("f_treeview_f_tabBook_certification/header");
        setSetting(projects, QByteArray("state"));
        setSetting(book, QByteArray("state"));
        // A setting outside the header states, which the upgrade must keep.
        setSetting(QStringLiteral("smtp/keep"), 1);
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 0));
        QCOMPARE(sqlite(QStringLiteral("select version from version;")), QStringLiteral("23"));
        QVERIFY(!setting(projects).isValid());
        QVERIFY(!setting(book).isValid());
        QCOMPARE(setting(QStringLiteral("smtp/keep")).toInt(), 1);
        QFile log(m_log);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Exactly one line about the removal confirms the clean-up ran once in this upgrade.
        QCOMPARE(log.readAll().count("Removing ftreeview settings"), 1);

        // Now at version 23, a header state written afresh must survive a further start.
        setSetting(projects, QByteArray("new state"));
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 0));
        QCOMPARE(setting(projects).toByteArray(), QByteArray("new state"));
        setSetting(projects, QVariant());
        setSetting(QStringLiteral("smtp/keep"), QVariant());
    }

    // A database the program cannot use: one Czech message naming the file
    // and the reason, then the program ends with a non-zero code. Nothing
    // after the database step runs.
    void startUpFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << "garbage" << "není databáze SQLite";
        QTest::newRow("cannot be opened") << "directory" << "nelze zapisovat";
        QTest::newRow("directory cannot be made") << "under-a-file" << "nelze založit";
        QTest::newRow("read-only file") << "immutable-file" << "nelze zapisovat";
        QTest::newRow("read-only directory") << "immutable-directory" << "nelze zapisovat";
        QTest::newRow("home not writable") << "immutable-home" << "nelze";
        QTest::newRow("failed upgrade") << "failed-upgrade" << "duplicate column name";
    }
    void startUpFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Each row gets its own directory, so rows cannot see one another's files.
        QTemporaryDir dir;
        QProcessEnvironment env = testDialogs();
        QString file = dir.filePath(QStringLiteral("stilmar.sqlite3"));
        QString immutable;
        if (kind == QLatin1String("garbage")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("Toto není databáze.\n").repeated(100));
        } else if (kind == QLatin1String("directory")) {
            // A directory stands where the file should be.
            QVERIFY(QDir().mkpath(file));
        } else if (kind == QLatin1String("under-a-file")) {
            QFile f(dir.filePath(QStringLiteral("soubor")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The parent path is an ordinary file, so the file's directory cannot be made.
            file = dir.filePath(QStringLiteral("soubor/stilmar.sqlite3"));
        } else if (kind == QLatin1String("immutable-file")) {
            // Copies the database made by firstStartCreates, so this row needs that test to have
            // run first.
            QVERIFY(QFile::copy(database(), file));
            immutable = file;
        } else if (kind == QLatin1String("immutable-directory")) {
            immutable = dir.path();
        } else if (kind == QLatin1String("immutable-home")) {
            // The data directory's default place under a home nothing can be written to.
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
            immutable = dir.filePath(QStringLiteral("home"));
            // The default path now falls under the new home, with XDG_DATA_HOME gone; file is set
            // to the path the message must name.
            env.insert(QStringLiteral("HOME"), immutable);
            env.remove(QStringLiteral("XDG_DATA_HOME"));
            file = immutable + QStringLiteral("/.local/share/Stilmar/stilmar.sqlite3");
        } else if (kind == QLatin1String("failed-upgrade")) {
            // Patch 23 meets the column it adds.
            QVERIFY(QFile::copy(database(), file));
            // The column from patch 23 is already there, so applying patch 23 again fails with
            // "duplicate column name".
            QVERIFY(sqlite(QStringLiteral("update version set version = 22;"), file).isEmpty());
        }
        // Only immutable-home relies on the default path; every other kind names its file through
        // database/file.
        if (kind != QLatin1String("immutable-home"))
            setSetting(QStringLiteral("database/file"), file);
        const QString header = QStringLiteral("f_treeview_f_tabProjects_project/header");
        setSetting(header, QByteArray("kept"));
        // The guard is made before the attributes are set, so an early return from a failed check
        // or the skip still clears them and the two keys.
        const auto restore = qScopeGuard([&] {
            if (!immutable.isEmpty())
                Fixtures::setUnwritable(immutable, false);
            setSetting(QStringLiteral("database/file"), QVariant());
            setSetting(header, QVariant());
        });
        if (!immutable.isEmpty() && !Fixtures::setUnwritable(immutable, true))
            QSKIP(Fixtures::immutableUnavailable());

        int exitCode = 0;
        QByteArray output;
        // The program's output is the failure message, so a hang or a zero exit shows what it
        // printed.
        QVERIFY2(runToEnd(env, &exitCode, &output), output.constData());
        QVERIFY2(exitCode != 0, output.constData());
        const QString text = QString::fromUtf8(output);
        QStringList shown;
        // Exactly one dialog line is allowed, so a second message or a missing one both fail.
        for (const QString &line : text.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("Dialogs:")))
                shown << line;
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains(file), qPrintable(shown.first()));
        QVERIFY2(shown.first().contains(reason), qPrintable(shown.first()));
        // No later step: neither the settings clean-up nor the utility's check.
        QCOMPARE(setting(header).toByteArray(), QByteArray("kept"));
        QVERIFY(!text.contains(QLatin1String("FEXLO arguments")));
        if (kind == QLatin1String("failed-upgrade")) {
            QVERIFY(text.contains(QLatin1String("Upgrade stopped at :/db/patch.023.sql \"duplicate column name")));
            // Version 22 after the failure: the failed patch left the stored version unchanged.
            QCOMPARE(sqlite(QStringLiteral("select version from version;"), file), QStringLiteral("22"));
        }
    }

    // Two first starts at once: one creates the database while the other
    // waits for it; neither shows an error and the file is whole.
    void twoFirstStartsAtOnce()
    {
        QTemporaryDir dir;
        // database/file points both processes at one new, empty location.
        const QString file = dir.filePath(QStringLiteral("spolecna.sqlite3"));
        setSetting(QStringLiteral("database/file"), file);
        const auto restore = qScopeGuard([] { setSetting(QStringLiteral("database/file"), QVariant()); });
        QProcess first, second;
        int session = 0;
        for (QProcess *p : {&first, &second}) {
            p->setProgram(QStringLiteral(STILMAR_BIN_DIR "/stilmar"));
            // Two sessions, so both run instead of one handing its files to the other.
            QProcessEnvironment env = testDialogs();
            // run1 and run2: a separate XDG_RUNTIME_DIR per process.
            const QString runtime = dir.filePath(QStringLiteral("run%1").arg(++session));
            QDir().mkpath(runtime);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        // The two starts follow each other with no wait, so their first starts overlap.
        first.start();
        second.start();
        QVERIFY(first.waitForStarted(5000));
        QVERIFY(second.waitForStarted(5000));
        QByteArray outputs[2];
        QDeadlineTimer deadline(90000);
        // Output is gathered every 100 ms until both print the marker, 90 s pass or either process
        // exits.
        while (!deadline.hasExpired()
               && !(outputs[0].contains("FEXLO arguments") && outputs[1].contains("FEXLO arguments"))
               && first.state() == QProcess::Running && second.state() == QProcess::Running) {
            QTest::qWait(100);
            outputs[0] += first.readAll();
            outputs[1] += second.readAll();
        }
        for (QProcess *p : {&first, &second}) {
            // Both are killed, since each keeps running past start-up; the final reads collect
            // what was printed up to then.
            p->kill();
            p->waitForFinished(5000);
        }
        outputs[0] += first.readAll();
        outputs[1] += second.readAll();
        for (const QByteArray &output : outputs) {
            QVERIFY2(output.contains("FEXLO arguments"), output.constData());
            // No start-up failure; the main window's login question is expected.
            QVERIFY2(!output.contains("Program nelze spustit"), output.constData());
            // A lock error in either output would mean the waiting start did not wait for the
            // other.
            QVERIFY2(!output.contains("database is locked"), output.constData());
        }
        // Version 23 and a full office list show that one creation completed and no second one
        // broke it.
        QCOMPARE(sqlite(QStringLiteral("select version from version;"), file), QStringLiteral("23"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from cadaster_offices;"), file).toInt(),
                 csvRows("cadastral_offices.csv"));
    }
};

QTEST_GUILESS_MAIN(TestDbFirstStart)
#include "tst_dbfirststart.moc"
