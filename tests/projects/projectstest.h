#pragma once
// The small set of projects that the project list is checked against (no
// files, files without an area, two files of one area, a known and an unknown
// area, two known areas, type "dsps", signed only), and its table of what
// each row shows. The readers of the rows and the list share both.
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QtTest>

#include "db/database.h"

namespace ProjectsTest {

inline QDateTime created()
{
    return QDateTime(QDate(2025, 3, 1), QTime(8, 30));
}

// A project named name with one file per area number (an empty number: a file without an area).
inline int addProject(Db::Database *db, const QString &name, const QStringList &kus,
                      const QString &type = QStringLiteral("zpmz"))
{
    Db::dbt_projects p;
    p.name = name;
    p.type = type;
    p.gp_number = name + QStringLiteral("/GP");
    p.notice = QStringLiteral("pozn. ") + name;
    p.zalozeno = created();
    if (name == QStringLiteral("podepsaný"))
        p.podepsano = QDateTime(QDate(2025, 3, 2), QTime(9, 0));
    const int id = db->saveProject(p).toInt();
    int i = 0;
    for (const QString &ku : kus) {
        Db::dbt_files f;
        f.project = id;
        f.path = QStringLiteral("/p/%1/%2.pdf").arg(name).arg(++i);
        f.ku = ku.isEmpty() ? QString() : ku;
        db->saveFile(f);
    }
    return id;
}

// The sample projects; their ids by name.
inline QHash<QString, int> addSampleProjects(Db::Database *db)
{
    QHash<QString, int> ids;
    auto add = [&](const QString &name, const QStringList &kus, const QString &type = QStringLiteral("zpmz")) {
        ids.insert(name, addProject(db, name, kus, type));
    };
    add(QStringLiteral("bez souborů"), {});
    add(QStringLiteral("bez území"), {QString(), QString()});
    add(QStringLiteral("dvakrát jedno"), {QStringLiteral("601527"), QStringLiteral("601527")});
    add(QStringLiteral("známé a neznámé"), {QStringLiteral("601527"), QStringLiteral("999999")});
    add(QStringLiteral("dvě známá"), {QStringLiteral("601527"), QStringLiteral("600016")});
    add(QStringLiteral("dsps"), {}, QStringLiteral("dsps"));
    add(QStringLiteral("podepsaný"), {});
    return ids;
}

// What each sample row shows besides its name, GP number, note and creation date.
inline void sampleRowsData()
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

} // namespace ProjectsTest
