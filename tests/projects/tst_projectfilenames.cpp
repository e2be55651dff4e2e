// The naming rules of survey files: kind, area number, ZPMZ number and the
// stored type, over the names surveyors really produce and the loose edges of
// the unanchored patterns.
#include <QtTest>

#include "projects/projectarguments.h"
#include "projects/projectfilenames.h"

// Data-driven Qt test: each *_data slot adds named rows under typed columns, and the slot of the
// same name runs once per row, reading the columns back with QFETCH under the same names and
// types.
class TestProjectFileNames : public QObject
{
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
    void numbers_data();
    void numbers();
    void storedType_data();
    void storedType();
    void arguments_data();
    void arguments();
};

// Each row gives a path and the answers expected from isZpmzFile, isGpFile and isRequestFile; no
// row expects more than one of them to be true.
void TestProjectFileNames::classification_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("zpmz");
    QTest::addColumn<bool>("gp");
    QTest::addColumn<bool>("request");

    QTest::newRow("gp") << "/a/123456_GP_12345.pdf" << false << true << false;
    QTest::newRow("gp lower case, upper extension") << "123456_gp_12345.PDF" << false << true << false;
    QTest::newRow("gp variant") << "123456_GP_12345_a.pdf" << false << true << false;
    QTest::newRow("gp upper variant") << "123456_GP_12345_B.PDF" << false << true << false;
    // Four digits after GP do not make a plan, and the same name is reported as a request instead,
    // as the ZPMZ rows with an unknown kind or two variants also show.
    QTest::newRow("gp four digits is a request") << "123456_GP_1234.pdf" << false << false << true;
    // A seventh leading digit still gives a GP match, so the match does not start at the beginning
    // of the name; numbers() expects a null area number for this same name.
    QTest::newRow("seven digits still gp, unanchored") << "1234567_GP_12345.pdf" << false << true << false;
    // The character before the extension may be any character, not only a dot.
    QTest::newRow("dot matches any character") << "123456_GP_12345xpdf" << false << true << false;
    QTest::newRow("request") << "/x/zadost.pdf" << false << false << true;
    // GP and ZPMZ names match in any case, but the request name does not match with an upper-case
    // extension.
    QTest::newRow("request test is case-sensitive") << "zadost.PDF" << false << false << false;
    QTest::newRow("other") << "poznamka.txt" << false << false << false;
    QTest::newRow("sketch") << "601527_ZPMZ_00012_nacrt.pdf" << true << false << false;
    QTest::newRow("sketch variant") << "601527_ZPMZ_00012_a_nacrt.pdf" << true << false << false;
    QTest::newRow("upper-case sketch") << "601527_zpmz_00012_NACRT.PDF" << true << false << false;
    // Only one variant letter may stand before the kind; with two, the name fails the ZPMZ test
    // and counts as a request.
    QTest::newRow("two variants collapse once") << "123456_ZPMZ_12345_a_b_nacrt.pdf" << false << false << true;
    QTest::newRow("sezvlast pdf") << "123456_ZPMZ_12345_sezvlast.pdf" << true << false << false;
    QTest::newRow("sezvlast txt") << "123456_ZPMZ_12345_sezvlast.txt" << true << false << false;
    QTest::newRow("vfk") << "123456_ZPMZ_12345_vfk.vfk" << true << false << false;
    QTest::newRow("ss") << "123456_ZPMZ_12345_ss.txt" << true << false << false;
    QTest::newRow("popispole") << "123456_ZPMZ_12345_popispole.pdf" << true << false << false;
    QTest::newRow("zap") << "123456_ZPMZ_12345_zap.pdf" << true << false << false;
    QTest::newRow("prot") << "123456_ZPMZ_12345_prot.pdf" << true << false << false;
    QTest::newRow("vymery") << "123456_ZPMZ_12345_vymery.pdf" << true << false << false;
    QTest::newRow("oprav") << "123456_ZPMZ_12345_oprav.txt" << true << false << false;
    QTest::newRow("dsps") << "123456_ZPMZ_12345_dsps.pdf" << true << false << false;
    QTest::newRow("vytyc") << "123456_ZPMZ_12345_vytyc.pdf" << true << false << false;
    QTest::newRow("unknown zpmz kind is a request") << "123456_ZPMZ_12345_jine.pdf" << false << false << true;
    // Only the last path component is tested, so a folder shaped like a plan name does not count,
    // and the .txt name is not a request.
    QTest::newRow("only the file name counts") << "/123456_GP_12345.pdf/zadost.txt" << false << false << false;
    // Spaces and non-ASCII characters in the folder do not affect the match on the file name.
    QTest::newRow("czech folder") << "/home/u/zakázka č. 1/601527_GP_00012.pdf" << false << true << false;
    // A trailing line feed stops the request match, so that pattern has to reach the end of the
    // name.
    QTest::newRow("trailing line feed") << "zadost.pdf\n" << false << false << false;
}

void TestProjectFileNames::classification()
{
    QFETCH(QString, path);
    QFETCH(bool, zpmz);
    QFETCH(bool, gp);
    QFETCH(bool, request);
    QCOMPARE(ProjectFileNames::isZpmzFile(path), zpmz);
    QCOMPARE(ProjectFileNames::isGpFile(path), gp);
    QCOMPARE(ProjectFileNames::isRequestFile(path), request);
}

