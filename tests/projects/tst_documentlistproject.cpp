// The project list on a real SQLite file: what its columns and marks show,
// one refill per burst of project changes, deleting selected projects, and
// reading through failing selects.
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <QtTest>

#include "core/documentregistry.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "framework/documentfactory.h"
#include "framework/documentlistdelegate.h"
#include "projects/documentlistproject.h"
#include "projects/documentlistprojectdelegate.h"
#include "projects/documentproject.h"
#include "projects/projectlistrows.h"
#include "projectstest.h"
#include "tests/registers/listtest.h"

using namespace RegistersTest;

namespace {

// Runs everything the event loop holds, also what running it queued.
void flushEvents()
{
    // Five rounds, because handling one posted event can post another; each round delivers posted
    // events and then runs the rest of the queue.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The source row of the project; -1 when the list does not show it.
int sourceRow(AbstractDocumentListWidget *list, int id)
{
    // Searches the source model, not the proxy, matching the project id kept under Qt::UserRole in
    // column 0; the scan is linear over all rows.
    QStandardItemModel *m = model(list);
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(Qt::UserRole).toInt() == id)
            return r;
    return -1;
}

// Collects ids from the source model, so proxy filtering cannot hide a row from the comparison
// with storedIds.
QSet<int> listedIds(AbstractDocumentListWidget *list)
{
    QSet<int> ids;
    QStandardItemModel *m = model(list);
    for (int r = 0; r < m->rowCount(); ++r)
        ids.insert(m->index(r, 0).data(Qt::UserRole).toInt());
    return ids;
}

// Everything the database returns from projects(0), so tests can compare the list with the store.
QSet<int> storedIds()
{
    QSet<int> ids;
    for (const Db::dbt_projects &p : Db::Database::database(nullptr)->projects(0))
        ids.insert(p.project);
    return ids;
}

} // namespace

class TestDocumentListProject : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void columns_data();
    void columns();
    void headers_data();
    void headers();
    void marks_data();
    void marks();
    void columnsFitAfterFillAndAdd();
    void refillIsOneReset();
    void burstOfChangesReloadsOnce();
    void deleteTwoSelected();
    void runningProjectRefusedFirst_data();
    void runningProjectRefusedFirst();
    void failingSelects_data();
    void failingSelects();
    void factoryMakesTheList();

private:
    // m_root is the parent handed to setUp for the database.
    QObject m_root;
    // m_mainWindow hosts the page the list is opened in and gives it a fixed size for the
    // column-width checks.
    QWidget m_mainWindow;
    // Maps each sample project name to its id, so data rows can name projects instead of numbers.
    QHash<QString, int> m_ids;
    DocumentListProject *m_list = nullptr;
};

void TestDocumentListProject::initTestCase()
{
    // Order matters: the database comes first, then the kind is registered and the samples are
    // added before the list opens, so its first fill already shows them.
    Db::Database *db = setUp(&m_root);
    QVERIFY(db);
    DocumentProject::registerKind();
    m_ids = ProjectsTest::addSampleProjects(db);
    auto *page = new QWidget(&m_mainWindow);
    page->setObjectName(QStringLiteral("f_tabProjects"));
    m_mainWindow.resize(1000, 700);
    m_list = openList<DocumentListProject>(page);
    watch(m_list);
    // Lets the list's first load finish before any test reads the model.
    flushEvents();
}

void TestDocumentListProject::cleanup()
{
    DbTest::clearMessages();
    Dialogs::resetForTesting();
    // The mark setting is removed and the cached mark reloaded, so a mark chosen in marks() does
    // not change later rows.
    MSettings::instance()->remove(QStringLiteral("general/ano-znak"));
    DocumentlistDelegate::reloadYesMark();
}

void TestDocumentListProject::columns_data()
{
    ProjectsTest::sampleRowsData();
}

