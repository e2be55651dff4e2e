// What the project list shows, read from a small real database.
#include <QTemporaryDir>
#include <QtTest>

#include "projects/projectlistrows.h"
#include "tests/db/dbtest.h"
#include "projectstest.h"

// Reads the list rows once from a temporary database filled with the sample projects, then checks
// each sample project's row against the values it was stored with; the fields keep that state
// across the slots.
class TestProjectListRows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void areaText_data();
    void areaText();
    void rows_data();
    void rows();

private:
    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    // Ids of the sample projects, keyed by name, as returned when they were added.
    QHash<QString, int> m_ids;
    QList<ProjectListRows::Row> m_rows;
};

void TestProjectListRows::initTestCase()
{
    DbTest::setUpApplication();
    QVERIFY(m_tmp.isValid());
    m_db = DbTest::openDatabase(m_tmp.filePath(QStringLiteral("stilmar.sqlite3")), this);
    m_ids = ProjectsTest::addSampleProjects(m_db);
    // Rows are read once for all rows() runs, and each run looks its row up by id, so the order of
    // the rows does not matter.
    m_rows = ProjectListRows::read(m_db);
}

void TestProjectListRows::areaText_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << "";
    // Empty numbers are skipped together with their separator, while an unknown number adds an
    // empty name but keeps its ", " separator.
    QTest::newRow("empty skipped") << QStringList{"", "1"} << "Jedna";
    QTest::newRow("two") << QStringList{"1", "2"} << "Jedna, Dvě";
    QTest::newRow("unknown first keeps its separator") << QStringList{"9", "1"} << ", Jedna";
    QTest::newRow("unknown last keeps its separator") << QStringList{"1", "9"} << "Jedna, ";
}

void TestProjectListRows::areaText()
{
    QFETCH(QStringList, numbers);
    QFETCH(QString, text);
    const QHash<QString, QString> names{{"1", "Jedna"}, {"2", "Dvě"}};
    QCOMPARE(ProjectListRows::areaText(numbers, names), text);
}

void TestProjectListRows::rows_data()
{
    ProjectsTest::sampleRowsData();
}

void TestProjectListRows::rows()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, areas);
    QFETCH(bool, wasSigned);
    const int id = m_ids.value(name);
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const ProjectListRows::Row &r) { return r.id == id; });
    QVERIFY(it != m_rows.end());
    const QVariantList &v = it->values;
    QCOMPARE(v.size(), int(ProjectListRows::ColumnCount));
    QCOMPARE(v.at(ProjectListRows::Number).toInt(), id);
    QCOMPARE(v.at(ProjectListRows::Type).toString(), type);
    QCOMPARE(v.at(ProjectListRows::Areas).toString(), areas);
    QCOMPARE(v.at(ProjectListRows::Name).toString(), name);
    // The sample projects are expected to store the name plus /GP as the GP number, "pozn. " plus
    // the name as the notice, and one shared creation time.
    QCOMPARE(v.at(ProjectListRows::GpNumber).toString(), name + QStringLiteral("/GP"));
    QCOMPARE(v.at(ProjectListRows::Notice).toString(), QStringLiteral("pozn. ") + name);
    QCOMPARE(v.at(ProjectListRows::Created).toDateTime(), ProjectsTest::created());
    QCOMPARE(v.at(ProjectListRows::Signed).toDateTime().isValid(), wasSigned);
    // No sample project is expected to be timestamped or sent, whatever its other values.
    QVERIFY(!v.at(ProjectListRows::Timestamped).toDateTime().isValid());
    QVERIFY(!v.at(ProjectListRows::Sent).toDateTime().isValid());
}

QTEST_MAIN(TestProjectListRows)
#include "tst_projectlistrows.moc"
