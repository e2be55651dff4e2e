// The dialogs for an existing output on real trees: what they list, what
// "Odstranit soubory" / "Odstranit soubor" remove, and what they refuse to touch.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dialogs.h"
#include "projects/dialogoutputdirexists.h"
#include "projects/dialogoutputfileexists.h"
#include "projects/outputlocation.h"
#include "platform/filelock.h"
#include "platform/systemerror.h"
#include "projects/pathlabel.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/scopedmount.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Forwards to TestFiles::writeFile with a one-byte default content.
bool writeFile(const QString &path, const QByteArray &content = "x")
{
    return TestFiles::writeFile(path, content);
}

// Lists the folder's immediate entries, hidden and system ones included, without "." and "..",
// sorted by name. Comparing with an empty list therefore proves nothing is left at the top level.
QStringList visibleEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

// Every entry under the directory, hidden ones included, relative to it, a
// folder's ending in "/", sorted.
QStringList tree(const QString &dir)
{
    QStringList paths;
    // Without QDirIterator::FollowSymlinks the walk does not descend through links, so a link to
    // an outside folder appears as one entry.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        const QString relative = QDir(dir).relativeFilePath(entry.filePath());
        // A link to a folder gets no trailing "/", so it reads as an entry rather than a folder.
        paths << (entry.isDir() && !entry.isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    // The iterator's order is not defined, so the list is sorted before any comparison.
    paths.sort();
    return paths;
}

// The whole paths of the entry lines the dialog shows, from the top.
QStringList shownEntries(const QDialog &dialog)
{
    QStringList shown;
    for (const PathLabel *line : dialog.findChildren<PathLabel *>(QStringLiteral("f_file")))
        shown << line->wholeText();
    return shown;
}

// The lines naming the folders of other mounts that stay.
QStringList shownMounts(const QDialog &dialog)
{
    QStringList shown;
    for (const PathLabel *line : dialog.findChildren<PathLabel *>(QStringLiteral("f_mount")))
        shown << line->wholeText();
    return shown;
}

// The text of the f_count label, which the tests compare with the "Odstraní se celkem …" line.
QString countLine(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("f_count"))->text();
}

// Runs the dialog through the seam and clicks "f_remove" in it.
int clickRemove(QDialog *dialog)
{
    // The result is preset to Rejected, so exec reports Rejected unless the click itself accepts
    // the dialog.
    Dialogs::setNextExecForTesting([](QDialog *d) {
        d->setResult(QDialog::Rejected);
        d->findChild<QPushButton *>(QStringLiteral("f_remove"))->click();
        return d->result();
    });
    // Returns whatever the lambda returned, that is, the dialog's result after the click.
    return Dialogs::exec(dialog);
}

} // namespace

// Fixture that builds real trees, mounts and stored projects, then drives DialogOutputDirExists,
// DialogOutputFileExists and OutputLocation against them. The database lives for the whole run,
// and each test function gets a fresh temporary folder from init.
class TestOutputLocation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fileList_data();
    void fileList();
    void walkTakesWhatItShows_data();
    void walkTakesWhatItShows();
    void removesWhatTheQuestionShowed_data();
    void removesWhatTheQuestionShowed();
    void longPathFitsTheScreen();
    void linksAreEscaped();
    void emptiesWithoutFollowingLinks();
    void refusals_data();
    void refusals();
    void outputFileIsAnInput_data();
    void outputFileIsAnInput();
    void failedRemovalKeepsDialogOpen();
    void stornoRemovesNothing();
    void outputFile();
    void outputFileRefusedAndFailed();
    void removalPassesALeftoverLockOnGvfs();

private:
    // Declared here and used by refusals to set up other projects' inputs before
    // OutputLocation::otherInputs is asked.
    bool storeProjects(const QStringList &stored, int *own, QString *ownCreation, int *last);
    // Makes the entries in the output folder: "a/b.txt" a file, "a/" a
    // folder, "name -> target" a link to a path in the temporary folder,
    // "name |" a pipe, "name @tmpfs" a tmpfs holding one file mounted there,
    // "name @bind source" the folder source of the temporary folder bound
    // there. False with *skip set when mounting needs what the test lacks.
    bool make(const QString &out, const QStringList &made, QString *skip);

    // Lives as long as the test object and holds the SQLite file opened once in initTestCase.
    QTemporaryDir m_store;
    // Set in initTestCase and shared by every test function, so storeProjects clears the previous
    // row's projects itself.
    Db::Database *m_db = nullptr;
    // Recreated in init before each function and data row. Replacing it destroys the previous
    // QTemporaryDir, which by default removes its folder.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Mounts made by make. cleanup pops them from the back, so the last mount made is the first to
    // go.
    std::vector<ScopedMount> m_mounts;
    // Only valid after init has made m_tmp.
    QString path(const QString &name) const { return m_tmp->filePath(name); }
};

// Runs once, before any test function.
void TestOutputLocation::initTestCase()
{
    DbTest::setUpApplication();
    QVERIFY(m_store.isValid());
    m_db = DbTest::openDatabase(m_store.filePath(QStringLiteral("stilmar.sqlite3")), this);
    QVERIFY(m_db->failure().isEmpty());
}

// Stores the projects of the "name: path" entries, paths relative to the
// temporary directory, in place of any stored before; a "*name" is the
// window's own (own, ownCreation), last the number of the last one stored.
bool TestOutputLocation::storeProjects(const QStringList &stored, int *own, QString *ownCreation, int *last)
{
    // Clears each project returned by projects(0), so every data row starts from its own stored
    // set.
    for (const Db::dbt_projects &p : m_db->projects(0))
        if (!DbTest::deleteProjectAsRead(m_db, p.project))
            return false;
    // Maps a name to its project id, so entries sharing a name become files of one project.
    QHash<QString, int> ids;
    for (const QString &entry : stored) {
        // section(": ", 0, 0) takes the text before the first separator, and section(": ", 1)
        // everything after it. "Zakázka 20: Dokumenty/x.pdf" thus gives the name "Zakázka 20" and
        // the path "Dokumenty/x.pdf".
        QString name = entry.section(QStringLiteral(": "), 0, 0);
        const bool isOwn = name.startsWith(QLatin1Char('*'));
        if (isOwn)
            name.remove(0, 1);
        // value() returns 0 for a name not yet seen, which marks that its project must still be
        // created.
        int id = ids.value(name);
        if (id == 0) {
            Db::dbt_projects project;
            project.name = name;
            project.zalozeno = QDateTime::currentDateTime();
            id = m_db->saveProject(project).toInt();
            // A non-positive id means the save failed, and the whole setup reports false.
            if (id <= 0)
                return false;
            ids.insert(name, id);
        }
        Db::dbt_files file;
        file.project = id;
        file.path = path(entry.section(QStringLiteral(": "), 1));
        if (!m_db->saveFile(file).isValid())
            return false;
        // If several entries are starred, the last one wins. last is the project of the final
        // entry: for entries A, B, A it is A's id.
        if (isOwn) {
            *own = id;
            *ownCreation = m_db->projects(id).value(0).stored_zalozeno;
        }
        *last = id;
    }
    return true;
}

