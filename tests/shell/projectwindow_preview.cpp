// A project window following what other writers store, for a look under Xvfb
// at what it shows and says: the file list after a reload, "Zpracovat" on a
// project and on an office another program changed, a data-box delivery the
// register no longer allows, and the leave question over a project deleted
// elsewhere. Each message box and the window after it are pictured from the
// screen into the directory given as the first argument, then answered.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <functional>

#include "core/msettings.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "registers/registers.h"
#include "shell/stilmar.h"
#include "tests/fixtures/workertestbed.h"

namespace {

QString outDir;

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void shoot(const QString &name)
{
    settle(400);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(outDir).filePath(name + QStringLiteral(".png")));
    qInfo().noquote() << "shot" << name;
}

// The boxes to picture and answer, in the order they come up: the name of
// the picture and the button to press (none: the program's own message box,
// its only one).
QList<QPair<QString, QMessageBox::StandardButton>> expected;

void watchBoxes()
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, poll, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("pictured").toBool() || expected.isEmpty())
            return;
        modal->setProperty("pictured", true);
        const auto [name, button] = expected.takeFirst();
        QTimer::singleShot(0, modal, [modal, name = name, button = button] {
            shoot(name);
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (box && button != QMessageBox::NoButton && box->button(button)) {
                box->button(button)->click();
                return;
            }
            const QList<QPushButton *> buttons = modal->findChildren<QPushButton *>();
            if (!buttons.isEmpty())
                buttons.first()->click();
            else
                modal->close();
        });
    });
    poll->start();
}

void answerNext(const QString &name, QMessageBox::StandardButton button = QMessageBox::NoButton)
{
    expected.append({name, button});
}

void sqlite(const QString &statement)
{
    QProcess::execute(QStringLiteral("sqlite3"), {Db::Database::database(nullptr)->fileName(), statement});
}

void place(QWidget *window)
{
    window->resize(1000, 720);
    window->move(40, 30);
    window->show();
    window->raise();
    QApplication::setActiveWindow(window);
}

