// The main window as a user meets it: the title follows the login, the tool
// bar follows the preferences, the geometry comes back, command-line and
// handed-over files open in project windows after a login, and leaving never
// loses work.
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/documentfactory.h"
#include "framework/documentform.h"
#include "framework/documentwidget.h"
#include "framework/mtreeview.h"
#include "login/currentuser.h"
#include "projects/documentlistproject.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "registers/documentlistcertification.h"
#include "registers/formlistcertificates.h"
#include "registers/formlistdates.h"
#include "registers/registers.h"
#include "shell/preferences.h"
#include "shell/singleinstance.h"
#include "shell/stilmar.h"
#include "projects/formlistfile.h"
#include "projects/projectarguments.h"
#include "tests/db/dbtest.h"

// Each slot builds its own main window on the one database opened in initTestCase; the Dialogs
// testing hooks answer its questions and record what was shown, and settings keys a test sets are
// removed at its end, so the next test starts from the defaults.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Opened in initTestCase over a file in m_tmp; tests store records through it and read them
    // back afterwards to tell whether leaving saved an editor's change.
    Db::Database *m_db = nullptr;
    // Id of the user stored in initTestCase; tests log in with currentUser()->setUser(m_user), and
    // init() logs out with 0 before each test.
    int m_user = 0;
    // Class names of the dialogs recordDialogs caught, in the order they ran; the test that reads
    // it clears it first.
    QStringList m_shownDialogs;

    // Records the class of the next custom dialogs run and cancels them.
    void recordDialogs(int count)
    {
        // One handler is registered per expected dialog, so count sets how many later custom
        // dialogs are recorded; recordDialogs(3) covers the delayed start's dialog, the wizard
        // action's and one more.
        for (int i = 0; i < count; ++i)
            Dialogs::setNextExecForTesting([this](QDialog *d) {
                // metaObject() gives the dynamic class, so the recorded name is that of the dialog
                // actually run, e.g. "InitWizard" or "LoginDialog".
                m_shownDialogs << QString::fromLatin1(d->metaObject()->className());
                // Rejecting cancels the wizard or the login, so the test goes on with nobody
                // logged in and no settings written by the wizard.
                return int(QDialog::Rejected);
            });
    }

    // The editor of the record as the list of its kind in "Nastavení" opens
    // it; the dialog then closes and hands the editor over.
    DocumentWidget *openInPreferences(QWidget *opener, const QByteArray &kind, int id)
    {
        // Held in a QPointer so the caller gets null when the editor died with the dialog instead
        // of being handed over.
        QPointer<DocumentWidget> editor;
        // The handler runs in place of the dialog's exec, so its lists exist but no event loop is
        // entered; only the list whose doctype matches kind opens an editor.
        Dialogs::setNextExecForTesting([&](QDialog *dialog) {
            for (auto *list : dialog->findChildren<AbstractDocumentListWidget *>())
                if (list->doctype().toLatin1() == kind) {
                    // slotEdit is invoked by name through the meta-object system, with the record
                    // id wrapped in a QVariant.
                    QMetaObject::invokeMethod(list, "slotEdit", Q_ARG(QVariant, QVariant(id)));
                    // The editor is looked up under the list right after slotEdit, while the
                    // dialog still exists.
                    editor = list->findChild<DocumentWidget *>();
                }
            // Rejecting closes "Nastavení"; the tests that use this then expect the editor under
            // the main window.
            return int(QDialog::Rejected);
        });
        Preferences::openDialog(opener, false);
        // Flushes deferred deletions, so a dialog deleted with deleteLater is gone, and its editor
        // has either moved or died, before the pointer is returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor;
    }

    // A stored record of the kind; its id.
    int storedRecord(const QByteArray &kind)
    {
        // Each branch stores a minimal row of its kind and returns the id the save gave, as an
        // int; any kind not matched falls through to a book entry.
        if (kind == "project") {
            Db::dbt_projects row;
            row.name = QString::fromUtf8("Uložený projekt");
            row.type = "zpmz";
            row.zalozeno = QDateTime::currentDateTime();
            return m_db->saveProject(row).toInt();
        }
        // The user kind reuses the user from initTestCase instead of storing another.
        if (kind == "user")
            return m_user;
        if (kind == "katastr") {
            Db::dbt_cadaster_areas row;
            row.number = "999902";
            row.name = QString::fromUtf8("Záložkov");
            return m_db->saveCadasterArea(row).toInt();
        }
        if (kind == "office") {
            Db::dbt_cadaster_offices row;
            row.number = "9902";
            row.name = QString::fromUtf8("Pracoviště Záložkov");
            row.email = "kp.zalozkov@katastr.test";
            return m_db->saveCadasterOffice(row).toInt();
        }
        if (kind == "timeauth") {
            Db::dbt_timeauths row;
            row.name = QString::fromUtf8("Autorita záložek");
            row.url = "https://tsa.example";
            return m_db->saveTimeauth(row).toInt();
        }
        // Reached by "certification" and by any other unmatched kind.
        Db::dbt_certifications row;
        row.year = 2032;
        // The next free number for 2032, so rows stored in earlier test rows do not collide with
        // this one.
        row.number = m_db->nextCertificationNumber(row.year);
        row.name = QString::fromUtf8("Zápis se dvěma daty");
        // Two dates, so the editor's date list holds more than one row.
        row.dates = {QDateTime(QDate(2032, 1, 5), QTime(9, 0)), QDateTime(QDate(2032, 1, 6), QTime(9, 0))};
        return m_db->saveCertification(row).toInt();
    }

    // The caller owns the returned window: tests hold it in a unique_ptr or close or delete it
    // through a QPointer.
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
        // One database for the whole run, in a temporary directory that lives as long as the test
        // object.
        DbTest::setUpApplication();
        Dialogs::resetForTesting();
        m_db = DbTest::openDatabase(m_tmp.filePath("db.sqlite3"), this);
        currentUser(this);
        Registers::registerDocumentKinds();
        DocumentProject::registerKind();
        Db::dbt_users row;
        row.name = QString::fromUtf8("Jan Hrubeš");
        row.password = "x";
        row.dir_subdir = "vystup";
        m_user = m_db->saveUser(row).toInt();
        // Every later login uses this id, so a failed save stops the run here.
        QVERIFY(m_user > 0);
    }

    void init()
    {
        // Before each test: no queued answers or recorded dialogs from the last one, and nobody
        // logged in.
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
        // An invalid QVariant leaves the key unset, which is the "first start" row.
        if (runWizard.isValid())
            MSettings::instance()->setValue("general/run-init-wizard", runWizard);
        m_shownDialogs.clear();
        recordDialogs(3);
        std::unique_ptr<Stilmar> window(newWindow());
        // The delayed start may come after newWindow()'s wait on a busy machine.
        QTRY_COMPARE(m_shownDialogs, QStringList{shown});
        QAction *action = window->findChild<QAction *>("f_initwizard");
        QVERIFY(action && action->isEnabled());
        action->trigger();
        // The wizard's action shows the wizard again even when the settings say it was done.
        QCOMPARE(m_shownDialogs, (QStringList{shown, "InitWizard"}));
        // With the key removed, later windows run the wizard at their start again; newWindow's
        // seam cancels it.
        MSettings::instance()->remove("general/run-init-wizard");
    }

    void titleFollowsTheLogin()
    {
        std::unique_ptr<Stilmar> window(newWindow());
        // Compared with no wait after setUser, so the title has to change within the login call
        // itself.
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
        // The size and style with neither key set.
        QCOMPARE(bar->iconSize(), QSize(32, 32));
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        MSettings::instance()->setValue("general/iconsize", 48);
        MSettings::instance()->setValue("general/toolbarstyle", 0);
        // The preferences signal alone has to apply the new values to the existing bar; 0 is read
        // as Qt::ToolButtonIconOnly.
        emit MsgCenter::instance()->preferencesChanged();
        QCOMPARE(bar->iconSize(), QSize(48, 48));
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QStringList texts;
        for (QAction *a : bar->actions())
            texts << a->text();
        // The order of the actions is compared too, not only which are present.
        QCOMPARE(texts, QStringList({"Nový projekt", QString::fromUtf8("Přihlášení"), QString::fromUtf8("Nastavení"),
                                     QString::fromUtf8("Ukončit"), "O aplikaci"}));
        QStringList menus;
        for (QAction *a : window->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"Soubor", QString::fromUtf8("Zobrazení"), QString::fromUtf8("Nápověda")}));
        MSettings::instance()->remove("general/iconsize");
        MSettings::instance()->remove("general/toolbarstyle");
    }

    // A hand-written icon size outside the settings' range reads alike in the
    // main window, an editor window and "Nastavení" (it made the main window
    // larger than the screen).
    void handWrittenIconSizeReadsAlike_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("size");
        // Stored as strings, as a hand edit of the settings file would store them; 4000 reads as
        // 128 and 4 as 16.
        QTest::newRow("4000") << QVariant("4000") << 128;
        QTest::newRow("4") << QVariant("4") << 16;
    }
    void handWrittenIconSizeReadsAlike()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, size);
        MSettings::instance()->setValue("general/iconsize", stored);
        std::unique_ptr<Stilmar> window(newWindow());
        QCOMPARE(window->findChild<QToolBar *>("toolbar-pelu-window")->iconSize(), QSize(size, size));
        // An editor of the "user" kind, made without a parent, must show the same clamped size in
        // its own bar.
        std::unique_ptr<DocumentWidget> editor(createDocumentWindow(nullptr, "user"));
        QVERIFY(editor);
        QCOMPARE(editor->findChild<QToolBar *>("toolbar")->iconSize(), QSize(size, size));
        // Only constructed, never shown: the spin box has to hold the clamped value already.
        Preferences preferences;
        QCOMPARE(preferences.findChild<QSpinBox *>("f_iconsize")->value(), size);
        MSettings::instance()->remove("general/iconsize");
    }

    void geometryComesBack()
    {
        // Set so that close() leaves without the plain question.
        MSettings::instance()->setValue("general/exit-dontask", true);
        Stilmar *window = newWindow();
        // The size expected with no size stored yet.
        QCOMPARE(window->size(), QSize(1100, 700));
        window->resize(800, 600);
        QPointer<Stilmar> guard(window);
        // The window is deleted later, not inside close(), hence the QTRY wait on the guard.
        window->close();
        QTRY_VERIFY(!guard);
        std::unique_ptr<Stilmar> again(newWindow());
        // A new window takes the size the closed one stored.
        QCOMPARE(again->size(), QSize(800, 600));
        MSettings::instance()->remove("general/exit-dontask");
    }

    void handedOverFilesOpenAfterTheLogin()
    {
        std::unique_ptr<Stilmar> window(newWindow());
        // handOff is static and takes a JSON array of paths; a path that does not exist still
        // opens a project window once someone logs in.
        Stilmar::handOff(QStringLiteral("[\"/nonexistent/a.pdf\"]"));
        QTest::qWait(50);
        QCOMPARE(window->projectWindows().size(), 0); // nobody logged in: held
        currentUser()->setUser(m_user);
        QTRY_COMPARE(window->projectWindows().size(), 1);
        // Text that is not JSON opens one empty project window instead of nothing.
        Stilmar::handOff(QStringLiteral("not json"));
        QTRY_COMPARE(window->projectWindows().size(), 2); // an empty project
        // A second login opens nothing that was already opened.
        currentUser()->setUser(0);
        currentUser()->setUser(m_user);
        QTest::qWait(50);
        QCOMPARE(window->projectWindows().size(), 2);
        // The project windows are deleted before the main window goes out of scope.
        qDeleteAll(window->projectWindows());
    }

    // Through the real instance layer: a later start's arguments, made
    // absolute where it ran, open in one project window; no arguments open an
    // empty one.
    void laterStartOpensItsFilesInOneWindow()
    {
        // Logged in before the window is made, so the handed-over files are not held.
        currentUser()->setUser(m_user);
        std::unique_ptr<Stilmar> window(newWindow());
        // The process id in the name keeps parallel test runs out of each other's instance.
        const QString name = QStringLiteral("stilmar-test-%1").arg(QCoreApplication::applicationPid());
        // The first instance under a fresh name finds nothing running.
        SingleInstance running(name, nullptr);
        QVERIFY(!running.isRunning());
        // Messages of the later instance reach Stilmar::handOff, the same entry the hand-over test
        // uses.
        connect(&running, &SingleInstance::messageReceived, &Stilmar::handOff);

        QTemporaryDir work;
        // A name with Czech letters and one in a subfolder check both the encoding and the
        // relative paths.
        const QStringList names = {QString::fromUtf8("Žluťoučký kůň.pdf"), QStringLiteral("sub/b.pdf")};
        for (const QString &n : names) {
            // Creates "sub" for the second name; for the first, path() is "." which exists
            // already.
            QDir(work.path()).mkpath(QFileInfo(n).path());
            QFile f(work.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("%PDF-1.4\n") > 0);
        }
        // A second object under the same name sees the first as running and can send to it.
        SingleInstance later(name, nullptr);
        QVERIFY(later.isRunning());
        // The program name and "--lang cs_CZ" are not files; the two names come back absolute
        // against work.path(), as the expected list below shows.
        const QStringList sent = ProjectArguments::filePaths({"stilmar", "--lang", "cs_CZ", names.at(0), names.at(1)},
                                                             work.path());
        // Sent as a JSON array with a five-second timeout.
        QVERIFY(later.sendMessage(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(sent)).toJson()), 5000));
        QTRY_COMPARE(window->projectWindows().size(), 1);
        QStringList opened;
        const auto *files = window->projectWindows().first()->projectForm()->findChild<FormlistFile *>("f_files");
        for (const ProjectFileInfo &info : files->files(true))
            opened << info.path;
        // Both lists are sorted, so only which files opened counts, not their order.
        opened.sort();
        QStringList expected = {work.filePath(names.at(0)), work.filePath(names.at(1))};
        expected.sort();
        QCOMPARE(opened, expected);

        // An empty array opens a second, empty window.
        QVERIFY(later.sendMessage(QStringLiteral("[]"), 5000));
        QTRY_COMPARE(window->projectWindows().size(), 2);
        const QList<DocumentProject *> windows = window->projectWindows();
        // The order of projectWindows() is not relied on: the new window is the one that does not
        // own the first window's file list.
        const auto *second = (windows.first()->projectForm()->findChild<FormlistFile *>("f_files") == files ? windows.last()
                                                                                                          : windows.first());
        QVERIFY(second->projectForm()->findChild<FormlistFile *>("f_files")->files(true).isEmpty());
        qDeleteAll(window->projectWindows());
    }

    // Leaving by "Ukončit" and by the window frame's close, answered "Ano",
    // keeps the window's size, a list's columns and sort order and the
    // splitter, and deletes the window.
    void leavingKeepsTheLayout_data()
    {
        QTest::addColumn<bool>("byFrame");
        QTest::newRow("Ukončit") << false;
        QTest::newRow("window frame") << true;
    }
    void leavingKeepsTheLayout()
    {
        QFETCH(bool, byFrame);
        MSettings *settings = MSettings::instance();
        // Off, so the plain question comes and the exec hook below answers it "Ano".
        settings->setValue("general/exit-dontask", false);
        Stilmar *window = newWindow();
        QPointer<Stilmar> guard(window);
        AbstractDocumentListWidget *list = window->findChild<DocumentListProject *>();
        QVERIFY(list);
        // The list's set-up (its columns, rows and stored splitter) runs queued.
        QTRY_VERIFY(list->proxy());
        // Runs the queued set-up to its end now, so a stored splitter or header restored later
        // cannot overwrite the changes made below.
        QCoreApplication::sendPostedEvents();
        MTreeView *view = list->treeView();
        const QString sizeKey = QStringLiteral("general/%1size").arg(window->objectName());
        const QString headerKey = view->objectName() + QStringLiteral("/header");
        const QString splitterKey = list->objectName() + QStringLiteral("_splitterState");
        // With the keys removed first, whatever is read after leaving can only have been written
        // by this leave.
        for (const QString &key : {sizeKey, headerKey, splitterKey})
            settings->remove(key);
        window->resize(1010, 640);
        // Column 6 descending and column 9 hidden are the values read back from the stored header
        // state.
        view->sortByColumn(6, Qt::DescendingOrder);
        view->setColumnHidden(9, true);
        auto *splitter = list->findChild<QSplitter *>(QStringLiteral("f_splitter"));
        QVERIFY(splitter);
        splitter->setSizes({500, 300});
        // setSizes emits no splitterMoved, so the signal is emitted by hand to reach the code that
        // stores the splitter.
        emit splitter->splitterMoved(500, 1); // as a drag of the handle announces it

        // Accepted stands for "Ano" in the plain question's dialog.
        Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); });
        if (byFrame) {
            // As the window system delivers the frame's close: to the window's handle.
            QCloseEvent close;
            // Marked spontaneous, as events from the window system are, so it takes the path of a
            // real frame close.
            QSpontaneKeyEvent::setSpontaneous(&close);
            QCoreApplication::sendEvent(window->windowHandle(), &close);
        } else {
            window->findChild<QAction *>("f_exit")->trigger();
        }
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(settings->value(sizeKey).toSize(), QSize(1010, 640));
        // A standalone header over an empty ten-column model, so section 9 exists when the stored
        // state is restored.
        QHeaderView header(Qt::Horizontal);
        QStandardItemModel columns(0, 10);
        header.setModel(&columns);
        QVERIFY(header.restoreState(settings->value(headerKey).toByteArray()));
        QCOMPARE(header.sortIndicatorSection(), 6);
        QCOMPARE(header.sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(header.isSectionHidden(9));
        // Only that something was stored for the splitter; its sizes are not compared.
        QVERIFY(!settings->value(splitterKey).toByteArray().isEmpty());
        settings->remove("general/exit-dontask");
    }

    void leavingAsksAboutUnsavedWork_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        // Storno keeps the program running, Zahodit leaves without saving.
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
        // The question names the project window by the name typed into it.
        QVERIFY(Dialogs::lastQuestionForTesting().contains(QString::fromUtf8("Některá okna mají neuložené změny:\n– Projekt „Zmena“")));
        QTest::qWait(50);
        QCOMPARE(guard.isNull(), closed);
        // When the window is already gone, data() is null and deleting a null pointer does
        // nothing.
        delete guard.data();
        MSettings::instance()->remove("general/exit-dontask");
    }

    // Leaving asks about every modified editor window and names it, also
    // with "Příště se mě neptat" ticked: register editors handed over when
    // "Nastavení" closed and a book entry's editor with a date still in its
    // cell. "Uložit" stores each; an unmodified editor asks nothing.
    void leavingAsksAboutModifiedEditors_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("dontAsk");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("named");
        const QString area = QString::fromUtf8("Katastrální území „Valeč u Hradiště upraveno“");
        const QString user = QString::fromUtf8("Uživatel „Jan Hrubeš“");
        const QString office = QString::fromUtf8("Katastrální pracoviště „Praha“");
        const QString book = QString::fromUtf8("Ověření „%1/2031 Zápis“");
        const QString authority = QString::fromUtf8("Autorita pro časová razítka „Autorita upravená“");
        const int save = QMessageBox::Save, discard = QMessageBox::Discard, cancel = QMessageBox::Cancel;
        QTest::newRow("area, Zahodit") << QByteArray("katastr") << true << false << discard << area;
        QTest::newRow("area, Příště se mě neptat, Uložit") << QByteArray("katastr") << true << true << save << area;
        QTest::newRow("area unchanged, Příště se mě neptat") << QByteArray("katastr") << false << true << save << QString();
        QTest::newRow("user with a certificate added, Uložit") << QByteArray("user") << true << false << save << user;
        QTest::newRow("user, Příště se mě neptat, Storno") << QByteArray("user") << true << true << cancel << user;
        QTest::newRow("office, Příště se mě neptat, Uložit") << QByteArray("office") << true << true << save << office;
        QTest::newRow("book entry, date in its cell, Uložit") << QByteArray("certification") << true << false << save << book;
        QTest::newRow("book entry, Příště se mě neptat, Zahodit")
            << QByteArray("certification") << true << true << discard << book;
        QTest::newRow("authority, Uložit") << QByteArray("timeauth") << true << false << save << authority;
        QTest::newRow("authority, Příště se mě neptat, Storno")
            << QByteArray("timeauth") << true << true << cancel << authority;
    }
    void leavingAsksAboutModifiedEditors()
    {
        QFETCH(QByteArray, kind);
        QFETCH(bool, change);
        QFETCH(bool, dontAsk);
        QFETCH(int, answer);
        QFETCH(QString, named);
        // Even with exit-dontask true the unsaved-work question still has to come, and it has to
        // stay away when nothing changed.
        MSettings::instance()->setValue("general/exit-dontask", dontAsk);
        currentUser()->setUser(m_user);
        Stilmar *window = newWindow();
        QPointer<Stilmar> guard(window);

        // The record, its editor, the change, and how to read the change back.
        DocumentWidget *editor = nullptr;
        // Read after leaving, it tells whether the change reached the database.
        std::function<bool()> stored;
        if (kind == "katastr") {
            Db::dbt_cadaster_areas row;
            row.number = "999901";
            row.name = QString::fromUtf8("Valeč u Hradiště");
            const int id = m_db->saveCadasterArea(row).toInt();
            editor = openInPreferences(window, kind, id);
            QVERIFY(editor);
            // Only the area has an unchanged row; every other kind always makes its change.
            if (change)
                editor->findChild<QLineEdit *>("f_name")->setText(row.name + QStringLiteral(" upraveno"));
            stored = [this, id] { return m_db->cadasterAreas(id).value(0).name.endsWith(QStringLiteral("upraveno")); };
        } else if (kind == "office") {
            Db::dbt_cadaster_offices row;
            row.number = "9901";
            row.name = "Praha";
            row.email = "kp.praha@katastr.test";
            const int id = m_db->saveCadasterOffice(row).toInt();
            editor = openInPreferences(window, kind, id);
            QVERIFY(editor);
            editor->findChild<QLineEdit *>("f_email")->setText("druhy@katastr.test");
            stored = [this, id] { return m_db->cadasterOffices(id).value(0).email == "druhy@katastr.test"; };
        } else if (kind == "timeauth") {
            Db::dbt_timeauths row;
            row.name = "Autorita";
            row.url = "https://tsa.example";
            const int id = m_db->saveTimeauth(row).toInt();
            editor = openInPreferences(window, kind, id);
            QVERIFY(editor);
            editor->findChild<QLineEdit *>("f_name")->setText(QString::fromUtf8("Autorita upravená"));
            stored = [this, id] { return m_db->timeauths(id).value(0).name == QString::fromUtf8("Autorita upravená"); };
        } else if (kind == "user") {
            editor = openInPreferences(window, kind, m_user);
            QVERIFY(editor);
            // Counted first, so the check holds exactly one added certificate.
            const int before = m_db->userCertificates(m_user).size();
            Db::dbt_certificates certificate;
            certificate.keystore_type = "INTERNAL";
            certificate.name = QString::fromUtf8("Druhý certifikát");
            certificate.isNull = false;
            editor->findChild<FormlistCertificates *>()->addRecord(certificate, true);
            stored = [this, before] { return m_db->userCertificates(m_user).size() == before + 1; };
        } else {
            Db::dbt_certifications row;
            row.year = 2031;
            row.number = m_db->nextCertificationNumber(row.year);
            row.name = QString::fromUtf8("Zápis");
            const int id = m_db->saveCertification(row).toInt();
            // Fills the book entry's number into the expected name, e.g. "Ověření „1/2031 Zápis“"
            // when the number given is 1.
            named = named.arg(row.number);
            auto *list = window->findChild<DocumentListCertification *>();
            QVERIFY(list);
            // Opened from the main window's own book list, not through "Nastavení".
            QMetaObject::invokeMethod(list, "slotEdit", Q_ARG(QVariant, QVariant(id)));
            editor = list->findChild<DocumentWidget *>();
            QVERIFY(editor);
            // The editor has to be the active window for typing to go into the date cell.
            QApplication::setActiveWindow(editor);
            QVERIFY(QTest::qWaitFor([editor] { return editor->isActiveWindow(); }));
            auto *dates = editor->findChild<FormlistDates *>();
            editor->findChild<QTabWidget *>("f_tabwidget")->setCurrentWidget(dates->parentWidget());
            dates->addItemAction()->trigger();
            // The date stays in the cell editor, not committed to the row, which the row name
            // calls a date still in its cell.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7.2.2027"));
            stored = [this, id] {
                return m_db->certifications(id).value(0).dates == QList<QDateTime>{QDateTime(QDate(2027, 2, 7), QTime())};
            };
        }
        // Handed over to the main window, or opened from its book list.
        QVERIFY(window->findChildren<DocumentWidget *>().contains(editor));

        Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        const QString question = Dialogs::lastQuestionForTesting();
        if (named.isEmpty()) {
            QVERIFY2(!question.contains(QString::fromUtf8("neuložené změny")), qPrintable(question));
        } else {
            QVERIFY2(question.contains(QString::fromUtf8("Některá okna mají neuložené změny:")), qPrintable(question));
            QVERIFY2(question.contains(named), qPrintable(question));
        }
        QTest::qWait(50);
        // Only Storno keeps the program; Uložit and Zahodit both leave.
        QCOMPARE(guard.isNull(), answer != QMessageBox::Cancel);
        // Only a changed editor answered Uložit writes; the unchanged area answered Uložit stores
        // nothing.
        QCOMPARE(stored(), change && answer == QMessageBox::Save);
        delete guard.data();
        MSettings::instance()->remove("general/exit-dontask");
    }

    // Editors of every kind, new and stored, whose tabs were only clicked
    // through hold no unsaved work: leaving asks the plain question alone.
    void shownTabsAreNoChange_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("stored");
        // Six kinds, each new and stored: twelve rows.
        for (const char *kind : {"project", "user", "katastr", "office", "timeauth", "certification"})
            for (bool stored : {false, true})
                QTest::addRow("%s, %s", kind, stored ? "stored" : "new") << QByteArray(kind) << stored;
    }
    void shownTabsAreNoChange()
    {
        QFETCH(QByteArray, kind);
        QFETCH(bool, stored);
        MSettings::instance()->setValue("general/exit-dontask", false);
        currentUser()->setUser(m_user);
        Stilmar *window = newWindow();
        QPointer<Stilmar> guard(window);
        // 0 for a new editor, which then gets an invalid QVariant as its id.
        const int id = stored ? storedRecord(kind) : 0;
        QVERIFY(!stored || id > 0);
        DocumentWidget *editor = createDocumentWindow(kind, window, stored ? QVariant(id) : QVariant());
        QVERIFY(editor);
        editor->show();
        editor->slotLoad(stored ? QVariant(id) : QVariant());
        QApplication::setActiveWindow(editor);
        QVERIFY(QTest::qWaitFor([editor] { return editor->isActiveWindow(); }));
        for (QTabWidget *tabs : editor->findChildren<QTabWidget *>()) {
            for (int page = 0; page < tabs->count(); ++page) {
                tabs->setCurrentIndex(page);
                // The 20 ms let whatever showing a page starts run before the next page is shown.
                QTest::qWait(20);
            }
            tabs->setCurrentIndex(0);
        }
        QTest::qWait(20);
        QVERIFY(!editor->isModified());

        bool plainQuestion = false;
        // The plain question is a custom dialog run through the exec hook; the flag shows it was
        // asked.
        Dialogs::setNextExecForTesting([&plainQuestion](QDialog *) {
            plainQuestion = true;
            return int(QDialog::Accepted);
        });
        window->findChild<QAction *>("f_exit")->trigger();
        // No message box at all, so nothing asked about unsaved work.
        QVERIFY2(Dialogs::shownForTesting().isEmpty(), qPrintable(Dialogs::shownForTesting().join('|')));
        QVERIFY(plainQuestion);
        QTest::qWait(50);
        QVERIFY(guard.isNull());
        MSettings::instance()->remove("general/exit-dontask");
    }

    // Editors opened from a "Nastavení" that a project window opened go to
    // the main window: they outlive the project window and leaving asks about them.
    void editorsOfAProjectsPreferencesOutliveIt()
    {
        MSettings::instance()->setValue("general/exit-dontask", true);
        currentUser()->setUser(m_user);
        Stilmar *window = newWindow();
        QPointer<Stilmar> guard(window);
        window->findChild<QAction *>("f_newproject")->trigger();
        // value(0) is null when no project window opened, which the QVERIFY then reports.
        QPointer<DocumentProject> project = window->projectWindows().value(0);
        QVERIFY(project);
        Db::dbt_timeauths row;
        row.name = "Autorita projektu";
        row.url = "https://tsa.example";
        const int id = m_db->saveTimeauth(row).toInt();
        // "Nastavení" is opened with the project form as the opener.
        QPointer<DocumentWidget> editor = openInPreferences(project->projectForm(), "timeauth", id);
        QVERIFY(editor);
        editor->findChild<QLineEdit *>("f_url")->setText("https://tsa2.example");
        // Deleting the project window must not take the editor with it.
        delete project.data();
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), window);

        Dialogs::setNextAnswerForTesting(QMessageBox::Save);
        window->findChild<QAction *>("f_exit")->trigger();
        QVERIFY(Dialogs::lastQuestionForTesting().contains(
            QString::fromUtf8("Autorita pro časová razítka „Autorita projektu“")));
        // Checked right after the trigger, so the save happens within the leave call, before the
        // window goes.
        QCOMPARE(m_db->timeauths(id).value(0).url, QStringLiteral("https://tsa2.example"));
        QTest::qWait(50);
        QVERIFY(guard.isNull());
        MSettings::instance()->remove("general/exit-dontask");
    }
};

// QTEST_MAIN builds the application object and runs the private slots in the order declared, with
// init() before each.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
