// Leaving the program while a processing run goes on: the question whether to
// wait, the question about other windows' unsaved work (also work changed
// during the wait), and the end of the program once the run is over, or not,
// when the run failed. The run is held after its copies until the test lets
// it go on; the time-stamp authority then grants or fails it. And what the
// question's "Uložit" may write when another program changed or deleted the
// project meanwhile, and what a project window's writing actions do when
// the store cannot be read.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <optional>

#include "core/dialogs.h"
#include "core/workermessage.h"
#include "core/msettings.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "projects/documentlistproject.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "projects/formlistfile.h"
#include "projects/logview.h"
#include "registers/registers.h"
#include "shell/stilmar.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/readsfail.h"
#include "tests/fixtures/workertestbed.h"
#include "worker/documentprojectworker.h"

class TestLeavingDuringRun : public QObject
{
    Q_OBJECT
    WorkerTestBed bed;

    // Every run is held after its copies until the test lets it go on.
    std::optional<StepHold> hold;

    // The main window's only project window, new, with a project's files
    // (into *files) and a typed name, on the page of "Zpracovat" with signing
    // and the archive only (no delivery, so no office is needed); null when
    // it did not come so far.
    DocumentProject *newProject(Stilmar *window, const QString &folder, const QString &typed,
                                QList<ProjectFileInfo> *files = nullptr)
    {
        window->findChild<QAction *>("f_newproject")->trigger();
        if (window->projectWindows().size() != 1)
            return nullptr;
        DocumentProject *project = window->projectWindows().first();
        DocumentProjectForm *form = project->projectForm();
        QVariantList paths;
        const QList<ProjectFileInfo> made = bed.makeProject(folder);
        for (const ProjectFileInfo &file : made)
            paths << file.path;
        if (files)
            *files = made;
        form->addFiles(paths);
        auto *name = form->findChild<QLineEdit *>("f_name");
        name->setFocus();
        QTest::keyClicks(name, typed);
        form->findChild<QTabWidget *>("f_tab_widget")->setCurrentIndex(3);
        auto *mail = form->findChild<QCheckBox *>("f_zprac_mail");
        QTest::mouseClick(mail, Qt::LeftButton, {}, QPoint(6, mail->height() / 2));
        auto *page = project->findChild<QPushButton *>("f_page");
        if (mail->isChecked() || page->text() != QStringLiteral("Zpracovat"))
            return nullptr;
        return project;
    }

