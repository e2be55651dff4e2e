// A small record kind over an in-memory store drives the list: search,
// Czech order, delete with its question, copy and paste of ids, filter and
// choose mode, the chooser, the debounced preview and the reload cycle.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtTest>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msettings.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/abstractdocumentpreview.h"
#include "framework/chooser.h"
#include "framework/documentfactory.h"
#include "framework/documentform.h"
#include "framework/documentwidget.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"

namespace {

// One record of the test kind; id becomes the row id through makeRow, and name and place fill the
// two columns in that order.
struct Record {
    int id;
    QString name;
    QString place;
};

// The "data store" of the test kind.
QList<Record> store;
// Ids whose deleteDocument reports Failed; init empties it before each test.
QSet<int> refusedDeletes;
// Read by setupColumns when a list is built, so a test can widen the first title before makeList
// and must restore it afterwards.
QString nameTitle = QStringLiteral("Jméno");

// Records each id handed to slotLoad, so tests can count preview loads and see which row won after
// several quick changes.
class CountingPreview : public AbstractDocumentPreview
{
public:
    explicit CountingPreview(QWidget *parent) : AbstractDocumentPreview(parent)
    {
        (new QVBoxLayout(this))->addWidget(label);
    }
    void slotLoad(const QVariant &id) override
    {
        loaded << id;
        // The id is read as bytes because the list hands row ids over as QByteArray; the long
        // fixed text gives the label a size hint the preview must make room for.
        label->setText(QStringLiteral("Záznam %1: 654876 Chuchelná").arg(QString::fromUtf8(id.toByteArray())));
    }
    // Every id loaded, in arrival order, duplicates kept.
    QList<QVariant> loaded;
    QLabel *label = new QLabel(this);
};

// An editor window of the test kind with one field.
class KindForm : public DocumentForm
{
public:
    // The one line edit lets tests type text and later check that the same window, not a new one,
    // survived.
    explicit KindForm(QWidget *parent) : DocumentForm(parent) { (new QVBoxLayout(this))->addWidget(phone); }
    QVariant save() override { return 1; }
    void load(const QVariant &) override {}

    QLineEdit *phone = new QLineEdit(this);

protected:
    // Ignores drops onto the form.
    void dropEvent(QDropEvent *) override {}
};

// Editor window of the test kind; it reports deletion as done without touching the store.
class KindWindow : public DocumentWidget
{
public:
    explicit KindWindow(QWidget *parent) : DocumentWidget(parent), form(new KindForm(this)) { setForm(form); }
    // A fixed settings name, independent of the record shown.
    QString settingsName() const override { return QStringLiteral("document_testkind"); }
    bool deleteDocument(const QVariant &) override { return true; }

    KindForm *form;
};

// The record kind under test: columns from nameTitle, rows from store, deletion from
// refusedDeletes, with counters tests read back.
class TestKindList : public AbstractDocumentListWidget
{
public:
    TestKindList(QWidget *parent, bool chooseMode) : AbstractDocumentListWidget(parent, chooseMode) {}
    using AbstractDocumentListWidget::model;
    using AbstractDocumentListWidget::slotCopy;
    using AbstractDocumentListWidget::slotDel;
    using AbstractDocumentListWidget::slotDelId;
    using AbstractDocumentListWidget::slotPaste;
    QString doctype() override { return QStringLiteral("testkind"); }
    // Titles come from nameTitle at the moment the list sets up its columns.
    void setupColumns() override
    {
        model()->setDoctype("testkind");
        model()->setHorizontalHeaderLabels({nameTitle, QStringLiteral("Obec")});
    }
    // Fills synchronously from store in store order.
    void reloadModel() override
    {
        // The first fill after construction makes this 1, so a test that reloads once waits for 2.
        ++reloads;
        QList<QList<QStandardItem *>> rows;
        for (const Record &r : std::as_const(store))
            rows << AbstractDocumentListModel::makeRow(r.id, {r.name, r.place});
        model()->setRows(rows);
        // Tells the base list the fill is done; the reload tests see the search field enabled
        // again only after this.
        emit sigReloaded();
    }
    // Appends every id asked about, refused ones too, so tests see the order in which the list
    // asks.
    RowDeletion deleteDocument(const QVariant &id, const QVariant &) override
    {
        deleted << id;
        if (refusedDeletes.contains(id.toInt()))
            return RowDeletion::Failed;
        // Only accepted ids leave the store, so the next reload drops them and keeps refused ones.
        store.removeIf([&id](const Record &r) { return r.id == id.toInt(); });
        return RowDeletion::Deleted;
    }
    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override
    {
        return new TestKindList(parent, chooseMode);
    }
    AbstractDocumentPreview *createPreview(QWidget *parent) override { return new CountingPreview(parent); }
    DocumentWidget *createDocument(QWidget *parent) override { return new KindWindow(parent); }