// Runs before each test function and each data row, so a seam or failing path left set by one
// cannot reach the next.
void TestOutputLocation::init()
{
    Dialogs::resetForTesting();
    // An empty path means no removal is made to fail.
    OutputLocation::setFailingPathForTesting(QString());
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
}

void TestOutputLocation::cleanup()
{
    // Restores the static test switches, even when the function failed partway.
    OutputLocation::setFailingPathForTesting(QString());
    OutputFolder::setFuseForTesting(false);
    // Before the temporary folder goes, so that its removal stays on its disk.
    while (!m_mounts.empty())
        m_mounts.pop_back();
}

bool TestOutputLocation::make(const QString &out, const QStringList &made, QString *skip)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(out))
        return false;
    // Taken by value because the link and pipe branches rewrite it.
    for (QString entry : made) {
        // "Sdílené/zakázky @bind venku/podsložka" gives at = out/Sdílené/zakázky, how = "bind
        // venku/podsložka", kind = "bind" and source = path("venku/podsložka").
        if (entry.contains(QLatin1String(" @"))) {
            const QString at = out + QLatin1Char('/') + entry.section(QLatin1String(" @"), 0, 0);
            const QString how = entry.section(QLatin1String(" @"), 1);
            const QString kind = how.section(QLatin1Char(' '), 0, 0);
            const QString source = path(how.section(QLatin1Char(' '), 1));
            // The mount point must exist as a folder before anything can be mounted on it.
            if (!QDir().mkpath(at))
                return false;
            ScopedMount mounted = kind == QLatin1String("tmpfs") ? ScopedMount::tmpfs(at)
                                                                 : ScopedMount::bind(source, at);
            // A non-empty *skip lets the caller skip the row instead of failing it.
            if (!mounted.isMounted()) {
                *skip = mounted.failure();
                return false;
            }
            // Moved into the member so the mount stays until cleanup.
            m_mounts.push_back(std::move(mounted));
            // The file makes the mount hold a visible entry, so the tests can check that it
            // survives the removal.
            if (kind == QLatin1String("tmpfs") && !writeFile(at + QStringLiteral("/na disku NAS.txt"), "sdílený"))
                return false;
            continue;
        }
        QString target;
        const bool pipe = entry.endsWith(QLatin1String(" |"));
        // "k/odkaz -> venku" becomes the entry "k/odkaz" with the target path("venku"). A trailing
        // " |" is chopped only when there is no arrow.
        if (entry.contains(QLatin1String(" -> "))) {
            target = path(entry.section(QLatin1String(" -> "), 1));
            entry = entry.section(QLatin1String(" -> "), 0, 0);
        } else if (pipe) {
            entry.chop(2);
        }
        const QString whole = out + QLatin1Char('/') + entry;
        // Makes the entry's parent folders first, so a deep entry needs no earlier entry for its
        // folders.
        if (!QDir().mkpath(QFileInfo(whole).path()))
            return false;
        // Tried in order: a symbolic link when there is a target, a pipe with mode 0600, a folder
        // for a trailing "/", and otherwise a one-byte file. Any failure stops the whole make.
        if (!target.isEmpty() ? !QFile::link(target, whole)
            : pipe                ? ::mkfifo(QFile::encodeName(whole).constData(), 0600) != 0
            : entry.endsWith(QLatin1Char('/')) ? !QDir().mkpath(whole)
                                               : !writeFile(whole))
            return false;
    }
    return true;
}

void TestOutputLocation::fileList_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("more");
    QTest::addColumn<QString>("count");

    // The loop puts f0 to f7 in eight and f8 in nine, then nine becomes all nine names.
    QStringList eight, nine;
    for (int i = 0; i < 9; ++i)
        (i < 8 ? eight : nine) << QStringLiteral("f%1.pdf").arg(i);
    nine = eight + nine;
    // Eight entries fill the list exactly, with no extra line. Nine show eight lines and the
    // f_more line, while the count still says 9.
    QTest::newRow("eight files") << eight << 8 << false << "souborů: 8, složek: 0";
    QTest::newRow("nine files") << nine << 8 << true << "souborů: 9, složek: 0";
    // "a/" and "b/c/" make three folders, a, b and b/c, each with a line of its own.
    QTest::newRow("only empty sub-directories") << QStringList{"a/", "b/c/"} << 3 << false
                                                << "souborů: 0, složek: 3";
    // Five folders plus the file give six lines, and the six-level row gives seven, so no depth
    // cap cuts the list.
    QTest::newRow("five levels deep listed") << QStringList{"1/2/3/4/5/deep.pdf"} << 6 << false
                                             << "souborů: 1, složek: 5";
    QTest::newRow("six levels deep listed") << QStringList{"1/2/3/4/5/6/deeper.pdf"} << 7 << false
                                            << "souborů: 1, složek: 6";
    QTest::newRow("hidden entries not listed") << QStringList{".hidden", "a.pdf"} << 1 << false
                                               << "souborů: 1, složek: 0";
    // The record is hidden like ".hidden" and is likewise neither listed nor counted.
    QTest::newRow("the record of the folder's project not listed")
        << QStringList{".hidden", ".stilmar.projekt", "a.pdf"} << 1 << false << "souborů: 1, složek: 0";
}

