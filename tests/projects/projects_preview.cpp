// Shows the project list with its preview pane over a few projects with real
// files and writes a picture of it into the directory given as the first
// argument; run by hand under Xvfb to look at the Czech texts.
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QGridLayout>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"
#include "projects/documentlistproject.h"

namespace {

// Creates the parent directories, then fills the file with 'x'. Its size grows by 37 bytes per
// character of the path, so files differ in size; a 60-character path gives 2048 + 2220 = 4268
// bytes. A failed open leaves no file and is ignored.
void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(2048 + path.size() * 37, 'x'));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel-preview"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    // The picture goes to the first argument's directory, or to the current directory when no
    // argument is given.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir tmp;
    QSettings().clear();
    new MsgCenter(&app);
    // The database file inside the temporary directory is set before Db::Database is constructed.
    MSettings::instance()->setValue(QStringLiteral("database/file"), tmp.filePath(QStringLiteral("db.sqlite3")));
    auto *db = new Db::Database(&app);

    Db::dbt_users u;
    u.name = QStringLiteral("Ing. Jana Dvořáková");
    u.email = QStringLiteral("jana.dvorakova@example.cz");
    const int user = db->saveUser(u).toInt();
    // value(0) takes the register's first office, or a default-constructed one when the list is
    // empty.
    Db::dbt_cadaster_offices office = db->cadasterOffices(0).value(0);

    // days is the offset from 1 March 2026 for the creation date; done marks a project as signed,
    // stamped and sent.
    struct Sample
    {
        QString name, ku, zpmz, gp, notice;
        int days;
        bool done;
    };
    const QList<Sample> samples = {
        {QStringLiteral("Rozdělení pozemku – Hřebečná"), QStringLiteral("601527"), QStringLiteral("00123"),
         QStringLiteral("1234-56/2026"), QStringLiteral("Žádost o oddělení zahrady"), 3, true},
        {QStringLiteral("Vytyčení hranice, Abertamy"), QStringLiteral("600016"), QStringLiteral("00045"),
         QStringLiteral("77-12/2026"), QStringLiteral("Čeká na souhlas vlastníků"), 12, false},
        {QStringLiteral("Věcné břemeno – přípojka"), QStringLiteral("601527"), QStringLiteral("00212"),
         QStringLiteral("801-3/2026"), QString(), 30, true},
    };
    int shownId = 0;
    // ++number is applied before each use, so the three projects get 41, 42 and 43.
    int number = 40;
    for (const Sample &s : samples) {
        Db::dbt_projects p;
        p.name = s.name;
        p.notice = s.notice;
        p.gp_number = s.gp;
        p.user = user;
        p.office = office.office;
        p.overeni = ++number;
        p.rok = 2026;
        // For example, days = 3 gives 4 March 2026 at 09:15.
        p.zalozeno = QDateTime(QDate(2026, 3, 1).addDays(s.days), QTime(9, 15));
        if (s.done) {
            // A finished project is signed two days after creation, stamped at the same moment and
            // sent 600 seconds, ten minutes, later.
            p.podepsano = p.zalozeno.addDays(2);
            p.razitko = p.podepsano;
            p.odeslano = p.podepsano.addSecs(600);
        }
        const int id = db->saveProject(p).toInt();
        // Only the first sample's id is kept; its row is the one selected before the picture is
        // taken.
        if (!shownId)
            shownId = id;
        // Each project gets its own folder, for example "zakázky/00123 601527" under the temporary
        // directory.
        const QString folder = tmp.filePath(QStringLiteral("zakázky/%1 %2").arg(s.zpmz, s.ku));
        const QStringList files = {QStringLiteral("zadost.pdf"), s.ku + QStringLiteral("_GP_") + s.zpmz + QStringLiteral(".pdf"),
                                   s.ku + QStringLiteral("_ZPMZ_") + s.zpmz + QStringLiteral("_nacrt.pdf"),
                                   s.ku + QStringLiteral("_ZPMZ_") + s.zpmz + QStringLiteral("_zap.pdf")};
        // types runs parallel to files, so the request file is RQST, the plan GP, and both ZPMZ
        // files ZPMZ.
        const QStringList types = {QStringLiteral("RQST"), QStringLiteral("GP"), QStringLiteral("ZPMZ"),
                                   QStringLiteral("ZPMZ")};
        for (int i = 0; i < files.size(); ++i) {
            Db::dbt_files f;
            f.project = id;
            f.path = QDir(folder).filePath(files.at(i));
            f.type = types.at(i);
            f.ku = s.ku;
            // The file is on disk before its record is saved.
            writeFile(f.path);
            db->saveFile(f);
        }
    }

    QWidget page;
    page.setObjectName(QStringLiteral("f_tabProjects"));
    page.setWindowTitle(QStringLiteral("Projekty"));
    page.resize(1260, 760);
    auto *layout = new QGridLayout(&page);
    auto *list = new DocumentListProject(&page, false);
    layout->addWidget(list, 0, 0);
    // The spy is attached before the page is shown, so the first fill's signal is not missed.
    // After 10 s the wait gives up, and the picture is taken whatever the outcome.
    QSignalSpy filled(list, &AbstractDocumentListWidget::sigReloaded);
    page.show();
    filled.wait(10000);
    QAbstractItemModel *m = list->treeView()->model();
    // The row whose UserRole value equals shownId becomes the current row, which gives the preview
    // pane a project to show.
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(Qt::UserRole).toInt() == shownId)
            list->treeView()->setCurrentIndex(m->index(r, 0));
    // A half-second local event loop lets the selection and the pane repaint before the page is
    // grabbed.
    QEventLoop wait;
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    page.grab().save(QDir(out).filePath(QStringLiteral("project-list.png")));
    // The settings are cleared again so the run leaves none behind.
    QSettings().clear();
    return 0;
}
