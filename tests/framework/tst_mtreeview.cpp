// The tree view keeps its header layout per object name, keeps its header
// menu in step with the columns, and walks visible cells with Tab/Backtab.
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QtTest>

#include "core/msettings.h"
#include "framework/mtreeview.h"

namespace {

// Exposes the cursor move so a test can see "nothing found" as well.
class View : public MTreeView
{
public:
    using MTreeView::MTreeView;
    // Wraps the protected moveCursor with MoveNext or MovePrevious and no modifiers, and returns
    // the index it picks as is, so a test can see an invalid index (nothing found) and compare it
    // as the empty path from pathOf.
    QModelIndex move(bool forward) { return moveCursor(forward ? MoveNext : MovePrevious, Qt::NoModifier); }
    // True only while the view is in EditingState, which is how the tests tell whether a cell
    // editor is open.
    bool editing() const { return state() == EditingState; }
};

// A view between two buttons, so that Tab has somewhere to go either way.
struct Framed
{
    // Declared first, so it already exists when the initializers below pass &window; the three
    // widgets are its children and are deleted with it.
    QWidget window;
    // Construction order here is before, view, after, which Qt also uses as the default Tab order,
    // so Tab leaves the view for after and Backtab for before.
    QPushButton *before = new QPushButton("Před", &window);
    View *view = new View(&window);
    QPushButton *after = new QPushButton("Po", &window);

    Framed()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(view);
        layout->addWidget(after);
    }
    // Returns false when the window never gets exposed, so callers can QVERIFY it; the window is
    // activated so that keyboard focus, which the Tab tests check, can land in it.
    bool show()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.activateWindow();
        return true;
    }
};

// Three top-level rows of three columns; row 1 has two child rows. Column 2
// is read-only.
QStandardItemModel *makeTree(QObject *parent)
{
    // Starts with no rows and three columns; rows are appended below, so every row has exactly
    // three cells.
    auto *model = new QStandardItemModel(0, 3, parent);
    model->setHorizontalHeaderLabels({"Název", "Poznámka", "Datum"});
    // Cells read "name/column", e.g. makeRow("1.0") gives "1.0/0", "1.0/1" and a read-only
    // "1.0/2".
    auto makeRow = [](const QString &name) {
        QList<QStandardItem *> items;
        for (int column = 0; column < 3; ++column) {
            auto *item = new QStandardItem(QStringLiteral("%1/%2").arg(name).arg(column));
            if (column == 2)
                item->setEditable(false);
            items << item;
        }
        return items;
    };
    for (int row = 0; row < 3; ++row)
        model->appendRow(makeRow(QString::number(row)));
    // Child rows hang under item(1), the column-0 cell of row 1, giving the paths 1.0 and 1.1 used
    // by the tests.
    model->item(1)->appendRow(makeRow("1.0"));
    model->item(1)->appendRow(makeRow("1.1"));
    return model;
}

// "1.0:2" is column 2 of child row 0 of top-level row 1; "" is no index.
QModelIndex at(const QAbstractItemModel *model, const QString &path)
{
    // The empty path stands for "no current cell" in the start columns and for "nothing found" in
    // the expected ones.
    if (path.isEmpty())
        return QModelIndex();
    // Trace for "1.0:2": parts is ["1.0", "2"], rows is ["1", "0"], the loop sets parent to
    // index(1, 0), and the result is index(0, 2, parent); parents are always taken in column 0.
    const QStringList parts = path.split(':');
    QModelIndex parent;
    const QStringList rows = parts[0].split('.');
    for (int i = 0; i < rows.size() - 1; ++i)
        parent = model->index(rows[i].toInt(), 0, parent);
    return model->index(rows.last().toInt(), parts[1].toInt(), parent);
}

// Inverse of at: climbs the parents prepending each row, then appends only the original column,
// e.g. child 0 of row 1 in column 2 gives "1.0:2"; an invalid index gives the empty string.
QString pathOf(const QModelIndex &index)
{
    if (!index.isValid())
        return QString();
    QStringList rows;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        rows.prepend(QString::number(i.row()));
    return rows.join('.') + ':' + QString::number(index.column());
}