void TestOutputLocation::fileList()
{
    QFETCH(QStringList, files);
    QFETCH(int, lines);
    QFETCH(bool, more);
    QFETCH(QString, count);
    const QString out = path(QStringLiteral("out"));
    // The result is not checked: writeFile below fails anyway if the folder is missing.
    QDir().mkpath(out);
    for (const QString &f : files) {
        const QString p = out + QLatin1Char('/') + f;
        // A trailing "/" makes a folder, anything else a one-byte file.
        QVERIFY(f.endsWith(QLatin1Char('/')) ? QDir().mkpath(p) : writeFile(p));
    }

    DialogOutputDirExists dialog(nullptr, QDir(out));
    QCOMPARE(shownEntries(dialog).size(), lines);
    const QLabel *moreLine = dialog.findChild<QLabel *>(QStringLiteral("f_more"));
    // The f_more label exists only when there are more entries than lines.
    QCOMPARE(moreLine != nullptr, more);
    if (moreLine)
        QCOMPARE(moreLine->text(), QStringLiteral("… a další."));
    QCOMPARE(countLine(dialog), QStringLiteral("Odstraní se celkem %1.").arg(count));

    // Everything visible goes, however deep, and the record of whose outputs
    // they were; other hidden entries stay.
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    // The removal empties the folder but keeps the folder itself.
    QVERIFY(QFileInfo(out).isDir());
    QCOMPARE(visibleEntries(out), files.contains(QStringLiteral(".hidden")) ? QStringList{".hidden"} : QStringList());
    QVERIFY(!QFile::exists(out + QStringLiteral("/.stilmar.projekt")));
}

void TestOutputLocation::walkTakesWhatItShows_data()
{
    // Made in the output folder: "a/b.txt" a file, "a/" a folder, "name ->
    // target" a link to a path beside the output folder, "name |" a pipe.
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QStringList>("listed"); // in the order shown
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("folders");
    QTest::addColumn<QStringList>("left"); // everything under the folder after the removal

    // The order is case-insensitive, with each folder followed by its contents: "Fotky/", then
    // "poznámky…", then "Smlouvy 2026/". A case-sensitive sort would place "Smlouvy" before
    // "poznámky".
    QTest::newRow("a folder of the user's own documents")
        << QStringList{"poznámky k úřadu.txt", "Smlouvy 2026/smlouva s obcí.odt", "Fotky/hranice.jpg"}
        << QStringList{"Fotky/", "Fotky/hranice.jpg", "poznámky k úřadu.txt", "Smlouvy 2026/",
                       "Smlouvy 2026/smlouva s obcí.odt"}
        << 3 << 2 << QStringList();
    // Seven nested folders are all listed and counted, 2 files and 7 folders, so the walk has no
    // depth limit.
    QTest::newRow("deeper than six levels")
        << QStringList{"1/2/3/4/5/6/7/hluboko.txt", "1/2/vedle.txt"}
        << QStringList{"1/", "1/2/", "1/2/3/", "1/2/3/4/", "1/2/3/4/5/", "1/2/3/4/5/6/", "1/2/3/4/5/6/7/",
                       "1/2/3/4/5/6/7/hluboko.txt", "1/2/vedle.txt"}
        << 2 << 7 << QStringList();
    // Fotky keeps its hidden file, so the folder is neither listed nor counted, but its visible
    // file is, giving 2 files and 0 folders.
    QTest::newRow("a subfolder holding a hidden file is kept")
        << QStringList{"Fotky/.skryté", "Fotky/hranice.jpg", "a.txt"}
        << QStringList{"a.txt", "Fotky/hranice.jpg"} << 2 << 0 << QStringList{"Fotky/", "Fotky/.skryté"};
    // a and a/b hold the hidden file further down, so only d counts as a folder, next to 3 files.
    QTest::newRow("a hidden file deep down keeps every folder above it")
        << QStringList{"a/b/c/.skryté", "a/b/x.txt", "a/y.txt", "d/z.txt"}
        << QStringList{"a/b/x.txt", "a/y.txt", "d/", "d/z.txt"} << 3 << 1
        << QStringList{"a/", "a/b/", "a/b/c/", "a/b/c/.skryté"};
    // The pipe is neither listed nor counted, and the folder holding it stays.
    QTest::newRow("a pipe is kept with its folder")
        << QStringList{"p/roura |", "p/a.txt"} << QStringList{"p/a.txt"} << 1 << 0 << QStringList{"p/", "p/roura"};
    // Both links count as files, k counts as a folder, and venku is never entered.
    QTest::newRow("a link to a folder outside is one file")
        << QStringList{"odkaz -> venku", "k/odkaz -> venku"} << QStringList{"k/", "k/odkaz", "odkaz"} << 2 << 1
        << QStringList();
    QTest::newRow("a link to a file outside is one file")
        << QStringList{"soubor -> venku/kanárek.txt"} << QStringList{"soubor"} << 1 << 0 << QStringList();
    QTest::newRow("the record is neither listed nor counted, and goes")
        << QStringList{".stilmar.projekt", "a.txt"} << QStringList{"a.txt"} << 1 << 0 << QStringList();
}

// The question lists and counts what "Odstranit soubory" takes, by the walk
// that removes: no depth limit, links as entries of their own and never
// followed, hidden entries and the folders holding them kept and uncounted.
void TestOutputLocation::walkTakesWhatItShows()
{
    QFETCH(QStringList, made);
    QFETCH(QStringList, listed);
    QFETCH(int, files);
    QFETCH(int, folders);
    QFETCH(QStringList, left);
    // Canary files outside the output. Their tree and content are checked after the removal to
    // prove that no link was followed.
    const QString outside = path(QStringLiteral("venku"));
    QVERIFY(writeFile(outside + QStringLiteral("/kanárek.txt"), "živý"));
    QVERIFY(writeFile(outside + QStringLiteral("/podsložka/kanárek.txt"), "živý"));
    const QStringList outsideTree = tree(outside);
    // Spaces, parentheses, an ampersand, an apostrophe and accents in the folder name.
    const QString out = path(QStringLiteral("výstup (sdílený) & Novák's"));
    QString skip;
    QVERIFY(make(out, made, &skip));

    // The static walk, run without a dialog, must give the same list and counts the dialog shows.
    const OutputFolder::Contents shown = DialogOutputDirExists::createFileList(QDir(out));
    QCOMPARE(shown.entries, listed);
    QCOMPARE(shown.files, files);
    QCOMPARE(shown.folders, folders);
    DialogOutputDirExists dialog(nullptr, QDir(out));
    // The dialog shows at most the first eight entries.
    QCOMPARE(shownEntries(dialog), listed.mid(0, 8));
    QCOMPARE(countLine(dialog), QStringLiteral("Odstraní se celkem souborů: %1, složek: %2.").arg(files).arg(folders));

    QCOMPARE(OutputFolder::holdsVisibleEntries(out), !listed.isEmpty());
    // Nothing changed since the walk, so changed stays false, nothing stays, and the removed
    // contents equal what was shown.
    const OutputLocation::Removal removal = OutputLocation::removeContents(out, shown);
    QVERIFY(!removal.changed);
    const OutputFolder::Contents &removed = removal.contents;
    QCOMPARE(removed.stayed.size(), 0);
    QCOMPARE(removed.entries, shown.entries);
    QCOMPARE(removed.files, shown.files);
    QCOMPARE(removed.folders, shown.folders);
    QCOMPARE(tree(out), left);
    QCOMPARE(tree(outside), outsideTree);
    QCOMPARE(TestFiles::readFile(outside + QStringLiteral("/kanárek.txt")), QByteArray("živý"));
}

