// The profile's data directory: one answer for the database, the settings'
// privacy, the certificate store and the single-instance name, whatever the
// environment says (a relative XDG_DATA_HOME, no HOME at all).
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "core/msettings.h"
#include "db/database.h"
#include "platform/certstore/certstore.h"
#include "platform/datadirectory.h"
#include "shell/singleinstance.h"
#include "tests/fixtures/scopedenvironment.h"
#include "tests/fixtures/testfiles.h"

class TestDataDirectory : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    void everyPartAgrees_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("expected");
        const QString home = m_tmp.filePath("Dokumenty/Jan Novák");
        const QString userHome = QFile::decodeName(getpwuid(getuid())->pw_dir);
        QTest::newRow("XDG_DATA_HOME") << home << m_tmp.filePath("data") << m_tmp.filePath("data/Stilmar");
        QTest::newRow("no XDG_DATA_HOME") << home << QString() << home + "/.local/share/Stilmar";
        QTest::newRow("empty XDG_DATA_HOME") << home << QString("") << home + "/.local/share/Stilmar";
        QTest::newRow("relative XDG_DATA_HOME") << home << QString("data") << home + "/.local/share/Stilmar";
        QTest::newRow("no HOME") << QString() << QString() << userHome + "/.local/share/Stilmar";
    }
    void everyPartAgrees()
    {
        QFETCH(QString, home);
        QFETCH(QString, dataHome);
        QFETCH(QString, expected);
        const ScopedEnvironment homeVariable("HOME", home);
        const ScopedEnvironment dataVariable("XDG_DATA_HOME", dataHome);
        QCOMPARE(Platform::dataDirectory(), expected);
        QCOMPARE(Db::Database::defaultFileName(), expected + "/stilmar.sqlite3");
        QCOMPARE(Platform::CertStore::directory(), expected + "/certstore/MY");
        QCOMPARE(SingleInstance::profile().value(1), expected);
        // What start-up makes private; only inside the test's own home.
        if (!home.isEmpty()) {
            const ScopedEnvironment configVariable("XDG_CONFIG_HOME", m_tmp.filePath("config"));
            MSettings::makeProfilePrivate();
            QCOMPARE(TestFiles::mode(expected), QString("700"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDataDirectory)
#include "tst_datadirectory.moc"