    // Counts fills, not calls to reload.
    int reloads = 0;
    QList<QVariant> deleted;
};

// Unchecked cast; callers pass only lists built as TestKindList, such as a chooser's list.
TestKindList *kindList(AbstractDocumentListWidget *list)
{
    return static_cast<TestKindList *>(list);
}

} // namespace

// Each test gets a fresh parent named "okno"; the lists derive their object names and settings
// keys from it and from the doctype.
class TestAbstractDocumentListWidget : public QObject
{
    Q_OBJECT

    QWidget *m_parent = nullptr;

    // A list of the test kind under a parent named "okno", loaded.
    TestKindList *makeList(bool chooseMode = false)
    {
        // Built under m_parent, so cleanup deletes it with the parent.
        auto *list = new TestKindList(m_parent, chooseMode);
        // QTRY_VERIFY returns from the enclosing function when it fails, which cannot compile in a
        // function returning a pointer, so the wait sits in a void lambda.
        [&] { QTRY_VERIFY(list->model() && list->reloads > 0); }();
        // Rows in store order unless a test sorts.
        list->treeView()->header()->setSortIndicator(-1, Qt::AscendingOrder);
        // Clearing the sort keeps proxy rows in store order, which the shown() comparisons rely
        // on.
        list->proxy()->sort(-1);
        return list;
    }

    // Texts of one column exactly as the proxy shows them, after search and sort.
    static QStringList shown(TestKindList *list, int column = 0)
    {
        QStringList texts;
        for (int r = 0; r < list->proxy()->rowCount(); ++r)
            texts << list->proxy()->index(r, column).data().toString();
        return texts;
    }

    // Drags the handle between preview and list, as the user does, until the
    // preview is about that wide. The list must be shown.
    static void dragPreviewEdge(TestKindList *list, int width)
    {
        // Handle 1 lies between pane 0, the preview, and pane 1; handle 0 is never shown.
        QSplitterHandle *handle = list->f_splitter->handle(1);
        const QPoint grip(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Moves by the difference between the wanted and current preview width; with the preview
        // at 200 and a target of 40, the handle moves 160 px left.
        QTest::mouseMove(handle, grip + QPoint(width - list->f_splitter->sizes().at(0), 0));
        // The release point repeats the move's offset so the drag ends where it went.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(width - list->f_splitter->sizes().at(0), 0));
    }

    // Rows are added one by one in the given order; chooser and delete tests depend on that order
    // being kept.
    static void selectRows(TestKindList *list, const QList<int> &rows)
    {
        QItemSelectionModel *selection = list->treeView()->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(list->proxy()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

private slots:
    // Four records, the fourth with empty name and place, so searches can show that rows without
    // text drop out.
    void init()
    {
        // Clears any dialog hook a previous test left behind.
        Dialogs::resetForTesting();
        store = {{1, "Novák", "Brno"}, {2, "Dvořák", "Praha"}, {3, "Černý", "Brno"}, {4, "", ""}};
        refusedDeletes.clear();
        m_parent = new QWidget;
        m_parent->setObjectName("okno");
    }
    // Deleting the parent also deletes every list, editor and dialog made under it.
    void cleanup() { delete m_parent; }

    // The text is searched as a pattern: "." needs at least one character so the empty record
    // goes, an unmatched "(" matches nothing, and the match ignores case and column.
    void searchRunsOnceAfterTyping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("full stop: rows with any text") << "." << QStringList({"Novák", "Dvořák", "Černý"});
        QTest::newRow("unmatched parenthesis hides all") << "(" << QStringList();
        QTest::newRow("any column, any case") << "BRNO" << QStringList({"Novák", "Černý"});
        QTest::newRow("empty shows all") << "" << QStringList({"Novák", "Dvořák", "Černý", ""});
    }
    void searchRunsOnceAfterTyping()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        TestKindList *list = makeList();
        // Typing "x" first makes even the empty row a real change, and the proxy must end on the
        // last text, never left on "x".
        list->f_findtext->setText("x");
        list->f_findtext->setText(text);
        QTRY_COMPARE(list->proxy()->search(), text);
        QCOMPARE(shown(list), names);
    }

    // After a reload the current search applies to the new rows: "ák" picks Kovák but not Svoboda.
    void reloadSearchesNewRowsAndClearShowsAll()
    {
        TestKindList *list = makeList();
        list->f_findtext->setText("ák");
        QTRY_COMPARE(shown(list), QStringList({"Novák", "Dvořák"}));
        store.append({5, "Kovák", "Ústí"});
        store.append({6, "Svoboda", "Ústí"});
        list->reload();
        // The reload is not synchronous: right after reload() the search field is disabled and the
        // second fill has not yet happened.
        QVERIFY(!list->f_search_widget->isEnabled());
        QTRY_COMPARE(list->reloads, 2);
        QVERIFY(list->f_search_widget->isEnabled());
        QCOMPARE(shown(list), QStringList({"Novák", "Dvořák", "Kovák"}));
        list->f_clear->click();
        // Clear drops the search, so all six records return.
        QTRY_COMPARE(list->proxy()->rowCount(), 6);
    }

    // A title wider than the default column fits after the first fill,
    // whether it brings rows or none.
    void titlesFitFromTheFirstFill_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("no rows") << true;
        QTest::newRow("rows") << false;
    }
    // The first fill must size column 0 to its title whether or not any rows came.
    void titlesFitFromTheFirstFill()
    {
        QFETCH(bool, empty);
        if (empty)
            store.clear();
        // Widths another run saved would hide the fault.
        MSettings::instance()->remove("f_treeview_okno_testkind/header");
        // Set before makeList because setupColumns reads it there; restored at once so later tests
        // get the short title.
        nameTitle = QStringLiteral("Katastrální pracoviště pro jméno");
        TestKindList *list = makeList();
        nameTitle = QStringLiteral("Jméno");
        const QFontMetrics metrics(list->treeView()->font());
        QVERIFY(list->treeView()->header()->sectionSize(0)
                >= metrics.horizontalAdvance("Katastrální pracoviště pro jméno"));
    }