namespace {

// Changes the output folder as another program does while the question is
// open: "+a/b.txt" saves a file (with its folders), "-a.txt" removes one,
// "~a.txt" saves another file in its place, "=a.txt" puts an equal copy
// there (the same bytes and modification time, another inode, as a FUSE
// mount shows a node it had forgotten).
bool change(const QString &out, const QString &how)
{
    // how.mid(1) drops the sign. "+Nová složka/soubor.txt" gives at = out/Nová složka/soubor.txt.
    const QString at = out + QLatin1Char('/') + how.mid(1);
    const QByteArray name = QFile::encodeName(at);
    // A sibling path, so the new file is complete before rename puts it in place.
    const QString part = at + QStringLiteral(".part");
    switch (how.at(0).toLatin1()) {
    case '+':
        return writeFile(at, "uloženo mezitím");
    case '-':
        return QFile::remove(at);
    case '~':
        // Made beside it first, so that it cannot take the old inode.
        return writeFile(part, "jiný obsah") && ::rename(QFile::encodeName(part).constData(), name.constData()) == 0;
    case '>': {
        // Rewritten in place, as cp over it does: the same inode, another length.
        struct stat before, after;
        // The inode and size from before let the case prove it really rewrote in place.
        if (::stat(name.constData(), &before) != 0)
            return false;
        // O_TRUNC keeps the inode, so only the content and length change.
        const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return false;
        const QByteArray content("přepsáno na místě, delší obsah");
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        // Fails unless the inode stayed and the length changed, so a row cannot pass by testing
        // something else.
        return ::close(fd) == 0 && written && ::stat(name.constData(), &after) == 0 && after.st_ino == before.st_ino
               && after.st_size != before.st_size;
    }
    case '=': {
        struct stat st;
        // Copies the bytes into the sibling file first.
        if (::stat(name.constData(), &st) != 0 || !writeFile(part, TestFiles::readFile(at)))
            return false;
        // Access and modification times taken from the original. utimensat with flags 0 sets them
        // on the copy, and rename then replaces the original with a node of equal bytes and time
        // but another inode.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return ::utimensat(AT_FDCWD, QFile::encodeName(part).constData(), times, 0) == 0
               && ::rename(QFile::encodeName(part).constData(), name.constData()) == 0;
    }
    // An unknown sign returns false, so a mistyped change fails its QVERIFY2 with the change's
    // text.
    default:
        return false;
    }
}

} // namespace

void TestOutputLocation::removesWhatTheQuestionShowed_data()
{
    QTest::addColumn<QStringList>("made");    // as walkTakesWhatItShows makes it, and mounts
    QTest::addColumn<QStringList>("between"); // changes between the question and the click
    QTest::addColumn<bool>("fuse");           // the folder counts as on a FUSE mount
    QTest::addColumn<QStringList>("listed");  // the question's entries; none: no question
    QTest::addColumn<QStringList>("mounts");  // the question's lines naming what stays
    QTest::addColumn<QStringList>("again");   // the entries when it asks again; none: removed at once
    QTest::addColumn<QStringList>("left");    // everything under the folder after the removal

    const QStringList two{"a.txt", "poznámky.txt"};
    // Files saved meanwhile make the question show all six entries again. The second click then
    // removes everything, both the shown and the new entries.
    QTest::newRow("a file and a folder with a file saved meanwhile")
        << QStringList{"poznámky.txt", "zpmz/601527_ZPMZ_00012.vfk"}
        << QStringList{"+kolegův výkres.dwg", "+Nová složka/soubor.txt"} << false
        << QStringList{"poznámky.txt", "zpmz/", "zpmz/601527_ZPMZ_00012.vfk"} << QStringList()
        << QStringList{"kolegův výkres.dwg", "Nová složka/", "Nová složka/soubor.txt", "poznámky.txt", "zpmz/",
                       "zpmz/601527_ZPMZ_00012.vfk"}
        << QStringList();
    // The names stay the same, but a new inode counts as a change, so it asks again with the same
    // list.
    QTest::newRow("a file replaced meanwhile")
        << two << QStringList{"~poznámky.txt"} << false << two << QStringList() << two << QStringList();
    // Same inode but a different length: still a change, and it asks again.
    QTest::newRow("a file rewritten in place meanwhile")
        << two << QStringList{">a.txt"} << false << two << QStringList() << two << QStringList();
    // After the removal, the repeated question lists only what is still there.
    QTest::newRow("a file removed meanwhile")
        << two << QStringList{"-a.txt"} << false << two << QStringList() << QStringList{"poznámky.txt"}
        << QStringList();
    // Equal bytes and time under another inode count as a change when the folder is not flagged as
    // FUSE.
    QTest::newRow("an equal copy put in a file's place")
        << two << QStringList{"=a.txt"} << false << two << QStringList() << two << QStringList();
    // With the FUSE flag the equal copy is taken as the file shown, so no second question comes
    // and the removal goes through.
    QTest::newRow("an equal copy on a FUSE mount is the file shown")
        << two << QStringList{"=a.txt"} << true << two << QStringList() << QStringList() << QStringList();
    // A hidden file added beside a shown file brings no second question. The shown file goes, and
    // its folder stays because it holds the hidden file.
    QTest::newRow("an office's lock file put beside a shown file")
        << QStringList{"Smlouvy/smlouva.odt", "a.txt"} << QStringList{"+Smlouvy/.~lock.smlouva.odt#"} << false
        << QStringList{"a.txt", "Smlouvy/", "Smlouvy/smlouva.odt"} << QStringList()
        << QStringList{"a.txt", "Smlouvy/smlouva.odt"} << QStringList{"Smlouvy/", "Smlouvy/.~lock.smlouva.odt#"};
    // Nothing visible, so nothing is listed and no question comes.
    QTest::newRow("subfolders holding only hidden files")
        << QStringList{"náhledy/.directory", "Fotky/.DS_Store", "Smlouvy/.~lock.smlouva.odt#"} << QStringList()
        << false << QStringList() << QStringList() << QStringList() << QStringList();
    // %1 takes the mount's folder relative to the output folder.
    const QString stays = QStringLiteral("%1/ (jiný disk nebo síťové úložiště, zůstane beze změny)");
    // Only a.txt is listed. The tmpfs folder is named as staying, and it keeps its file.
    QTest::newRow("a tmpfs mounted inside")
        << QStringList{"a.txt", "nas @tmpfs"} << QStringList() << false << QStringList{"a.txt"}
        << QStringList{stays.arg("nas")} << QStringList() << QStringList{"nas/", "nas/na disku NAS.txt"};
    // The bound folder is on the same disk, yet it stays as a mount, and so does Sdílené, which
    // holds it. Its source under venku keeps its canary.
    QTest::newRow("a folder of the same disk bound inside")
        << QStringList{"a.txt", "Sdílené/zakázky @bind venku/podsložka"} << QStringList() << false
        << QStringList{"a.txt"} << QStringList{stays.arg("Sdílené/zakázky")} << QStringList()
        << QStringList{"Sdílené/", "Sdílené/zakázky/", "Sdílené/zakázky/kanárek.txt"};
    // A subfolder that holds only a mount gives nothing to list, so there is no question.
    QTest::newRow("a subfolder holding only a mount")
        << QStringList{"Sdílené/nas @tmpfs"} << QStringList() << false << QStringList() << QStringList()
        << QStringList() << QStringList();
}

