// Leaving the program while a processing run goes on: the question whether to
// wait, the question about other windows' unsaved work, and the end of the
// program once the run is over. The time-stamp
// authority reads the request and never answers, so the run stays busy until
// its shortened limit.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "projects/documentlistproject.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "registers/registers.h"
#include "shell/stilmar.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

class TestLeavingDuringRun : public QObject
{
    Q_OBJECT
    WorkerTestBed bed;

private slots:
    void initTestCase()
    {
        Dialogs::resetForTesting();
        QString error;
        QVERIFY2(bed.setUp(&error), qPrintable(error));
        Registers::registerDocumentKinds();
        DocumentProject::registerKind();
        Db::Database *db = Db::Database::database(nullptr);
        Db::dbt_users user = currentUser()->user();
        user.default_certificate = bed.internalCertificate();
        user.default_timeauth = bed.timeAuthority();
        user.mail_subject = QStringLiteral("GP %GP");
        user.mail_body = QStringLiteral("GP %GP v k.ú. %KUN");
        QVERIFY(db->saveUser(user).toInt() == user.user);
        currentUser()->setUser(user.user);
        bed.tsa().setMode(TestTsa::Mode::Silent);
        DocumentProjectWorker::setTimestampTimeoutForTesting(2000);
        qputenv("FEXLO_NETWORK_TIMEOUT_MS", "2000");
        MSettings::instance()->setValue(QStringLiteral("general/run-init-wizard"), false);
    }

    void leavingWaitsForTheRun_data()
    {
        QTest::addColumn<QList<int>>("answers"); // in the order asked
        QTest::addColumn<QString>("other");      // when the other window gets unsaved work: before/during/never
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved"); // the other window's project is stored
        QTest::addColumn<int>("unsavedAsked");
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const int save = QMessageBox::Save;
        const int discard = QMessageBox::Discard;
        const int cancel = QMessageBox::Cancel;
        QTest::newRow("wait, then leave") << QList<int>{yes} << "never" << true << false << 0;
        QTest::newRow("do not leave") << QList<int>{no} << "never" << false << false << 0;
        QTest::newRow("do not leave, other modified") << QList<int>{no} << "before" << false << false << 0;
        QTest::newRow("wait, other saved") << QList<int>{yes, save} << "before" << true << true << 1;
        QTest::newRow("wait, other discarded") << QList<int>{yes, discard} << "before" << true << false << 1;
        QTest::newRow("wait, other cancels") << QList<int>{yes, cancel} << "before" << false << false << 1;
        QTest::newRow("changed while waiting, saved") << QList<int>{yes, save} << "during" << true << true << 1;
        QTest::newRow("changed while waiting, cancels") << QList<int>{yes, cancel} << "during" << false << false << 1;
    }

    // A run goes on in one project window while another holds a typed name:
    // the user is asked whether to wait and, before the wait or once the run
    // has ended, about the other window's work; the program never ends with
    // that work lost unasked, and never asks twice about one window.
    void leavingWaitsForTheRun()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, other);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        QFETCH(int, unsavedAsked);
        Dialogs::resetForTesting();
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        window->show();
        QTest::qWait(150); // its delayed start

        window->findChild<QAction *>("f_newproject")->trigger();
        QCOMPARE(window->projectWindows().size(), 1);
        DocumentProject *project = window->projectWindows().first();
        DocumentProjectForm *form = project->projectForm();
        QVariantList paths;
        for (const ProjectFileInfo &file : bed.makeProject(QStringLiteral("run-%1").arg(QTest::currentDataTag())))
            paths << file.path;
        form->addFiles(paths);
        auto *name = form->findChild<QLineEdit *>("f_name");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Deleni pozemku"));
        // Signing and the archive only: no delivery, so no office is needed.
        form->findChild<QTabWidget *>("f_tab_widget")->setCurrentIndex(3);
        auto *mail = form->findChild<QCheckBox *>("f_zprac_mail");
        QTest::mouseClick(mail, Qt::LeftButton, {}, QPoint(6, mail->height() / 2));
        QVERIFY(!mail->isChecked());
        auto *page = project->findChild<QPushButton *>("f_page");
        QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
        page->click();
        QVERIFY(form->isProcessing());

        window->findChild<QAction *>("f_newproject")->trigger();
        QCOMPARE(window->projectWindows().size(), 2);
        DocumentProjectForm *otherForm = window->projectWindows().last()->projectForm();
        QVERIFY(otherForm != form);
        const QString otherName = QStringLiteral("Projekt B %1").arg(QTest::currentDataTag());
        const auto typeOther = [&] {
            auto *edit = otherForm->findChild<QLineEdit *>("f_name");
            edit->setFocus();
            QTest::keyClicks(edit, otherName);
            QVERIFY(otherForm->isModified());
        };
        if (other == QLatin1String("before"))
            typeOther();

        for (int answer : answers)
            Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        const QString wait = QStringLiteral("Dotaz\nProbíhá zpracování. Počkat na jeho dokončení a potom ukončit?");
        QCOMPARE(Dialogs::shownForTesting().value(0), wait);
        QTest::qWait(100);
        QVERIFY(!guard.isNull()); // never while the run goes on
        QVERIFY(form->isProcessing());
        if (other == QLatin1String("during"))
            typeOther();

        QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 50000);
        QTest::qWait(300);
        QCOMPARE(guard.isNull(), closes);
        const QString unsaved = QStringLiteral("Dotaz\nNěkterá okna mají neuložené změny:\n– Projekt „%1“").arg(otherName);
        QCOMPARE(Dialogs::shownForTesting().count(unsaved), unsavedAsked);
        QCOMPARE(Dialogs::shownForTesting().count(wait), 1);
        bool stored = false;
        for (const Db::dbt_projects &p : Db::Database::database(nullptr)->projects(0))
            stored = stored || p.name == otherName;
        QCOMPARE(stored, saved);
        if (!closes) // the other window keeps its work
            QCOMPARE(otherForm->findChild<QLineEdit *>("f_name")->text(), other == QLatin1String("never") ? QString() : otherName);
        delete guard.data();
    }

    // A project opened from the main window's list (its window belongs to
    // the list) is asked about like one from "Nový projekt".
    void projectFromTheListIsAskedAbout()
    {
        Dialogs::resetForTesting();
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        window->show();
        QTest::qWait(150); // its delayed start
        auto *list = window->findChild<DocumentListProject *>();
        QVERIFY(list);
        QVERIFY(QMetaObject::invokeMethod(list, "slotAdd"));
        QCOMPARE(window->projectWindows().size(), 1);
        DocumentProjectForm *form = window->projectWindows().first()->projectForm();
        auto *name = form->findChild<QLineEdit *>("f_name");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Ze seznamu"));
        QVERIFY(form->isModified());

        Dialogs::setNextAnswerForTesting(QMessageBox::Cancel);
        window->findChild<QAction *>("f_exit")->trigger();
        QCOMPARE(Dialogs::shownForTesting().count(QStringLiteral("Dotaz\nNěkterá okna mají neuložené změny:\n– Projekt „Ze seznamu“")), 1);
        QTest::qWait(100);
        QVERIFY(!guard.isNull());
        QCOMPARE(name->text(), QStringLiteral("Ze seznamu"));
        delete guard.data();
    }
};

QTEST_MAIN(TestLeavingDuringRun)
#include "tst_leavingduringrun.moc"
