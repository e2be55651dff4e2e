// What the project list shows, read from a small real database.
#include <QTemporaryDir>
#include <QtTest>

#include "projects/projectlistrows.h"
#include "tests/db/dbtest.h"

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
    int addProject(const QString &name, const QStringList &kus, const QString &type = QStringLiteral("zpmz"));

    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    QHash<QString, int> m_ids;
    QList<ProjectListRows::Row> m_rows;
};

int TestProjectListRows::addProject(const QString &name, const QStringList &kus, const QString &type)
{
    Db::dbt_projects p;
    p.name = name;
    p.type = type;
    p.gp_number = name + QStringLiteral("/GP");
    p.notice = QStringLiteral("pozn. ") + name;
    p.zalozeno = QDateTime(QDate(2025, 3, 1), QTime(8, 30));
    if (name == QStringLiteral("podepsaný"))
        p.podepsano = QDateTime(QDate(2025, 3, 2), QTime(9, 0));
    const int id = m_db->saveProject(p).toInt();
    int i = 0;
    for (const QString &ku : kus) {
        Db::dbt_files f;
        f.project = id;
        f.path = QStringLiteral("/p/%1/%2.pdf").arg(name).arg(++i);
        f.ku = ku.isEmpty() ? QString() : ku;
        m_db->saveFile(f);
    }
    m_ids.insert(name, id);
    return id;
}

void TestProjectListRows::initTestCase()
{
    DbTest::setUpApplication();
    QVERIFY(m_tmp.isValid());
    m_db = DbTest::openDatabase(m_tmp.filePath(QStringLiteral("stilmar.sqlite3")), this);
    addProject(QStringLiteral("bez souborů"), {});
    addProject(QStringLiteral("bez území"), {QString(), QString()});
    addProject(QStringLiteral("dvakrát jedno"), {QStringLiteral("601527"), QStringLiteral("601527")});
    addProject(QStringLiteral("známé a neznámé"), {QStringLiteral("601527"), QStringLiteral("999999")});
    addProject(QStringLiteral("dvě známá"), {QStringLiteral("601527"), QStringLiteral("600016")});
    addProject(QStringLiteral("dsps"), {}, QStringLiteral("dsps"));
    addProject(QStringLiteral("podepsaný"), {});
    m_rows = ProjectListRows::read(m_db);
}

void TestProjectListRows::areaText_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << "";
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
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("areas");
    QTest::addColumn<bool>("wasSigned");
    QTest::newRow("no files") << "bez souborů" << "zpmz" << "" << false;
    QTest::newRow("files without an area") << "bez území" << "zpmz" << "" << false;
    QTest::newRow("two files of one area") << "dvakrát jedno" << "zpmz" << "Běchovice" << false;
    QTest::newRow("a known and an unknown area") << "známé a neznámé" << "zpmz" << "Běchovice, " << false;
    QTest::newRow("two known areas") << "dvě známá" << "zpmz" << "Abertamy, Běchovice" << false;
    QTest::newRow("dsps") << "dsps" << "dsps" << "" << false;
    QTest::newRow("signed only") << "podepsaný" << "zpmz" << "" << true;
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
    QCOMPARE(v.at(ProjectListRows::GpNumber).toString(), name + QStringLiteral("/GP"));
    QCOMPARE(v.at(ProjectListRows::Notice).toString(), QStringLiteral("pozn. ") + name);
    QCOMPARE(v.at(ProjectListRows::Created).toDateTime(), QDateTime(QDate(2025, 3, 1), QTime(8, 30)));
    QCOMPARE(v.at(ProjectListRows::Signed).toDateTime().isValid(), wasSigned);
    QVERIFY(!v.at(ProjectListRows::Timestamped).toDateTime().isValid());
    QVERIFY(!v.at(ProjectListRows::Sent).toDateTime().isValid());
}

QTEST_MAIN(TestProjectListRows)
#include "tst_projectlistrows.moc"
