// Times the certification book's refill, with 5,000 entries of three dates
// and a row selected (the database read timed apart), beside the same rows appended
// under one reset into a bare model behind a bare sorting proxy and a shown
// tree view, in one run. Goal: ratio at most 2.
//
//   bench_certificationbook [rounds]
#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/mtreeview.h"
#include "registers/certificationbook.h"
#include "registers/documentlistcertification.h"
#include "benchtools.h"

int main(int argc, char **argv)
{
    // Session supplies the database and the number of rounds from the command line; with no
    // database there is nothing to time.
    Bench::Session session(argc, argv);
    if (!session.db)
        return 1;
    Db::Database *db = session.db;
    const int rounds = session.rounds;
    QTextStream out(stdout);
    // All 5,000 entries are saved inside one transaction, committed after the loop.
    db->begin();
    for (int n = 1; n <= 5000; ++n) {
        Db::dbt_certifications e;
        e.number = n;
        e.year = 2026;
        e.name = QStringLiteral("Zaměření %1").arg(n);
        e.gp_name = QStringLiteral("GP %1/2026").arg(n);
        e.notice = QStringLiteral("<p>Poznámka k ověření %1</p>").arg(n);
        e.certifier_name = QStringLiteral("Ing. Jana Nováková");
        e.cadaster_area = QStringLiteral("Hřebečná");
        e.cadaster_office = QStringLiteral("Karlovy Vary");
        e.confirm_number = QStringLiteral("PGP-%1/2026").arg(n);
        // The dates spread over the year: the confirmation date by n modulo 300, and the three
        // other dates a week apart modulo 360; for n = 1 these are 2, 9 and 16 January.
        e.confirm_date = QDateTime(QDate(2026, 3, 1).addDays(n % 300), QTime(9, 0));
        for (int d = 0; d < 3; ++d)
            e.dates.append(QDateTime(QDate(2026, 1, 1).addDays((n + d * 7) % 360), QTime(10, d)));
        if (!db->saveCertification(e).isValid()) {
            out << "entry " << n << " was not stored" << Qt::endl;
            return 1;
        }
    }
    db->commit();

    Bench::BareList bare;
    QWidget page;
    page.setObjectName(QStringLiteral("f_tabBook"));
    page.resize(900, 700);
    auto *list = new DocumentListCertification(&page, false);
    if (!Bench::showFilled(&page, list)) {
        out << "the list was not filled" << Qt::endl;
        return 1;
    }
    QTreeView *view = list->treeView();

    QList<double> reads, bareFill, refill;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        // The read is timed on its own, and the same entries feed both fills, so neither fill time
        // includes the database.
        const QList<Db::dbt_certifications> entries = db->certifications(0);
        reads << Bench::elapsedMs(t);

        t.restart();
        QList<QList<QStandardItem *>> rows;
        for (const Db::dbt_certifications &e : entries) {
            // The bare model gets the same thirteen columns, with the certification id under
            // UserRole in the first and the latest of the entry's dates as the date column.
            QStandardItem *first = Bench::item(e.number);
            first->setData(e.certification, Qt::UserRole);
            rows.append({first, Bench::item(e.year), Bench::item(CertificationBook::latestDate(e.dates).date()),
                         Bench::item(e.type), Bench::item(e.name), Bench::item(e.gp_name), Bench::item(e.notice),
                         Bench::item(e.certifier_name), Bench::item(e.cadaster_area), Bench::item(e.cadaster_office),
                         Bench::item(e.confirm_number), Bench::item(e.confirm_date), Bench::item(e.confirmator_name)});
        }
        bare.fill(rows);
        bareFill << Bench::elapsedMs(t);

        // Row 100 is made current before each refill, so the list is timed while it has a selected
        // row.
        view->setCurrentIndex(view->model()->index(100, 0));
        t.restart();
        // fill takes the entries that were already read, so, unlike a reload, the refill time
        // needs no read subtracted.
        list->fill(entries);
        Bench::settle(view);
        refill << Bench::elapsedMs(t);
        out << QStringLiteral("round %1: read %2 ms, bare fill %3 ms, list refill %4 ms (read apart)")
                   .arg(round + 1)
                   .arg(reads.last(), 0, 'f', 1)
                   .arg(bareFill.last(), 0, 'f', 1)
                   .arg(refill.last(), 0, 'f', 1)
            << Qt::endl;
    }
    // Medians over all rounds are compared, so a single slow round does not decide the ratio;
    // above 1 means that the list is slower than the bare model.
    const double ratio = Bench::median(refill) / Bench::median(bareFill);
    out << QStringLiteral("median read %1 ms; refill %2 ms, bare %3 ms")
               .arg(Bench::median(reads), 0, 'f', 1)
               .arg(Bench::median(refill), 0, 'f', 1)
               .arg(Bench::median(bareFill), 0, 'f', 1)
        << Qt::endl;
    // The default QSettings store is cleared before exit, so nothing set during the run remains
    // for the next run.
    QSettings().clear();
    out << "ratio " << QString::number(ratio, 'f', 2) << Qt::endl;
    return 0;
}