    // Czech rules put "Č" after "C" and "Ch" after "H", hence Cihla, Čáp, Dub, Hrad, Chata.
    void sortsInCzechOrder()
    {
        store = {{1, "Dub", ""}, {2, "Chata", ""}, {3, "Čáp", ""}, {4, "Hrad", ""}, {5, "Cihla", ""}};
        TestKindList *list = makeList();
        list->treeView()->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(shown(list), QStringList({"Cihla", "Čáp", "Dub", "Hrad", "Chata"}));
        // A reload keeps the order the header shows.
        store.append({6, "Ábel", ""});
        list->reload();
        QTRY_COMPARE(list->reloads, 2);
        // Ábel sorts first only if the reload kept the header's sort.
        QCOMPARE(shown(list).first(), QString("Ábel"));
    }

    // Selects proxy rows 2 and 0, ids 3 and 1, with id 3 refused: one question for both rows,
    // deletions asked in selection order, and Černý survives.
    void deleteAsksThenReloadsFromTheStore()
    {
        TestKindList *list = makeList();
        refusedDeletes = {3};
        selectRows(list, {2, 0});
        int asked = 0;
        // The hook stands in for the question's exec and accepts it, counting how often it is
        // asked.
        Dialogs::setNextExecForTesting([&asked](QDialog *question) {
            ++asked;
            question->accept();
            return int(QDialog::Accepted);
        });
        list->f_del->click();
        QCOMPARE(asked, 1);
        QCOMPARE(list->deleted, QList<QVariant>({3, 1}));
        // Gone at once, not left behind a warning's own event loop.
        QVERIFY(!list->findChild<QDialog *>(QStringLiteral("f_delete_progress")));
        // The refused record stays; the deleted one leaves.
        QTRY_COMPARE(shown(list), QStringList({"Dvořák", "Černý", ""}));
    }

