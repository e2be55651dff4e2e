#pragma once
// Pieces shared by the list benchmarks: medians, a bare Qt list (plain model
// behind a plain sorting proxy in a shown tree view) to compare with, waiting
// until a view has laid out and painted what it was given, and a record list
// shown on its page until its first refill.
#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "framework/abstractdocumentlistwidget.h"
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

namespace Bench {

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

inline double elapsedMs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

inline QStandardItem *item(const QVariant &value)
{
    auto *i = new QStandardItem;
    i->setData(value, Qt::DisplayRole);
    return i;
}

// Runs what the view queued (delayed layout, paint) until nothing is left.
inline void settle(QTreeView *view)
{
    QCoreApplication::processEvents();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

// The bare side: the same rows appended under one reset, sorted by column 1.
class BareList : public QStandardItemModel
{
public:
    BareList()
    {
        proxy.setSourceModel(this);
        proxy.setFilterKeyColumn(-1);
        proxy.setDynamicSortFilter(true);
        view.setModel(&proxy);
        view.setSortingEnabled(true);
        view.sortByColumn(1, Qt::AscendingOrder);
        view.resize(900, 700);
        view.show();
    }

    void fill(const QList<QList<QStandardItem *>> &rows)
    {
        beginResetModel();
        {
            const QSignalBlocker blocker(this);
            setRowCount(0);
            for (const QList<QStandardItem *> &row : rows)
                appendRow(row);
        }
        endResetModel();
        settle(&view);
    }

    QSortFilterProxyModel proxy;
    QTreeView view;
};

// The benchmarks' common start: their own settings name, a silent log, and
// the number of rounds from the first argument (5 by default).
inline int setUp(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QCoreApplication::setApplicationName(QStringLiteral("varnel-bench"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return argc > 1 ? qMax(1, atoi(argv[1])) : 5;
}

// A database created in dir, with the hub under root.
inline Db::Database *openDatabase(const QTemporaryDir &dir, QObject *root)
{
    new MsgCenter(root);
    MSettings::instance()->setValue(QStringLiteral("database/file"), dir.filePath(QStringLiteral("bench.sqlite3")));
    return new Db::Database(root);
}

// What a list benchmark runs in: the offscreen platform unless another is
// chosen, the application, the rounds, and a database in a temporary
// directory (db is null when the directory could not be made).
struct Session
{
    Session(int &argc, char **argv) : offscreen(useOffscreen()), app(argc, argv), rounds(setUp(argc, argv))
    {
        if (dir.isValid())
            db = openDatabase(dir, &root);
    }

    static bool useOffscreen()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    const bool offscreen;
    QApplication app;
    const int rounds;
    QTemporaryDir dir;
    QObject root;
    Db::Database *db = nullptr;
};

// Shows the page holding the list and waits for the list's first refill; false after a minute without it.
inline bool showFilled(QWidget *page, AbstractDocumentListWidget *list)
{
    QSignalSpy filled(list, &AbstractDocumentListWidget::sigReloaded);
    page->show();
    return filled.wait(60000);
}

// Runs what the event loop holds, and what running it queued, a few times over.
inline void drain()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace Bench