void TestDocumentListProject::columns()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, areas);
    QFETCH(bool, wasSigned);
    const int id = m_ids.value(name);
    // A negative row would mean the sample project is missing from the list.
    const int row = sourceRow(m_list, id);
    QVERIFY(row >= 0);
    QStandardItemModel *m = model(m_list);
    // Reads raw values through EditRole by default; display formatting is checked separately
    // through the delegate.
    auto cell = [&](int column, int role = Qt::EditRole) { return m->index(row, column).data(role); };
    QCOMPARE(cell(ProjectListRows::Number).toInt(), id);
    // The number column holds the id under both roles; sourceRow relies on the UserRole copy.
    QCOMPARE(cell(ProjectListRows::Number, Qt::UserRole).toInt(), id);
    QCOMPARE(cell(ProjectListRows::Type).toString(), type);
    QCOMPARE(cell(ProjectListRows::Created).toDateTime(), ProjectsTest::created());
    // Shown with the whole year, not in Qt's short Czech form.
    auto *delegate = qobject_cast<DocumentlistDelegate *>(m_list->treeView()->itemDelegate());
    QVERIFY(delegate);
    QCOMPARE(delegate->cellText(m->index(row, ProjectListRows::Created)),
             ProjectsTest::created().toString(QStringLiteral("d.M.yyyy H:mm")));
    // The sample helper gives each project the GP number name + "/GP" and the notice "pozn. " +
    // name, so both are derived from the row name.
    QCOMPARE(cell(ProjectListRows::GpNumber).toString(), name + QStringLiteral("/GP"));
    QCOMPARE(cell(ProjectListRows::Areas).toString(), areas);
    QCOMPARE(cell(ProjectListRows::Name).toString(), name);
    QCOMPARE(cell(ProjectListRows::Notice).toString(), QStringLiteral("pozn. ") + name);
    auto mark = [&](int column) { return DocumentListProjectDelegate::markText(m->index(row, column)); };
    // Only signed samples carry the default mark; none is time-stamped or sent, so those marks
    // stay empty.
    QCOMPARE(mark(ProjectListRows::Signed), wasSigned ? QStringLiteral("✓") : QString());
    QCOMPARE(mark(ProjectListRows::Timestamped), QString());
    QCOMPARE(mark(ProjectListRows::Sent), QString());
}

void TestDocumentListProject::headers_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("tip");
    // Columns are checked by fixed index from 0 to 9, and an empty tip means the header has no
    // tooltip.
    QTest::newRow("number") << 0 << "Č." << "";
    QTest::newRow("type") << 1 << "Typ" << "Typ projektu: ZPMZ nebo DSPS";
    QTest::newRow("signed") << 2 << "Po" << "Podepsáno";
    QTest::newRow("time-stamped") << 3 << "Ts" << "Opatřeno časovým razítkem";
    QTest::newRow("sent") << 4 << "Od" << "Odesláno";
    QTest::newRow("created") << 5 << "Založeno" << "Založeno";
    QTest::newRow("gp number") << 6 << "Číslo GP" << "";
    QTest::newRow("areas") << 7 << "Katastrální území" << "";
    QTest::newRow("name") << 8 << "Jméno" << "";
    QTest::newRow("notice") << 9 << "Poznámka" << "";
}

void TestDocumentListProject::headers()
{
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(QString, tip);
    // The view's model is the proxy, so headers and the column count are read as the user sees
    // them.
    QAbstractItemModel *shown = m_list->treeView()->model();
    QCOMPARE(shown->columnCount(), int(ProjectListRows::ColumnCount));
    QCOMPARE(shown->headerData(column, Qt::Horizontal).toString(), header);
    QCOMPARE(shown->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), tip);
    // No column may be hidden in the tree view.
    QVERIFY(!m_list->treeView()->isColumnHidden(column));
}

void TestDocumentListProject::marks_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("mark");
    // Each value goes into all three mark columns; only a valid date-time yields a mark, and an
    // empty setting keeps the default mark.
    const QVariant date = QDateTime(QDate(2025, 4, 1), QTime(10, 0));
    QTest::newRow("valid date, default mark") << "" << date << "✓";
    QTest::newRow("valid date, chosen mark") << "ANO" << date << "ANO";
    QTest::newRow("unset date") << "ANO" << QVariant(QDateTime()) << "";
    QTest::newRow("no value") << "ANO" << QVariant() << "";
    QTest::newRow("text that is no date") << "ANO" << QVariant(QStringLiteral("zítra")) << "";
}