// "Odstranit soubory" takes what the question showed and nothing else: when
// the folder changed meanwhile nothing goes and the question shows what is
// there now; a folder holding nothing it would list gets no question (the
// window, the file list and the run ask the same function); the walk stays
// on the folder's own mount and says what stays there.
void TestOutputLocation::removesWhatTheQuestionShowed()
{
    QFETCH(QStringList, made);
    QFETCH(QStringList, between);
    QFETCH(bool, fuse);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, again);
    QFETCH(QStringList, left);
    const QString outside = path(QStringLiteral("venku"));
    QVERIFY(writeFile(outside + QStringLiteral("/podsložka/kanárek.txt"), "živý"));
    const QStringList outsideTree = tree(outside);
    const QString out = path(QStringLiteral("výstup (sdílený) & Novák's"));
    QString skip;
    // The row is skipped before the verify, so a missing mount permission skips it instead of
    // failing it.
    const bool whole = make(out, made, &skip);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(whole);
    // Set before the dialog is built, so its walk already sees the flag. cleanup resets it.
    OutputFolder::setFuseForTesting(fuse);

    QCOMPARE(OutputFolder::holdsVisibleEntries(out), !listed.isEmpty());
    DialogOutputDirExists dialog(nullptr, QDir(out));
    QCOMPARE(dialog.shown().entries, listed);
    // With nothing listed the dialog is still built and counts zero, and nothing is clicked.
    if (listed.isEmpty()) {
        QCOMPARE(countLine(dialog), QStringLiteral("Odstraní se celkem souborů: 0, složek: 0."));
        return;
    }
    QCOMPARE(shownMounts(dialog), mounts);
    const auto *changed = dialog.findChild<QLabel *>(QStringLiteral("f_changed"));
    // The f_changed label stays hidden until a click finds the folder changed.
    QVERIFY(!changed->isVisibleTo(&dialog));

    // Applied after the dialog has walked the folder and before the click, as another program
    // would do.
    for (const QString &how : between)
        QVERIFY2(change(out, how), qPrintable(how));
    const QStringList before = tree(out);
    if (!again.isEmpty()) {
        // The first click removes nothing, refreshes the list and the count, and shows f_changed.
        QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
        QCOMPARE(tree(out), before);
        QCOMPARE(shownEntries(dialog), again.mid(0, 8));
        QCOMPARE(dialog.shown().entries, again);
        QCOMPARE(countLine(dialog), QStringLiteral("Odstraní se celkem souborů: %1, složek: %2.")
                                        .arg(dialog.shown().files)
                                        .arg(dialog.shown().folders));
        // Every entry of the repeated list is counted once, as either a file or a folder.
        QCOMPARE(dialog.shown().files + dialog.shown().folders, qint64(again.size()));
        QVERIFY(changed->isVisibleTo(&dialog));
    }
    // The second click removes what the refreshed question showed. Rows with nothing in again
    // reach this click directly.
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QCOMPARE(tree(out), left);
    QCOMPARE(tree(outside), outsideTree);
    QCOMPARE(TestFiles::readFile(outside + QStringLiteral("/podsložka/kanárek.txt")), QByteArray("živý"));
    // No message box was shown along the way.
    QVERIFY(Dialogs::shownForTesting().isEmpty());
}

// A survey folder deep in the office's tree: the question stays within the
// screen, the long paths shortened in the middle, and both answers can be
// clicked.
void TestOutputLocation::longPathFitsTheScreen()
{
    // The folder's path is at least 250 bytes long, and a deep checkout only makes it longer.
    const QString office = path(QStringLiteral("Zakázky 2026"));
    // "//vystup" is 8 bytes, counting both slashes. With a 60-byte office path, room = max(61, 250
    // - 60 - 8) = 182, so office + "/" + name + "/vystup" aims at 60 + 1 + 182 + 7 = 250 bytes.
    const int room = qMax(61, 250 - int(office.toUtf8().size()) - int(QByteArrayLiteral("//vystup").size()));
    const QString out = office + QLatin1Char('/')
                        + TestFiles::nameOfBytes(QStringLiteral("Zakázka 171"),
                                                 QStringLiteral(" – vytyčení hranice pozemku parc. č. 1234∕5"),
                                                 QString(), room)
                        + QStringLiteral("/vystup");
    // nameOfBytes is only aimed at the length, so the real length is checked here.
    QVERIFY(out.toUtf8().size() >= 250);
    const QString longName = TestFiles::nameOfBytes(QStringLiteral("Geometrický plán – "), QStringLiteral("č. 1234∕5 "),
                                                    QStringLiteral(".pdf"), 240);
    QVERIFY(writeFile(out + QLatin1Char('/') + longName));
    // The same long name at the top and in gp, so a folder line and a deeper line are both long.
    QVERIFY(writeFile(out + QStringLiteral("/gp/") + longName));

    DialogOutputDirExists dialog(nullptr, QDir(out));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // availableGeometry leaves out panels, so the dialog must fit the space a window can actually
    // use.
    const QRect screen = dialog.screen()->availableGeometry();
    const QRect frame = dialog.frameGeometry();
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("dialog %1x%2 at %3,%4; screen %5x%6")
                                                     .arg(frame.width()).arg(frame.height()).arg(frame.x())
                                                     .arg(frame.y()).arg(screen.width()).arg(screen.height())));
    // Both answers must lie inside the dialog and on screen, so they can be clicked.
    for (const char *name : {"f_remove", "f_storno"}) {
        const QWidget *button = dialog.findChild<QWidget *>(QLatin1String(name));
        QVERIFY(button->isVisible());
        const QRect inDialog(button->mapTo(&dialog, QPoint()), button->size());
        QVERIFY2(dialog.rect().contains(inDialog), name);
        QVERIFY2(screen.contains(QRect(button->mapToGlobal(QPoint()), button->size())), name);
    }
    const auto *target = dialog.findChild<PathLabel *>(QStringLiteral("f_target_dir"));
    // The tool tip keeps the whole path, while the shown text is shortened with "…".
    QCOMPARE(target->toolTip(), out);
    QVERIFY2(target->text().contains(QStringLiteral("…")), qPrintable(target->text()));
    QCOMPARE(shownEntries(dialog), (QStringList{longName, QStringLiteral("gp/"), QStringLiteral("gp/") + longName}));
    for (const PathLabel *line : dialog.findChildren<PathLabel *>(QStringLiteral("f_file"))) {
        QVERIFY2(dialog.rect().contains(QRect(line->mapTo(&dialog, QPoint()), line->size())),
                 qPrintable(line->wholeText()));
        QCOMPARE(line->toolTip(), line->wholeText());
    }
}