    // With nothing selected slotDel asks nothing; with a row selected and the question rejected,
    // nothing is deleted and four rows stay.
    void declinedOrEmptyDeleteDeletesNothing()
    {
        TestKindList *list = makeList();
        int asked = 0;
        Dialogs::setNextExecForTesting([&asked](QDialog *question) {
            ++asked;
            question->reject();
            return int(QDialog::Rejected);
        });
        list->slotDel();
        QCOMPARE(asked, 0);
        selectRows(list, {0});
        list->slotDel();
        QCOMPARE(asked, 1);
        QVERIFY(list->deleted.isEmpty());
        QCOMPARE(list->proxy()->rowCount(), 4);
    }

    // Copies ids 1 and 3 under the kind's MIME format and pastes them into another list's filter.
    void copiedIdsPasteIntoAFilterOnce()
    {
        TestKindList *source = makeList();
        TestKindList *target = makeList();
        selectRows(source, {0, 2});
        source->slotCopy();
        QCOMPARE(QApplication::clipboard()->mimeData()->formats(), QStringList("app-pelu/testkindid"));
        // Outside filter mode a paste changes nothing.
        target->slotPaste();
        QVERIFY(!target->isFiltering());
        // The filter holds 3 as a number; the pasted "3" is not added again and the pasted 1
        // arrives as text, giving {3, "1"}.
        target->setFilter({QVariant(3)});
        target->slotPaste();
        target->slotPaste();
        QCOMPARE(target->filter(), QList<QVariant>({3, "1"}));
        // The two pastes came before the reload ran: one reload.
        QTRY_COMPARE(target->reloads, 2);

        // Garbage on the clipboard is ignored.
        auto *garbage = new QMimeData;
        // Bytes that are not an id list leave the filter unchanged at two entries.
        garbage->setData("app-pelu/testkindid", "\xff\xff");
        QApplication::clipboard()->setMimeData(garbage);
        target->slotPaste();
        QCOMPARE(target->filter().size(), 2);
    }

    // Filter mode: JSON of id and column pairs, one id per form, the add and remove-from-list
    // actions, and an empty filter once filtering stops.
    void filterModeActions()
    {
        TestKindList *list = makeList();
        // Each id is paired with every column below the count: ids {1, "2"} with 2 give four
        // pairs.
        QCOMPARE(list->filterJson(QList<QVariant>({1, "2"}), 2), QByteArray("[[1,0],[1,1],[\"2\",0],[\"2\",1]]"));
        list->addToFilter(QByteArray("7"));
        list->addToFilter(7);
        // The byte array "7" and the number 7 count as one id.
        QCOMPARE(list->filter().size(), 1);
        QCOMPARE(list->f_add->defaultAction()->text(), QString("Přidat existující položku"));
        QCOMPARE(list->treeView()->actions().last()->text(), QString("Odstranit ze seznamu"));
        selectRows(list, {0});
        list->addToFilter(1);
        // Removes the selected row's id 1 from the filter and keeps "7".
        list->slotDelId();
        QCOMPARE(list->filter(), QList<QVariant>({QByteArray("7")}));
        list->setFiltering(false);
        QVERIFY(list->filter().isEmpty());
        QVERIFY(!list->treeView()->actions().contains(list->f_del->defaultAction()));
    }

    // Two saves and a delete within 50 ms produce one reload, taking the count from 1 to 2.
    void savesInABurstReloadOnce()
    {
        TestKindList *list = makeList();
        list->slotDocumentSaved(1);
        list->slotDocumentSaved(2);
        list->slotDocumentDeleted(3);
        QTest::qWait(50);
        QCOMPARE(list->reloads, 2);
    }

    // Choose mode hides the buttons, offers only refresh, copy and paste, and a double click on
    // any column chooses its row.
    void chooseModeHasNoButtonsAndChoosesByDoubleClick()
    {
        TestKindList *list = makeList(true);
        m_parent->show();
        QVERIFY(list->f_button_widget->isHidden());
        QStringList menu;
        for (QAction *action : list->treeView()->actions())
            menu << action->text();
        QCOMPARE(menu, QStringList({"Obnovit seznam", "Kopírovat", "Vložit"}));
        QSignalSpy chosen(list, &AbstractDocumentListWidget::choosedId);
        emit list->treeView()->doubleClicked(list->proxy()->index(1, 1));
        QCOMPARE(chosen.count(), 1);
        // Row 1 is Dvořák; its id arrives as the byte array "2".
        QCOMPARE(chosen.first().first(), QVariant(QByteArray("2")));
    }