void TestDocumentListProject::marks()
{
    QFETCH(QString, setting);
    QFETCH(QVariant, value);
    QFETCH(QString, mark);
    // cleanup removed the setting, so when the row leaves it empty the default mark applies.
    if (!setting.isEmpty())
        MSettings::instance()->setValue(QStringLiteral("general/ano-znak"), setting);
    // As the preferences do after saving.
    DocumentlistDelegate::reloadYesMark();

    // A one-row model that stands apart from the list exercises the delegate on its own.
    QStandardItemModel cells(1, ProjectListRows::ColumnCount);
    DocumentListProjectDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 60, 24);
    option.font.setPixelSize(18);
    option.palette.setColor(QPalette::Text, Qt::black);
    // Paints one cell onto a white image; comparing it with the blank image shows whether anything
    // was drawn.
    auto painted = [&](const QModelIndex &index) {
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        painter.end();
        return image;
    };
    QImage blank(option.rect.size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    for (int column : {ProjectListRows::Signed, ProjectListRows::Timestamped, ProjectListRows::Sent}) {
        const QModelIndex index = cells.index(0, column);
        cells.setData(index, value);
        QCOMPARE(DocumentListProjectDelegate::markText(index), mark);
        // Something is painted exactly when a mark text exists.
        QCOMPARE(painted(index) != blank, !mark.isEmpty());
    }
    // The five first columns are narrow; the others as wide as their text.
    cells.setData(cells.index(0, ProjectListRows::Name), QStringLiteral("dlouhé jméno projektu"));
    for (int column = 0; column < ProjectListRows::ColumnCount; ++column) {
        const int width = delegate.sizeHint(option, cells.index(0, column)).width();
        // Columns 0 through Sent (indexes 0 to 4) must report exactly 20 pixels; every later
        // column must not.
        QCOMPARE(width == 20, column <= ProjectListRows::Sent);
    }
}

// No value is cut when the list first fills or after a project is added.
void TestDocumentListProject::columnsFitAfterFillAndAdd()
{
    MTreeView *view = m_list->treeView();
    const QFontMetrics metrics(view->font());
    // Returns the texts in a column that are wider, in the view's font, than the column's current
    // section.
    auto cut = [&](int column) {
        QStandardItemModel *m = model(m_list);
        QStringList texts;
        for (int row = 0; row < m->rowCount(); ++row) {
            const QString text = m->index(row, column).data().toString();
            if (view->header()->sectionSize(column) < metrics.horizontalAdvance(text))
                texts << text;
        }
        return texts;
    };
    for (int column : {ProjectListRows::GpNumber, ProjectListRows::Areas, ProjectListRows::Name})
        QCOMPARE(cut(column), QStringList());

    // A long name and an area code make the new row the widest one, so the widths must grow after
    // the reload.
    const int id = ProjectsTest::addProject(Db::Database::database(nullptr),
                                            QStringLiteral("Rodinný dům s garáží, Horní Lhota u Velkých Všelis"),
                                            {QStringLiteral("601527")});
    QSignalSpy reloaded(m_list, &AbstractDocumentListWidget::sigReloaded);
    // A project change signal triggers the reload; the test waits up to 30 s for sigReloaded.
    emit MsgCenter::instance()->projectChanged(id);
    QVERIFY(reloaded.wait(30000));
    flushEvents();
    QVERIFY(sourceRow(m_list, id) >= 0);
    for (int column : {ProjectListRows::GpNumber, ProjectListRows::Areas, ProjectListRows::Name})
        QCOMPARE(cut(column), QStringList());
}