void TestOutputLocation::linksAreEscaped()
{
    // "<" and "&" in the folder name, and both again in the file name.
    const QString out = path(QStringLiteral("a<b&c výstup"));
    QVERIFY(writeFile(out + QStringLiteral("/x&y <z>.pdf")));
    DialogOutputDirExists dialog(nullptr, QDir(out));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *targetLine = dialog.findChild<PathLabel *>(QStringLiteral("f_target_dir"));
    QCOMPARE(targetLine->wholeText(), out);
    // Its middle may give way on a narrow screen.
    const QString target = targetLine->text();
    // The href is the fully encoded file URL, HTML-escaped, and the shown name is escaped
    // separately.
    QVERIFY2(target.startsWith(QStringLiteral("<a href=\"%1\">")
                                   .arg(QUrl::fromLocalFile(out).toString(QUrl::FullyEncoded).toHtmlEscaped())),
             qPrintable(target));
    QVERIFY2(target.endsWith(QStringLiteral("/a&lt;b&amp;c výstup</a>")), qPrintable(target));
    const QString files = dialog.findChild<QLabel *>(QStringLiteral("f_file"))->text();
    QVERIFY(files.contains(QLatin1String(">x&amp;y &lt;z&gt;.pdf</a>")));
    // The file's href percent-encodes the space and the angle brackets.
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
    // Three links: one to the outside folder, one to a file in it, and one inside a subfolder.
    QVERIFY(QFile::link(outside, out + QStringLiteral("/link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/canary.txt"), out + QStringLiteral("/filelink")));
    QVERIFY(QDir().mkpath(out + QStringLiteral("/deeper")));
    QVERIFY(QFile::link(outside, out + QStringLiteral("/deeper/link")));

    DialogOutputDirExists dialog(nullptr, QDir(out));
    // The protected path neither exists nor lies under the output, so nothing is refused.
    dialog.setProtectedPaths({path(QStringLiteral("project/in"))});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QCOMPARE(visibleEntries(out), QStringList());
    // The outside folder keeps both its file and its subfolder.
    QCOMPARE(visibleEntries(outside), (QStringList{"canary.txt", "sub"}));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/sub/canary2.txt")));
    QVERIFY(Dialogs::shownForTesting().isEmpty());
}