    // The chooser owns the list it is given, so each block builds a new one and waits for its four
    // rows first.
    void chooserReturnsTheChosenIds()
    {
        // Double click: exactly that row, whatever was selected.
        {
            Chooser chooser(m_parent, new TestKindList(nullptr, true));
            QTRY_VERIFY(kindList(chooser.list())->model() && kindList(chooser.list())->model()->rowCount() == 4);
            selectRows(static_cast<TestKindList *>(chooser.list()), {0, 1});
            emit chooser.list()->treeView()->doubleClicked(chooser.list()->proxy()->index(2, 0));
            QCOMPARE(chooser.result(), int(QDialog::Accepted));
            // Only the double-clicked row 2 is returned, ignoring the earlier selection of rows 0
            // and 1.
            QCOMPARE(chooser.ids(), QList<QVariant>({QByteArray("3")}));
        }
        // "OK": the selected rows in selection order; "Storno": nothing.
        {
            Chooser chooser(m_parent, new TestKindList(nullptr, true));
            QTRY_VERIFY(kindList(chooser.list())->model() && kindList(chooser.list())->model()->rowCount() == 4);
            selectRows(static_cast<TestKindList *>(chooser.list()), {3, 0, 1});
            chooser.f_ok->click();
            // OK returns the selected ids in the order they were selected, not in row order.
            QCOMPARE(chooser.ids(), QList<QVariant>({4, 1, 2}));
        }
        {
            Chooser chooser(m_parent, new TestKindList(nullptr, true));
            chooser.f_cancel->click();
            QCOMPARE(chooser.result(), int(QDialog::Rejected));
            // Cancel rejects the dialog and returns no ids.
            QVERIFY(chooser.ids().isEmpty());
        }
    }

    // In filter mode "add" opens a chooser; the hook picks row 1 through OK and the chosen id 2
    // becomes the whole filter.
    void addExistingGoesThroughTheChooser()
    {
        TestKindList *list = makeList();
        list->setFiltering(true);
        Dialogs::setNextExecForTesting([](QDialog *dialog) {
            auto *chooser = qobject_cast<Chooser *>(dialog);
            // Any dialog other than the chooser is rejected.
            if (!chooser)
                return int(QDialog::Rejected);
            // Without its rows the chooser has nothing to pick: the filter check below fails.
            if (!QTest::qWaitFor([chooser] {
                    return kindList(chooser->list())->model() && kindList(chooser->list())->model()->rowCount() == 4;
                }))
                return int(QDialog::Rejected);
            selectRows(static_cast<TestKindList *>(chooser->list()), {1});
            chooser->f_ok->click();
            return chooser->result();
        });
        list->f_add->click();
        QCOMPARE(list->filter(), QList<QVariant>({2}));
    }

    // Three current rows in quick succession load only the last, id 3, and only once; the 150 ms
    // wait lets any late load show up.
    void previewLoadsTheLastCurrentRowOnce()
    {
        TestKindList *list = makeList();
        auto *preview = static_cast<CountingPreview *>(list->preview());
        QVERIFY(preview->isHidden());
        for (int row : {0, 1, 2})
            list->treeView()->setCurrentIndex(list->proxy()->index(row, 0));
        QVERIFY(!preview->isHidden());
        QTRY_COMPARE(preview->loaded, QList<QVariant>({QByteArray("3")}));
        QTest::qWait(150);
        QCOMPARE(preview->loaded.size(), 1);
        QCOMPARE(list->currentId(), QVariant(QByteArray("3")));
    }