// Keeps the header's actions in their order, so tests check the menu order as well as its texts.
QStringList actionTexts(const QHeaderView *header)
{
    QStringList texts;
    const QList<QAction *> actions = header->actions();
    for (const QAction *action : actions)
        texts << action->text();
    return texts;
}

// Matches checkable actions by the logical column held in their data, which skips the fixed,
// non-checkable actions; returns nullptr when a column has no action.
QAction *columnAction(const QHeaderView *header, int column)
{
    const QList<QAction *> actions = header->actions();
    for (QAction *action : actions) {
        if (action->isCheckable() && action->data().toInt() == column)
            return action;
    }
    return nullptr;
}

} // namespace

class TestMTreeView : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test; it removes the value saved under the "testview" object name, so a
    // state written by one view's destructor cannot reach the next test.
    void init() { MSettings::instance()->remove("testview/header"); }

    void headerStateSurvivesTheView()
    {
        QStandardItemModel model(0, 4);
        model.setHorizontalHeaderLabels({"A", "B", "C", "D"});
        {
            MTreeView view;
            view.setObjectName("testview");
            view.setModel(&model);
            view.setColumnHidden(2, true);
            view.header()->moveSection(3, 0);
            view.header()->resizeSection(0, 123);
            view.header()->setSortIndicator(1, Qt::DescendingOrder);
        } // the destructor saves
        // Only checks that something was written; the checks below show what it holds.
        QVERIFY(!MSettings::instance()->value("testview/header").toByteArray().isEmpty());

        MTreeView view;
        view.setObjectName("testview");
        view.setModel(&model);
        // Reads back what the first view saved under the same object name into a new view over the
        // same model.
        view.restoreState();
        QVERIFY(view.isColumnHidden(2));
        // Section 3 was moved to the front, so visual position 0 shows logical column 3.
        QCOMPARE(view.header()->logicalIndex(0), 3);
        QCOMPARE(view.header()->sectionSize(0), 123);
        QCOMPARE(view.header()->sortIndicatorSection(), 1);
        // The menu actions come out of the restore with the restored visibility: the hidden column
        // is unchecked, a shown one checked.
        QVERIFY(!columnAction(view.header(), 2)->isChecked());
        QVERIFY(columnAction(view.header(), 3)->isChecked());
    }

    void badStoredStateLeavesTheHeaderAlone_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("nothing stored") << QByteArray();
        // Four kinds of unusable state: none stored, bytes that are no header state, a truncated
        // one, and a real state saved for seven columns.
        QTest::newRow("garbage") << QByteArray("\xff\x00\x12garbage", 10);
        QTest::newRow("cut short") << QByteArray("\x00\x00\x00\xff\x00\x00", 6);
        QByteArray foreign;
        {
            QStandardItemModel other(0, 7);
            QTreeView otherView;
            otherView.setModel(&other);
            // A valid state with a moved and a hidden column, saved by a plain QTreeView for a
            // model of another width.
            otherView.header()->moveSection(6, 0);
            otherView.setColumnHidden(1, true);
            foreign = otherView.header()->saveState();
        }
        QTest::newRow("from a view with other columns") << foreign;
    }
    void badStoredStateLeavesTheHeaderAlone()
    {
        QFETCH(QByteArray, stored);
        // The null row writes nothing, so the key stays absent after init removed it.
        if (!stored.isNull())
            MSettings::instance()->setValue("testview/header", stored);
        QStandardItemModel model(0, 3);
        model.setHorizontalHeaderLabels({"A", "B", "C"});
        MTreeView view;
        view.setObjectName("testview");
        view.setModel(&model);
        view.restoreState();
        QCOMPARE(view.header()->count(), 3);
        // Skipping three entries and comparing exactly two means the menu holds three column
        // actions followed by the two fixed ones in every case.
        QCOMPARE(actionTexts(view.header()).mid(3),
                 QStringList({"Zobrazit všechny sloupce", "Přizpůsobit šířku sloupců obsahu"}));
        // Qt takes over what fits of a state saved for other columns.
        if (QTest::currentDataTag() == QByteArray("from a view with other columns"))
            return;
        // Apart from the foreign state, nothing may be hidden or reordered.
        for (int column = 0; column < 3; ++column) {
            QVERIFY(!view.isColumnHidden(column));
            QCOMPARE(view.header()->logicalIndex(column), column);
        }
        QCOMPARE(actionTexts(view.header()),
                 QStringList({"A", "B", "C", "Zobrazit všechny sloupce", "Přizpůsobit šířku sloupců obsahu"}));
    }

    void headerMenuFollowsTheColumnsOnScreen()
    {
        QStandardItemModel model(0, 4);
        // Column 1 has an empty title, so it should get no menu action.
        model.setHorizontalHeaderLabels({"Název", "", "Datum", "Poznámka"});
        MTreeView view;
        view.setModel(&model);
        view.header()->moveSection(3, 0);
        view.createHeaderActions();
        // Column actions follow the visual order after the move, Poznámka (3), Název (0), Datum
        // (2), with no entry for the untitled column.
        QCOMPARE(actionTexts(view.header()), QStringList({"Poznámka", "Název", "Datum", "Zobrazit všechny sloupce",
                                                          "Přizpůsobit šířku sloupců obsahu"}));
        QCOMPARE(columnAction(view.header(), 3)->text(), QString("Poznámka"));
        QVERIFY(!columnAction(view.header(), 1)); // untitled: no action

        view.hideColumn(2);
        // Hiding and showing the column through the view updates the existing action's check mark
        // without rebuilding the menu.
        QVERIFY(!columnAction(view.header(), 2)->isChecked());
        view.setColumnHidden(2, false);
        QVERIFY(columnAction(view.header(), 2)->isChecked());

        // Unchecking hides; checking a column of width 0 gives it the default width.
        columnAction(view.header(), 0)->trigger();
        QVERIFY(view.isColumnHidden(0));
        // Without a zero minimum, resizeSection would stop at the minimum section size and the
        // column could not reach width 0.
        view.header()->setMinimumSectionSize(0);
        view.header()->resizeSection(3, 0);
        QCOMPARE(view.header()->sectionSize(3), 0);
        // After rebuilding the actions, a column of width 0 reads as unchecked even though it was
        // never hidden.
        view.createHeaderActions();
        QAction *note = columnAction(view.header(), 3);
        QVERIFY(!note->isChecked());
        note->trigger();
        QVERIFY(!view.isColumnHidden(3));
        // Triggering shows it at the default width, so it does not come back with width 0 and stay
        // invisible.
        QCOMPARE(view.header()->sectionSize(3), view.header()->defaultSectionSize());
    }

    void showAllColumnsRestoresModelOrder()
    {
        QStandardItemModel model(0, 4);
        model.setHorizontalHeaderLabels({"Název", "", "Datum", "Poznámka"});
        MTreeView view;
        view.setModel(&model);
        // Actions are built before hiding and moving, so the show-all action must also repair
        // check marks that changed afterwards.
        view.createHeaderActions();
        view.hideColumn(0);
        view.hideColumn(1);
        view.header()->moveSection(3, 0);
        const QList<QAction *> actions = view.header()->actions();
        actions.at(actions.size() - 2)->trigger(); // "Zobrazit všechny sloupce"
        for (int column = 0; column < 4; ++column) {
            QVERIFY(!view.isColumnHidden(column));
            // Visual index equal to the logical one means the move of column 3 to the front was
            // undone.
            QCOMPARE(view.header()->visualIndex(column), column);
        }
        // Every column action, including those of the columns hidden before, must end checked.
        for (const QAction *action : view.header()->actions()) {
            if (action->isCheckable())
                QVERIFY(action->isChecked());
        }
    }

    // Cut texts get room; a column the user made wider stays, and a very
    // long text stops at the cap.
    void widenColumnsToContents()
    {
        QStandardItemModel model(0, 4);
        model.setHorizontalHeaderLabels({"Č.", "Katastrální území", "Dlouhý", "Poznámka"});
        model.appendRow({new QStandardItem("1"), new QStandardItem("Horní Lhota u Velkých Všelis"),
                         new QStandardItem(QString(300, 'x')), new QStandardItem("poznámka")});
        MTreeView view;
        view.setModel(&model);
        // The width gives the columns room, so the outcome depends on the widening rule rather
        // than on the viewport.
        view.resize(900, 300);
        QHeaderView *head = view.header();
        // At 30 pixels every text is cut; column 0 is then set wider than its short texts need.
        for (int column = 0; column < 4; ++column)
            head->resizeSection(column, 30);
        head->resizeSection(0, 200);

        // The argument is the cap: column 2's 300 characters need more than 400 pixels and must
        // stop at exactly 400.
        view.widenColumnsToContents(400);
        // A column already wider than its contents is left at its width, not narrowed.
        QCOMPARE(head->sectionSize(0), 200);
        const QFontMetrics metrics(view.font());
        QVERIFY(head->sectionSize(1) >= metrics.horizontalAdvance("Horní Lhota u Velkých Všelis"));
        // The widened column has room for both its cell text and its header text, whichever is
        // longer.
        QVERIFY(head->sectionSize(1) >= metrics.horizontalAdvance("Katastrální území"));
        QCOMPARE(head->sectionSize(2), 400);
    }

    void tabAndBacktabWalkUsableCells_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("hiddenColumn");
        QTest::addColumn<int>("hiddenRow");
        QTest::addColumn<QString>("expected");
        // Each row gives the start path, the direction, a hidden column and a hidden top-level row
        // (-1 for none) and the expected path, "" meaning no index.
        QTest::newRow("tab along the row") << "0:0" << true << -1 << -1 << "0:1";
        QTest::newRow("tab skips a hidden column") << "0:0" << true << 1 << -1 << "0:2";
        QTest::newRow("tab at row end goes to the next row") << "0:2" << true << -1 << -1 << "1:0";
        QTest::newRow("tab skips a hidden row") << "0:2" << true << -1 << 1 << "2:0";
        QTest::newRow("tab at row end goes into the first child") << "1:2" << true << -1 << -1 << "1.0:0";
        QTest::newRow("tab from the last child climbs out") << "1.1:2" << true << -1 << -1 << "2:0";
        QTest::newRow("tab on the last cell finds nothing") << "2:2" << true << -1 << -1 << "";
        // With column 0 hidden, Tab from the end of row 0 expects nothing rather than a cell of
        // row 1.
        QTest::newRow("tab with column 0 hidden finds no next row") << "0:2" << true << 0 << -1 << "";
        QTest::newRow("tab without a current cell takes the first row") << "" << true << -1 << -1 << "0:0";
        QTest::newRow("backtab along the row") << "0:2" << false << -1 << -1 << "0:1";
        QTest::newRow("backtab skips a hidden column") << "0:2" << false << 1 << -1 << "0:0";
        QTest::newRow("backtab at row start goes to the previous row") << "2:0" << false << -1 << -1 << "1:2";
        // With the last column hidden, Backtab from 2:0 expects nothing rather than 1:1.
        QTest::newRow("backtab with the last column hidden finds nothing") << "2:0" << false << 2 << -1 << "";
        QTest::newRow("backtab from a first child goes to its parent") << "1.0:0" << false << -1 << -1 << "1:2";
        QTest::newRow("backtab without a current cell finds nothing") << "" << false << -1 << -1 << "";
    }
    void tabAndBacktabWalkUsableCells()
    {
        QFETCH(QString, start);
        QFETCH(bool, forward);
        QFETCH(int, hiddenColumn);
        QFETCH(int, hiddenRow);
        QFETCH(QString, expected);
        View view;
        QStandardItemModel *model = makeTree(&view);
        view.setModel(model);
        // Expanding makes the child rows 1.0 and 1.1 visible, which the rows that go into or out
        // of children rely on.
        view.expandAll();
        if (hiddenColumn >= 0)
            view.setColumnHidden(hiddenColumn, true);
        if (hiddenRow >= 0)
            view.setRowHidden(hiddenRow, QModelIndex(), true);
        // NoUpdate sets the current cell without selecting anything; an empty start clears it,
        // since at returns an invalid index.
        view.selectionModel()->setCurrentIndex(at(model, start), QItemSelectionModel::NoUpdate);
        QCOMPARE(pathOf(view.move(forward)), expected);
    }

    void tabOpensEditableCellsOnly()
    {
        View view;
        QStandardItemModel *model = makeTree(&view);
        view.setModel(model);
        // The view has to be shown and exposed for key clicks and cell editors to work.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // With no current cell, Tab finds the first row and opens no editor.
        view.selectionModel()->clearCurrentIndex();
        QCOMPARE(pathOf(view.move(true)), QString("0:0"));
        QVERIFY(!view.editing());

        // Each change of the current cell is expected to emit zmenaVybranehoZaznamu once, carrying
        // the new index.
        QSignalSpy changes(&view, &MTreeView::zmenaVybranehoZaznamu);
        view.setCurrentIndex(model->index(0, 0));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toModelIndex(), model->index(0, 0));

        // Column 1 is editable, so Tab both moves to 0:1 and opens its editor.
        QTest::keyClick(&view, Qt::Key_Tab);
        QCOMPARE(pathOf(view.currentIndex()), QString("0:1"));
        QVERIFY(view.editing());

        // The editor passes Tab on; column 2 is read-only.
        QWidget *editor = view.indexWidget(model->index(0, 1));
        QVERIFY(editor);
        // The click goes to the editor itself; moving on to 0:2 shows the view handled it, and no
        // editor opens on a read-only cell.
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(pathOf(view.currentIndex()), QString("0:2"));
        QVERIFY(!view.editing());
    }

    // Tab walks the cells of an editable list; a read-only one is left for
    // the next widget, from any current row.
    void tabLeavesReadOnlyList_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("forward");
        QTest::newRow("editable, Tab") << true << true;
        QTest::newRow("editable, Backtab") << true << false;
        QTest::newRow("read-only, Tab") << false << true;
        QTest::newRow("read-only, Backtab") << false << false;
    }
    void tabLeavesReadOnlyList()
    {
        QFETCH(bool, editable);
        QFETCH(bool, forward);
        Framed framed;
        View *view = framed.view;
        view->setModel(makeTree(view));
        // Without edit triggers the list counts as read-only for Tab.
        if (!editable)
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QVERIFY(framed.show());
        // A middle cell, so in the editable case both Tab and Backtab have a neighbour within the
        // same row.
        const QModelIndex start = view->model()->index(1, 1);
        view->setCurrentIndex(start);
        view->setFocus();
        // Focus arrives asynchronously, so the check is retried until it holds.
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, forward ? Qt::Key_Tab : Qt::Key_Backtab);
        if (editable) {
            QCOMPARE(pathOf(view->currentIndex()), QString(forward ? "1:2" : "1:0"));
        } else {
            // A read-only list keeps its current cell and gives focus to the button after or
            // before it, following Framed's order.
            QCOMPARE(view->currentIndex(), start);
            QCOMPARE(QApplication::focusWidget(), forward ? framed.after : framed.before);
        }
    }

    // Tab out of an open editor goes on along the edited row only: at the
    // row's end it leaves the list instead of opening the next row, which
    // after a re-sort is whatever row the edited one moved next to.
    void tabOutOfEditorStaysInTheRow_data()
    {
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("hiddenColumn");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("focus"); // "editor", "before" or "after"
        QTest::newRow("tab to the next cell") << false << "0:0" << true << -1 << "" << "0:1" << "editor";
        QTest::newRow("backtab to the previous cell") << false << "0:1" << false << -1 << "" << "0:0" << "editor";
        // With column 2 hidden, 0:1 is the row's last usable cell, so Tab leaves the list and the
        // current cell stays put.
        QTest::newRow("tab at the row's end") << false << "0:1" << true << 2 << "" << "0:1" << "after";
        QTest::newRow("backtab at the row's start") << false << "1:0" << false << -1 << "" << "1:0" << "before";
        QTest::newRow("tab in the last row") << false << "2:1" << true << 2 << "" << "2:1" << "after";
        // In the sorted list b, d, f, editing row 1 ("d") to "a" moves it to row 0, where the
        // current cell must follow it.
        QTest::newRow("tab after a value sorted to the top") << true << "1:0" << true << -1 << "a" << "0:0"
                                                             << "after";
        // Editing row 0 ("b") to "z" moves it to row 2, and Tab still leaves instead of opening a
        // neighbour.
        QTest::newRow("tab after a value sorted to the end") << true << "0:0" << true << -1 << "z" << "2:0"
                                                             << "after";
    }
    void tabOutOfEditorStaysInTheRow()
    {
        QFETCH(bool, sorted);
        QFETCH(QString, start);
        QFETCH(bool, forward);
        QFETCH(int, hiddenColumn);
        QFETCH(QString, typed);
        QFETCH(QString, current);
        QFETCH(QString, focus);
        Framed framed;
        View *view = framed.view;
        if (sorted) {
            // One column kept in order as values change, like a list of dates.
            auto *source = new QStandardItemModel(0, 1, view);
            for (const char *value : {"b", "d", "f"})
                source->appendRow(new QStandardItem(QString::fromLatin1(value)));
            auto *proxy = new QSortFilterProxyModel(view);
            proxy->setSourceModel(source);
            // A dynamic sort re-sorts as soon as the committed value changes, so the edited row
            // moves before the check.
            proxy->setDynamicSortFilter(true);
            proxy->sort(0);
            view->setModel(proxy);
        } else {
            view->setModel(makeTree(view));
        }
        if (hiddenColumn >= 0)
            view->setColumnHidden(hiddenColumn, true);
        QVERIFY(framed.show());
        // The single-column proxy has only column 0, which is why the sorted rows start at "1:0"
        // and "0:0".
        const QModelIndex edited = at(view->model(), start);
        view->setCurrentIndex(edited);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        view->edit(edited);
        // A string cell gets a QLineEdit editor from the default delegate; the cast fails if no
        // editor opened.
        auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(edited));
        QVERIFY(editor);
        // Keys are sent only once the editor holds focus, otherwise Tab would go to whatever
        // widget had it.
        QTRY_VERIFY(editor->hasFocus());
        // setText only changes the editor; the value reaches the model when Tab commits it.
        if (!typed.isEmpty())
            editor->setText(typed);
        QTest::keyClick(editor, forward ? Qt::Key_Tab : Qt::Key_Backtab);

        QCOMPARE(pathOf(view->currentIndex()), current);
        if (!typed.isEmpty())
            QCOMPARE(view->currentIndex().data().toString(), typed);
        if (focus == QLatin1String("editor")) {
            QVERIFY(view->editing());
            // Checks the editor sits on the new current cell, not on the one left behind.
            QVERIFY(view->indexWidget(view->currentIndex()));
        } else {
            QVERIFY(!view->editing());
            QCOMPARE(QApplication::focusWidget(), focus == QLatin1String("after") ? framed.after : framed.before);
        }
    }

    // A cell editor left by another current cell is committed, not dropped.
    void editorCommittedWhenCurrentCellChanges()
    {
        View view;
        QStandardItemModel *model = makeTree(&view);
        view.setModel(model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setCurrentIndex(model->index(0, 1));
        // Opens the editor on the current cell, as a user would, before typing into it.
        view.edit(model->index(0, 1));
        auto *editor = qobject_cast<QLineEdit *>(view.indexWidget(model->index(0, 1)));
        QVERIFY(editor);
        editor->setText("napsáno");
        // Moving the current cell elsewhere must commit the editor's text to 0:1 and close the
        // editor.
        view.setCurrentIndex(model->index(2, 0));
        QCOMPARE(model->index(0, 1).data().toString(), QString("napsáno"));
        QVERIFY(!view.editing());
    }
};

QTEST_MAIN(TestMTreeView)
#include "tst_mtreeview.moc"
