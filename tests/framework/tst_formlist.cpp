// The editable list base: its model is made once, lazily; "add" opens a new
// first row for editing, "delete" removes the rows of the selected cells;
// each list keeps its header layout under its parent's name.
#include <QAction>
#include <QStandardItemModel>
#include <QToolButton>
#include <QtTest>

#include "core/msettings.h"
#include "framework/formlist.h"
#include "framework/mtreeview.h"

namespace {

// TestList is the smallest concrete Formlist: a fixed list name and a three-column model, with a
// counter on the model factory.
class TestList : public Formlist
{
public:
    using Formlist::Formlist;
    // made counts createModel calls, so tests can tell whether the model was built before any
    // access and that it is never built twice.
    int made = 0;

protected:
    // The view is named from the parent's object name, a hyphen and this name, e.g.
    // "tab_dates-formlist_test", and the header settings key uses the same name.
    QString listName() const override { return "formlist_test"; }
    // The model is parented to the list, so it goes with it, and it starts with no rows and three
    // headed columns.
    QAbstractItemModel *createModel() override
    {
        ++made;
        auto *model = new QStandardItemModel(0, 3, this);
        model->setHorizontalHeaderLabels({"Datum", "Typ", "Poznámka"});
        return model;
    }
};

// Rows are inserted one by one at their own index and every cell gets "r<row>c<column>", so rows =
// 2 gives r0c0 to r1c2; this assumes the model has exactly three columns.
void fill(QAbstractItemModel *model, int rows)
{
    for (int row = 0; row < rows; ++row) {
        model->insertRow(row);
        for (int column = 0; column < 3; ++column)
            model->setData(model->index(row, column), QStringLiteral("r%1c%2").arg(row).arg(column));
    }
}

// Only column 0 is read, top to bottom, which is enough to tell which filled rows survived.
QStringList firstColumn(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

} // namespace

class TestFormlist : public QObject
{
    Q_OBJECT
private slots:
    // The first call to model() builds it on demand; after the pending events run, the count must
    // still be one and the same pointer must come back.
    void modelIsMadeOnceAndNamesTheView()
    {
        QWidget page;
        page.setObjectName("tab_dates");
        auto *list = new TestList(&page);
        QAbstractItemModel *model = list->model();
        QVERIFY(model);
        QCOMPARE(list->view()->model(), model);
        QCOMPARE(list->view()->objectName(), QString("tab_dates-formlist_test"));
        QCoreApplication::processEvents(); // the queued creation changes nothing
        QCOMPARE(list->made, 1);
        QCOMPARE(list->model(), model);
    }

    // Nothing touches the model here, so QTRY_COMPARE spinning the event loop must be enough for
    // it to appear.
    void timerMakesTheModelWithoutAsking()
    {
        TestList list;
        QCOMPARE(list.made, 0);
        QTRY_COMPARE(list.made, 1);
        QVERIFY(list.view()->model());
    }

    // The list is shown and exposed before add is triggered; afterwards the model holds one row,
    // the current index is its first cell and an index widget sits on that cell.
    void addOpensANewFirstRow()
    {
        TestList list;
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.addItemAction()->trigger();
        QCOMPARE(list.model()->rowCount(), 1);
        QCOMPARE(list.view()->currentIndex(), list.model()->index(0, 0));
        QVERIFY(list.view()->indexWidget(list.model()->index(0, 0))); // its editor
    }

    // A QPoint holds (column, row), so {2, 3} is column 2 of row 3; several cells in one row
    // remove that row only once, so the second case drops rows 1 and 3 and keeps r0c0 and r2c0.
    void deleteRemovesRowsOfSelectedCells_data()
    {
        QTest::addColumn<QList<QPoint>>("cells"); // (column, row)
        QTest::addColumn<QStringList>("left");
        QTest::newRow("nothing selected") << QList<QPoint>() << QStringList({"r0c0", "r1c0", "r2c0", "r3c0"});
        QTest::newRow("three cells of two rows")
            << QList<QPoint>({{0, 1}, {1, 1}, {2, 3}}) << QStringList({"r0c0", "r2c0"});
        QTest::newRow("first and last") << QList<QPoint>({{2, 0}, {0, 3}}) << QStringList({"r1c0", "r2c0"});
    }
    void deleteRemovesRowsOfSelectedCells()
    {
        QFETCH(QList<QPoint>, cells);
        QFETCH(QStringList, left);
        TestList list;
        // Sorting is off so the rows stay in the order fill wrote them and the expected lists can
        // name them by position.
        list.view()->setSortingEnabled(false);
        fill(list.model(), 4);
        // index takes the row first, hence y() before x().
        for (const QPoint &cell : cells)
            list.view()->selectionModel()->select(list.model()->index(cell.y(), cell.x()),
                                                  QItemSelectionModel::Select);
        list.deleteItemAction()->trigger();
        QCOMPARE(firstColumn(list.model()), left);
    }

    void focusGoesToTheAddButton()
    {
        QWidget page;
        auto *list = new TestList(&page);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The page is activated so the application has a focus widget to report; QTRY_COMPARE
        // leaves time for the list to hand its focus on to the add button.
        page.activateWindow();
        list->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), list->addToolButton());
    }

    // One call ties the action to the callback, lists it among the view's actions and gives it a
    // tool button; add and delete stay the first two view actions.
    void actionButtonsJoinTheColumnAndTheMenu()
    {
        TestList list;
        auto *extra = new QAction("Přidat z úložiště", &list);
        int runs = 0;
        list.addActionButton(extra, [&runs] { ++runs; });
        extra->trigger();
        QCOMPARE(runs, 1);
        QVERIFY(list.view()->actions().contains(extra));
        const QList<QToolButton *> buttons = list.findChildren<QToolButton *>();
        QVERIFY(std::any_of(buttons.begin(), buttons.end(),
                            [extra](QToolButton *b) { return b->defaultAction() == extra; }));
        QCOMPARE(list.view()->actions().mid(0, 2),
                 QList<QAction *>({list.addItemAction(), list.deleteItemAction()}));
    }

    void headerLayoutIsKeptPerParentName()
    {
        // Both settings keys are removed first so an earlier run cannot leave column 1 hidden.
        MSettings::instance()->remove("first-formlist_test/header");
        MSettings::instance()->remove("second-formlist_test/header");
        // Two pages and a list on each, models made.
        struct Pages
        {
            QWidget first, second;
            TestList *a, *b;
            // The constructor asks for both models so each view has its header before the test
            // changes it.
            Pages()
            {
                first.setObjectName("first");
                second.setObjectName("second");
                a = new TestList(&first);
                b = new TestList(&second);
                a->model();
                b->model();
            }
        };
        {
            // When this pair is destroyed, a new pair under the same parent names must show column
            // 1 hidden only in the list under "first".
            Pages before;
            before.a->view()->setColumnHidden(1, true);
        } // the lists save as they go
        Pages after;
        TestList *a = after.a, *b = after.b;
        QVERIFY(a->view()->isColumnHidden(1));
        QVERIFY(!b->view()->isColumnHidden(1));
    }
};

QTEST_MAIN(TestFormlist)
#include "tst_formlist.moc"