QAbstractButton *button(QWidget *parent, const char *name)
{
    return parent->findChild<QAbstractButton *>(QLatin1String(name));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    WorkerTestBed bed;
    QString error;
    if (!bed.setUp(&error)) {
        qCritical().noquote() << error;
        return 1;
    }
    Registers::registerDocumentKinds();
    DocumentProject::registerKind();
    watchBoxes();
    MSettings::instance()->setValue(QStringLiteral("general/run-init-wizard"), false);
    Db::Database *db = Db::Database::database(nullptr);
    Db::dbt_users user = currentUser()->user();
    user.email = QStringLiteral("jan.novak@example.cz");
    user.ds_username = QStringLiteral("uzivat");
    user.ds_password = QStringLiteral("Heslo-123");
    user.default_certificate = bed.internalCertificate();
    user.default_timeauth = bed.timeAuthority();
    user.mail_subject = QStringLiteral("GP %GP");
    user.mail_body = QStringLiteral("Dobrý den,\nzasílám GP %GP v k.ú. %KUN pro %KPN.\n");
    db->saveUser(user);
    currentUser()->setUser(user.user);
    Db::dbt_cadaster_offices office = db->cadasterOfficesByNumber(QStringLiteral("101")).value(0);
    office.email = QStringLiteral("podatelna@kp-praha.example.cz");
    office.ds = QStringLiteral("kpp7abc");
    db->saveCadasterOffice(office);

    // A stored project, opened again as the list opens it.
    QVariantList paths;
    for (const ProjectFileInfo &file : bed.makeProject(QStringLiteral("zakázka Běchovice")))
        paths << file.path;
    int id = 0;
    {
        DocumentProject first;
        first.slotLoad(QVariant());
        first.projectForm()->addFiles(paths);
        auto *name = first.projectForm()->findChild<QLineEdit *>(QStringLiteral("f_name"));
        name->setText(QStringLiteral("Rodinný dům Běchovice"));
        id = first.projectForm()->save().toInt();
    }
    auto *window = new DocumentProject;
    window->slotLoad(QVariant(id));
    place(window);
    DocumentProjectForm *form = window->projectForm();
    auto *tabs = form->findChild<QTabWidget *>(QStringLiteral("f_tab_widget"));
    settle(600);
    shoot(QStringLiteral("1-files-as-opened"));

    // Another window stores the project without one of its files: the
    // unmodified window shows the stored list, each file once.
    const QList<Db::dbt_files> rows = db->projectFiles(id);
    db->begin();
    db->deleteProjectFiles(id);
    for (Db::dbt_files file : rows.mid(1)) {
        file.file = 0;
        db->saveFile(file);
    }
    Db::dbt_projects row = db->projects(id).value(0);
    row.notice = QStringLiteral("poznámka z jiného okna");
    db->saveProject(row);
    db->commit();
    settle(800);
    shoot(QStringLiteral("1-files-once-after-reload"));

    // Another program changes the note: "Zpracovat" takes the stored project.
    sqlite(QStringLiteral("update projects set notice = 'poznámka kolegy z druhé instance' where project = %1;").arg(id));
    tabs->setCurrentIndex(3);
    auto *page = window->findChild<QPushButton *>(QStringLiteral("f_page"));
    answerNext(QStringLiteral("3-zpracovat-project-changed-elsewhere"));
    page->click();
    settle(300);
    tabs->setCurrentIndex(1);
    shoot(QStringLiteral("3-window-shows-the-stored-note"));

    // Another program corrects the office's e-mail: "Zpracovat" takes it.
    sqlite(QStringLiteral("update cadaster_offices set email = 'opraveno@kp-praha.example.cz' where office = %1;")
               .arg(office.office));
    tabs->setCurrentIndex(3);
    answerNext(QStringLiteral("2-zpracovat-registers-changed"));
    page->click();
    settle(300);
    tabs->setCurrentIndex(2);
    shoot(QStringLiteral("2-posta-shows-the-stored-office"));

    // The data-box delivery ticked, then the office's box id removed in this program.
    tabs->setCurrentIndex(3);
    button(form, "f_zprac_pdfds")->click();
    settle(300);
    shoot(QStringLiteral("2-databox-ticked"));
    office = db->cadasterOffices(office.office).value(0);
    office.ds.clear();
    answerNext(QStringLiteral("2-databox-no-longer-usable"));
    db->saveCadasterOffice(office);
    settle(500);
    shoot(QStringLiteral("2-databox-unticked"));
    delete window;

    // The leave question over a modified project deleted elsewhere.
    auto *main = new Stilmar;
    main->resize(1100, 760);
    main->move(0, 0);
    main->show();
    settle(300);
    main->findChild<QAction *>(QStringLiteral("f_newproject"))->trigger();
    DocumentProject *project = main->projectWindows().value(0);
    place(project);
    auto *name = project->projectForm()->findChild<QLineEdit *>(QStringLiteral("f_name"));
    name->setText(QStringLiteral("Věcné břemeno – přípojka"));
    const int deleted = project->projectForm()->save().toInt();
    name->setFocus();
    name->end(false);
    name->insert(QStringLiteral(" (upraveno)"));
    emit name->textEdited(name->text());
    answerNext(QStringLiteral("4-deleted-elsewhere"));
    db->deleteProject(deleted, db->projects(deleted).value(0).stored_zalozeno);
    settle(800);
    answerNext(QStringLiteral("4-leave-question-marks-the-gone-project"), QMessageBox::Save);
    answerNext(QStringLiteral("4-leave-uložit-says-again"));
    main->findChild<QAction *>(QStringLiteral("f_exit"))->trigger();
    settle(800);
    shoot(QStringLiteral("4-program-stays"));
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    const int rc = app.exec();
    delete project;
    delete main;
    return rc;
}
