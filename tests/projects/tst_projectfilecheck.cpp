// The check of a project's file list over small generated trees, with the
// area names and office numbers read from a real database.
#include <QTemporaryDir>
#include <QtTest>

#include "projects/projectfilecheck.h"
#include "projects/projectfilenames.h"
#include "tests/db/dbtest.h"

namespace {

// A row: "flags:name" with flags among Z (ZPMZ), G (GP), R (request) and the
// name's own flags when the flags are "*"; a name ending in "#0" is an empty
// file, one ending in "#gone" does not exist.
QList<ProjectFileCheck::Row> makeRows(const QString &dir, const QStringList &specs)
{
    // Each spec becomes one row, in spec order. A "*" spec takes its flags from the
    // ProjectFileNames classifiers, and any other spec sets them by letter. For
    // "*:poznamka.txt#0", the flags come from the name "poznamka.txt", and the file is created
    // with zero bytes.
    QList<ProjectFileCheck::Row> rows;
    for (const QString &spec : specs) {
        const QString flags = spec.section(QLatin1Char(':'), 0, 0);
        QString name = spec.section(QLatin1Char(':'), 1);
        // Both markers are tested before the suffix is cut off at the first '#'. The marker only
        // steers file creation here, and the row's path never holds it.
        const bool empty = name.endsWith(QLatin1String("#0"));
        const bool gone = name.endsWith(QLatin1String("#gone"));
        name = name.section(QLatin1Char('#'), 0, 0);
        ProjectFileCheck::Row row;
        row.path = dir + QLatin1Char('/') + name;
        if (flags == QLatin1String("*")) {
            row.zpmz = ProjectFileNames::isZpmzFile(name);
            row.gp = ProjectFileNames::isGpFile(name);
            row.request = ProjectFileNames::isRequestFile(name);
        } else {
            row.zpmz = flags.contains(QLatin1Char('Z'));
            row.gp = flags.contains(QLatin1Char('G'));
            row.request = flags.contains(QLatin1Char('R'));
        }
        // A "#gone" row still enters the list, but no file is written. The check then meets a path
        // that does not exist on disk.
        if (!gone) {
            QFile f(row.path);
            // Opening for writing creates the file even when nothing is written, which is how "#0"
            // gives a zero-size file. Other files get a few bytes, so only the marked ones are
            // empty.
            if (f.open(QIODevice::WriteOnly) && !empty)
                f.write("obsah " + name.toUtf8());
        }
        rows.append(row);
    }
    return rows;
}

// Has one of each file the ZPMZ needs, plus one GP and one request, all for area 601527 and number
// 00012. The "complete set" row expects no problems from it, so other rows add to it to cause
// exactly the problems they list.
const QStringList completeSet = {
    "*:601527_ZPMZ_00012_popispole.pdf", "*:601527_ZPMZ_00012_nacrt.pdf", "*:601527_ZPMZ_00012_prot.pdf",
    "*:601527_ZPMZ_00012_vfk.vfk",       "*:601527_GP_00012.pdf",         "*:zadost.pdf",
};

// The list is taken by value, so the shared completeSet stays unchanged between data rows.
QStringList with(QStringList list, const QStringList &more)
{
    return list + more;
}

} // namespace

class TestProjectFileCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();
    void skipped_data();
    void skipped();
    void failingLookup();

private:
    // Holds the database file and the per-row file trees, and lasts as long as the test object.
    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
};

void TestProjectFileCheck::initTestCase()
{
    // Must run before the database is opened.
    DbTest::setUpApplication();
    QVERIFY(m_tmp.isValid());
    m_db = DbTest::openDatabase(m_tmp.filePath(QStringLiteral("stilmar.sqlite3")), this);
    // The expectations below rely on 601527 being a single register entry, so that its name and
    // office can be shown.
    QCOMPARE(m_db->cadasterAreasByNumber(QStringLiteral("601527")).size(), 1);
    // The register can hold an area number twice; such an area names no office.
    Db::dbt_cadaster_areas twin;
    twin.number = QStringLiteral("600016");
    twin.name = QStringLiteral("Abertamy II");
    twin.office_number = QStringLiteral("999");
    // A second entry for 600016 makes that number ambiguous. The "area twice in the register" row
    // then expects the area with an empty name and no office.
    QVERIFY(m_db->saveCadasterArea(twin).isValid());
}