void TestOutputLocation::refusals_data()
{
    QTest::addColumn<QString>("output");      // relative to the temporary directory unless absolute
    QTest::addColumn<QStringList>("protect"); // the same
    QTest::addColumn<QStringList>("made");    // files made besides work/in/a.pdf and work/out/b.pdf
    // "fat": a FAT image mounted at "stick" before anything is made; "bind":
    // "work" reached at "jinde (připojeno)" as well.
    QTest::addColumn<QString>("mount");
    // Other stored projects' files, "name: path"; "*name: path" the
    // window's own stored project.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("reason"); // empty: emptied; "#" the last stored project's number

    // reason is matched as a substring of the refusal, and an empty reason means the folder is
    // emptied.
    QTest::newRow("holds the added folder") << "work" << QStringList{"work/in"} << QStringList() << "" << QStringList()
                                            << "vstupní soubory projektu,";
    QTest::newRow("is the added folder") << "work/in" << QStringList{"work/in"} << QStringList() << ""
                                         << QStringList() << "vstupní soubory projektu,";
    QTest::newRow("holds a listed file") << "work" << QStringList{"elsewhere/x.pdf", "work/in/a.pdf"}
                                         << QStringList() << "" << QStringList() << "vstupní soubory projektu,";
    // alias is the symbolic link to work that refusals makes.
    QTest::newRow("holds it through a link") << "alias" << QStringList{"work/in"} << QStringList() << ""
                                             << QStringList() << "symbolický odkaz";
    QTest::newRow("the home directory") << QDir::homePath() << QStringList() << QStringList() << "" << QStringList()
                                        << "domovský";
    QTest::newRow("root") << "/" << QStringList() << QStringList() << "" << QStringList() << "Kořenový";
    QTest::newRow("empty path") << "" << QStringList() << QStringList() << "" << QStringList() << "není zadaný";
    // Kept as typed: refusals does not join this path to the temporary directory.
    QTest::newRow("relative path") << "relative/out" << QStringList() << QStringList() << "" << QStringList()
                                   << "úplnou cestou";

    // A stick finds a folder under any capitals: the survey folder's
    // parent typed as "ZAKAZKY" is the folder holding the inputs.
    QTest::newRow("a stick's folder above the inputs typed with other capitals")
        << "stick/ZAKAZKY" << QStringList{"stick/zakazky/Z30", "stick/zakazky/Z30/601527_GP_00030.pdf"}
        << QStringList{"stick/zakazky/Z30/601527_GP_00030.pdf", "stick/zakazky/Z30/Zadost o potvrzeni GP.pdf"}
        << "fat" << QStringList() << "vstupní soubory projektu,";
    // The bind mount reaches work, so this path holds work/in under another name.
    QTest::newRow("the inputs' folder reached at another path") << "jinde (připojeno)" << QStringList{"work/in"}
                                                                << QStringList() << "bind" << QStringList()
                                                                << "vstupní soubory projektu,";
    // WORK/jiný.pdf makes WORK a separate folder from work on this disk, yet the names still match
    // with case set aside, so it is refused.
    QTest::newRow("the inputs' folder typed with other capitals on this disk")
        << "WORK" << QStringList{"work/in"} << QStringList{"WORK/jiný.pdf"} << "" << QStringList()
        << "vstupní soubory projektu,";

    // Two files of another stored project, Zakázka 20, in one folder.
    const QStringList survey{"Zakázka 20: Dokumenty/Zakázky/Zakázka 20/601527_GP_00020.pdf",
                             "Zakázka 20: Dokumenty/Zakázky/Zakázka 20/zpmz/00020.vfk"};
    const QStringList documents{"Dokumenty/poznámky.txt", "Dokumenty/Faktury/2025/faktura 1.pdf",
                                "Dokumenty/Zakázky/Zakázka 20/601527_GP_00020.pdf",
                                "Dokumenty/Zakázky/Zakázka 20/zpmz/00020.vfk"};
    // Dokumenty holds that project's folder, so the refusal names the project.
    QTest::newRow("a documents folder holding another project's survey folder")
        << "Dokumenty" << QStringList{"work/in"} << documents << "" << survey << "projektu „Zakázka 20“,";
    QTest::newRow("another project's survey folder as the target")
        << "Dokumenty/Zakázky/Zakázka 20" << QStringList{"work/in"} << documents << "" << survey
        << "projektu „Zakázka 20“,";
    // The stored path has "a" plus a combining accent and different capitals, and it still matches
    // the typed folder.
    QTest::newRow("another project's folder stored decomposed and with other capitals")
        << "Dokumenty" << QStringList{"work/in"} << documents << ""
        << QStringList{QStringLiteral("Zakázka 20: DOKUMENTY/Zaka\u0301zky/Zakázka 20/601527_GP_00020.pdf")}
        << "projektu „Zakázka 20“,";
    // A name of spaces only. The refusal shows the project's number, which replaces "#".
    QTest::newRow("another project without a name named by its number")
        << "Dokumenty" << QStringList{"work/in"} << documents << ""
        << QStringList{"  : Dokumenty/Zakázky/Zakázka 20/601527_GP_00020.pdf"} << "projektu „#“,";
    // A folder beside the other project's folder, not holding it, is emptied.
    QTest::newRow("beside another project's folder")
        << "Dokumenty/Výstupy" << QStringList{"work/in"} << (documents + QStringList{"Dokumenty/Výstupy/starý.pdf"})
        << "" << survey << "";
    // The starred project is the window's own, so otherInputs leaves it out and nothing is
    // refused.
    QTest::newRow("the window's own stored project left to its window")
        << "Dokumenty" << QStringList{"work/in"} << documents << ""
        << QStringList{"*Zakázka 20: Dokumenty/Zakázky/Zakázka 20/601527_GP_00020.pdf"} << "";
}

void TestOutputLocation::refusals()
{
    QFETCH(QString, output);
    QFETCH(QStringList, protect);
    QFETCH(QStringList, made);
    QFETCH(QString, mount);
    QFETCH(QStringList, stored);
    QFETCH(QString, reason);
    // Base tree for every row: an input, an output, and a link named alias to work.
    QVERIFY(writeFile(path(QStringLiteral("work/in/a.pdf")), "input"));
    QVERIFY(writeFile(path(QStringLiteral("work/out/b.pdf")), "output"));
    QVERIFY(QFile::link(path(QStringLiteral("work")), path(QStringLiteral("alias"))));
    // Stays mounted until the function returns.
    std::optional<ScopedMount> mounted;
    if (mount == QLatin1String("fat")) {
        QVERIFY(QDir().mkpath(path(QStringLiteral("stick"))));
        mounted.emplace(ScopedMount::fat(path(QStringLiteral("stick.img")), path(QStringLiteral("stick"))));
    } else if (mount == QLatin1String("bind")) {
        QVERIFY(QDir().mkpath(path(QStringLiteral("jinde (připojeno)"))));
        mounted.emplace(ScopedMount::bind(path(QStringLiteral("work")), path(QStringLiteral("jinde (připojeno)"))));
    }
    if (mounted && !mounted->isMounted())
        QSKIP(qPrintable(mounted->failure()));
    // Made after mounting, so these files land on the stick.
    for (const QString &file : made)
        QVERIFY(writeFile(path(file), "vstup"));

    int own = 0;
    QString ownCreation;
    int last = 0;
    QVERIFY(storeProjects(stored, &own, &ownCreation, &last));
    // "#" becomes the id of the project of the last stored entry.
    reason.replace(QLatin1Char('#'), QString::number(last));
    // The window's own project, if any, is left out of the other projects' inputs, and none may
    // stay unread.
    const OutputLocation::OtherInputs others = OutputLocation::otherInputs(m_db, own, ownCreation);
    QVERIFY(!others.unread);

    // An empty, relative or absolute path is passed on as typed, and any other is joined to the
    // temporary directory.
    const QString dir = output.isEmpty() || output == QLatin1String("relative/out") || QDir::isAbsolutePath(output)
                            ? output
                            : path(output);
    for (QString &p : protect)
        p = path(p);
    const QStringList before = tree(m_tmp->path());

    // A null string means no refusal, and otherwise the reason must appear in the text.
    const QString refusal = OutputLocation::refusalToEmpty(dir, protect, others);
    if (reason.isEmpty())
        QVERIFY2(refusal.isNull(), qPrintable(refusal));
    else
        QVERIFY2(refusal.contains(reason), qPrintable(refusal));

    // Root, the home directory and the empty path are checked only through refusalToEmpty, without
    // a dialog.
    if (output != QLatin1String("/") && !output.isEmpty() && output != QDir::homePath()) {
        // Through the dialog: nothing goes, the dialog says why and stays
        // open; or, where nothing is refused, the folder is emptied.
        DialogOutputDirExists dialog(nullptr, QDir(dir));
        dialog.setProtectedPaths(protect);
        dialog.setOtherInputs(others);
        if (reason.isEmpty()) {
            QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
            QCOMPARE(visibleEntries(dir), QStringList());
        } else {
            QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
            QVERIFY2(Dialogs::lastQuestionForTesting().contains(reason),
                     qPrintable(Dialogs::lastQuestionForTesting()));
        }
    }
    // Nothing else went.
    const QString emptied = reason.isEmpty() ? QDir(m_tmp->path()).relativeFilePath(dir) + QLatin1Char('/') : QString();
    QStringList expected;
    for (const QString &entry : before)
        if (emptied.isEmpty() || !entry.startsWith(emptied) || entry == emptied)
            expected << entry;
    QCOMPARE(tree(m_tmp->path()), expected);
    // The input's content survives every row.
    QCOMPARE(TestFiles::readFile(path(QStringLiteral("work/in/a.pdf"))), QByteArray("input"));
}