// A null QString in a column means that the function must return a null string and not an empty
// one; numbers() compares isNull separately because QCOMPARE treats null and empty QStrings as
// equal.
void TestProjectFileNames::numbers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("zpmz");

    QTest::newRow("gp") << "/d/123456_GP_12345.pdf" << "123456" << "12345";
    QTest::newRow("gp variant") << "601527_GP_00012_b.pdf" << "601527" << "00012";
    QTest::newRow("sketch variant") << "601527_ZPMZ_00012_a_nacrt.pdf" << "601527" << "00012";
    QTest::newRow("upper case") << "601527_zpmz_00012_NACRT.PDF" << "601527" << "00012";
    QTest::newRow("request") << "zadost.pdf" << QString() << QString();
    QTest::newRow("seven digits") << "1234567_GP_12345.pdf" << QString() << "12345";
    // A bare six-digit number with no underscore still yields the area number, but no ZPMZ number.
    QTest::newRow("no underscore") << "123456" << "123456" << QString();
    // Each number is found on its own: a line feed inside the area loses the area number but keeps
    // the ZPMZ number, and the next row shows the reverse.
    QTest::newRow("area with line feed") << "123456\n_GP_12345.pdf" << QString() << "12345";
    QTest::newRow("number with line feed") << "123456_GP_12345\n.pdf" << "123456" << QString();
    // Four digits are too few for a ZPMZ number, though the area number is still read.
    QTest::newRow("four digits") << "123456_GP_1234.pdf" << "123456" << QString();
}

void TestProjectFileNames::numbers()
{
    QFETCH(QString, path);
    QFETCH(QString, area);
    QFETCH(QString, zpmz);
    QCOMPARE(ProjectFileNames::areaNumber(path), area);
    QCOMPARE(ProjectFileNames::areaNumber(path).isNull(), area.isNull());
    QCOMPARE(ProjectFileNames::zpmzNumber(path), zpmz);
    QCOMPARE(ProjectFileNames::zpmzNumber(path).isNull(), zpmz.isNull());
}

// When several flags are set, ZPMZ wins over GP and GP wins over request; with no flag set, the
// result is a null string.
void TestProjectFileNames::storedType_data()
{
    QTest::addColumn<bool>("zpmz");
    QTest::addColumn<bool>("gp");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("type");

    QTest::newRow("none") << false << false << false << QString();
    QTest::newRow("request") << false << false << true << "RQST";
    QTest::newRow("gp") << false << true << false << "GP";
    QTest::newRow("zpmz and gp") << true << true << false << "ZPMZ";
    QTest::newRow("gp and request") << false << true << true << "GP";
}

void TestProjectFileNames::storedType()
{
    QFETCH(bool, zpmz);
    QFETCH(bool, gp);
    QFETCH(bool, request);
    QFETCH(QString, type);
    const QString stored = ProjectFileNames::storedType(zpmz, gp, request);
    QCOMPARE(stored, type);
    QCOMPARE(stored.isNull(), type.isNull());
}

// Expected paths are absolute: relative arguments are joined to the working folder that
// arguments() passes, /work/dir, absolute ones stay as given, and in every row the first argument,
// the program, is dropped.
void TestProjectFileNames::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("paths");

    const QString exe = QStringLiteral("/usr/bin/stilmar");
    QTest::newRow("none") << QStringList{exe} << QStringList();
    // --lang and --language also consume the next argument as their value, while other arguments
    // starting with a dash are dropped alone.
    QTest::newRow("language and its value") << QStringList{exe, "--lang", "de_AT", "/p/a.pdf"}
                                            << QStringList{"/p/a.pdf"};
    QTest::newRow("long language option") << QStringList{exe, "/p/a.pdf", "--language", "cs_CZ", "/p/b.pdf"}
                                          << QStringList{"/p/a.pdf", "/p/b.pdf"};
    // A language option at the end, with no value after it, is simply dropped.
    QTest::newRow("language option last") << QStringList{exe, "/p/a.pdf", "--lang"} << QStringList{"/p/a.pdf"};
    QTest::newRow("other options") << QStringList{exe, "-x", "--verbose", "/p/a.pdf"} << QStringList{"/p/a.pdf"};
    // After -- every argument is a path, even one that starts with a dash, and each is joined to
    // the working folder.
    QTest::newRow("after double dash everything is a path")
        << QStringList{exe, "--", "--lang", "-x.pdf"} << QStringList{"/work/dir/--lang", "/work/dir/-x.pdf"};
    // Joining keeps .. segments as given; it does not resolve them.
    QTest::newRow("relative paths") << QStringList{exe, "a.pdf", "sub/b.pdf", "../c.pdf"}
                                    << QStringList{"/work/dir/a.pdf", "/work/dir/sub/b.pdf", "/work/dir/../c.pdf"};
    QTest::newRow("czech name with space") << QStringList{exe, "zakázka 1/žádost.pdf"}
                                           << QStringList{"/work/dir/zakázka 1/žádost.pdf"};
}

void TestProjectFileNames::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, paths);
    QCOMPARE(ProjectArguments::filePaths(arguments, QStringLiteral("/work/dir")), paths);
}

QTEST_GUILESS_MAIN(TestProjectFileNames)
#include "tst_projectfilenames.moc"
