#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The program itself: the first start in an empty home creates the database,
// the second start leaves it as it is.
class TestDbFirstStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

    static QString database() { return QDir::home().absoluteFilePath(QStringLiteral("stilmar.sqlite3")); }

    static QString sqlite(const QString &sql)
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {database(), sql});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    static QByteArray digest()
    {
        QFile f(database());
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    }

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

    // Runs the program until the log holds the text, plus a grace period.
    bool runUntil(const QByteArray &text, int graceMs)
    {
        QFile::remove(m_log);
        QProcess program;
        program.setProgram(QStringLiteral(STILMAR_BIN_DIR "/stilmar"));
        program.start();
        if (!program.waitForStarted(5000))
            return false;
        bool seen = false;
        QDeadlineTimer deadline(60000);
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
        settings.clear();
        settings.setValue(QStringLiteral("log/file"), m_log);
        settings.sync();
        QFile::remove(database());
    }

    void firstStartCreates()
    {
        // The utility's version check is the start-up step after the
        // database's; stopping the program earlier could cut a patch short.
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 0));
        QCOMPARE(sqlite(QStringLiteral("select version from version;")), QStringLiteral("23"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from cadaster_areas;")).toInt(), csvRows("cadastral_areas.csv"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from cadaster_offices;")).toInt(), csvRows("cadastral_offices.csv"));
        QCOMPARE(sqlite(QStringLiteral("select count(*) from timeauths;")), QStringLiteral("3"));
    }

    void secondStartChangesNothing()
    {
        const QByteArray before = digest();
        QVERIFY(!before.isEmpty());
        QVERIFY(runUntil(QByteArrayLiteral("FEXLO arguments"), 500));
        QCOMPARE(digest(), before);
        QCOMPARE(sqlite(QStringLiteral("select version from version;")), QStringLiteral("23"));
    }
};

QTEST_GUILESS_MAIN(TestDbFirstStart)
#include "tst_dbfirststart.moc"