    // A new project window's run (see newProject), started; its form.
    DocumentProjectForm *startRun(Stilmar *window, const QString &folder)
    {
        hold->rearm();
        DocumentProject *project = newProject(window, folder, QStringLiteral("Deleni pozemku"));
        if (!project)
            return nullptr;
        project->findChild<QPushButton *>("f_page")->click();
        return project->projectForm()->isProcessing() ? project->projectForm() : nullptr;
    }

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
        DocumentProjectWorker::setTimestampTimeoutForTesting(2000);
        qputenv("FEXLO_NETWORK_TIMEOUT_MS", "2000");
        MSettings::instance()->setValue(QStringLiteral("general/run-init-wizard"), false);
        hold.emplace();
    }

    void cleanupTestCase() { hold.reset(); }

    void leavingWaitsForTheRun_data()
    {
        QTest::addColumn<QList<int>>("answers"); // in the order asked
        // When the other window gets unsaved work: before the question, during the wait, both or never.
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("stored"); // how many times the typed name the other project stores (0: none)
        QTest::addColumn<int>("unsavedAsked");
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const int save = QMessageBox::Save;
        const int discard = QMessageBox::Discard;
        const int cancel = QMessageBox::Cancel;
        QTest::newRow("wait, then leave") << QList<int>{yes} << "never" << true << 0 << 0;
        QTest::newRow("do not leave") << QList<int>{no} << "never" << false << 0 << 0;
        QTest::newRow("do not leave, other modified") << QList<int>{no} << "before" << false << 0 << 0;
        QTest::newRow("wait, other saved") << QList<int>{yes, save} << "before" << true << 1 << 1;
        QTest::newRow("wait, other discarded") << QList<int>{yes, discard} << "before" << true << 0 << 1;
        QTest::newRow("wait, other cancels") << QList<int>{yes, cancel} << "before" << false << 0 << 1;
        QTest::newRow("changed while waiting, saved") << QList<int>{yes, save} << "during" << true << 1 << 1;
        QTest::newRow("changed while waiting, cancels") << QList<int>{yes, cancel} << "during" << false << 0 << 1;
        QTest::newRow("saved, changed again while waiting, saved")
            << QList<int>{yes, save, save} << "both" << true << 2 << 2;
        QTest::newRow("saved, changed again while waiting, cancels")
            << QList<int>{yes, save, cancel} << "both" << false << 1 << 2;
        QTest::newRow("discarded, changed again while waiting, saved")
            << QList<int>{yes, discard, save} << "both" << true << 2 << 2;
    }

    // A run goes on in one project window while another holds a typed name:
    // the user is asked whether to wait and, before the wait or once the run
    // has ended, about the other window's work, again when it changed after
    // the answer; the program never ends with that work lost unasked, and
    // never asks twice about one window that did not change since.
    void leavingWaitsForTheRun()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, other);
        QFETCH(bool, closes);
        QFETCH(int, stored);
        QFETCH(int, unsavedAsked);
        Dialogs::resetForTesting();
        bed.tsa().setMode(TestTsa::Mode::Grant);
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        window->show();
        QTest::qWait(150); // its delayed start
        DocumentProjectForm *form = startRun(window, QStringLiteral("run-%1").arg(QTest::currentDataTag()));
        QVERIFY(form);

        window->findChild<QAction *>("f_newproject")->trigger();
        QCOMPARE(window->projectWindows().size(), 2);
        DocumentProjectForm *otherForm = window->projectWindows().last()->projectForm();
        QVERIFY(otherForm != form);
        const QString otherName = QStringLiteral("Projekt B %1").arg(QTest::currentDataTag());
        const auto typeOther = [&] {
            auto *edit = otherForm->findChild<QLineEdit *>("f_name");
            edit->setFocus();
            edit->end(false);
            QTest::keyClicks(edit, otherName);
            QVERIFY(otherForm->isModified());
        };
        if (other == QLatin1String("before") || other == QLatin1String("both"))
            typeOther();

        for (int answer : answers)
            Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        const QString wait = QStringLiteral("Dotaz\nProbíhá zpracování. Počkat na jeho dokončení a potom ukončit?");
        QCOMPARE(Dialogs::shownForTesting().value(0), wait);
        QTest::qWait(100);
        QVERIFY(!guard.isNull()); // never while the run goes on
        QVERIFY(form->isProcessing());
        if (other == QLatin1String("during") || other == QLatin1String("both"))
            typeOther();

        // The form goes with the program, so the end is read from its signal.
        QSignalSpy finished(form, &DocumentProjectForm::processingFinished);
        hold->release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 50000);
        QCOMPARE(finished.first().first().toBool(), true);
        QTest::qWait(300);
        QCOMPARE(guard.isNull(), closes);
        // The window is named by the project's name as it is when asked.
        const QString unsaved = QStringLiteral("Dotaz\nNěkterá okna mají neuložené změny:\n– Projekt „%1");
        QCOMPARE(Dialogs::shownForTesting().filter(QRegularExpression(
                     QLatin1Char('^') + QRegularExpression::escape(unsaved.arg(otherName)) + QStringLiteral("(.*)“$")))
                     .size(),
                 unsavedAsked);
        QCOMPARE(Dialogs::shownForTesting().count(wait), 1);
        QString storedName;
        for (const Db::dbt_projects &p : Db::Database::database(nullptr)->projects(0))
            if (p.name.startsWith(otherName))
                storedName = p.name;
        QCOMPARE(storedName, otherName.repeated(stored));
        if (!closes) { // the other window keeps its work
            const int typed = other == QLatin1String("never") ? 0 : other == QLatin1String("both") ? 2 : 1;
            QCOMPARE(otherForm->findChild<QLineEdit *>("f_name")->text(), otherName.repeated(typed));
        }
        delete guard.data();
    }

    // A run that fails while the program or its window waits for it: the
    // program stays and names the project, and the window stays with the
    // failure in its log; nothing is asked about unsaved work then.
    void failedRunKeepsTheProgram_data()
    {
        QTest::addColumn<bool>("windowWaits"); // the project window was closed too and waits
        QTest::newRow("the program waits") << false;
        QTest::newRow("the program and the window wait") << true;
    }
    void failedRunKeepsTheProgram()
    {
        QFETCH(bool, windowWaits);
        Dialogs::resetForTesting();
        bed.tsa().setMode(TestTsa::Mode::Error);
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        window->show();
        QTest::qWait(150); // its delayed start
        DocumentProjectForm *form = startRun(window, QStringLiteral("fail-%1").arg(QTest::currentDataTag()));
        QVERIFY(form);
        QPointer<DocumentProject> project(window->projectWindows().first());
        const QString name = form->record().name;

        if (windowWaits) {
            Dialogs::setNextAnswerForTesting(QMessageBox::Yes);
            QVERIFY(!project->close());
            QVERIFY(project->closesAfterRun());
        }
        Dialogs::setNextAnswerForTesting(QMessageBox::Yes);
        window->findChild<QAction *>("f_exit")->trigger();
        QSignalSpy finished(form, &DocumentProjectForm::processingFinished);
        hold->release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 50000);
        QCOMPARE(finished.first().first().toBool(), false);
        QTest::qWait(300);

        QVERIFY(!guard.isNull());
        QVERIFY(!project.isNull());
        QVERIFY(project->isVisible());
        QVERIFY(!project->closesAfterRun());
        const QString named = QStringLiteral("Stilmar\nZpracování projektu „%1“ skončilo chybou, Stilmar proto nebyl "
                                             "ukončen.\nCo se stalo, ukazuje záznam zpracování v okně projektu.")
                                  .arg(name);
        QCOMPARE(Dialogs::shownForTesting().count(named), 1);
        QVERIFY(Dialogs::shownForTesting().filter(QStringLiteral("neuložené změny")).isEmpty());
        auto *tabs = form->findChild<QTabWidget *>("f_tab_widget");
        auto *log = form->findChild<LogView *>("f_log");
        QVERIFY(tabs->currentWidget()->isAncestorOf(log));
        QStringList errors;
        for (int row = 0; row < log->model()->rowCount(); ++row)
            errors << log->model()->index(row, LogView::Title).data().toString();
        QVERIFY2(errors.contains(QStringLiteral("Zpracování bylo ukončeno chybou")), qPrintable(errors.join('\n')));

        // Leaving again is the user's choice, and now ends the program.
        Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); });
        window->findChild<QAction *>("f_exit")->trigger();
        QTRY_VERIFY(guard.isNull());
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

    void leavingSavesOnlyWhatItMay_data()
    {
        QTest::addColumn<QString>("elsewhere"); // "changed" by another program, or "deleted" in this one
        QTest::addColumn<QList<int>>("answers"); // in the order asked
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("storedName"); // afterwards; empty: no row
        const int save = QMessageBox::Save;
        const QString theirs = QStringLiteral("Přejmenováno kolegou");
        const QString mine = QStringLiteral("Zahrada u lesa");
        QTest::newRow("changed, Uložit, Uložit moje hodnoty") << "changed" << QList<int>{save, save} << true << mine;
        QTest::newRow("changed, Uložit, Načíst uložený záznam")
            << "changed" << QList<int>{save, int(QMessageBox::Reset)} << false << theirs;
        QTest::newRow("changed, Uložit, Zpět") << "changed" << QList<int>{save, int(QMessageBox::Cancel)} << false << theirs;
        QTest::newRow("deleted, Uložit") << "deleted" << QList<int>{save} << false << QString();
        QTest::newRow("deleted, Zahodit") << "deleted" << QList<int>{int(QMessageBox::Discard)} << true << QString();
    }

    // The leave question's "Uložit" passes the check the window's own
    // "Uložit" makes: a project another program changed is asked about, and
    // written over only with "Uložit moje hodnoty"; a project deleted
    // elsewhere stays listed, marked as not savable, and "Uložit" says again
    // why it cannot save it. Whatever is not saved keeps the program open.
    void leavingSavesOnlyWhatItMay()
    {
        QFETCH(QString, elsewhere);
        QFETCH(QList<int>, answers);
        QFETCH(bool, closes);
        QFETCH(QString, storedName);
        Dialogs::resetForTesting();
        Db::Database *db = Db::Database::database(nullptr);
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        window->show();
        QTest::qWait(150); // its delayed start
        window->findChild<QAction *>("f_newproject")->trigger();
        QCOMPARE(window->projectWindows().size(), 1);
        DocumentProject *project = window->projectWindows().first();
        DocumentProjectForm *form = project->projectForm();
        auto *name = form->findChild<QLineEdit *>("f_name");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Zahrada"));
        const int id = form->save().toInt();
        QVERIFY(id > 0);
        QTest::keyClicks(name, QStringLiteral(" u lesa"));
        QVERIFY(form->isModified());
        if (elsewhere == QLatin1String("changed")) {
            DbTest::sqliteValue(db->fileName(),
                                QStringLiteral("update projects set name = 'Přejmenováno kolegou' where project = %1;")
                                    .arg(id));
        } else {
            QVERIFY(DbTest::deleteProjectAsRead(db, id));
            QTRY_VERIFY(project->isRecordGone());
        }
        const QString gone = QStringLiteral("Projekt\nZáznam byl mezitím odstraněn.");
        const int goneBefore = Dialogs::shownForTesting().count(gone);

        for (int answer : answers)
            Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
        window->findChild<QAction *>("f_exit")->trigger();
        const QString listed = elsewhere == QLatin1String("changed")
                                   ? QStringLiteral("– Projekt „Zahrada u lesa“")
                                   : QStringLiteral("– Projekt „Zahrada u lesa“ (odstraněn jinde, nelze uložit)");
        QVERIFY(Dialogs::shownForTesting().contains(QStringLiteral("Dotaz\nNěkterá okna mají neuložené změny:\n")
                                                    + listed));
        if (elsewhere == QLatin1String("changed"))
            QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")));
        else if (answers.first() == QMessageBox::Save)
            QCOMPARE(Dialogs::shownForTesting().count(gone), goneBefore + 1);
        QTest::qWait(100);
        QCOMPARE(guard.isNull(), closes);
        QCOMPARE(DbTest::sqliteValue(db->fileName(), QStringLiteral("select name from projects where project = %1;").arg(id)),
                 storedName);
        if (!closes)
            QCOMPARE(name->text(), answers.value(1) == QMessageBox::Reset ? storedName
                                                                          : QStringLiteral("Zahrada u lesa"));
        delete guard.data();
    }

    void failedReadKeepsTheWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("modified"); // the user typed into the window before
        QTest::addColumn<bool>("ioError");  // else another program's exclusive lock
        const QList<std::pair<const char *, bool>> actions = {
            {"Uložit", true},
            {"Zpracovat", true},
            {"leave question's Uložit", true},
            {"told of another writer's change", false},
            {"told of an office's change", false},
            {"Načíst uložený záznam", true},
        };
        for (const auto &[action, modified] : actions)
            for (bool ioError : {false, true})
                QTest::addRow("%s, %s", action, ioError ? "I/O error" : "locked")
                    << QString::fromUtf8(action) << modified << ioError;
    }

    // A project window whose check of the store cannot read (another
    // program's exclusive lock past the busy time-out, or an I/O error) takes
    // that for neither a change nor a delete: after the store's report it
    // says the record was not saved, shows what it showed (the fields and
    // "Soubory"), stores, runs and deletes nothing, keeps "Uložit" and
    // "Odstranit", and what the user typed still counts as unsaved. Once the
    // store can be read, "Uložit" stores the typed values; an unmodified
    // window takes the next announced change.
    void failedReadKeepsTheWindow()
    {
        QFETCH(QString, action);
        QFETCH(bool, modified);
        QFETCH(bool, ioError);
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        Db::Database *db = Db::Database::database(nullptr);
        // An entry in the book: the project's number is then not the year's
        // first, which a book read as empty would take for a gap.
        Db::dbt_certifications earlier;
        earlier.year = QDate::currentDate().year();
        earlier.number = db->nextCertificationNumber(earlier.year);
        earlier.name = QStringLiteral("Dřívější ověření");
        QVERIFY(db->saveCertification(earlier).isValid());
        auto *window = new Stilmar;
        QPointer<Stilmar> guard(window);
        const auto closeProgram = qScopeGuard([&guard] { delete guard.data(); });
        window->show();
        QTest::qWait(150); // its delayed start
        QList<ProjectFileInfo> files;
        QPointer<DocumentProject> project(
            newProject(window, QStringLiteral("nečtené %1").arg(QTest::currentDataTag()), QStringLiteral("Zahrada"), &files));
        QVERIFY(project);
        DocumentProjectForm *form = project->projectForm();
        auto *name = form->findChild<QLineEdit *>("f_name");
        auto *office = form->findChild<QComboBox *>("f_mail_office");
        office->setCurrentIndex(office->findData(db->cadasterOfficesByNumber(QStringLiteral("101")).value(0).office));
        QVERIFY(office->currentIndex() > 0);
        const int id = form->save().toInt();
        QVERIFY(id > 0);
        QVERIFY(!form->isModified());
        auto *page = project->findChild<QPushButton *>("f_page");
        if (modified) {
            QTest::keyClicks(name, QStringLiteral(" u lesa"));
            QVERIFY(form->isModified());
        }
        const QString file = db->fileName();
        const QString removed = files.last().path;
        if (action != QStringLiteral("Uložit") && action != QStringLiteral("Zpracovat")
            && action != QStringLiteral("leave question's Uložit"))
            // Another writer renamed the project and took a file off it.
            DbTest::sqliteValue(file, QStringLiteral("update projects set name = 'Přejmenováno kolegou' where project = %1; "
                                                     "delete from files where project = %1 and path = %2;")
                                          .arg(id)
                                          .arg(DbTest::sqlText(removed)));
        const auto storedRow = [&file, id] {
            return DbTest::sqliteValue(file, QStringLiteral("select * from projects where project = %1; "
                                                            "select path from files where project = %1 order by path;")
                                                 .arg(id));
        };
        const QString stored = storedRow();
        const auto shown = [form] {
            QStringList values{form->findChild<QLineEdit *>("f_name")->text(),
                               form->findChild<QPlainTextEdit *>("f_notice")->toPlainText(),
                               form->findChild<QComboBox *>("f_mail_office")->currentText(),
                               form->findChild<QLabel *>("f_mail_recipient")->text()};
            for (const ProjectFileInfo &file : form->findChild<FormlistFile *>("f_files")->files(true))
                values << file.path;
            return values;
        };
        const QStringList before = shown();
        QCOMPARE(before.size(), 4 + files.size());

        std::optional<Fixtures::ReadsFail> reads;
        const auto failReads = [&] { reads.emplace(db, ioError); };
        Dialogs::resetForTesting();
        if (action == QStringLiteral("Načíst uložený záznam")) {
            // The reads fail while the user looks at the question.
            {
                Fixtures::AtNextQuestion whileAsked(failReads);
                Dialogs::setNextAnswerForTesting(QMessageBox::Reset);
                project->findChild<QPushButton *>("f_ok")->click();
            }
            QVERIFY(reads);
            if (ioError && !reads->ok())
                QSKIP(qPrintable(reads->error()));
            QVERIFY2(reads->ok(), qPrintable(reads->error()));
            QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")),
                     qPrintable(Dialogs::lastQuestionForTesting()));
        } else {
            failReads();
            if (ioError && !reads->ok())
                QSKIP(qPrintable(reads->error()));
            QVERIFY2(reads->ok(), qPrintable(reads->error()));
            if (action == QStringLiteral("Uložit")) {
                project->findChild<QPushButton *>("f_ok")->click();
            } else if (action == QStringLiteral("Zpracovat")) {
                page->click();
            } else if (action == QStringLiteral("leave question's Uložit")) {
                Dialogs::setNextAnswerForTesting(QMessageBox::Save);
                window->findChild<QAction *>("f_exit")->trigger();
                QVERIFY(Dialogs::shownForTesting().value(0).startsWith(
                    QStringLiteral("Dotaz\nNěkterá okna mají neuložené změny:\n– Projekt „Zahrada u lesa“")));
            } else if (action == QStringLiteral("told of an office's change")) {
                emit db->cadasterOfficeChanged(office->currentData().toInt());
            } else {
                emit db->projectChanged(id);
                QTest::qWait(50); // the window's queued check
            }
        }
        const QString unsaved = QStringLiteral("Projekt\nZáznam se nepodařilo uložit.");
        if (modified && action != QStringLiteral("Načíst uložený záznam"))
            QCOMPARE(Dialogs::shownForTesting().value(Dialogs::shownForTesting().size() - 1), unsaved);
        // The store's own report of the failed read; a lock that outlasted the wait is told in Czech.
        QVERIFY2(DbTest::lastMessage().contains(ioError ? QStringLiteral("Chyba databáze")
                                                        : QStringLiteral("Záznam nelze načíst: databázi")),
                 qPrintable(DbTest::lastMessage()));
        const auto kept = [&] {
            QVERIFY(!guard.isNull());
            QVERIFY(!project.isNull());
            QVERIFY(project->isVisible());
            QVERIFY(!project->isRecordGone());
            QVERIFY(!form->isProcessing());
            QVERIFY(project->findChild<QPushButton *>("f_ok")->isEnabled());
            QVERIFY(project->findChild<QPushButton *>("f_delete")->isEnabled());
            QVERIFY(page->isEnabled());
            QCOMPARE(shown(), before);
            QCOMPARE(form->isModified(), modified);
            QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("odstraněn")).isEmpty(),
                     qPrintable(Dialogs::shownForTesting().join('|')));
        };
        kept();
        if (QTest::currentTestFailed())
            return;
        reads.reset();
        kept();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(storedRow(), stored);
        QVERIFY(!QFileInfo::exists(QFileInfo(files.first().path).path() + QStringLiteral("/vystup")));

        if (!modified) {
            // The next announcement, the store readable again, shows the stored project.
            emit db->projectChanged(id);
            QTRY_COMPARE(name->text(), QStringLiteral("Přejmenováno kolegou"));
            QCOMPARE(shown().mid(2, 2), before.mid(2, 2));
            QStringList left = before.mid(4);
            left.removeOne(removed);
            QStringList now = shown().mid(4);
            std::sort(left.begin(), left.end());
            std::sort(now.begin(), now.end());
            QCOMPARE(now, left);
            QVERIFY(!form->isModified());
            return;
        }
        // The other writer's rename is asked about; the user's values go over it.
        Dialogs::setNextAnswerForTesting(QMessageBox::Save);
        QVERIFY(project->save());
        QCOMPARE(DbTest::sqliteValue(file, QStringLiteral("select name from projects where project = %1;").arg(id)),
                 QStringLiteral("Zahrada u lesa"));
        QCOMPARE(DbTest::sqliteValue(file, QStringLiteral("select count(*) from files where project = %1;").arg(id)),
                 QString::number(files.size()));
    }
};

QTEST_MAIN(TestLeavingDuringRun)
#include "tst_leavingduringrun.moc"
