// The project's file list on real trees and a real SQLite file: adding
// folders and files, duplicates, drops, the output dialogs, the change of a
// type, the output flag, and storing and loading the rows.
#include <QAbstractItemView>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QTreeView>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dialogs.h"
#include "login/currentuser.h"
#include "projects/changetypedialog.h"
#include "projects/formlistfile.h"
#include "projects/formlistfilemodel.h"
#include "projects/outputlocation.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testfiles.h"

namespace {

using TestFiles::writeFile;

// The file names of the rows from the top down.
QStringList names(FormlistFile &list)
{
    QStringList result;
    // files(true) returns every row, while files(false) returns only rows with the output flag
    // set, as outputFlag checks; names come from each row's path, top row first.
    for (const ProjectFileInfo &f : list.files(true))
        result << QFileInfo(f.path).fileName();
    return result;
}

// Takes the list by value and sorts the copy, for comparisons where the order of a folder walk is
// not fixed.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

int clickButton(QDialog *d, const char *name)
{
    // Set to Rejected first, so a button that sets no result reads as a cancel; the hook that
    // calls this returns the value in place of exec().
    d->setResult(QDialog::Rejected);
    // Buttons are found by object name, such as f_remove or f_storno.
    d->findChild<QPushButton *>(QLatin1String(name))->click();
    return d->result();
}

} // namespace

// Each slot runs with a fresh tree from init(), but the database file lives for the whole run, so
// stored rows are told apart by project id.
class TestFormlistFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void addFolder();
    void depthLimit();
    void linksAndLoops();
    void badPaths();
    void duplicates();
    void dropTwoFoldersAndALink();
    void outputDirectory_data();
    void outputDirectory();
    void outputRefusedStaysOpen();
    void noOutputDirectory();
    void changeType_data();
    void changeType();
    void outputFlag();
    void rowsNeverOverlap();
    void saveAndLoad();
    void largeSparseFile();
    void unnamableName_data();
    void unnamableName();
    void pipeRefused_data();
    void pipeRefused();
    void forbiddenCharacters_data();
    void forbiddenCharacters();

private:
    // Saves a user row with output-directory settings and makes it current; outputRefusedStaysOpen
    // and noOutputDirectory change the output directory only through this call.
    void setUser(bool useTarget, const QString &target, const QString &subdir);
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Holds the database file and every test's tree, and is removed with its content when the run
    // ends.
    QTemporaryDir m_tmp;
    // Replaced in init(), so the previous test's tree goes with its QTemporaryDir and each test
    // starts empty.
    std::unique_ptr<QTemporaryDir> m_dir;
    Db::Database *m_db = nullptr;
    // Kept so checks can query the SQLite file directly through DbTest::sqliteValue rather than
    // through m_db.
    QString m_dbFile;
};

void TestFormlistFile::initTestCase()
{
    // The application comes first, then the database, then the current user that setUser saves
    // into that database.
    DbTest::setUpApplication();
    QVERIFY(m_tmp.isValid());
    m_dbFile = m_tmp.filePath(QStringLiteral("stilmar.sqlite3"));
    m_db = DbTest::openDatabase(m_dbFile, this);
    currentUser(this);
}

void TestFormlistFile::init()
{
    // Resets every testing hook and the message log, so a dialog answer, failing path or message
    // from one test cannot reach the next.
    Dialogs::resetForTesting();
    OutputLocation::setFailingPathForTesting(QString());
    DbTest::clearMessages();
    // QTemporaryDir replaces XXXXXX with random characters, giving each test its own tree under
    // m_tmp.
    m_dir = std::make_unique<QTemporaryDir>(m_tmp.filePath(QStringLiteral("treeXXXXXX")));
    QVERIFY(m_dir->isValid());
    // The default user has the output subfolder vystup; outputDirectory puts a vystup folder
    // inside the added folder to bring up the output dialog.
    setUser(false, QString(), QStringLiteral("vystup"));
}

void TestFormlistFile::setUser(bool useTarget, const QString &target, const QString &subdir)
{
    Db::dbt_users user;
    user.clear();
    user.user = currentUser()->id();
    user.name = QStringLiteral("Zeměměřič");
    user.dir_use_target = useTarget;
    user.dir_target = target;
    user.dir_subdir = subdir;
    // The id returned by saveUser becomes current; an invalid id fails the test before it is used.
    const QVariant id = m_db->saveUser(user);
    QVERIFY(id.isValid());
    currentUser()->setUser(id.toInt());
}