void TestDocumentListProject::refillIsOneReset()
{
    QStandardItemModel *m = model(m_list);
    // A refill must be one modelReset with no row-by-row inserts, after which the listed ids equal
    // the stored ones.
    QSignalSpy resets(m, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(m, &QAbstractItemModel::rowsInserted);
    reload(m_list);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(listedIds(m_list), storedIds());
}

void TestDocumentListProject::burstOfChangesReloadsOnce()
{
    // Flushing first keeps reloads still pending from earlier tests out of the spy's count.
    flushEvents();
    QSignalSpy reloaded(m_list, &AbstractDocumentListWidget::sigReloaded);
    const int id = ProjectsTest::addProject(Db::Database::database(nullptr), QStringLiteral("nový"), {});
    // One hundred changes to the same id must collapse into one reload.
    for (int i = 0; i < 100; ++i)
        emit MsgCenter::instance()->projectChanged(id);
    // Nothing before the event loop runs.
    QCOMPARE(reloaded.count(), 0);
    QVERIFY(reloaded.wait(30000));
    flushEvents();
    // Flushing again after the first reload proves no second reload follows.
    QCOMPARE(reloaded.count(), 1);
    QVERIFY(sourceRow(m_list, id) >= 0);
}

void TestDocumentListProject::deleteTwoSelected()
{
    Db::Database *db = Db::Database::database(nullptr);
    const int other = ProjectsTest::addProject(db, QStringLiteral("smazat první"), {QStringLiteral("601527")});
    const int kept = ProjectsTest::addProject(db, QStringLiteral("ponechat"), {});
    const int highest = ProjectsTest::addProject(db, QStringLiteral("smazat poslední"), {QStringLiteral("600016")});
    // Only the highest of the three new ids gets a book entry, numbered 7 in its year, so the
    // reuse check below has something to find.
    Db::dbt_certifications entry;
    entry.number = 7;
    entry.year = 2025;
    entry.project = highest;
    QVERIFY(db->saveCertification(entry).isValid());
    QCOMPARE(db->projectCertifications(highest).size(), 1);
    reload(m_list);
    const QSet<int> before = storedIds();

    QTreeView *view = m_list->treeView();
    view->clearSelection();
    for (int id : {other, highest}) {
        // The view shows the proxy, so each source row is mapped through it before being selected.
        const QModelIndex shown = m_list->proxy()->mapFromSource(model(m_list)->index(sourceRow(m_list, id), 0));
        QVERIFY(shown.isValid());
        view->selectionModel()->select(shown, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    flushEvents();
    QSignalSpy reloaded(m_list, &AbstractDocumentListWidget::sigReloaded);
    // Answers the deletion question with yes.
    confirmNextDeletion();
    m_list->findChild<QToolButton *>(QStringLiteral("f_del"))->click();
    // The reload may already have happened inside click(), so the count is checked before waiting.
    QVERIFY(reloaded.count() == 1 || reloaded.wait(30000));
    flushEvents();
    QCOMPARE(reloaded.count(), 1);

    QSet<int> expected = before;
    expected.remove(other);
    expected.remove(highest);
    QVERIFY(expected.contains(kept));
    QCOMPARE(storedIds(), expected);
    QCOMPARE(listedIds(m_list), expected);
    // Deleting a project also removes its stored files.
    QVERIFY(db->projectFiles(highest).isEmpty());

    // The store hands the freed highest id out again; the book must not follow it.
    const int reused = ProjectsTest::addProject(db, QStringLiteral("po smazání"), {});
    // The store gives out the deleted highest id again.
    QCOMPARE(reused, highest);
    QVERIFY(db->projectCertifications(reused).isEmpty());
    // The entry still exists once under its number and year, but it is no longer tied to the
    // reused id.
    QCOMPARE(db->certificationsByNumber(7, 2025).size(), 1);
}

void TestDocumentListProject::runningProjectRefusedFirst_data()
{
    QTest::addColumn<bool>("withOther"); // another project selected besides the running one
    QTest::addColumn<QString>("refusal");
    QTest::newRow("the running project") << false
                                         << "Projekt „běžící zakázka“ nelze odstranit, dokud probíhá jeho zpracování.";
    QTest::newRow("several rows, one running")
        << true
        << "Projekt „běžící zakázka“ nelze odstranit, dokud probíhá jeho zpracování.\n"
           "Neodstraněn proto nebyl ani žádný z ostatních vybraných projektů.";
}

// Deleting a running project is refused before the question, naming it, and
// a selection that holds it deletes nothing.
void TestDocumentListProject::runningProjectRefusedFirst()
{
    QFETCH(bool, withOther);
    QFETCH(QString, refusal);
    Db::Database *db = Db::Database::database(nullptr);
    const int running = ProjectsTest::addProject(db, QStringLiteral("běžící zakázka"), {});
    const int other = ProjectsTest::addProject(db, QStringLiteral("jiná zakázka"), {});
    reload(m_list);
    const QSet<int> before = storedIds();
    // The running flag is cleared again right after the click, before any check, so a failing
    // check cannot leave it set for later tests.
    DocumentRegistry::setRunning(QByteArrayLiteral("project"), running, true);

    QTreeView *view = m_list->treeView();
    view->clearSelection();
    for (int id : withOther ? QList<int>{other, running} : QList<int>{running}) {
        const QModelIndex shown = m_list->proxy()->mapFromSource(model(m_list)->index(sourceRow(m_list, id), 0));
        QVERIFY(shown.isValid());
        view->selectionModel()->select(shown, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    bool asked = false;
    // If the deletion question were shown, asked would turn true and the question would be
    // accepted; the test expects neither.
    Dialogs::setNextExecForTesting([&asked](QDialog *) {
        asked = true;
        return int(QDialog::Accepted);
    });
    m_list->findChild<QToolButton *>(QStringLiteral("f_del"))->click();
    flushEvents();
    DocumentRegistry::setRunning(QByteArrayLiteral("project"), running, false);
    QVERIFY(!asked);
    // Exactly one dialog appears: the refusal.
    QCOMPARE(Dialogs::shownForTesting().size(), 1);
    // The refusal is matched at the end of the text only, so any wording before it is not checked.
    QVERIFY2(Dialogs::lastQuestionForTesting().endsWith(refusal), qPrintable(Dialogs::lastQuestionForTesting()));
    QCOMPARE(storedIds(), before);
    QVERIFY(listedIds(m_list).contains(running) && listedIds(m_list).contains(other));
}

void TestDocumentListProject::failingSelects_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("knownAndUnknown");
    QTest::addColumn<QString>("twoKnown");
    QTest::addColumn<bool>("listed");
    // Only the separators remain without the register.
    QTest::newRow("area register") << "cadaster_areas" << ", " << ", " << true;
    QTest::newRow("files") << "files" << "" << "" << true;
    // The projects themselves cannot be read: the list keeps what it shows
    // (an empty list would read as if every project had gone).
    QTest::newRow("projects") << "projects" << "kept" << "kept" << true;
}

void TestDocumentListProject::failingSelects()
{
    QFETCH(QString, table);
    QFETCH(QString, knownAndUnknown);
    QFETCH(QString, twoKnown);
    QFETCH(bool, listed);
    QStandardItemModel *shown = model(m_list);
    const auto areasOf = [&](const QString &name) {
        return shown->index(sourceRow(m_list, m_ids.value(name)), ProjectListRows::Areas).data().toString();
    };
    // "kept" means the areas text must not change, so the values shown right now become the
    // expected ones.
    if (knownAndUnknown == QLatin1String("kept")) {
        knownAndUnknown = areasOf(QStringLiteral("známé a neznámé"));
        twoKnown = areasOf(QStringLiteral("dvě známá"));
    }
    // Renaming the table makes the selects on it fail during one reload; the table gets its name
    // back right after.
    const QString hidden = table + QStringLiteral("_pryc");
    sql(QStringLiteral("alter table %1 rename to %2;").arg(table, hidden));
    reload(m_list);
    sql(QStringLiteral("alter table %1 rename to %2;").arg(hidden, table));
    // The failure is reported through messages rather than silently.
    QVERIFY(DbTest::messageCount() > 0);

    QStandardItemModel *m = model(m_list);
    const int a = sourceRow(m_list, m_ids.value(QStringLiteral("známé a neznámé")));
    const int b = sourceRow(m_list, m_ids.value(QStringLiteral("dvě známá")));
    // All rows in the table are listed, so the else branch only runs for a row with listed false.
    QCOMPARE(a >= 0 && b >= 0, listed);
    if (listed) {
        QCOMPARE(m->index(a, ProjectListRows::Areas).data().toString(), knownAndUnknown);
        QCOMPARE(m->index(b, ProjectListRows::Areas).data().toString(), twoKnown);
    } else {
        QCOMPARE(m->rowCount(), 0);
    }
    reload(m_list);
    // Once the table is back, a reload shows full area names again, joined by ", ".
    QCOMPARE(m->index(sourceRow(m_list, m_ids.value(QStringLiteral("dvě známá"))), ProjectListRows::Areas)
                 .data()
                 .toString(),
             QStringLiteral("Abertamy, Běchovice"));
}

void TestDocumentListProject::factoryMakesTheList()
{
    QWidget page;
    // Asks the factory for the "project" kind in choose mode.
    AbstractDocumentListWidget *list = createDocumentList("project", &page, true);
    QVERIFY(qobject_cast<DocumentListProject *>(list));
    QVERIFY(list->isChooseMode());
}

QTEST_MAIN(TestDocumentListProject)
#include "tst_documentlistproject.moc"