    void previewWidenedOnceWithoutSavedSplitter_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("first start: the pane gets what it asks for") << false;
        QTest::newRow("a saved splitter stays as the user left it") << true;
    }
    void previewWidenedOnceWithoutSavedSplitter()
    {
        QFETCH(bool, saved);
        // Built from parent name, doctype and "_splitterState".
        const QString key = QStringLiteral("documentlist_okno_testkind_splitterState");
        MSettings::instance()->remove(key);
        m_parent->resize(800, 400);
        if (saved) {
            TestKindList *first = makeList();
            first->resize(800, 400);
            m_parent->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_parent));
            // Dragging the preview down to 40 px and deleting the list stores that narrow state
            // under the key.
            dragPreviewEdge(first, 40);
            QVERIFY(first->f_splitter->sizes().at(0) < 100);
            delete first;
            QVERIFY(MSettings::instance()->contains(key));
        }
        TestKindList *list = makeList();
        list->resize(800, 400);
        list->show();
        m_parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_parent));
        auto *preview = static_cast<CountingPreview *>(list->preview());
        // Set after construction, so the widening must read the minimum width at the first load.
        preview->setMinimumWidth(300);
        list->treeView()->setCurrentIndex(list->proxy()->index(0, 0));
        QTRY_COMPARE(preview->loaded.size(), 1);
        const int width = list->f_splitter->sizes().at(0);
        // Without a stored state the preview grows to its 300 px minimum; a stored state keeps it
        // under 100.
        QVERIFY2(saved ? width < 100 : width >= 300, qPrintable(QString::number(width)));
        // Once only: a pane the user narrowed stays narrow at the next row.
        list->f_splitter->setSizes({60, 680});
        list->treeView()->setCurrentIndex(list->proxy()->index(1, 0));
        QTRY_COMPARE(preview->loaded.size(), 2);
        QVERIFY(list->f_splitter->sizes().at(0) < 100);
        // Removed so later tests start without a stored splitter.
        MSettings::instance()->remove(key);
    }

    // A stored state that places nothing: a preview of width 0 behind the
    // handle, the (-1, -1) of a splitter never laid out, or none at all
    // because the list that would have written one was never shown. The
    // first current row then shows the preview wide enough for its texts.
    void previewUsableAfterAStateThatPlacesNothing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("width 0 behind the handle") << "zero";
        QTest::newRow("(-1, -1) of a splitter never laid out") << "unlaid";
        QTest::newRow("a list never shown writes nothing") << "unshown";
    }
    // Each case ends with no usable stored width, yet the first current row must show the preview
    // wide enough for its label.
    void previewUsableAfterAStateThatPlacesNothing()
    {
        QFETCH(QString, before);
        const QString key = QStringLiteral("documentlist_okno_testkind_splitterState");
        MSettings::instance()->remove(key);
        if (before == "zero") {
            TestKindList *first = makeList();
            first->resize(862, 400);
            // The preview gets width 0, the rest goes to the list, and this state is stored by
            // hand.
            first->f_splitter->setSizes({0, 858});
            QCOMPARE(first->f_splitter->sizes().at(0), 0);
            MSettings::instance()->setValue(key, first->f_splitter->saveState());
            delete first;
        } else if (before == "unlaid") {
            // Never shown, so its saved state holds no real sizes.
            QSplitter never;
            never.addWidget(new QWidget);
            never.addWidget(new QWidget);
            MSettings::instance()->setValue(key, never.saveState());
        } else {
            // As on a tab never opened: the layout sized it, nobody saw it.
            TestKindList *first = makeList();
            first->resize(168, 400);
            first->f_splitter->setSizes({68, 100});
            delete first;
            // A list never shown writes no state when deleted.
            QVERIFY(!MSettings::instance()->contains(key));
        }
        // Laid out before the state is read, as a list on a tab is.
        m_parent->resize(900, 400);
        // The layout places the list as soon as it joins, before the list reads any stored state.
        auto *layout = new QVBoxLayout(m_parent);
        m_parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_parent));
        auto *list = new TestKindList(m_parent, false);
        layout->addWidget(list);
        QTRY_VERIFY(list->model() && list->reloads > 0 && list->isVisible());

        auto *preview = static_cast<CountingPreview *>(list->preview());
        list->treeView()->setCurrentIndex(list->proxy()->index(0, 0));
        QTRY_COMPARE(preview->loaded.size(), 1);
        QTRY_VERIFY(list->f_splitter->sizes().at(0) > 0);
        QVERIFY(preview->isVisible());
        // The label must reach its size hint, so the preview's text is not cut.
        QTRY_VERIFY2(preview->label->width() >= preview->label->sizeHint().width(),
                     qPrintable(QStringLiteral("%1 < %2").arg(preview->label->width()).arg(preview->label->sizeHint().width())));
        MSettings::instance()->remove(key);
    }

    // An editor opened from a list in a dialog lives on, with what was
    // typed, under the window behind the dialog however the dialog ends.
    void editorOutlivesItsDialog_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("OK") << "accept";
        QTest::newRow("Storno") << "reject";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("dialog deleted without an end") << "delete";
    }
    // Builds a list inside a dialog, opens an editor from it, types, ends the dialog one of four
    // ways and deletes it; the editor must survive under the window behind.
    void editorOutlivesItsDialog()
    {
        QFETCH(QString, end);
        m_parent->show();
        auto *dialog = new QDialog(m_parent);
        auto *page = new QWidget(dialog);
        // The page holding the list, as a tab page would.
        page->setObjectName("f_tab_kind");
        (new QVBoxLayout(dialog))->addWidget(page);
        auto *list = new TestKindList(page, false);
        QTRY_VERIFY(list->reloads > 0);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        list->f_add->click();
        // QPointer turns null if the editor is deleted with the dialog.
        QPointer<KindWindow> editor = list->findChild<KindWindow *>();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        // While the dialog lives, the editor is a child of the list.
        QCOMPARE(editor->parent(), list);
        QTest::keyClicks(editor->form->phone, "777 123 456");

        if (end == "accept")
            dialog->accept();
        else if (end == "reject")
            dialog->reject();
        else if (end == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        // Only an ended dialog must be hidden; the delete case deletes it still open.
        QVERIFY(end == "delete" || dialog->isHidden());
        delete dialog;
        QVERIFY(editor);
        // Re-parented to the dialog's own parent, made a window of its own and kept visible.
        QCOMPARE(editor->parentWidget(), m_parent);
        QVERIFY(editor->isWindow());
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->form->phone->text(), QString("777 123 456"));
    }

    // One window per record: a second open of a record raises the window
    // open on it, with what was typed, whoever opens it (the lists give ids
    // as text, other openers as numbers); one handed over when its dialog
    // ended comes back under the dialog opened again, where it can take
    // input. Other records still open windows of their own.
    void oneWindowPerRecord_data()
    {
        QTest::addColumn<QString>("again");
        QTest::newRow("the same row again") << "row";
        QTest::newRow("by number from elsewhere") << "number";
        QTest::newRow("from the dialog opened again") << "dialog";
    }
    // Opening one record twice gives one window whoever opens it, raised above another active
    // window and keeping its text.
    void oneWindowPerRecord()
    {
        QFETCH(QString, again);
        // Registers the kind so createDocumentWindow can build a KindWindow from outside any list.
        DocumentRegistry::registerKind(
            "testkind", [](QWidget *parent) -> QWidget * { return new KindWindow(parent); }, {});
        m_parent->show();
        const auto inDialog = [this] {
            auto *dialog = new QDialog(m_parent);
            auto *page = new QWidget(dialog);
            page->setObjectName("f_tab_kind");
            (new QVBoxLayout(dialog))->addWidget(page);
            auto *list = new TestKindList(page, false);
            [&] { QTRY_VERIFY(list->reloads > 0); }();
            dialog->show();
            return list;
        };
        // Only visible top-level KindWindows count, so hidden or deleted ones do not inflate the
        // number.
        const auto windows = [] {
            QList<KindWindow *> found;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *window = dynamic_cast<KindWindow *>(w); window && window->isVisible())
                    found << window;
            return found;
        };
        TestKindList *list = again == "dialog" ? inDialog() : makeList();
        // A double click opens the row's editor, as a user does.
        const auto open = [](TestKindList *in, int row) { emit in->treeView()->doubleClicked(in->proxy()->index(row, 0)); };

        open(list, 1);
        QCOMPARE(windows().size(), 1);
        QPointer<KindWindow> first = windows().first();
        QTest::keyClicks(first->form->phone, "111 222 333");
        // Another window takes focus so the later activeWindow check proves the record's window
        // was raised.
        QWidget front;
        front.show();
        front.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &front);

        if (again == "row") {
            open(list, 1);
        } else if (again == "number") {
            bool made = true;
            // An id given as the number 2 finds the window opened from the list, and made reports
            // nothing new.
            QCOMPARE(createDocumentWindow("testkind", m_parent, QVariant(2), &made), first.data());
            QVERIFY(!made);
        } else {
            // Ending and deleting the dialog hands the window to m_parent; opening the row again
            // from a new dialog puts it under that new list.
            static_cast<QDialog *>(list->window())->reject();
            delete list->window();
            QVERIFY(first);
            QCOMPARE(first->parentWidget(), m_parent);
            list = inDialog();
            open(list, 1);
            QCOMPARE(first->parentWidget(), list);
        }
        QCOMPARE(windows(), QList<KindWindow *>{first});
        QTRY_COMPARE(QApplication::activeWindow(), first.data());
        QCOMPARE(first->form->phone->text(), QString("111 222 333"));

        // Three rows and "Upravit položku" (Return): the open one raised, two more windows.
        selectRows(list, {0, 1, 2});
        // slotEdit is not exposed through using, so it is called by name; rows 0 and 2 open new
        // windows and row 1 raises the existing one, making three.
        QVERIFY(QMetaObject::invokeMethod(list, "slotEdit"));
        QCOMPARE(windows().size(), 3);
        QVERIFY(windows().contains(first));
        if (again == "dialog")
            delete list->window();
    }

    // The handle moved before the list's queued set-up read the stored
    // state: the user's place stays, and it is what the list keeps.
    void placementBeforeTheSetUpStays()
    {
        // A first list stores a 40 px preview, so the stored state differs clearly from the 300 px
        // set below.
        const QString key = QStringLiteral("documentlist_okno_testkind_splitterState");
        MSettings::instance()->remove(key);
        m_parent->resize(800, 400);
        TestKindList *first = makeList();
        first->resize(800, 400);
        m_parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_parent));
        dragPreviewEdge(first, 40);
        delete first;
        QVERIFY(MSettings::instance()->contains(key));

        auto *list = new TestKindList(m_parent, false);
        list->resize(800, 400);
        list->show();
        // Set and announced before the queued set-up reads the stored state.
        list->f_splitter->setSizes({300, 500});
        emit list->f_splitter->splitterMoved(300, 1); // as a drag of the handle announces it
        QTRY_VERIFY(list->model() && list->reloads > 0);
        // Delivers the queued set-up, so the check below sees whether it overrode the user's 300
        // px.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(20);
        QVERIFY2(list->f_splitter->sizes().at(0) >= 200, qPrintable(QString::number(list->f_splitter->sizes().at(0))));
        const QByteArray placed = list->f_splitter->saveState();
        delete list;
        // Deleting the list stores the placement it kept, not the one read earlier.
        QCOMPARE(MSettings::instance()->value(key).toByteArray(), placed);
        MSettings::instance()->remove(key);
    }

    // Object names join "documentlist" or "f_treeview" with parent name and doctype; the splitter
    // key adds "_splitterState", and deleting the list writes it.
    void splitterStateIsKeptPerParentAndKind()
    {
        TestKindList *list = makeList();
        QCOMPARE(list->objectName(), QString("documentlist_okno_testkind"));
        QCOMPARE(list->treeView()->objectName(), QString("f_treeview_okno_testkind"));
        list->resize(400, 300);
        m_parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_parent));
        dragPreviewEdge(list, 100);
        const QByteArray state = list->f_splitter->saveState();
        delete list;
        QCOMPARE(MSettings::instance()->value("documentlist_okno_testkind_splitterState").toByteArray(), state);
    }

    // Stopping while the reload is pending deletes the list; QPointer shows when it is gone.
    void stopDuringReloadDeletesTheList()
    {
        QPointer<TestKindList> list = makeList();
        list->reload();
        list->stop();
        QTRY_VERIFY(list.isNull());
    }

    // Not a check: STILMAR_SHOW_LIST=seconds shows a list with a search text
    // and its preview for a screenshot.
    void showForScreenshot()
    {
        const int seconds = qEnvironmentVariableIntValue("STILMAR_SHOW_LIST");
        // Zero, a non-number or an unset variable skips it.
        if (seconds <= 0)
            QSKIP("STILMAR_SHOW_LIST not set");
        store = {{1, "Novák Jan", "Brno"}, {2, "Dvořák Petr", "Praha"}, {3, "Černý Karel", "Brno-Líšeň"},
                 {4, "Nováková Marie", "Chrudim"}, {5, "Šťastný Čeněk", "Žďár nad Sázavou"}};
        TestKindList *list = makeList();
        m_parent->resize(900, 400);
        m_parent->setWindowTitle("Seznam");
        auto *layout = new QVBoxLayout(m_parent);
        layout->addWidget(list);
        m_parent->show();
        list->f_findtext->setText("nov");
        // "nov" matches Novák Jan and Nováková Marie.
        QTRY_COMPARE(list->proxy()->rowCount(), 2);
        list->treeView()->setCurrentIndex(list->proxy()->index(0, 0));
        QTest::qWait(seconds * 1000);
    }
};

// A full QApplication, since the tests build widgets and use the clipboard.
QTEST_MAIN(TestAbstractDocumentListWidget)
#include "tst_abstractdocumentlistwidget.moc"
