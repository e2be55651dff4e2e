// The dialogs for an existing output on real trees: what they list, what
// "Odstranit soubory" / "Odstranit soubor" remove, and what they refuse to touch.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "projects/dialogoutputdirexists.h"
#include "projects/dialogoutputfileexists.h"
#include "projects/outputlocation.h"
#include "tests/fixtures/testfiles.h"

namespace {

bool writeFile(const QString &path, const QByteArray &content = "x")
{
    return TestFiles::writeFile(path, content);
}

QStringList visibleEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

// Runs the dialog through the seam and clicks "f_remove" in it.
int clickRemove(QDialog *dialog)
{
    Dialogs::setNextExecForTesting([](QDialog *d) {
        d->setResult(QDialog::Rejected);
        d->findChild<QPushButton *>(QStringLiteral("f_remove"))->click();
        return d->result();
    });
    return Dialogs::exec(dialog);
}

} // namespace

class TestOutputLocation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fileList_data();
    void fileList();
    void linksAreEscaped();
    void emptiesWithoutFollowingLinks();
    void refusals_data();
    void refusals();
    void failedRemovalKeepsDialogOpen();
    void stornoRemovesNothing();
    void outputFile();
    void outputFileRefusedAndFailed();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString path(const QString &name) const { return m_tmp->filePath(name); }
};

void TestOutputLocation::init()
{
    Dialogs::resetForTesting();
    OutputLocation::setFailingPathForTesting(QString());
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
}

void TestOutputLocation::cleanup()
{
    OutputLocation::setFailingPathForTesting(QString());
}

void TestOutputLocation::fileList_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("more");

    QStringList eight, nine;
    for (int i = 0; i < 9; ++i)
        (i < 8 ? eight : nine) << QStringLiteral("f%1.pdf").arg(i);
    nine = eight + nine;
    QTest::newRow("eight files") << eight << 8 << false;
    QTest::newRow("nine files") << nine << 8 << true;
    QTest::newRow("only empty sub-directories") << QStringList{"a/", "b/c/"} << 0 << false;
    QTest::newRow("five levels deep listed") << QStringList{"1/2/3/4/5/deep.pdf"} << 1 << false;
    QTest::newRow("six levels deep not listed") << QStringList{"1/2/3/4/5/6/deeper.pdf"} << 0 << false;
    QTest::newRow("hidden entries not listed") << QStringList{".hidden", "a.pdf"} << 1 << false;
    QTest::newRow("the record of the folder's project not listed")
        << QStringList{".hidden", ".stilmar.projekt", "a.pdf"} << 1 << false;
}

void TestOutputLocation::fileList()
{
    QFETCH(QStringList, files);
    QFETCH(int, links);
    QFETCH(bool, more);
    const QString out = path(QStringLiteral("out"));
    QDir().mkpath(out);
    for (const QString &f : files) {
        const QString p = out + QLatin1Char('/') + f;
        QVERIFY(f.endsWith(QLatin1Char('/')) ? QDir().mkpath(p) : writeFile(p));
    }

    DialogOutputDirExists dialog(nullptr, QDir(out));
    const QString text = dialog.findChild<QLabel *>(QStringLiteral("f_files"))->text();
    QCOMPARE(text.count(QLatin1String("<a href=")), links);
    QCOMPARE(text.count(QLatin1String("<br>")), links);
    QCOMPARE(text.endsWith(QLatin1String("...\n")), more);

    // Everything visible goes, however deep, and the record of whose outputs
    // they were; other hidden entries stay.
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QVERIFY(QFileInfo(out).isDir());
    QCOMPARE(visibleEntries(out), files.contains(QStringLiteral(".hidden")) ? QStringList{".hidden"} : QStringList());
    QVERIFY(!QFile::exists(out + QStringLiteral("/.stilmar.projekt")));
}

void TestOutputLocation::linksAreEscaped()
{
    const QString out = path(QStringLiteral("a<b&c výstup"));
    QVERIFY(writeFile(out + QStringLiteral("/x&y <z>.pdf")));
    DialogOutputDirExists dialog(nullptr, QDir(out));
    const QString target = dialog.findChild<QLabel *>(QStringLiteral("f_target_dir"))->text();
    const QString files = dialog.findChild<QLabel *>(QStringLiteral("f_files"))->text();
    QCOMPARE(target, QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(QUrl::fromLocalFile(out).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                              out.toHtmlEscaped()));
    QVERIFY(target.contains(QLatin1String("a&lt;b&amp;c")));
    QVERIFY(files.contains(QLatin1String(">x&amp;y &lt;z&gt;.pdf</a>")));
    QVERIFY(files.contains(QLatin1String("%20%3Cz%3E.pdf\"")));
}

// A link inside the output to an outside folder: the output is emptied and
// the link removed, the folder behind it keeps its files.
void TestOutputLocation::emptiesWithoutFollowingLinks()
{
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/canary.txt"), "alive"));
    QVERIFY(writeFile(outside + QStringLiteral("/sub/canary2.txt"), "alive"));
    const QString out = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(out + QStringLiteral("/old.pdf")));
    QVERIFY(QFile::link(outside, out + QStringLiteral("/link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/canary.txt"), out + QStringLiteral("/filelink")));
    QVERIFY(QDir().mkpath(out + QStringLiteral("/deeper")));
    QVERIFY(QFile::link(outside, out + QStringLiteral("/deeper/link")));

    DialogOutputDirExists dialog(nullptr, QDir(out));
    dialog.setProtectedPaths({path(QStringLiteral("project/in"))});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QCOMPARE(visibleEntries(out), QStringList());
    QCOMPARE(visibleEntries(outside), (QStringList{"canary.txt", "sub"}));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/sub/canary2.txt")));
    QVERIFY(Dialogs::shownForTesting().isEmpty());
}

