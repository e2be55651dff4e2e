// Times the project list over the full area register and 5,000 projects of
// ten files each over 500 areas: the first refill (from showing the list to
// its rows), refills on the reload action, and bursts of 100 project changes
// from the first announcement to the refilled list, counting the refills
// each burst cost (one is the goal). Goal: well under a second per refill in
// a Release build.
//
//   bench_projectlist [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/mtreeview.h"
#include "projects/documentlistproject.h"
#include "projects/projectlistrows.h"
#include "tests/registers/benchtools.h"

namespace {

// Projects and FilesPerProject together give 50,000 file rows; the register must hold at least
// Areas distinct area numbers.
const int Projects = 5000;
const int FilesPerProject = 10;
const int Areas = 500;

// The projects, each with files of two neighbouring areas of the first 500.
bool fill(Db::Database *db, QTextStream &out)
{
    // Area numbers are collected in register order, each only once, until 500 are found; a smaller
    // register stops the benchmark.
    QStringList numbers;
    for (const Db::dbt_cadaster_areas &a : db->cadasterAreas(0)) {
        if (!numbers.contains(a.number))
            numbers.append(a.number);
        if (numbers.size() == Areas)
            break;
    }
    if (numbers.size() < Areas) {
        out << "the area register holds " << numbers.size() << " areas" << Qt::endl;
        return false;
    }
    // All projects and files are inserted inside one transaction, committed at the end.
    db->begin();
    for (int n = 0; n < Projects; ++n) {
        Db::dbt_projects p;
        p.name = QStringLiteral("Zakázka %1 Hřebečná").arg(n, 5, 10, QLatin1Char('0'));
        p.notice = QStringLiteral("Poznámka k zakázce %1").arg(n);
        // The number before the dash runs from 100 to 999; for example, n = 1234 gives
        // "434-1234/2026".
        p.gp_number = QStringLiteral("%1-%2/2026").arg(n % 900 + 100).arg(n);
        p.zalozeno = QDateTime(QDate(2026, 1, 1).addDays(n % 360), QTime(8, 0));
        // Odd projects are signed and those not divisible by 3 are stamped, so the list mixes all
        // four combinations.
        if (n % 2)
            p.podepsano = p.zalozeno.addDays(1);
        if (n % 3)
            p.razitko = p.zalozeno.addDays(1);
        const int id = db->saveProject(p).toInt();
        if (id <= 0) {
            out << "project " << n << " was not stored" << Qt::endl;
            return false;
        }
        for (int f = 0; f < FilesPerProject; ++f) {
            Db::dbt_files file;
            file.project = id;
            // Even-numbered files take area n % 500 and odd-numbered ones the next area; for
            // example, project 499 uses areas 499 and 0.
            const QString ku = numbers.at((n + f % 2) % Areas);
            file.ku = ku;
            file.type = f == 0 ? QStringLiteral("RQST") : QStringLiteral("ZPMZ");
            file.path = QStringLiteral("/data/zakazky/%1/%2_ZPMZ_%3_%4.pdf")
                            .arg(n)
                            .arg(ku)
                            .arg(n % 100000, 5, 10, QLatin1Char('0'))
                            .arg(f);
            if (!db->saveFile(file).isValid()) {
                out << "a file of project " << n << " was not stored" << Qt::endl;
                return false;
            }
        }
    }
    db->commit();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Session reads the rounds from the arguments and opens the database; without a database the
    // benchmark exits with 1.
    Bench::Session session(argc, argv);
    if (!session.db)
        return 1;
    Db::Database *db = session.db;
    const int rounds = session.rounds;
    QTextStream out(stdout);
    // The register's size is taken before fill, which adds projects and files only.
    const qsizetype areaCount = db->cadasterAreas(0).size();
    QElapsedTimer t;
    t.start();
    if (!fill(db, out))
        return 1;
    out << QStringLiteral("%1 areas in the register; %2 projects with %3 files each stored in %4 s")
               .arg(areaCount)
               .arg(Projects)
               .arg(FilesPerProject)
               .arg(Bench::elapsedMs(t) / 1000.0, 0, 'f', 1)
        << Qt::endl;

    // The list as the main window holds it, sorted by name.
    QWidget page;
    // The page gets the same object name as the main window's projects page.
    page.setObjectName(QStringLiteral("f_tabProjects"));
    page.resize(1200, 800);
    auto *list = new DocumentListProject(&page, false);
    t.restart();
    // The time runs from showing the page until the list has its rows.
    if (!Bench::showFilled(&page, list)) {
        out << "the list was not filled" << Qt::endl;
        return 1;
    }
    MTreeView *view = list->treeView();
    Bench::settle(view);
    out << QStringLiteral("first refill %1 ms (%2 rows)")
               .arg(Bench::elapsedMs(t), 0, 'f', 1)
               .arg(view->model()->rowCount())
        << Qt::endl;
    // Sorting is set only after the first refill, so later refills run on a list sorted by name.
    view->sortByColumn(ProjectListRows::Name, Qt::AscendingOrder);

    // Where a read goes: the three selects apart.
    {
        QElapsedTimer part;
        part.start();
        const qsizetype areas = db->cadasterAreas(0).size();
        const double areaMs = Bench::elapsedMs(part);
        part.restart();
        const qsizetype files = db->files(0).size();
        const double fileMs = Bench::elapsedMs(part);
        part.restart();
        const qsizetype projects = db->projects(0).size();
        out << QStringLiteral("selects: %1 areas %2 ms, %3 files %4 ms, %5 projects %6 ms")
                   .arg(areas)
                   .arg(areaMs, 0, 'f', 1)
                   .arg(files)
                   .arg(fileMs, 0, 'f', 1)
                   .arg(projects)
                   .arg(Bench::elapsedMs(part), 0, 'f', 1)
            << Qt::endl;
    }

    QList<double> reads, reloads, bursts;
    int worstCount = 0;
    for (int round = 0; round < rounds; ++round) {
        t.restart();
        // Reading the rows without the view gives the pure database cost of one refill.
        const QList<ProjectListRows::Row> rows = ProjectListRows::read(db);
        reads << Bench::elapsedMs(t);

        // A current row is set before each reload, so the refill is measured with a selection in
        // place.
        view->setCurrentIndex(view->model()->index(100, 0));
        // The spy is created before the reload starts, so a refill that finishes quickly is still
        // caught.
        QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
        t.restart();
        list->reload();
        if (!reloaded.wait(60000))
            return 1;
        Bench::settle(view);
        reloads << Bench::elapsedMs(t);

        // The spy is emptied so the burst counts only its own refills.
        reloaded.clear();
        t.restart();
        // 100 change notices for ids 1 to 100 are sent one after another, without returning to the
        // event loop in between.
        for (int i = 0; i < 100; ++i)
            emit MsgCenter::instance()->projectChanged(i + 1);
        if (!reloaded.wait(60000))
            return 1;
        Bench::settle(view);
        bursts << Bench::elapsedMs(t);
        // Pending events are drained before counting, so refills that arrive late from the same
        // burst still add to reloaded.count().
        Bench::drain();
        worstCount = qMax(worstCount, int(reloaded.count()));
        out << QStringLiteral("round %1: read %2 ms, reload %3 ms, burst of 100 changes %4 ms, %5 refill(s)")
                   .arg(round + 1)
                   .arg(reads.last(), 0, 'f', 1)
                   .arg(reloads.last(), 0, 'f', 1)
                   .arg(bursts.last(), 0, 'f', 1)
                   .arg(reloaded.count())
            << Qt::endl;
    }
    out << QStringLiteral("median read %1 ms, reload %2 ms, burst %3 ms; most refills per burst %4")
               .arg(Bench::median(reads), 0, 'f', 1)
               .arg(Bench::median(reloads), 0, 'f', 1)
               .arg(Bench::median(bursts), 0, 'f', 1)
               .arg(worstCount)
        << Qt::endl;
    QSettings().clear();
    // The exit code is 0 only when the largest count of refills for any burst is exactly 1. A run
    // with zero rounds leaves worstCount at 0 and also exits with 1.
    return worstCount == 1 ? 0 : 1;
}