void TestOutputLocation::outputFileIsAnInput_data()
{
    QTest::addColumn<QString>("listed"); // relative to the temporary directory
    QTest::newRow("typed with other capitals") << "PROJECT/OUT";
    QTest::newRow("under another name of the same file") << "work/in/a.pdf";
}

// The file in the output folder's place is a listed input however the list
// names it: by its path with case set aside, or as the same file.
void TestOutputLocation::outputFileIsAnInput()
{
    QFETCH(QString, listed);
    // A file in the place where the output folder goes.
    const QString file = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(file, "input"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("work/in"))));
    // ::link makes a hard link, so work/in/a.pdf is the same file under another name.
    QCOMPARE(::link(QFile::encodeName(file).constData(),
                    QFile::encodeName(path(QStringLiteral("work/in/a.pdf"))).constData()),
             0);
    DialogOutputFileExists dialog(nullptr, QFileInfo(file));
    dialog.setProtectedPaths({path(listed)});
    // Refused with a message, and the file keeps its content.
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("vstupním souborem")));
    QCOMPARE(TestFiles::readFile(file), QByteArray("input"));
}

void TestOutputLocation::failedRemovalKeepsDialogOpen()
{
    const QString out = path(QStringLiteral("out"));
    QVERIFY(writeFile(out + QStringLiteral("/a.pdf")));
    QVERIFY(writeFile(out + QStringLiteral("/locked/b.pdf")));
    QVERIFY(writeFile(out + QStringLiteral("/c.pdf")));
    // Only the removal of b.pdf is made to fail, with the EPERM error.
    OutputLocation::setFailingPathForTesting(out + QStringLiteral("/locked/b.pdf"));

    DialogOutputDirExists dialog(nullptr, QDir(out));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QCOMPARE(accepted.count(), 0);
    // Each path that stayed with its reason.
    const QString reason = out + QStringLiteral("/locked/b.pdf: ") + systemErrorText(EPERM);
    QVERIFY2(Dialogs::lastQuestionForTesting().contains(reason), qPrintable(Dialogs::lastQuestionForTesting()));
    // The rest went; the list now shows what stayed.
    QCOMPARE(visibleEntries(out), QStringList{"locked"});
    // The list now shows only what stayed: one file and one folder.
    QCOMPARE(shownEntries(dialog), (QStringList{"locked/", "locked/b.pdf"}));
    QCOMPARE(countLine(dialog), QStringLiteral("Odstraní se celkem souborů: 1, složek: 1."));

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
    // Unlike clickRemove, no result is preset: the result comes from the click on f_storno alone.
    Dialogs::setNextExecForTesting([](QDialog *d) {
        d->findChild<QPushButton *>(QStringLiteral("f_storno"))->click();
        return d->result();
    });
    QCOMPARE(Dialogs::exec(&dialog), int(QDialog::Rejected));
    // rejected fires once.
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(visibleEntries(out), QStringList{"a.pdf"});
}

void TestOutputLocation::outputFile()
{
    const QString file = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(file));
    QFileInfo info(file);
    DialogOutputFileExists dialog(nullptr, info);
    // The label shows the link that fileLink makes for this file.
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("f_target_dir"))->text(),
             OutputLocation::fileLink(file, file));
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    QVERIFY(!QFileInfo::exists(file));

    // A link in the output's place goes as a link.
    const QString target = path(QStringLiteral("keep.txt"));
    QVERIFY(writeFile(target));
    // A symbolic link now sits in the output's place.
    QVERIFY(QFile::link(target, file));
    DialogOutputFileExists linkDialog(nullptr, QFileInfo(file));
    QCOMPARE(clickRemove(&linkDialog), int(QDialog::Accepted));
    // The link is removed, and the file it pointed to stays.
    QVERIFY(!QFileInfo(file).isSymLink());
    QVERIFY(QFileInfo::exists(target));
}

void TestOutputLocation::outputFileRefusedAndFailed()
{
    const QString file = path(QStringLiteral("project/out"));
    QVERIFY(writeFile(file));
    DialogOutputFileExists dialog(nullptr, QFileInfo(file));
    // The output file is itself protected, so it is refused with a message and stays.
    dialog.setProtectedPaths({file});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("vstupním souborem")));
    QVERIFY(QFileInfo::exists(file));

    // The same dialog is reused: with no protected paths left, the removal itself now fails, and
    // the dialog stays open.
    OutputLocation::setFailingPathForTesting(file);
    dialog.setProtectedPaths({});
    QCOMPARE(clickRemove(&dialog), int(QDialog::Rejected));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("nepodařilo odstranit")));
    QVERIFY(QFileInfo::exists(file));
}

// A run killed on a gvfs share left its lock, which that share opens only
// for reading: the folder is still emptied, and the lock goes with it.
void TestOutputLocation::removalPassesALeftoverLockOnGvfs()
{
    const QString out = path(QStringLiteral("sdílená složka (NAS)/výstup"));
    QVERIFY(writeFile(out + QStringLiteral("/a.pdf")));
    QVERIFY(writeFile(out + QStringLiteral("/gp/b.pdf")));
    // The empty hidden lock left behind by the killed run.
    QVERIFY(writeFile(out + QStringLiteral("/.stilmar.lock"), QByteArray()));
    // FileLock now acts as if existing files could not be written, as on that share. The scope
    // guard restores it on any return, a failed check included.
    Platform::FileLock::setWritingExistingUnsupportedForTesting(true);
    const auto restore = qScopeGuard([] { Platform::FileLock::setWritingExistingUnsupportedForTesting(false); });

    DialogOutputDirExists dialog(nullptr, QDir(out));
    QCOMPARE(clickRemove(&dialog), int(QDialog::Accepted));
    // No message was shown, and on failure the last one is printed.
    QVERIFY2(Dialogs::shownForTesting().isEmpty(), qPrintable(Dialogs::lastQuestionForTesting()));
    // Emptied entirely, the hidden lock included.
    QCOMPARE(visibleEntries(out), QStringList());
}

QTEST_MAIN(TestOutputLocation)
#include "tst_outputlocation.moc"
