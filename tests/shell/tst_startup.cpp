/*
 * Runs the program's start-up steps through the splash's start-up slot and checks what they leave
 * behind: the database file, a message dialog when the utility is missing, and old list layouts
 * dropped only by the upgrade from schema 22. The splash and the database exist once per process,
 * so any start after the first re-runs this test binary as a child with STILMAR_STARTUP_CHILD set,
 * naming one test function or row. Tests meant only for the parent or only for the child skip
 * themselves on the other side. Parent and child share settings through QSettings under the same
 * application and organization names.
 */
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/splash.h"
#include "platform/launcher.h"
#include "shell/startup.h"
#include "shell/stilmar.h"
#include "tests/db/dbtest.h"

// The start-up steps above the core, run the way the program runs them:
// through the splash's start-up slot.
class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // Returns the first top-level MessageDialog, or nullptr when none is shown; its presence is
    // how the utility check's failure is seen.
    static MessageDialog *dialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<MessageDialog *>(w))
                return d;
        return nullptr;
    }

private slots:
    // The main window asks for a login; the seam answers it.
    void initTestCase() { Dialogs::resetForTesting(); }

    void startUpCreatesDatabaseAndChecksTheUtility_data()
    {
        QTest::addColumn<bool>("utilityPresent");
        QTest::newRow("utility next to the program") << true;
        QTest::newRow("utility missing") << false;
    }
    void startUpCreatesDatabaseAndChecksTheUtility()
    {
        QFETCH(bool, utilityPresent);
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        // Clearing first keeps values written by the previous row or test from leaking into this
        // start.
        QSettings().clear();
        const QString dbFile = dir.filePath(utilityPresent ? "a.sqlite3" : "b.sqlite3");
        QSettings().setValue("database/file", dbFile);
        QSettings().setValue("general/showsplash", false);
        QSettings().sync();
        // Only the build's binary directory offers the utility; the missing row searches the empty
        // temporary directory instead.
        Platform::setSearchDirectoriesForTesting({utilityPresent ? QStringLiteral(STILMAR_BIN_DIR) : dir.path()});
        if (!utilityPresent) {
            // PATH must not offer one either.
            qputenv("PATH", "/usr/bin:/bin");
        }

        // The splash and the database are singletons: one start per process,
        // so the second row runs in a child process of this test.
        if (!utilityPresent && !qEnvironmentVariableIsSet("STILMAR_STARTUP_CHILD")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("STILMAR_STARTUP_CHILD", "1");
            child.setProcessEnvironment(env);
            // The "function:row" argument makes the child run just that row; it inherits the
            // narrowed PATH because systemEnvironment reads the current environment.
            child.start(QCoreApplication::applicationFilePath(),
                        {"startUpCreatesDatabaseAndChecksTheUtility:utility missing"});
            QVERIFY(child.waitForFinished(50000));
            // A failing child exits non-zero, and its output becomes this test's failure message.
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        if (utilityPresent && qEnvironmentVariableIsSet("STILMAR_STARTUP_CHILD"))
            QSKIP("run by the parent");

        Splash::setStartupSteps(&Shell::startUp);
        Splash::instance();
        // Waits for the log file name and then for the database file, with generous timeouts
        // because the steps run from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!Log::logFileName().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dbFile), 20000);
        // The short wait gives a failing utility check time to show its dialog before the
        // comparison below.
        QTest::qWait(200);
        // A dialog must be shown exactly when the utility is missing.
        QCOMPARE(dialog() != nullptr, !utilityPresent);
        if (!utilityPresent) {
            QString shown;
            for (const QLabel *label : dialog()->findChildren<QLabel *>())
                shown += label->text() + QLatin1Char('\n');
            QVERIFY2(shown.contains(QString::fromUtf8("Nesprávná verze Fexlo")), qPrintable(shown));
            QVERIFY2(shown.contains(QString::fromUtf8("Očekávaná verze: 1.1.3")), qPrintable(shown));
        }
    }

    // Saved column layouts of the two main lists go with the upgrade from a
    // schema before 23, and only then: the next start keeps new ones.
    void oldListLayoutsGoOnce()
    {
        if (qEnvironmentVariableIsSet("STILMAR_STARTUP_CHILD"))
            QSKIP("run by the parent");
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        const QString dbFile = dir.filePath("v22.sqlite3");
        // A fixture at schema 22 makes the first child start perform the upgrade.
        QVERIFY(DbTest::makeFixture(dbFile, 22, QByteArray()));
        const QStringList keys = {"f_treeview_f_tabProjects_project/header", "f_treeview_f_tabBook_certification/header"};
        // Each pass writes the layouts again and runs one child start; they must be gone after the
        // upgrade pass and kept after the next start, when the database is already current.
        for (const char *pass : {"upgrade", "next start"}) {
            {
                // Scoped so that this QSettings is destroyed, writing its values out, before the
                // child starts and reads them.
                QSettings settings;
                settings.clear();
                settings.setValue("database/file", dbFile);
                settings.setValue("general/showsplash", false);
                for (const QString &key : keys)
                    settings.setValue(key, QByteArray("layout"));
            }
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("STILMAR_STARTUP_CHILD", "1");
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {"startUpReachesTheMainWindow"});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
            // A fresh QSettings object reads back what the child left.
            QSettings settings;
            for (const QString &key : keys)
                QVERIFY2(settings.contains(key) == (QByteArrayView(pass) == "next start"), pass);
        }
    }

    // The child of the test above: one start up to the main window.
    void startUpReachesTheMainWindow()
    {
        // Runs only as the child started by oldListLayoutsGoOnce.
        if (!qEnvironmentVariableIsSet("STILMAR_STARTUP_CHILD"))
            QSKIP("run by the test above");
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        Platform::setSearchDirectoriesForTesting({QStringLiteral(STILMAR_BIN_DIR)});
        Splash::setStartupSteps(&Shell::startUp);
        Splash::instance();
        // The main window counts as shown once any top-level widget is a Stilmar.
        const auto mainWindowShown = [] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.cbegin(), windows.cend(),
                               [](QWidget *w) { return qobject_cast<Stilmar *>(w) != nullptr; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 40000);
    }

    // Puts back Qt's default message handler in case start-up installed its own.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
