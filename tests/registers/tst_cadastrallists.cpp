// The cadastral office and area lists with their previews and editors, on a
// database that the data store created from the reference data.
#include <QLabel>

#include "registers/documentkatastr.h"
#include "registers/documentlistkatastr.h"
#include "registers/documentlistoffice.h"
#include "registers/documentoffice.h"
#include "registers/documentpreviewkatastr.h"
#include "cadastraltest.h"
#include "listtest.h"

using namespace RegistersTest;

// Each list lives on a page widget under m_preferences, named as the program names its pages:
// tab_3 for areas, tab_4 for offices.
class TestCadastralLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void searchOpenEditSave();
    void czechOrder();
    void refusedOfficeDeletion();
    void refillsStayConsistent_data();
    void refillsStayConsistent();

private:
    template <typename List>
    List *watchedList(const char *page);

    QObject m_root;
    // Every page made by watchedList is a direct child of this widget, which is how cleanup finds
    // them and deletes them.
    QWidget m_preferences;
};

// Creates a page with the given object name, waits for the list's first fill, then attaches model
// testers, so any inconsistent model signal fails the current test.
template <typename List>
List *TestCadastralLists::watchedList(const char *page)
{
    auto *tab = new QWidget(&m_preferences);
    tab->setObjectName(QLatin1String(page));
    List *list = openList<List>(tab);
    watch(list);
    return list;
}

void TestCadastralLists::initTestCase()
{
    QVERIFY(setUp(&m_root));
    QCOMPARE(sql(QStringLiteral("select count(*) from cadaster_areas;")).toInt(),
             DbTest::csvRows(QStringLiteral("cadastral_areas.csv")));
}

void TestCadastralLists::cleanup()
{
    // Deleting the pages deletes their lists, and with them the testers, the previews and the
    // editor windows the lists own, so each test starts with fresh lists.
    qDeleteAll(m_preferences.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    DbTest::clearMessages();
    Dialogs::resetForTesting();
}

// As a new user would: search, open, rename, save; the list and the preview follow.
void TestCadastralLists::searchOpenEditSave()
{
    auto *list = watchedList<DocumentListKatastr>("tab_3");
    // The office number is read from the file first, so it can be compared with the preview and
    // with list column 2.
    const QString office = sql(QStringLiteral("select office_number from cadaster_areas where name = 'Hřebečná';"));
    QVERIFY(!office.isEmpty());

    list->findChild<QLineEdit *>(QStringLiteral("f_findtext"))->setText(QStringLiteral("Hřeb"));
    // Typing filters the proxy, possibly only later, so QTRY waits until fewer than 50 rows
    // remain.
    QTRY_VERIFY(proxy(list)->rowCount() < 50);
    const int row = proxyRow(list, 1, QStringLiteral("Hřebečná"));
    QVERIFY(row >= 0);
    select(list, row);
    auto *preview = list->findChild<DocumentPreviewKatastr *>();
    // Making the row current should make the preview follow; QTRY waits until it does.
    QTRY_COMPARE(label(preview, "f_name")->text(), QStringLiteral("Hřebečná"));
    QCOMPARE(label(preview, "f_office")->text(), office);

    // The spy exists before the edit, so the refill that the save causes is not missed.
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    QVERIFY(QMetaObject::invokeMethod(list, "slotEdit", Q_ARG(QModelIndex, proxy(list)->index(row, 0))));
    auto *window = openedWindow<DocumentKatastr>(list);
    QVERIFY(window);
    QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Hřebečná"));
    edit(window, "f_name")->setText(QStringLiteral("Hřebečná u Abertam"));
    QVERIFY(saveWindow(window) > 0);
    QVERIFY(reloaded.wait(30000));

    const int renamed = proxyRow(list, 1, QStringLiteral("Hřebečná u Abertam"));
    QVERIFY(renamed >= 0);
    QCOMPARE(proxy(list)->index(renamed, 2).data().toString(), office);
    // The old name is gone, so the rename replaced the row instead of adding one.
    QCOMPARE(proxyRow(list, 1, QStringLiteral("Hřebečná")), -1);
    select(list, renamed);
    QTRY_COMPARE(label(preview, "f_name")->text(), QStringLiteral("Hřebečná u Abertam"));
    QCOMPARE(label(preview, "f_office")->text(), office);
}

void TestCadastralLists::czechOrder()
{
    auto *list = watchedList<DocumentListKatastr>("tab_3");
    // Czech order puts Č after C and treats Ch as one letter after H, so Cheb sorts after Hvozdná.
    list->treeView()->sortByColumn(1, Qt::AscendingOrder);
    const QStringList expected = {QStringLiteral("Cvikov"), QStringLiteral("Čáslav"), QStringLiteral("Dačice"),
                                  QStringLiteral("Hvozdná"), QStringLiteral("Cheb"), QStringLiteral("Ivančice")};
    QList<int> rows;
    for (const QString &name : expected)
        rows << proxyRow(list, 1, name);
    QVERIFY2(!rows.contains(-1), qPrintable(expected.join(u',')));
    // The rows found in the order of the expected list must already be ascending.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(rows, sorted);
}

// An office that a project names stays, in the table and in the list.
void TestCadastralLists::refusedOfficeDeletion()
{
    const int id = idOf("office", QStringLiteral("number = '205'"));
    Db::dbt_projects project;
    project.office = id;
    project.name = QStringLiteral("Zaměření");
    // A project naming office 205 is saved first, so deleting that office is refused.
    QVERIFY(Db::Database::database(nullptr)->saveProject(project).toInt() > 0);

    auto *list = watchedList<DocumentListOffice>("tab_4");
    const QString name = sql(QStringLiteral("select name from cadaster_offices where office = %1;").arg(id));
    select(list, proxyRow(list, 1, name));
    // Answers the deletion question with Accepted, so the refusal must come from the data store
    // and not from the user.
    confirmNextDeletion();
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    call(list, "slotDel");
    // The list still refills after a refused deletion; the row stays in the list and in the table,
    // and the hub holds the refusal text.
    QVERIFY(reloaded.wait(30000));
    QVERIFY(proxyRow(list, 1, name) >= 0);
    QCOMPARE(sql(QStringLiteral("select count(*) from cadaster_offices where office = %1;").arg(id)),
             QStringLiteral("1"));
    QCOMPARE(DbTest::lastMessage(), QStringLiteral("Katastrální pracoviště je přiřazeno některému projektu."));
}

// The testers watch model and proxy through a refill with a row selected, an
// edit from the list and a deletion, which leaves no row behind.
void TestCadastralLists::refillsStayConsistent_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("where");
    QTest::newRow("offices") << QByteArray("office") << QStringLiteral("number = '402'");
    QTest::newRow("areas") << QByteArray("katastr") << QStringLiteral("name = 'Dačice'");
}

