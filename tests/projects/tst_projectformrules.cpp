// The project form's rules that need no screen: mail variables, the proposed
// GP number, the archive name and the certification-number check.
#include <QtTest>

#include "projects/projectformrules.h"

using ProjectFormRules::MailValues;

// Tests the form rules as plain functions: each slot builds values, calls one ProjectFormRules
// function and compares the result, with no widget and no database opened.
class TestProjectFormRules : public QObject
{
    Q_OBJECT
private slots:
    void substitute_data();
    void substitute();
    void gpNumber_data();
    void gpNumber();
    void zipName_data();
    void zipName();
    void certificationNumber_data();
    void certificationNumber();
    void inputFolder_data();
    void inputFolder();
};

// Rows give a template, the first area as "number name", whether an office is set, and the GP
// number; substitute() fills the remaining values with fixed ones: office KP Praha, number 101,
// ZPMZ 00012.
void TestProjectFormRules::substitute_data()
{
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("office");
    QTest::addColumn<QString>("gp");
    QTest::addColumn<QString>("result");

    // %KUN and %KPN must be replaced before %KU and %KP, or the shorter variable would take their
    // prefix and leave an N behind; here %KUN gives Běchovice and %KU gives 601527.
    QTest::newRow("longer variables first") << "%KUN (%KU), %KPN (%KP), GP %GP, ZPMZ %ZPMZ"
                                            << "601527 Běchovice" << true << "12/2025"
                                            << "Běchovice (601527), KP Praha (101), GP 12/2025, ZPMZ 00012";
    // A trailing space with no name after it yields an empty area name, while the number is still
    // substituted.
    QTest::newRow("area missing from the register") << "[%KUN][%KU]" << "601527 " << false << ""
                                                    << "[][601527]";
    // The area name is everything after the first space, so a name of several words stays whole.
    QTest::newRow("area name of several words") << "%KUN" << "600016 Malá Strana u Prahy" << false << ""
                                                << "Malá Strana u Prahy";
    // With no area and no office, their variables are left in the text as written and are not
    // emptied.
    QTest::newRow("no area, no office") << "%KUN %KU %KPN %KP" << QString() << false << "" << "%KUN %KU %KPN %KP";
    // The GP variable is replaced even when its value is empty, unlike the area variables with no
    // area.
    QTest::newRow("empty gp removes it") << "GP %GP." << QString() << false << "" << "GP .";
    QTest::newRow("variables are case-sensitive") << "%ku %Gp" << "601527 Běchovice" << true << "1/2025"
                                                  << "%ku %Gp";
}

void TestProjectFormRules::substitute()
{
    QFETCH(QString, templateText);
    QFETCH(QString, area);
    QFETCH(bool, office);
    QFETCH(QString, gp);
    QFETCH(QString, result);
    MailValues values;
    values.firstArea = area;
    values.hasOffice = office;
    values.officeName = QStringLiteral("KP Praha");
    values.officeNumber = QStringLiteral("101");
    values.gpNumber = gp;
    values.zpmzNumber = QStringLiteral("00012");
    QCOMPARE(ProjectFormRules::substitute(templateText, values), result);
}

// The proposal is the ZPMZ number read as an integer, then a slash and the year: 00012 with 2025
// gives 12/2025. An empty or non-numeric number gives a null string.
void TestProjectFormRules::gpNumber_data()
{
    QTest::addColumn<QString>("zpmz");
    QTest::addColumn<QString>("gp");
    QTest::newRow("leading zeros go") << "00012" << "12/2025";
    QTest::newRow("empty proposes nothing") << "" << QString();
    QTest::newRow("not numeric proposes nothing") << "12a45" << QString();
}

void TestProjectFormRules::gpNumber()
{
    QFETCH(QString, zpmz);
    QFETCH(QString, gp);
    const QString proposed = ProjectFormRules::proposedGpNumber(zpmz, 2025);
    QCOMPARE(proposed, gp);
    QCOMPARE(proposed.isNull(), gp.isNull());
}

// The suffix check ignores case, so VYSTUP.ZIP is kept as is, and an empty name still gets .zip.
void TestProjectFormRules::zipName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    QTest::newRow("appended") << "vystup" << "vystup.zip";
    QTest::newRow("empty") << "" << ".zip";
    QTest::newRow("upper case kept") << "VYSTUP.ZIP" << "VYSTUP.ZIP";
}

void TestProjectFormRules::zipName()
{
    QFETCH(QString, name);
    QFETCH(QString, result);
    QCOMPARE(ProjectFormRules::withZipSuffix(name), result);
}

