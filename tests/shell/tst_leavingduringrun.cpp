// Leaving the program while a processing run goes on: the question whether to
// wait, and the end of the program once the run is over. The time-stamp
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
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("wait, then leave") << int(QMessageBox::Yes) << true;
        QTest::newRow("do not leave") << int(QMessageBox::No) << false;
    }

    void leavingWaitsForTheRun()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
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
        for (const ProjectFileInfo &file : bed.makeProject(QStringLiteral("run-%1").arg(answer)))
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

        Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        QVERIFY(Dialogs::lastQuestionForTesting().contains(
            QString::fromUtf8("Probíhá zpracování. Počkat na jeho dokončení a potom ukončit?")));
        QTest::qWait(100);
        QVERIFY(!guard.isNull()); // never while the run goes on
        QVERIFY(form->isProcessing());

        QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 50000);
        QTest::qWait(600); // the wait's poll
        QCOMPARE(guard.isNull(), closes);
        delete guard.data();
    }
};

QTEST_MAIN(TestLeavingDuringRun)
#include "tst_leavingduringrun.moc"
