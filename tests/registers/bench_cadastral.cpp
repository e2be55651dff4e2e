// Times the area register against bare Qt on the same rows, in one run:
// the read of all areas; the list's refill with a row selected (read apart)
// beside the same rows appended under one reset into a bare model behind a
// bare sorting proxy and a shown tree view; and search keystrokes, from the
// search slot to the filtered view (the typing delay left out), beside the
// bare proxy filtering the same texts. Goals: each ratio at most 2.
//
//   bench_cadastral [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/abstractdocumentlistmodel.h"
#include "registers/documentlistkatastr.h"
#include "benchtools.h"


int main(int argc, char **argv)
{
    Bench::Session session(argc, argv);
    if (!session.db)
        return 1;
    Db::Database *db = session.db;
    const int rounds = session.rounds;
    QTextStream out(stdout);
    if (db->cadasterAreas(0).isEmpty()) {
        out << "no areas in the database" << Qt::endl;
        return 1;
    }

    Bench::BareList bare;

    // The list as the preferences hold it.
    QWidget page;
    page.setObjectName(QStringLiteral("tab_3"));
    page.resize(900, 700);
    auto *list = new DocumentListKatastr(&page, false);
    if (!Bench::showFilled(&page, list)) {
        out << "the list was not filled" << Qt::endl;
        return 1;
    }
    QTreeView *view = list->treeView();
    view->sortByColumn(1, Qt::AscendingOrder);
    auto *search = list->findChild<QLineEdit *>(QStringLiteral("f_findtext"));

    const QStringList texts = {QStringLiteral("Hor"), QStringLiteral("Hřeb"), QStringLiteral("žžžqqq"), QString()};
    QList<double> reads, bareFill, refill;
    QList<QList<double>> listKeys(texts.size()), bareKeys(texts.size());

    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        const QList<Db::dbt_cadaster_areas> areas = db->cadasterAreas(0);
        reads << Bench::elapsedMs(t);

        t.restart();
        QList<QList<QStandardItem *>> rows;
        for (const Db::dbt_cadaster_areas &a : areas) {
            QStandardItem *first = Bench::item(a.number);
            first->setData(a.cadaster, Qt::UserRole);
            rows.append({first, Bench::item(a.name), Bench::item(a.office_number)});
        }
        bare.fill(rows);
        bareFill << Bench::elapsedMs(t);

        view->setCurrentIndex(view->model()->index(100, 0));
        t.restart();
        QMetaObject::invokeMethod(list, "reloadModel", Qt::DirectConnection);
        Bench::settle(view);
        refill << Bench::elapsedMs(t) - reads.last();

        for (int i = 0; i < texts.size(); ++i) {
            {
                const QSignalBlocker blocker(search); // no typing delay: the slot is called at once
                search->setText(texts.at(i));
            }
            t.restart();
            QMetaObject::invokeMethod(list, "slotFind", Qt::DirectConnection);
            Bench::settle(view);
            listKeys[i] << Bench::elapsedMs(t);

            t.restart();
            bare.proxy.setFilterRegularExpression(
                QRegularExpression(texts.at(i), QRegularExpression::CaseInsensitiveOption));
            Bench::settle(&bare.view);
            bareKeys[i] << Bench::elapsedMs(t);
        }
        out << QStringLiteral("round %1: read %2 ms, bare fill %3 ms, list refill %4 ms (read apart)")
                   .arg(round + 1)
                   .arg(reads.last(), 0, 'f', 1)
                   .arg(bareFill.last(), 0, 'f', 1)
                   .arg(refill.last(), 0, 'f', 1)
            << Qt::endl;
    }

    double worst = Bench::median(refill) / Bench::median(bareFill);
    out << QStringLiteral("median read %1 ms; refill %2 ms, bare %3 ms, ratio %4")
               .arg(Bench::median(reads), 0, 'f', 1)
               .arg(Bench::median(refill), 0, 'f', 1)
               .arg(Bench::median(bareFill), 0, 'f', 1)
               .arg(worst, 0, 'f', 2)
        << Qt::endl;
    for (int i = 0; i < texts.size(); ++i) {
        const double ratio = Bench::median(listKeys.at(i)) / Bench::median(bareKeys.at(i));
        worst = qMax(worst, ratio);
        out << QStringLiteral("search \"%1\": list %2 ms, bare %3 ms, ratio %4")
                   .arg(texts.at(i), QString::number(Bench::median(listKeys.at(i)), 'f', 1),
                        QString::number(Bench::median(bareKeys.at(i)), 'f', 1), QString::number(ratio, 'f', 2))
            << Qt::endl;
    }
    QSettings().clear();
    out << "ratio " << QString::number(worst, 'f', 2) << Qt::endl;
    return 0;
}