void TestOutputLocation::refusals_data()
{
    QTest::addColumn<QString>("output");     // relative to the temporary directory unless absolute
    QTest::addColumn<QStringList>("protect"); // the same
    QTest::addColumn<QString>("reason");

    QTest::newRow("holds the added folder") << "work" << QStringList{"work/in"} << "vstupní soubory";
    QTest::newRow("is the added folder") << "work/in" << QStringList{"work/in"} << "vstupní soubory";
    QTest::newRow("holds a listed file") << "work" << QStringList{"elsewhere/x.pdf", "work/in/a.pdf"}
                                         << "vstupní soubory";
    QTest::newRow("holds it through a link") << "alias" << QStringList{"work/in"} << "symbolický odkaz";
    QTest::newRow("the home directory") << QDir::homePath() << QStringList() << "domovský";
    QTest::newRow("root") << "/" << QStringList() << "Kořenový";
    QTest::newRow("empty path") << "" << QStringList() << "není zadaný";
    QTest::newRow("relative path") << "relative/out" << QStringList() << "úplnou cestou";
}

void TestOutputLocation::refusals()
{
    QFETCH(QString, output);
    QFETCH(QStringList, protect);
    QFETCH(QString, reason);
    QVERIFY(writeFile(path(QStringLiteral("work/in/a.pdf")), "input"));
    QVERIFY(writeFile(path(QStringLiteral("work/out/b.pdf")), "output"));
    QVERIFY(QFile::link(path(QStringLiteral("work")), path(QStringLiteral("alias"))));
    const QString dir = output.isEmpty() || output == QLatin1String("relative/out") || QDir::isAbsolutePath(output)
                            ? output
                            : path(output);
    for (QString &p : protect)
        p = path(p);

    const QString refusal = OutputLocation::refusalToEmpty(dir, protect);
    QVERIFY2(refusal.contains(reason), qPrintable(refusal));

    if (output != QLatin1String("/") && !output.isEmpty() && output != QDir::homePath()) {
        // Through the dialog: nothing goes, the dialog says why and stays open.
        DialogOutputDirExists dialog(nullptr, QDir(dir));
        dialog.setProtectedPaths(protect);
        QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
        QVERIFY(Dialogs::lastQuestionForTesting().contains(reason));
    }
    QVERIFY(QFileInfo::exists(path(QStringLiteral("work/in/a.pdf"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("work/out/b.pdf"))));
}

void TestOutputLocation::failedRemovalKeepsDialogOpen()
{
    const QString out = path(QStringLiteral("out"));
    QVERIFY(writeFile(out + QStringLiteral("/a.pdf")));
    QVERIFY(writeFile(out + QStringLiteral("/locked/b.pdf")));
    QVERIFY(writeFile(out + QStringLiteral("/c.pdf")));
    OutputLocation::setFailingPathForTesting(out + QStringLiteral("/locked/b.pdf"));

    DialogOutputDirExists dialog(nullptr, QDir(out));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QCOMPARE(accepted.count(), 0);
    QVERIFY(Dialogs::lastQuestionForTesting().contains(out + QStringLiteral("/locked/b.pdf")));
    // The rest went; the list now shows what stayed.
    QCOMPARE(visibleEntries(out), QStringList{"locked"});
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("f_files"))->text().count(QLatin1String("<a href=")), 1);

    // A second try once the obstacle is gone succeeds.
    OutputLocation::setFailingPathForTesting(QString());
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QCOMPARE(visibleEntries(out), QStringList());
}

void TestOutputLocation::stornoRemovesNothing()
{
    const QString out = path(QStringLiteral("out"));
    QVERIFY(writeFile(out + QStringLiteral("/a.pdf")));
    DialogOutputDirExists dialog(nullptr, QDir(out));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    Dialogs::setNextExecForTesting([](QDialog *d) {
        d->findChild<QPushButton *>(QStringLiteral("f_storno"))->click();
        return d->result();
    });
    QCOMPARE(Dialogs::exec(&dialog), int(QDialog::Rejected));
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(visibleEntries(out), QStringList{"a.pdf"});
}

void TestOutputLocation::outputFile()
{
    const QString file = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(file));
    QFileInfo info(file);
    DialogOutputFileExists dialog(nullptr, info);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("f_target_dir"))->text(),
             OutputLocation::fileLink(file, file));
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QVERIFY(!QFileInfo::exists(file));

    // A link in the output's place goes as a link.
    const QString target = path(QStringLiteral("keep.txt"));
    QVERIFY(writeFile(target));
    QVERIFY(QFile::link(target, file));
    DialogOutputFileExists linkDialog(nullptr, QFileInfo(file));
    QCOMPARE(clickRemove(&linkDialog), int(QDialog::Accepted));
    QVERIFY(!QFileInfo(file).isSymLink());
    QVERIFY(QFileInfo::exists(target));
}

void TestOutputLocation::outputFileRefusedAndFailed()
{
    const QString file = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(file));
    DialogOutputFileExists dialog(nullptr, QFileInfo(file));
    dialog.setProtectedPaths({file});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("vstupním souborem")));
    QVERIFY(QFileInfo::exists(file));

    OutputLocation::setFailingPathForTesting(file);
    dialog.setProtectedPaths({});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("nepodařilo odstranit")));
    QVERIFY(QFileInfo::exists(file));
}

QTEST_MAIN(TestOutputLocation)
#include "tst_outputlocation.moc"