// In each row, the number/year pair under test is held by one book entry per listed project id,
// where 0 means an entry without a project, plus the project's own entry if own is set;
// certificationNumber() always passes 5 as the next free number.
void TestProjectFormRules::certificationNumber_data()
{
    QTest::addColumn<QList<int>>("entryProjects"); // projects of the book's entries for the pair
    QTest::addColumn<QString>("own");              // the project's own entry "number/year"; empty: none
    QTest::addColumn<int>("projectId");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("enforce");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refusal");

    const QString other = QStringLiteral("V knize ověření existuje vazba na jiný projekt!");
    const QString gap = QStringLiteral("Číslo ověření nedodržuje spojitou řadu v knize ověření");
    // entered names the own entry's pair, and refused adds a second sentence with the same pair,
    // so in these rows the refusal always extends the shown text.
    const auto entered = [](const QString &pair) {
        return QStringLiteral("Projekt je v knize ověření zapsán pod číslem %1.").arg(pair);
    };
    const auto refused = [&entered](const QString &pair) {
        return entered(pair) + QStringLiteral(" Nastavte číslo ověření na %1.").arg(pair);
    };
    // The book holds 1, 2 and 4: the next free number is 5.
    QTest::newRow("next number") << QList<int>() << QString() << 0 << 5 << 2025 << true << QString() << QString();
    // With the sequence enforced, any number other than the next free one, below it or above it,
    // gives the same gap text in both fields.
    QTest::newRow("gap left by a deleted entry") << QList<int>() << QString() << 0 << 3 << 2025 << true << gap << gap;
    QTest::newRow("beyond the next") << QList<int>() << QString() << 0 << 6 << 2025 << true << gap << gap;
    QTest::newRow("sequence not enforced") << QList<int>() << QString() << 0 << 6 << 2025 << false << QString()
                                           << QString();
    QTest::newRow("another project's number") << QList<int>{8} << QString() << 0 << 4 << 2025 << false << other
                                              << other;
    // The project's own entry under the same pair is neither another project's claim nor a gap,
    // even though 4 is not the next free number 5.
    QTest::newRow("own number again") << QList<int>{8} << "4/2025" << 8 << 4 << 2025 << true << QString() << QString();
    // For project 0, an entry with project 0 is not reported as another project's, and number 2
    // raises no gap text although it is not 5.
    QTest::newRow("entry without project, new project") << QList<int>{0} << QString() << 0 << 2 << 2025 << true
                                                        << QString() << QString();
    // A processed project certifies its entry's number and year, whether or
    // not the sequence is checked, and that comes before another project's claim.
    QTest::newRow("own entry under another number, next free") << QList<int>() << "4/2025" << 8 << 5 << 2025 << true
                                                               << entered("4/2025") << refused("4/2025");
    QTest::newRow("own entry under another number, sequence not enforced")
        << QList<int>() << "4/2025" << 8 << 9 << 2025 << false << entered("4/2025") << refused("4/2025");
    // A different year alone is enough: 4/2024 against 4/2025 brings the own-entry texts.
    QTest::newRow("own entry under another year") << QList<int>() << "4/2024" << 8 << 4 << 2025 << false
                                                  << entered("4/2024") << refused("4/2024");
    QTest::newRow("own entry, number of another project") << QList<int>{9} << "4/2025" << 8 << 2 << 2025 << true
                                                          << entered("4/2025") << refused("4/2025");
}

void TestProjectFormRules::certificationNumber()
{
    QFETCH(QList<int>, entryProjects);
    QFETCH(QString, own);
    QFETCH(int, projectId);
    QFETCH(int, number);
    QFETCH(int, year);
    QFETCH(bool, enforce);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    QList<Db::dbt_certifications> entries;
    // Every listed project gets an entry with the very number and year under test, so these
    // entries are exactly the book's claims on that pair.
    for (int p : entryProjects) {
        Db::dbt_certifications c;
        c.number = number;
        c.year = year;
        c.project = p;
        entries.append(c);
    }
    std::optional<Db::dbt_certifications> ownEntry;
    if (!own.isEmpty()) {
        ownEntry = Db::dbt_certifications();
        // section counts fields from zero, so "4/2025" gives number 4 and year 2025.
        ownEntry->number = own.section(QLatin1Char('/'), 0, 0).toInt();
        ownEntry->year = own.section(QLatin1Char('/'), 1, 1).toInt();
        ownEntry->project = projectId;
    }
    // 5 is the next free number in the book, and the last argument switches the sequence check on
    // or off.
    const ProjectFormRules::NumberProblem problem =
        ProjectFormRules::certificationNumberProblem(entries, ownEntry, projectId, number, year, 5, enforce);
    QCOMPARE(problem.shown, shown);
    QCOMPARE(problem.refusal, refusal);
    // isEmpty is expected to be true exactly in the rows whose shown text is empty.
    QCOMPARE(problem.isEmpty(), shown.isEmpty());
}

// Files as "kind:path" (R request, G plan, Z survey record, O other), in
// list order; the folder that stands for the input.
void TestProjectFormRules::inputFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("folder");
    // A request wins even when listed last, and among several requests the first one gives the
    // folder.
    QTest::newRow("request first, wherever it stands")
        << QStringList{"Z:/z/a.pdf", "G:/g/b.pdf", "R:/r/c.pdf", "R:/r2/d.pdf"} << "/r";
    QTest::newRow("no request: the first plan") << QStringList{"Z:/z/a.pdf", "G:/g/b.pdf", "G:/g2/c.pdf"} << "/g";
    QTest::newRow("neither: the first survey record") << QStringList{"O:/o/x.txt", "Z:/z/a.pdf"} << "/z";
    QTest::newRow("only other files: none") << QStringList{"O:/o/x.txt"} << QString();
    QTest::newRow("no files: none") << QStringList() << QString();
}

void TestProjectFormRules::inputFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, folder);
    QList<ProjectFileInfo> list;
    for (const QString &f : files) {
        // The first character picks the kind, and mid(2) drops it together with its colon; each
        // file gets at most one of the three flags, and none for O.
        const QChar kind = f.at(0);
        list.append(ProjectFileInfo(f.mid(2), kind == 'Z', kind == 'G', kind == 'R'));
    }
    const QString result = ProjectFormRules::inputFolder(list);
    QCOMPARE(result, folder);
    QCOMPARE(result.isNull(), folder.isNull());
}

QTEST_GUILESS_MAIN(TestProjectFormRules)
#include "tst_projectformrules.moc"
