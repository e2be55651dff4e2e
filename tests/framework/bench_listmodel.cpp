// Times a 13,000-row refill, a sort by name and one search keystroke of a
// record list's model and proxy, beside a plain QStandardItemModel and
// QSortFilterProxyModel doing the same. Not a test: run it by hand
// (QT_QPA_PLATFORM=offscreen). The last line reads "ratio R", the largest of
// the three figures over the plain one.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "framework/abstractdocumentlistmodel.h"
#include "framework/mproxymodel.h"

namespace {

const int Rows = 13000;
const int Runs = 5;

struct Row {
    int id;
    QString name, office, code;
};

QList<Row> generate()
{
    const QStringList first = {"Čáslav", "Chrudim", "Hradec", "Nová", "Dolní", "Horní", "Žďár", "Šumperk", "Třebíč",
                               "Ústí", "Lhota", "Malá", "Velké", "Kostelec", "Bílá", "Černá", "Studená", "Říčany"};
    const QStringList second = {"Ves", "Lhota", "nad Labem", "u Brna", "Hora", "Pole", "Dvůr", "Újezd", "Chlum"};
    QRandomGenerator random(42);
    QList<Row> rows;
    for (int i = 0; i < Rows; ++i) {
        rows.append({i + 1,
                     first.at(random.bounded(first.size())) + ' ' + second.at(random.bounded(second.size())) + ' '
                         + QString::number(random.bounded(1000)),
                     QStringLiteral("Katastrální pracoviště %1").arg(random.bounded(97)),
                     QString::number(600000 + random.bounded(400000))});
    }
    return rows;
}

// Milliseconds of the fastest of a few runs; prepare runs untimed before each.
double timeIt(const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e12;
    for (int i = 0; i < Runs; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

QList<QList<QStandardItem *>> items(const QList<Row> &rows)
{
    QList<QList<QStandardItem *>> result;
    result.reserve(rows.size());
    for (const Row &row : rows)
        result.append(AbstractDocumentListModel::makeRow(row.id, {row.name, row.office, row.code}));
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QList<Row> rows = generate();

    // The list's own model and proxy, as a record list sets them up.
    AbstractDocumentListModel model;
    model.setDoctype("katastr");
    MProxyModel proxy;
    proxy.setDynamicSortFilter(true);
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSourceModel(&model);
    QTreeView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    model.setRows(items(rows));

    // The plain pair: a fresh model filled aside and handed to the proxy is
    // its fastest public refill (one reset).
    QSortFilterProxyModel plainProxy;
    plainProxy.setDynamicSortFilter(true);
    plainProxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    plainProxy.setFilterKeyColumn(-1);
    QTreeView plainView;
    plainView.setModel(&plainProxy);
    plainView.setSortingEnabled(true);
    std::unique_ptr<QStandardItemModel> plain;
    auto plainRefill = [&] {
        auto fresh = std::make_unique<QStandardItemModel>(0, 3);
        for (const Row &row : rows) {
            QList<QStandardItem *> r = {new QStandardItem(row.name), new QStandardItem(row.office),
                                        new QStandardItem(row.code)};
            r.first()->setData(row.id, Qt::UserRole);
            fresh->appendRow(r);
        }
        plainProxy.setSourceModel(fresh.get());
        plain = std::move(fresh);
    };
    plainRefill();

    const auto nothing = [] {};
    const double refill = timeIt(nothing, [&] { model.setRows(items(rows)); });
    const double plainRefillMs = timeIt(nothing, plainRefill);

    const double sort = timeIt([&] { proxy.sort(-1); model.setRows(items(rows)); }, [&] { view.sortByColumn(0, Qt::AscendingOrder); });
    const double plainSort = timeIt([&] { plainProxy.sort(-1); plainRefill(); }, [&] { plainView.sortByColumn(0, Qt::AscendingOrder); });

    const double search = timeIt([&] { proxy.setSearch(QString()); }, [&] { proxy.setSearch(QStringLiteral("nov")); });
    const double plainSearch = timeIt([&] { plainProxy.setFilterRegularExpression(QString()); }, [&] {
        plainProxy.setFilterRegularExpression(QRegularExpression(QStringLiteral("nov"), QRegularExpression::CaseInsensitiveOption));
    });

    std::printf("rows %d, fastest of %d runs, milliseconds (list model / plain)\n", Rows, Runs);
    std::printf("refill %.1f / %.1f\n", refill, plainRefillMs);
    std::printf("sort %.1f / %.1f\n", sort, plainSort);
    std::printf("search %.1f / %.1f (rows shown %d / %d)\n", search, plainSearch, proxy.rowCount(), plainProxy.rowCount());
    const double ratio = std::max({refill / plainRefillMs, sort / plainSort, search / plainSearch});
    std::printf("ratio %.2f\n", ratio);
    return 0;
}