void TestCadastralLists::refillsStayConsistent()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, where);
    // The static_cast gives both branches of the conditional the same type.
    AbstractDocumentListWidget *list = doctype == "office"
        ? static_cast<AbstractDocumentListWidget *>(watchedList<DocumentListOffice>("tab_4"))
        : watchedList<DocumentListKatastr>("tab_3");
    const CadastralKind k = kind(doctype);
    const int id = idOf(doctype, where);
    QVERIFY(id > 0);
    const QString name = sql(QStringLiteral("select name from %1 where %2 = %3;").arg(k.table, k.key).arg(id));

    // A refill with a row current, so the testers check the reset while a current index exists.
    select(list, proxyRow(list, 1, name));
    reload(list);

    select(list, proxyRow(list, 1, name));
    // One spy serves both the refill after the edit and the one after the deletion; each wait
    // returns on a new emission.
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    // Called without an index, so it edits the current row.
    call(list, "slotEdit");
    auto *window = openedWindow<DocumentWidget>(list);
    QVERIFY(window);
    edit(window, "f_name")->setText(name + QStringLiteral(" (opraveno)"));
    QCOMPARE(saveWindow(window), id);
    QVERIFY(reloaded.wait(30000));
    QVERIFY(proxyRow(list, 1, name + QStringLiteral(" (opraveno)")) >= 0);

    select(list, proxyRow(list, 1, name + QStringLiteral(" (opraveno)")));
    confirmNextDeletion();
    call(list, "slotDel");
    // The deletion leaves no row behind, in the list or in the table, and the testers watched the
    // row leave.
    QVERIFY(reloaded.wait(30000));
    QCOMPARE(proxyRow(list, 1, name + QStringLiteral(" (opraveno)")), -1);
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where %2 = %3;").arg(k.table, k.key).arg(id)),
             QStringLiteral("0"));
}

QTEST_MAIN(TestCadastralLists)
#include "tst_cadastrallists.moc"