void TestFormlistFile::addFolder()
{
    // The five files cover a GP name, a request, a ZPMZ name in a subfolder, a name with
    // markup-like characters and a hidden file.
    QVERIFY(writeFile(path("z/601527_GP_00012.pdf"), "gp"));
    QVERIFY(writeFile(path("z/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("z/zpmz/601527_ZPMZ_00012_nacrt.pdf"), "sketch"));
    QVERIFY(writeFile(path("z/zpmz/poznámka <1> & další.txt"), "note"));
    QVERIFY(writeFile(path("z/.skryty.pdf"), "hidden"));

    FormlistFile list(nullptr);
    // Made before adding, so it counts every check the add triggers.
    QSignalSpy checks(&list, &FormlistFile::zpmzChanged);
    list.addFiles(QVariantList{path("z")});
    // Five files in two folders give one zpmzChanged emission, not one per file.
    QCOMPARE(checks.count(), 1);
    // .skryty.pdf is absent from the expected names, so hidden files are skipped, and the note
    // with <, > and & keeps its name as written.
    QCOMPARE(sorted(names(list)), sorted({"601527_GP_00012.pdf", "zadost.pdf", "601527_ZPMZ_00012_nacrt.pdf",
                                          "poznámka <1> & další.txt"}));
    for (const ProjectFileInfo &f : list.files(true)) {
        const QString n = QFileInfo(f.path).fileName();
        // Each type flag follows from the name alone: _GP_ sets gp, _ZPMZ_ sets zpmz and exactly
        // zadost.pdf sets request; every new row starts with output set.
        QCOMPARE(f.gp, n.contains(QLatin1String("_GP_")));
        QCOMPARE(f.zpmz, n.contains(QLatin1String("_ZPMZ_")));
        QCOMPARE(f.request, n == QLatin1String("zadost.pdf"));
        QVERIFY(f.output);
    }
    // The emitted argument is the number from 601527_ZPMZ_00012_nacrt.pdf, kept as the string
    // "00012" with its leading zeros.
    QCOMPARE(checks.first().first().toString(), QStringLiteral("00012"));
    // The six-digit prefix 601527 shared by the names yields one cadastral area, given with its
    // name.
    QCOMPARE(list.cadastralAreas(), QStringList{"601527 Běchovice"});
    // The last file added is on top and current.
    QCOMPARE(list.lastFile, list.files(true).first().path);
}

void TestFormlistFile::depthLimit()
{
    // Counting d as level 1, folders 1 to 9 are levels 2 to 10, so depth10.pdf lies in level 10,
    // the two eleven files in level 11 and deep.pdf in level 13.
    QString nine = path("d");
    for (int i = 1; i <= 9; ++i)
        nine += QStringLiteral("/%1").arg(i);
    QVERIFY(writeFile(nine + "/depth10.pdf", "ten"));
    QVERIFY(writeFile(nine + "/10/depth11a.pdf", "eleven a"));
    QVERIFY(writeFile(nine + "/10/depth11b.pdf", "eleven b"));
    QString twelve = nine + "/10/11/12";
    QVERIFY(writeFile(twelve + "/deep.pdf", "deep"));

    FormlistFile list(nullptr);
    list.addFiles(QVariantList{path("d")});
    // Only the file at level 10 is taken; nothing from level 11 or deeper.
    QCOMPARE(names(list), QStringList{"depth10.pdf"});
    // Going too deep is reported as a message, not cut silently.
    QVERIFY(DbTest::lastMessage().contains(QStringLiteral("Hloubka zanoření je příliš velká")));
}

void TestFormlistFile::linksAndLoops()
{
    QVERIFY(writeFile(path("outside/canary.pdf"), "outside"));
    QVERIFY(writeFile(path("p/a.pdf"), "a"));
    QVERIFY(writeFile(path("p/sub/b.pdf"), "b"));
    // loop points back up to p, so following it would walk p without end; away leads out of the
    // tree to canary.pdf, which must stay out.
    QVERIFY(QFile::link(path("p"), path("p/sub/loop")));
    QVERIFY(QFile::link(path("outside"), path("p/away")));
    QVERIFY(QFile::link(path("p/a.pdf"), path("p/sub/alias.pdf")));
    // A link chosen by the user is followed.
    QVERIFY(QFile::link(path("p"), path("chosen")));

    FormlistFile list(nullptr);
    list.addFiles(QVariantList{path("p")});
    // Links to folders inside are not entered; a link to a file is a file
    // (with a.pdf's content under another name, so added with a message).
    QCOMPARE(sorted(names(list)), sorted({"a.pdf", "alias.pdf", "b.pdf"}));
    QVERIFY(DbTest::lastMessage().contains(QStringLiteral("shodný obsah")));
    FormlistFile other(nullptr);
    // The same tree reached through a chosen link gives the same three files, so the links inside
    // are still not entered there.
    other.addFiles(QVariantList{path("chosen")});
    QCOMPARE(other.files(true).size(), 3);
}

void TestFormlistFile::badPaths()
{
    FormlistFile list(nullptr);
    // A missing file and an empty path each give a message and add nothing.
    list.addFiles(QVariantList{path("nothing-here.pdf"), QString()});
    QCOMPARE(list.files(true).size(), 0);
    QCOMPARE(DbTest::messageCount(), 2);
    // The empty path leaves nothing after the two line breaks of the message.
    QCOMPARE(DbTest::lastMessage(), QStringLiteral("Soubor se nepodařilo otevřít:\n\n"));
}

void TestFormlistFile::duplicates()
{
    QVERIFY(writeFile(path("a/zadost.pdf"), "same"));
    QVERIFY(writeFile(path("b/zadost.pdf"), "same"));
    QVERIFY(writeFile(path("b/kopie.pdf"), "same"));
    QVERIFY(writeFile(path("c/zadost.pdf"), "different"));
    QVERIFY(writeFile(path("e/prazdny1.txt"), ""));
    QVERIFY(writeFile(path("e/prazdny2.txt"), ""));

    FormlistFile list(nullptr);
    list.addFile(path("a/zadost.pdf"));
    // The same path added again keeps one row and gives one message naming the ignored file.
    list.addFile(path("a/zadost.pdf"));
    QCOMPARE(list.files(true).size(), 1);
    QCOMPARE(DbTest::messageCount(), 1);
    QVERIFY(DbTest::lastMessage().contains(QLatin1String("Ignoruji soubor\nzadost.pdf.")));
    // Same name and same content in another folder also counts as the file already listed and is
    // not added.
    list.addFile(path("b/zadost.pdf"));
    QCOMPARE(list.files(true).size(), 1);
    // Same content under another name is added, with a message listing both names, the one already
    // listed first.
    list.addFile(path("b/kopie.pdf"));
    QCOMPARE(list.files(true).size(), 2);
    QCOMPARE(DbTest::lastMessage(), QStringLiteral("Následující soubory mají shodný obsah:\nzadost.pdf\nkopie.pdf"));
    DbTest::clearMessages();
    // Same name with different content is another file: added with no message.
    list.addFile(path("c/zadost.pdf"));
    QCOMPARE(list.files(true).size(), 3);
    QCOMPARE(DbTest::messageCount(), 0);
    list.addFile(path("e/prazdny1.txt"));
    // Two empty files have equal content, so both are added with one same-content message.
    list.addFile(path("e/prazdny2.txt"));
    QCOMPARE(list.files(true).size(), 5);
    QCOMPARE(DbTest::messageCount(), 1);
}

// A drop as a file manager sends it: URLs only.
void TestFormlistFile::dropTwoFoldersAndALink()
{
    // The second folder name holds a literal %20, which has to survive the trip to a URL and back
    // as those three characters.
    QVERIFY(writeFile(path("zakázka 1/601527_GP_00012.pdf"), "gp"));
    QVERIFY(writeFile(path("druhá%20složka/zadost.pdf"), "request"));
    FormlistFile list(nullptr);
    QSignalSpy checks(&list, &FormlistFile::zpmzChanged);
    QMimeData data;
    // The https URL is not a local file and is skipped, while the drop as a whole is still
    // accepted.
    data.setUrls({QUrl::fromLocalFile(path("zakázka 1")), QUrl("https://example.org/x.pdf"),
                  QUrl::fromLocalFile(path("druhá%20složka"))});
    QAbstractItemModel *model = list.model();
    QVERIFY(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
    QVERIFY(model->dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
    // Folders go in drop order and each goes on top, so the second folder's file ends up first.
    QCOMPARE(names(list), (QStringList{"zadost.pdf", "601527_GP_00012.pdf"}));
    // A whole drop gives one check, like one addFiles call.
    QCOMPARE(checks.count(), 1);
}

void TestFormlistFile::outputDirectory_data()
{
    // button is the object name to click in the output-directory dialog; added says whether the
    // folder is then taken.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("added");
    QTest::newRow("remove") << "f_remove" << true;
    QTest::newRow("storno") << "f_storno" << false;
}

void TestFormlistFile::outputDirectory()
{
    QFETCH(QString, button);
    QFETCH(bool, added);
    // The added folder holds vystup, the output subfolder of the user set in init(), with an old
    // output file in it.
    QVERIFY(writeFile(path("in/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("in/vystup/old.pdf"), "old output"));

    FormlistFile list(nullptr);
    QSignalSpy rejected(&list, &FormlistFile::rejected);
    const QByteArray name = button.toLatin1();
    // The name is captured by value so the lambda keeps its own bytes; the hook answers only the
    // next exec, so it is set again before the second add.
    Dialogs::setNextExecForTesting([name](QDialog *d) { return clickButton(d, name.constData()); });
    list.addFiles(QVariantList{path("in")});
    // f_remove deletes the old output and adds the input; f_storno leaves both alone, adds nothing
    // and emits rejected.
    QCOMPARE(rejected.count(), added ? 0 : 1);
    QCOMPARE(QFileInfo::exists(path("in/vystup/old.pdf")), !added);
    QCOMPARE(names(list), added ? QStringList{"zadost.pdf"} : QStringList());

    // A file in the output directory's place.
    QVERIFY(writeFile(path("in2/zadost2.pdf"), "request 2"));
    // Here vystup is a plain file where the output folder belongs; f_remove removes it, f_storno
    // keeps it and rejects again, two in all.
    QVERIFY(writeFile(path("in2/vystup"), "a file"));
    Dialogs::setNextExecForTesting([name](QDialog *d) { return clickButton(d, name.constData()); });
    list.addFiles(QVariantList{path("in2")});
    QCOMPARE(QFileInfo::exists(path("in2/vystup")), !added);
    QCOMPARE(rejected.count(), added ? 0 : 2);
}

// An output directory that holds the folder being added is never emptied.
void TestFormlistFile::outputRefusedStaysOpen()
{
    // The user's output target is all itself with no subfolder, so the output directory contains
    // the folder being added and other.txt.
    QVERIFY(writeFile(path("all/in/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("all/other.txt"), "other"));
    setUser(true, path("all"), QString());
    FormlistFile list(nullptr);
    QSignalSpy rejected(&list, &FormlistFile::rejected);
    Dialogs::setNextExecForTesting([](QDialog *d) { return clickButton(d, "f_remove"); });
    list.addFiles(QVariantList{path("all/in")});
    // The question speaks of input files, and even f_remove ends in rejected with nothing deleted.
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("vstupní soubory")));
    QCOMPARE(rejected.count(), 1);
    QVERIFY(QFileInfo::exists(path("all/in/zadost.pdf")));
    QVERIFY(QFileInfo::exists(path("all/other.txt")));
}

void TestFormlistFile::noOutputDirectory()
{
    QVERIFY(writeFile(path("in/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("single.pdf"), "single"));
    // Neither a target nor a subfolder is set, so there is no output directory.
    setUser(false, QString(), QString());
    FormlistFile list(nullptr);
    QSignalSpy rejected(&list, &FormlistFile::rejected);
    list.addFiles(QVariantList{path("in"), path("single.pdf")});
    // The folder is refused with one message while the single file is still added and nothing is
    // rejected.
    QCOMPARE(names(list), QStringList{"single.pdf"});
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(DbTest::messageCount(), 1);
}

void TestFormlistFile::changeType_data()
{
    // click names the ChangeTypeDialog button; zpmz, gp and request are the expected flags; stored
    // is the type column read back.
    QTest::addColumn<QString>("click"); // empty: cancelled
    QTest::addColumn<bool>("zpmz");
    QTest::addColumn<bool>("gp");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("stored");
    // Cancelling keeps the GP type the name gave.
    QTest::newRow("cancelled") << "" << false << true << false << "GP";
    QTest::newRow("something else") << "f_other" << false << false << false << "NULL";
    QTest::newRow("request") << "f_rqst" << false << false << true << "RQST";
    QTest::newRow("zpmz") << "f_zpmz" << true << false << false << "ZPMZ";
}

void TestFormlistFile::changeType()
{
    QFETCH(QString, click);
    QFETCH(bool, zpmz);
    QFETCH(bool, gp);
    QFETCH(bool, request);
    QFETCH(QString, stored);
    QVERIFY(writeFile(path("601527_GP_00012.pdf"), "gp"));
    FormlistFile list(nullptr);
    list.addFile(path("601527_GP_00012.pdf"));
    // Made after addFile so only the type change's emission counts; every row, cancelled too,
    // expects exactly one.
    QSignalSpy checks(&list, &FormlistFile::zpmzChanged);
    const QByteArray name = click.toLatin1();
    bool gpShown = false;
    Dialogs::setNextExecForTesting([&](QDialog *d) {
        // Records, before any click, that the dialog opened with GP set for this file.
        gpShown = static_cast<ChangeTypeDialog *>(d)->gp();
        // An empty name returns Rejected without touching a button, as a closed dialog would.
        if (name.isEmpty())
            return int(QDialog::Rejected);
        d->findChild<QAbstractButton *>(QLatin1String(name))->click();
        return d->result();
    });
    // The slot is called by name through the meta-object system and acts on the list's only row.
    QMetaObject::invokeMethod(&list, "slotChangeType", Qt::DirectConnection);
    QVERIFY(gpShown);
    QCOMPARE(checks.count(), 1);
    const ProjectFileInfo f = list.files(true).first();
    QCOMPARE(f.zpmz, zpmz);
    QCOMPARE(f.gp, gp);
    QCOMPARE(f.request, request);

    // Static, so each data row saves under its own id, 901, 902 and so on, and the query finds
    // only that row in the shared database.
    static int nextProject = 900;
    const int id = ++nextProject;
    QVERIFY(list.save(id));
    // ifnull turns a missing type into the text NULL so it compares as a string.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select ifnull(type, 'NULL') from files where project = %1")
                                               .arg(id)),
             stored);
}

void TestFormlistFile::outputFlag()
{
    QVERIFY(writeFile(path("a.pdf"), "a"));
    QVERIFY(writeFile(path("b.pdf"), "b"));
    QVERIFY(writeFile(path("c.pdf"), "c"));
    FormlistFile list(nullptr);
    // Each added file goes on top, so the rows read c.pdf, b.pdf, a.pdf, and row 0 is c.pdf.
    list.addFiles(QVariantList{path("a.pdf"), path("b.pdf"), path("c.pdf")});
    QSignalSpy checks(&list, &FormlistFile::zpmzChanged);
    QAbstractItemModel *m = list.model();
    m->setData(m->index(0, FormlistFileModel::Output), false); // c.pdf out
    // The list's own view, whose selection the output action works on.
    auto *view = list.findChild<QAbstractItemView *>();
    // Cleared first, so no row left selected by the add takes part in the toggle.
    view->selectionModel()->clearSelection();
    for (int row : {0, 2})
        view->selectionModel()->select(m->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // With c.pdf out and a.pdf in, the two selected rows start from opposite states.
    list.actionOutput->trigger();
    // Each selected row is inverted by itself: c joins, a leaves.
    QStringList out;
    for (const ProjectFileInfo &f : list.files(false))
        out << QFileInfo(f.path).fileName();
    QCOMPARE(out, (QStringList{"c.pdf", "b.pdf"}));
    // Rows taken out of output stay in the list; only files(false) leaves them out.
    QCOMPARE(list.files(true).size(), 3);
    // Changing the output flag triggers no check.
    QCOMPARE(checks.count(), 0);
}

// A long name in a narrow column wraps, and its row grows with it instead
// of painting over the next one; the flag columns fit their titles.
void TestFormlistFile::rowsNeverOverlap()
{
    const QString longName = QStringLiteral("610470_ZPMZ_01234_popispole_dlouhy_nazev_souboru_po_opravach.pdf");
    QVERIFY(writeFile(path(longName), "a"));
    QVERIFY(writeFile(path("b.pdf"), "b"));
    FormlistFile list(nullptr);
    // Widths and wrapping come only from a real layout, so the list is shown at a fixed size and
    // the test waits until the window is exposed.
    list.resize(500, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addFiles(QVariantList{path("b.pdf"), path(longName)});
    auto *view = list.findChild<QTreeView *>();
    QAbstractItemModel *m = list.model();
    // QTRY_COMPARE waits for the Request column to be fitted to its header's size hint.
    QTRY_COMPARE(view->columnWidth(FormlistFileModel::Request),
                 view->header()->sectionSizeHint(FormlistFileModel::Request));
    const QFontMetrics metrics(view->font());
    // The column is at least as wide as its title, so the title is not cut.
    QVERIFY(view->columnWidth(FormlistFileModel::Request) >= metrics.horizontalAdvance(QStringLiteral("Žádanka")));

    auto rect = [&](int row) { return view->visualRect(m->index(row, FormlistFileModel::Name)); };
    const int longRow = names(list).indexOf(longName);
    QVERIFY(longRow >= 0);
    // Keeps the section widths set below exactly as given.
    view->header()->setStretchLastSection(false);
    // A third of the name's width makes it wrap to at least three lines, and the row has to grow
    // to that height.
    view->header()->resizeSection(FormlistFileModel::Name, metrics.horizontalAdvance(longName) / 3);
    QTRY_VERIFY(rect(longRow).height() >= 3 * metrics.height());
    // Rows 0 and 1 must not share a single pixel.
    QVERIFY(!rect(0).intersects(rect(1)));
    // Widened to the whole name plus 40 pixels, the row shrinks back under two lines.
    view->header()->resizeSection(FormlistFileModel::Name, metrics.horizontalAdvance(longName) + 40);
    QTRY_VERIFY(rect(longRow).height() < 2 * metrics.height());
}

void TestFormlistFile::saveAndLoad()
{
    // Four files: a GP name, a request, a note with no type and a GP name with a seven-digit
    // prefix.
    QVERIFY(writeFile(path("p/601527_GP_00012.pdf"), "gp"));
    QVERIFY(writeFile(path("p/zadost.pdf"), "request"));
    QVERIFY(writeFile(path("p/poznamka.txt"), "note"));
    QVERIFY(writeFile(path("p/1234567_GP_12345.pdf"), "seven digits"));
    const int project = 77;
    {
        FormlistFile list(nullptr);
        list.addFiles(QVariantList{path("p")});
        // Saved inside its own scope, so the load below starts from a new list.
        QVERIFY(list.save(project));
    }
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select count(*) from files where project = 77")),
             QStringLiteral("4"));
    // ku, type and size are joined with |; size 2 is the length of "gp".
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select ku || '|' || type || '|' || size from files "
                                                          "where project = 77 and path like '%601527_GP_00012.pdf'")),
             QStringLiteral("601527|GP|2"));
    // Only poznamka.txt has neither type nor ku.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select count(*) from files where project = 77 and "
                                                          "type is null and ku is null")),
             QStringLiteral("1"));
    // A seven-digit prefix gives no cadastral area, so ku stays null.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select ifnull(ku, 'NULL') from files "
                                                          "where path like '%1234567_GP_12345.pdf'")),
             QStringLiteral("NULL"));

    // Edited and deleted since the save.
    QVERIFY(writeFile(path("p/zadost.pdf"), "request, edited"));
    QVERIFY(QFile::remove(path("p/poznamka.txt")));
    // Cleared so only messages from the load are counted.
    DbTest::clearMessages();
    FormlistFile list(nullptr);
    QSignalSpy checks(&list, &FormlistFile::zpmzChanged);
    list.load(project);
    QCOMPARE(checks.count(), 1);
    // The edited and the deleted file lead to two messages.
    QCOMPARE(DbTest::messageCount(), 2);
    // Stored rows come ordered by path and each goes on top.
    QCOMPARE(names(list), (QStringList{"zadost.pdf", "601527_GP_00012.pdf", "1234567_GP_12345.pdf"}));
    const ProjectFileInfo request = list.files(true).first();
    // The request flag comes back with the stored row.
    QVERIFY(request.request);
    // The size shows 15, the new length of "request, edited", not the 7 bytes stored.
    QCOMPARE(list.model()->index(0, FormlistFileModel::Size).data().toLongLong(), qint64(15));
    // Saving again replaces the project's rows, so the deleted note is gone and 3 remain.
    QVERIFY(list.save(project));
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select count(*) from files where project = 77")),
             QStringLiteral("3"));

    // A null id loads nothing and checks nothing.
    FormlistFile empty(nullptr);
    QSignalSpy none(&empty, &FormlistFile::zpmzChanged);
    empty.load(QVariant());
    QCOMPARE(empty.files(true).size(), 0);
    QCOMPARE(none.count(), 0);
}

void TestFormlistFile::largeSparseFile()
{
    // 3 << 30 is 3221225472 bytes, beyond the 32-bit int range, so the size has to stay 64-bit
    // from the file to the database column.
    const qint64 size = Q_INT64_C(3) << 30;
    QFile f(path("velky.vfk"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // resize extends the file without writing its bytes, so on most file systems it takes almost
    // no disk space.
    QVERIFY(f.resize(size));
    f.close();
    FormlistFile list(nullptr);
    list.addFile(path("velky.vfk"));
    QCOMPARE(list.model()->index(0, FormlistFileModel::Size).data().toLongLong(), size);
    QVERIFY(list.save(78));
    // The stored size compares as text with all ten digits.
    QCOMPARE(DbTest::sqliteValue(m_dbFile, QStringLiteral("select size from files where project = 78")),
             QString::number(size));
}

void TestFormlistFile::unnamableName_data()
{
    // folder is the subfolder of u holding the bad name, empty for u itself; dsps is put into the
    // list's dsps field before adding.
    QTest::addColumn<QString>("folder"); // of the file, inside the added one
    QTest::addColumn<int>("dsps");
    QTest::newRow("in the added folder") << "" << 0;
    QTest::newRow("in a subfolder") << "zpmz" << 0;
    QTest::newRow("dsps project") << "" << 1;
}

// A name in a legacy 8-bit encoding (bytes 0xF8 0xED 0xB9, "řís" in
// Windows-1250) cannot be turned into a path again: it is reported on the
// problems list, with its folder and the name as it shows, not dropped.
void TestFormlistFile::unnamableName()
{
    QFETCH(QString, folder);
    QFETCH(int, dsps);
    QVERIFY(writeFile(path("u/601527_GP_00012.pdf"), "gp"));
    QVERIFY(writeFile(path("u/zpmz/601527_ZPMZ_00012_nacrt.pdf"), "sketch"));
    const QString dir = QDir::cleanPath(path("u/") + folder);
    // The raw bytes follow the encoded folder so they reach the file system unchanged; a QString
    // path could not carry them.
    const QByteArray raw = QFile::encodeName(dir) + "/\xF8\xED\xB9.pdf";
    // POSIX open with O_EXCL creates the file by its bytes and fails if it already exists, so a
    // leftover stops the test here.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "x", 1), ssize_t(1));
    ::close(fd);
    // decodeName shows the invalid bytes as replacement characters, and this shown form is what
    // the problem text must contain.
    const QString shown = QFile::decodeName(QByteArray("\xF8\xED\xB9.pdf"));
    QVERIFY(shown.contains(QChar::ReplacementCharacter));
    const QString problem = QStringLiteral("Soubor nelze přidat, jeho název není platný v kódování systému souborů: "
                                           "%1 (složka %2)")
                                .arg(shown, QDir::toNativeSeparators(dir));

    FormlistFile list(nullptr);
    list.dsps = dsps;
    list.addFiles(QVariantList{path("u")});
    // The two good files are still taken; only the bad name is left out.
    QCOMPARE(sorted(names(list)), sorted({"601527_GP_00012.pdf", "601527_ZPMZ_00012_nacrt.pdf"}));
    QVERIFY2(list.problems.texts().contains(problem), qPrintable(list.problems.texts().join('\n')));
    // Reported once, not once per scan or per folder level.
    QCOMPARE(list.problems.texts().count(problem), 1);
    // Stays on the list when the list is checked again.
    QVERIFY(writeFile(path("jinde/zadost.pdf"), "request"));
    // A later add checks the list again, yet the problem keeps a single entry.
    list.addFiles(QVariantList{path("jinde/zadost.pdf")});
    QCOMPARE(list.files(true).size(), 3);
    QCOMPARE(list.problems.texts().count(problem), 1);
    // The file itself is untouched (and removed here: Qt cannot name it).
    QCOMPARE(::access(raw.constData(), R_OK), 0);
    // Removed with unlink by its raw bytes, since the name has no QString form.
    QCOMPARE(::unlink(raw.constData()), 0);
}

void TestFormlistFile::pipeRefused_data()
{
    // stored: the file is saved in a project while still a regular file and becomes a pipe before
    // loading; otherwise the pipe goes straight to addFile.
    QTest::addColumn<bool>("stored"); // in a project opened again, else handed over
    QTest::newRow("handed over") << false;
    QTest::newRow("stored in a project") << true;
}

// A named pipe with no writer is refused at once, naming it, and added to no
// list; reading it would hold the window until some program writes to it.
void TestFormlistFile::pipeRefused()
{
    QFETCH(bool, stored);
    const QString pipe = path(QStringLiteral("zakázka s mezerou/roura žádost.pdf"));
    // A regular file first, so the stored case can save it with a hash and size.
    QVERIFY(writeFile(pipe, "request"));
    const int project = 79;
    if (stored) {
        FormlistFile list(nullptr);
        list.addFile(pipe);
        QVERIFY(list.save(project));
    }
    QVERIFY(QFile::remove(pipe));
    // The same path now names a FIFO nobody writes to, and a blocking open for reading would wait
    // for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    // A reader that does wait is set free after a while, so the test ends.
    std::atomic<bool> done{false};
    // After three seconds the thread retries a non-blocking write open, which fails while no
    // reader has the pipe open and, once one does, frees a reader stuck in open.
    std::thread writer([&done, name = QFile::encodeName(pipe)] {
        // Three seconds exceed the two-second limit below, so a reader that waited fails that
        // check instead of hanging the run.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        while (!done) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    DbTest::clearMessages();
    QElapsedTimer clock;
    // Measures only the add or load, the step that must not wait on the pipe.
    clock.start();
    FormlistFile list(nullptr);
    if (stored)
        list.load(project);
    else
        list.addFile(pipe);
    const qint64 took = clock.elapsed();
    // Stops the writer's retries once the call has returned.
    done = true;
    // Joined before any check that can return early, since destroying a joinable std::thread ends
    // the program.
    writer.join();
    QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    // The pipe joins no list and gets one message naming its full path.
    QCOMPARE(list.files(true).size(), 0);
    QCOMPARE(DbTest::messageCount(), 1);
    QCOMPARE(DbTest::lastMessage(), QStringLiteral("„%1“ není běžný soubor, ale například pojmenovaná roura nebo "
                                                   "zařízení; do projektu jej nelze přidat.")
                                        .arg(pipe));
}

void TestFormlistFile::forbiddenCharacters_data()
{
    QTest::addColumn<QString>("name");
    // A null QString marks rows whose file is taken; the test tells it apart with isNull().
    QTest::addColumn<QString>("refusal"); // null: the file is taken

    // %1 gets the name with each forbidden character written as U+ and four hex digits; %2 gets
    // one character, the first in the name.
    const QString refusal = QStringLiteral("Název souboru %1 obsahuje nepovolený znak %2; takový název nelze zapsat "
                                           "do souboru „Overeni_UOZI.txt“. Přejmenujte soubor nebo ho z projektu "
                                           "odeberte.");
    // One file, but two "name;digest" lines in the manifest once written.
    const QString forged = QStringLiteral("601527_ZPMZ_00012_x.txt;") + QString(128, QLatin1Char('0'));
    QTest::newRow("CR LF and a forged second line")
        << forged + "\r\nfalesny.txt" << refusal.arg(forged + "U+000DU+000Afalesny.txt", "U+000D");
    QTest::newRow("LF alone") << "zadost\n2.pdf" << refusal.arg("zadostU+000A2.pdf", "U+000A");
    QTest::newRow("tab") << "601527_GP_00012\t.pdf" << refusal.arg("601527_GP_00012U+0009.pdf", "U+0009");
    QTest::newRow("escape") << "a\x1b[2J.pdf" << refusal.arg("aU+001B[2J.pdf", "U+001B");
    QTest::newRow("DEL") << "a\x7f.pdf" << refusal.arg("aU+007F.pdf", "U+007F");
    // U+0085 and U+009F lie in the C1 range, and the row with U+00A0 and U+00A1 shows those two
    // characters are taken.
    QTest::newRow("NEL, a line break of the C1 set")
        << QString("a") + QChar(0x85) + "b.txt" << refusal.arg("aU+0085b.txt", "U+0085");
    QTest::newRow("last C1 character") << QString("a") + QChar(0x9f) + ".txt" << refusal.arg("aU+009F.txt", "U+009F");
    // With U+2028 before U+0085, the refusal names U+2028.
    QTest::newRow("line separator, then a NEL")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x85) + ".pdf" << refusal.arg("aU+2028bU+0085.pdf", "U+2028");
    QTest::newRow("paragraph separator") << QString("a") + QChar(0x2029) + ".pdf" << refusal.arg("aU+2029.pdf", "U+2029");
    // A semicolon and Czech letters are taken; only characters like those in the rows above are
    // refused.
    QTest::newRow("semicolon and Czech letters taken") << "601527_ZPMZ_00012_měření;2.txt" << QString();
    QTest::newRow("no-break space and U+00A1 taken") << QString("a") + QChar(0xA0) + QChar(0xA1) + ".pdf" << QString();
}

// A name that could put a line of its own into "Overeni_UOZI.txt" joins no
// list, whichever way it comes (dialog and command line add each file as a
// drop does), and a project stored with one shows it on the problems list,
// for every project type.
void TestFormlistFile::forbiddenCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    // A null refusal means the name must be taken.
    const bool taken = refusal.isNull();
    // The name is written twice: once to be added on its own and once inside složka, to be dropped
    // as a folder.
    const QString file = path("přidaný/" + name);
    const QString inFolder = path("složka/" + name);
    QVERIFY(writeFile(file, "obsah"));
    QVERIFY(writeFile(inFolder, "obsah"));

    enum Way { Added, DroppedFile, DroppedFolder };
    // Each way gets its own list and a cleared log, so one way's message cannot stand for
    // another's.
    for (const Way way : {Added, DroppedFile, DroppedFolder}) {
        DbTest::clearMessages();
        FormlistFile list(nullptr);
        if (way == Added) {
            list.addFiles(QVariantList{file});
        } else {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(way == DroppedFile ? file : path("složka"))});
            // Drops either the single file or the folder holding it.
            QVERIFY(list.model()->dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
        }
        QCOMPARE(names(list), taken ? QStringList{name} : QStringList{});
        // A refused name gives exactly the refusal message and nothing more.
        QCOMPARE(DbTest::messageCount(), taken ? 0 : 1);
        if (!taken)
            QCOMPARE(DbTest::lastMessage(), refusal);
        // A name refused while adding goes to the message log only, never to the problems list.
        QVERIFY(!list.problems.texts().contains(refusal));
    }

    // Stored as an earlier version took it.
    for (const int dsps : {0, 1}) {
        const int project = 80;
        // Old rows for project 80 are cleared so each pass loads only the row saved below.
        m_db->deleteProjectFiles(project);
        Db::dbt_files row;
        row.file = 0;
        row.project = project;
        row.path = file;
        row.type = QStringLiteral("ZPMZ");
        row.content_type = QStringLiteral("");
        // Hash and size match what writeFile wrote, the 5 bytes of "obsah", so the load finds the
        // file unchanged and gives no message.
        row.hash = QCryptographicHash::hash("obsah", QCryptographicHash::Sha1);
        row.size = 5;
        row.output = true;
        // saveFile writes the row directly, without the name check that adding applies.
        QVERIFY(m_db->saveFile(row).isValid());
        DbTest::clearMessages();
        FormlistFile list(nullptr);
        list.dsps = dsps;
        list.load(project);
        // A stored name is loaded even when refused, so the file still shows in the list.
        QCOMPARE(names(list), QStringList{name});
        QCOMPARE(DbTest::messageCount(), 0);
        const QStringList problems = list.problems.texts();
        // Taken names leave no forbidden-character problem; refused ones show the refusal exactly
        // once, for both dsps values.
        if (taken)
            QVERIFY2(!problems.join('\n').contains("nepovolený znak"), qPrintable(problems.join('\n')));
        else
            QVERIFY2(problems.count(refusal) == 1, qPrintable(problems.join('\n')));
    }
}

// QTEST_MAIN builds the application and runs each private slot, calling init() before each test
// and feeding it the rows of its _data slot.
QTEST_MAIN(TestFormlistFile)
#include "tst_formlistfile.moc"