void TestProjectFileCheck::check_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("problems"); // as the list shows them, top first
    // Each entry is the area number, a space and the area name. When no name is found, the space
    // stays, as in "000000 ".
    QTest::addColumn<QStringList>("areas");
    QTest::addColumn<QString>("zpmz");
    QTest::addColumn<QString>("office"); // null: none announced

    QTest::newRow("complete set") << completeSet << QStringList() << QStringList{"601527 Běchovice"} << "00012"
                                  << "101";
    // With no ZPMZ files at all, the expected problems include every missing required ZPMZ file,
    // the missing request and the area mismatch.
    QTest::newRow("gp alone")
        << QStringList{"*:601527_GP_00012.pdf"}
        << QStringList{"Katastry v ZPMZ a v GP jsou rozdílné", "Chybí žádanka", "ZPMZ Chybí návrh změny (vfk.vfk)",
                       "ZPMZ Chybí protokol o výpočtech (prot.pdf)", "ZPMZ Chybí náčrt (nacrt.pdf)",
                       "ZPMZ Chybí popisové pole (popispole.pdf)"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    // Letter infixes such as "_a_" and "_b_" are expected to be accepted on both the ZPMZ files
    // and the GP.
    QTest::newRow("variant letters")
        << QStringList{"*:601527_ZPMZ_00012_a_popispole.pdf", "*:601527_ZPMZ_00012_b_nacrt.pdf",
                       "*:601527_ZPMZ_00012_prot.pdf", "*:601527_ZPMZ_00012_vfk.vfk", "*:601527_GP_00012_b.pdf",
                       "*:zadost.pdf"}
        << QStringList() << QStringList{"601527 Běchovice"} << "00012" << "101";
    // The "Z" flag marks the row as a ZPMZ file without asking the name classifiers. The
    // upper-case sketch must then still count as the required sketch.
    QTest::newRow("upper-case sketch counts")
        << QStringList{"*:601527_ZPMZ_00012_popispole.pdf", "Z:601527_zpmz_00012_NACRT.PDF",
                       "*:601527_ZPMZ_00012_prot.pdf", "*:601527_ZPMZ_00012_vfk.vfk", "*:601527_GP_00012.pdf",
                       "*:zadost.pdf"}
        << QStringList() << QStringList{"601527 Běchovice"} << "00012" << "101";
    // A second sketch with the same number is reported as surplus, not as a second ZPMZ.
    QTest::newRow("two sketches of one number")
        << with(completeSet, {"*:601527_ZPMZ_00012_b_nacrt.pdf"}) << QStringList{"ZPMZ Nadbývá náčrt (nacrt.pdf)"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    QTest::newRow("two numbers")
        << with(completeSet, {"*:601527_ZPMZ_00013_nacrt.pdf"}) << QStringList{"Je zadaných více ZPMZ"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    // Two measurement logs are reported as too many even though they belong to different numbers,
    // alongside the multiple-ZPMZ problem.
    QTest::newRow("two measurement logs of two numbers")
        << with(completeSet, {"*:601527_ZPMZ_00012_zap.pdf", "*:601527_ZPMZ_00013_zap.pdf"})
        << QStringList{"Je zadaných více ZPMZ", "ZPMZ Zápisník měření může být nanejvýš jeden (zap.pdf)"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    QTest::newRow("at most one of each, any number")
        << with(completeSet, {"*:601527_ZPMZ_00012_vymery.pdf", "*:601527_ZPMZ_00012_a_vymery.pdf",
                              "*:601527_ZPMZ_00012_ss.txt", "*:601527_ZPMZ_00012_a_ss.txt",
                              "*:601527_ZPMZ_00012_sezvlast.txt", "*:601527_ZPMZ_00012_a_sezvlast.txt",
                              "*:601527_ZPMZ_00012_oprav.txt", "*:601527_ZPMZ_00012_a_oprav.txt",
                              "*:601527_ZPMZ_00012_dsps.pdf", "*:601527_ZPMZ_00012_a_dsps.pdf",
                              "*:601527_ZPMZ_00012_vytyc.pdf", "*:601527_ZPMZ_00012_a_vytyc.pdf",
                              "*:601527_ZPMZ_00012_sezvlast.pdf", "*:601527_ZPMZ_00012_a_sezvlast.pdf"})
        << QStringList{
               "ZPMZ Kopie dokumentace o vytyčení hranice pozemků může být nanejvýš jeden (vytyc.pdf)",
               "ZPMZ Nadbývá kopie geodetické části dokumentace skutečného provedení stavby (dsps.pdf)",
               "ZPMZ Písemný podnět na opravu chybných údajů může být nanejvýš jeden (oprav.txt)",
               "ZPMZ Soubor s údaji o seznámení vlastníků může být nanejvýš jeden (sezvlast.txt)",
               "ZPMZ Návrh změny (ss.txt) může být nanejvýš jeden",
               "ZPMZ Záznam výsledku výpočtu výměr parcel může být nanejvýš jeden (vymery.pdf)"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    QTest::newRow("area mismatch")
        << QStringList{"*:600024_ZPMZ_00012_popispole.pdf", "*:600024_ZPMZ_00012_nacrt.pdf",
                       "*:600024_ZPMZ_00012_prot.pdf", "*:600024_ZPMZ_00012_vfk.vfk", "*:601527_GP_00012.pdf",
                       "*:zadost.pdf"}
        << QStringList{"Katastry v ZPMZ a v GP jsou rozdílné"}
        << QStringList{"600024 Hřebečná", "601527 Běchovice"} << "00012" << "101";
    // A ZPMZ area that appears only on an optional file is listed among the areas without causing
    // a mismatch.
    QTest::newRow("extra zpmz area is no mismatch")
        << with(completeSet, {"*:600024_ZPMZ_00012_zap.pdf"}) << QStringList()
        << QStringList{"600024 Hřebečná", "601527 Běchovice"} << "00012" << "101";
    QTest::newRow("area twice in the register")
        << QStringList{"*:600016_ZPMZ_00012_popispole.pdf", "*:600016_ZPMZ_00012_nacrt.pdf",
                       "*:600016_ZPMZ_00012_prot.pdf", "*:600016_ZPMZ_00012_vfk.vfk", "*:600016_GP_00012.pdf",
                       "*:zadost.pdf"}
        << QStringList() << QStringList{"600016 "} << "00012" << QString();
    // The "G" flag makes this a GP row. Area 000000 is not in the register, so it is listed
    // without a name and no office is announced.
    QTest::newRow("unknown area") << QStringList{"G:000000_GP_00012.pdf", "*:zadost.pdf"}
                                  << QStringList{"Katastry v ZPMZ a v GP jsou rozdílné",
                                                 "ZPMZ Chybí návrh změny (vfk.vfk)",
                                                 "ZPMZ Chybí protokol o výpočtech (prot.pdf)",
                                                 "ZPMZ Chybí náčrt (nacrt.pdf)",
                                                 "ZPMZ Chybí popisové pole (popispole.pdf)"}
                                  << QStringList{"000000 "} << "00012" << QString();
    // The deleted file is reported with the same zero-size message as the empty one. The display
    // order is the reverse of the row order.
    QTest::newRow("zero-size and deleted files")
        << with(completeSet, {"*:poznamka.txt#0", "*:priloha.pdf#gone"})
        << QStringList{"Soubor má nulovou velikost: priloha.pdf", "Soubor má nulovou velikost: poznamka.txt"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    QTest::newRow("request only")
        << QStringList{"*:zadost.pdf"}
        << QStringList{"Není zadané žádné ZPMZ", "Chybí geometrický plán", "ZPMZ Chybí návrh změny (vfk.vfk)",
                       "ZPMZ Chybí protokol o výpočtech (prot.pdf)", "ZPMZ Chybí náčrt (nacrt.pdf)",
                       "ZPMZ Chybí popisové pole (popispole.pdf)"}
        << QStringList() << QString() << QString();
    // With GP numbers 00012 and 00013 and a ZPMZ 00099, the announced number is 00012, taken from
    // the first GP row in the list.
    QTest::newRow("number from the topmost gp row")
        << QStringList{"*:601527_ZPMZ_00099_nacrt.pdf", "*:601527_GP_00012.pdf", "*:601527_GP_00013.pdf"}
        << QStringList{"Je zadaných více ZPMZ", "Chybí žádanka", "ZPMZ Chybí návrh změny (vfk.vfk)",
                       "ZPMZ Chybí protokol o výpočtech (prot.pdf)", "ZPMZ Chybí popisové pole (popispole.pdf)"}
        << QStringList{"601527 Běchovice"} << "00012" << "101";
    // A GP-named file flagged only "R" is treated as a bare request. The expectations therefore
    // match "request only".
    QTest::newRow("flags decide, not names")
        << QStringList{"R:601527_GP_00012.pdf"}
        << QStringList{"Není zadané žádné ZPMZ", "Chybí geometrický plán", "ZPMZ Chybí návrh změny (vfk.vfk)",
                       "ZPMZ Chybí protokol o výpočtech (prot.pdf)", "ZPMZ Chybí náčrt (nacrt.pdf)",
                       "ZPMZ Chybí popisové pole (popispole.pdf)"}
        << QStringList() << QString() << QString();
}

void TestProjectFileCheck::check()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, problems);
    QFETCH(QStringList, areas);
    QFETCH(QString, zpmz);
    QFETCH(QString, office);

    // Each data row gets its own tree under m_tmp, so files from earlier rows cannot leak in. The
    // tree is removed when the function returns.
    QTemporaryDir dir(m_tmp.filePath(QStringLiteral("treeXXXXXX")));
    // Area lookups go to the real database opened in initTestCase. The false argument keeps the
    // check from being skipped, as the "dsps project" case in skipped() is.
    const auto result = ProjectFileCheck::check(makeRows(dir.path(), rows), false, [this](const QString &n) {
        return m_db->cadasterAreasByNumber(n);
    });
    QVERIFY(result.ran);
    QStringList shown = result.problems;
    // The check's problem list is compared here only after reversing it, so the expected lists are
    // written in display order.
    std::reverse(shown.begin(), shown.end());
    QCOMPARE(shown, problems);
    QCOMPARE(result.areas, areas);
    QCOMPARE(result.zpmzNumber, zpmz);
    QCOMPARE(result.hasOffice, !office.isNull());
    // officeNumber is compared only when an office is expected. With hasOffice false, its value is
    // not part of the expectation.
    if (!office.isNull())
        QCOMPARE(result.officeNumber, office);
}

void TestProjectFileCheck::skipped_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("dsps");
    // An empty row list means the check does not run.
    QTest::newRow("empty list") << QStringList() << false;
    // A dsps project skips the check even though a GP row is present.
    QTest::newRow("dsps project") << QStringList{"*:601527_GP_00012.pdf"} << true;
}

void TestProjectFileCheck::skipped()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, dsps);
    QTemporaryDir dir(m_tmp.filePath(QStringLiteral("treeXXXXXX")));
    // Counts calls to the lookup to show that a skipped check never asks for areas.
    int lookups = 0;
    const auto result = ProjectFileCheck::check(makeRows(dir.path(), rows), dsps, [&](const QString &) {
        ++lookups;
        return QList<Db::dbt_cadaster_areas>();
    });
    // Besides ran being false, every result field must stay empty.
    QVERIFY(!result.ran);
    QVERIFY(result.problems.isEmpty());
    QVERIFY(result.areas.isEmpty());
    QVERIFY(result.zpmzNumber.isEmpty());
    QCOMPARE(lookups, 0);
}

// A register that cannot be read lists the area with no name and no office.
void TestProjectFileCheck::failingLookup()
{
    QTemporaryDir dir(m_tmp.filePath(QStringLiteral("treeXXXXXX")));
    // The lookup returns no entries for any number, as if the register could not be read.
    const auto result = ProjectFileCheck::check(makeRows(dir.path(), completeSet), false, [](const QString &) {
        return QList<Db::dbt_cadaster_areas>();
    });
    QCOMPARE(result.areas, QStringList{"601527 "});
    QVERIFY(!result.hasOffice);
    // The number still comes from the file names, so a failed lookup does not affect it.
    QCOMPARE(result.zpmzNumber, QStringLiteral("00012"));
}

QTEST_MAIN(TestProjectFileCheck)
#include "tst_projectfilecheck.moc"
