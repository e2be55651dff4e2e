// The main window as a user meets it: the title follows the login, the tool
// bar follows the preferences, the geometry comes back, command-line and
// handed-over files open in project windows after a login, and leaving never
// loses work.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "registers/registers.h"
#include "shell/singleinstance.h"
#include "shell/stilmar.h"
#include "projects/formlistfile.h"
#include "projects/projectarguments.h"
#include "tests/db/dbtest.h"

class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    int m_user = 0;
    QStringList m_shownDialogs;

    // Records the class of the next custom dialogs run and cancels them.
    void recordDialogs(int count)
    {
        for (int i = 0; i < count; ++i)
            Dialogs::setNextExecForTesting([this](QDialog *d) {
                m_shownDialogs << QString::fromLatin1(d->metaObject()->className());
                return int(QDialog::Rejected);
            });
    }

    Stilmar *newWindow()
    {
        auto *window = new Stilmar;
        window->show();
        // Its delayed start runs the wizard or asks for a login; the seam cancels either.
        QTest::qWait(150);
        return window;
    }

private slots:
    void initTestCase()
    {
        DbTest::setUpApplication();
        Dialogs::resetForTesting();
        m_db = DbTest::openDatabase(m_tmp.filePath("db.sqlite3"), this);
        currentUser(this);
        Registers::registerDocumentKinds();
        Db::dbt_users row;
        row.name = QString::fromUtf8("Jan Hrubeš");
        row.password = "x";
        row.dir_subdir = "vystup";
        m_user = m_db->saveUser(row).toInt();
        QVERIFY(m_user > 0);
    }

    void init()
    {
        Dialogs::resetForTesting();
        currentUser()->setUser(0);
    }

    // The delayed start runs the first-run wizard while the settings ask for
    // it and nothing after it; otherwise it asks for the login. The wizard's
    // action runs it whenever chosen.
    void delayedStartRunsTheWizardOrTheLogin_data()
    {
        QTest::addColumn<QVariant>("runWizard");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first start") << QVariant() << "InitWizard";
        QTest::newRow("wizard asked for") << QVariant(true) << "InitWizard";
        QTest::newRow("wizard done") << QVariant(false) << "LoginDialog";
    }
    void delayedStartRunsTheWizardOrTheLogin()
    {
        QFETCH(QVariant, runWizard);
        QFETCH(QString, shown);
        if (runWizard.isValid())
            MSettings::instance()->setValue("general/run-init-wizard", runWizard);
        m_shownDialogs.clear();
        recordDialogs(3);
        std::unique_ptr<Stilmar> window(newWindow());
        QCOMPARE(m_shownDialogs, QStringList{shown});
        QAction *action = window->findChild<QAction *>("f_initwizard");
        QVERIFY(action && action->isEnabled());
        action->trigger();
        QCOMPARE(m_shownDialogs, (QStringList{shown, "InitWizard"}));
        MSettings::instance()->remove("general/run-init-wizard");
    }

    void titleFollowsTheLogin()
    {
        std::unique_ptr<Stilmar> window(newWindow());
        currentUser()->setUser(m_user);
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Stilmar - Jan Hrubeš"));
        currentUser()->setUser(0);
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Stilmar - žádný přihlášený uživatel"));
    }

    void toolBarFollowsThePreferences()
    {
        std::unique_ptr<Stilmar> window(newWindow());
        auto *bar = window->findChild<QToolBar *>("toolbar-pelu-window");
        QVERIFY(bar);
        QCOMPARE(bar->iconSize(), QSize(32, 32));
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        MSettings::instance()->setValue("general/iconsize", 48);
        MSettings::instance()->setValue("general/toolbarstyle", 0);
        emit MsgCenter::instance()->preferencesChanged();
        QCOMPARE(bar->iconSize(), QSize(48, 48));
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QStringList texts;
        for (QAction *a : bar->actions())
            texts << a->text();
        QCOMPARE(texts, QStringList({"Nový projekt", QString::fromUtf8("Přihlášení"), QString::fromUtf8("Nastavení"),
                                     QString::fromUtf8("Ukončit"), "O aplikaci"}));
        QStringList menus;
        for (QAction *a : window->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"Soubor", QString::fromUtf8("Zobrazení"), QString::fromUtf8("Nápověda")}));
        MSettings::instance()->remove("general/iconsize");
        MSettings::instance()->remove("general/toolbarstyle");
    }

    void geometryComesBack()
    {
        MSettings::instance()->setValue("general/exit-dontask", true);
        Stilmar *window = newWindow();
        QCOMPARE(window->size(), QSize(1100, 700));
        window->resize(800, 600);
        QPointer<Stilmar> guard(window);
        window->close();
        QTRY_VERIFY(!guard);
        std::unique_ptr<Stilmar> again(newWindow());
        QCOMPARE(again->size(), QSize(800, 600));
        MSettings::instance()->remove("general/exit-dontask");
    }

    void handedOverFilesOpenAfterTheLogin()
    {
        std::unique_ptr<Stilmar> window(newWindow());
        Stilmar::handOff(QStringLiteral("[\"/nonexistent/a.pdf\"]"));
        QTest::qWait(50);
        QCOMPARE(window->projectWindows().size(), 0); // nobody logged in: held
        currentUser()->setUser(m_user);
        QTRY_COMPARE(window->projectWindows().size(), 1);
        Stilmar::handOff(QStringLiteral("not json"));
        QTRY_COMPARE(window->projectWindows().size(), 2); // an empty project
        // A second login opens nothing that was already opened.
        currentUser()->setUser(0);
        currentUser()->setUser(m_user);
        QTest::qWait(50);
        QCOMPARE(window->projectWindows().size(), 2);
        qDeleteAll(window->projectWindows());
    }

    // Through the real instance layer: a later start's arguments, made
    // absolute where it ran, open in one project window; no arguments open an
    // empty one.
    void laterStartOpensItsFilesInOneWindow()
    {
        currentUser()->setUser(m_user);
        std::unique_ptr<Stilmar> window(newWindow());
        const QString name = QStringLiteral("stilmar-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance running(name, nullptr);
        QVERIFY(!running.isRunning());
        connect(&running, &SingleInstance::messageReceived, &Stilmar::handOff);

        QTemporaryDir work;
        const QStringList names = {QString::fromUtf8("Žluťoučký kůň.pdf"), QStringLiteral("sub/b.pdf")};
        for (const QString &n : names) {
            QDir(work.path()).mkpath(QFileInfo(n).path());
            QFile f(work.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("%PDF-1.4\n") > 0);
        }
        SingleInstance later(name, nullptr);
        QVERIFY(later.isRunning());
        const QStringList sent = ProjectArguments::filePaths({"stilmar", "--lang", "cs_CZ", names.at(0), names.at(1)},
                                                             work.path());
        QVERIFY(later.sendMessage(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(sent)).toJson()), 5000));
        QTRY_COMPARE(window->projectWindows().size(), 1);
        QStringList opened;
        const auto *files = window->projectWindows().first()->projectForm()->findChild<FormlistFile *>("f_files");
        for (const ProjectFileInfo &info : files->files(true))
            opened << info.path;
        opened.sort();
        QStringList expected = {work.filePath(names.at(0)), work.filePath(names.at(1))};
        expected.sort();
        QCOMPARE(opened, expected);

        QVERIFY(later.sendMessage(QStringLiteral("[]"), 5000));
        QTRY_COMPARE(window->projectWindows().size(), 2);
        const QList<DocumentProject *> windows = window->projectWindows();
        const auto *second = (windows.first()->projectForm()->findChild<FormlistFile *>("f_files") == files ? windows.last()
                                                                                                          : windows.first());
        QVERIFY(second->projectForm()->findChild<FormlistFile *>("f_files")->files(true).isEmpty());
        qDeleteAll(window->projectWindows());
    }

    void leavingAsksAboutUnsavedWork_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("Storno keeps it running") << int(QMessageBox::Cancel) << false;
        QTest::newRow("Zahodit leaves") << int(QMessageBox::Discard) << true;
    }
    void leavingAsksAboutUnsavedWork()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        // Even with the plain question switched off, unsaved work is asked about.
        MSettings::instance()->setValue("general/exit-dontask", true);
        currentUser()->setUser(m_user);
        Stilmar *window = newWindow();
        QPointer<Stilmar> guard(window);
        window->findChild<QAction *>("f_newproject")->trigger();
        QCOMPARE(window->projectWindows().size(), 1);
        DocumentProject *project = window->projectWindows().first();
        QTest::keyClicks(project->projectForm()->findChild<QLineEdit *>("f_name"), QStringLiteral("Zmena"));
        QVERIFY(project->projectForm()->isModified());
        Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        QVERIFY(Dialogs::lastQuestionForTesting().contains(QString::fromUtf8("Některé projekty mají neuložené změny.")));
        QTest::qWait(50);
        QCOMPARE(guard.isNull(), closed);
        delete guard.data();
        MSettings::instance()->remove("general/exit-dontask");
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
