// The project preview on a real SQLite file and real files: its labels and
// dates, the ZPMZ number from stored paths, the request folder, the file tree
// with missing files, and its two links.
#include <QDesktopServices>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

#include "framework/documentwidget.h"
#include "projects/documentpreviewproject.h"
#include "projects/formlistfilemodel.h"
#include "tests/registers/registerstest.h"

using namespace RegistersTest;

namespace {

// The twelve value labels, in the same order as the texts column in labels_data.
const char *const valueLabels[] = {"f_name",    "f_ku",       "f_zpmz",       "f_gp_number",
                                   "f_zalozeno", "f_podepsano", "f_razitko",    "f_odeslano",
                                   "f_odesilatel", "f_prijemce", "f_adresar",    "f_cislo_overeni"};

// The target of the first link in a label's rich text, as the label reads it
// (entities such as "&amp;" decoded).
QString href(QLabel *label)
{
    // Parses the label's HTML and walks blocks and fragments up to the first anchor; a label with
    // no link gives an empty string.
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
    return QString();
}

// The text a rich-text label shows.
QString shown(QLabel *label)
{
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

} // namespace

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over, in the order it was requested.
    QList<QUrl> urls;
public slots:
    // Kept as a slot because setUrlHandler names it by string.
    void openUrl(const QUrl &url) { urls.append(url); }
};

class TestDocumentPreviewProject : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void labels_data();
    void labels();
    void files_data();
    void files();
    void unreadableProjectEmptiesAll();
    void bookLink_data();
    void bookLink();
    void folderLinkOpensTheFolder();

private:
    // A project with these files ("TYPE|relative path", "!" before the path: not on disk).
    int addProject(const QStringList &files, const Db::dbt_projects &base = Db::dbt_projects());
    QString path(const QString &relative) const { return m_tmp.filePath(relative); }
    QLabel *value(const char *name) { return label(m_preview, name); }

    QObject m_root;
    // Every test file lives under this folder, which is removed with it.
    QTemporaryDir m_tmp;
    DocumentPreviewProject *m_preview = nullptr;
    int m_user = 0;
    // The first office in the database, saved with an e-mail so the recipient label has a value.
    Db::dbt_cadaster_offices m_office;
};

// Each spec is split at the first "|": "GP|!m1/a.pdf" gives type GP and path m1/a.pdf under the
// temporary folder, and the "!" leaves the file unwritten.
int TestDocumentPreviewProject::addProject(const QStringList &files, const Db::dbt_projects &base)
{
    Db::Database *db = Db::Database::database(nullptr);
    Db::dbt_projects p = base;
    // Any project without a name is saved as "projekt".
    if (p.name.isEmpty())
        p.name = QStringLiteral("projekt");
    const int id = db->saveProject(p).toInt();
    for (const QString &spec : files) {
        Db::dbt_files f;
        f.project = id;
        f.type = spec.section(QLatin1Char('|'), 0, 0);
        QString relative = spec.section(QLatin1Char('|'), 1);
        const bool missing = relative.startsWith(QLatin1Char('!'));
        if (missing)
            relative.remove(0, 1);
        f.path = path(relative);
        if (!missing) {
            QDir().mkpath(QFileInfo(f.path).absolutePath());
            QFile file(f.path);
            // Each file written holds its own relative path, so its size is never 0, which files()
            // uses to tell present files from missing ones.
            if (!file.open(QIODevice::WriteOnly) || file.write(relative.toUtf8()) != relative.toUtf8().size())
                qFatal("cannot write %s", qPrintable(f.path));
        }
        db->saveFile(f);
    }
    return id;
}

void TestDocumentPreviewProject::initTestCase()
{
    Db::Database *db = setUp(&m_root);
    QVERIFY(db);
    QVERIFY(m_tmp.isValid());
    Db::dbt_users user;
    user.name = QStringLiteral("Jan Novák");
    user.email = QStringLiteral("novak@example.cz");
    m_user = db->saveUser(user).toInt();
    QVERIFY(m_user > 0);
    const QList<Db::dbt_cadaster_offices> offices = db->cadasterOffices(0);
    QVERIFY(!offices.isEmpty());
    m_office = offices.first();
    m_office.email = QStringLiteral("podatelna@example.cz");
    QVERIFY(db->saveCadasterOffice(m_office).isValid());
    // The preview is shown and exposed once for all tests, because folderLinkOpensTheFolder clicks
    // on a real label.
    m_preview = new DocumentPreviewProject;
    m_preview->resize(718, 681);
    m_preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_preview));
}

void TestDocumentPreviewProject::init()
{
    // Any file-URL handler is dropped before and after each test, so a catcher from one test never
    // answers for another.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestDocumentPreviewProject::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    closeWindows();
    DbTest::clearMessages();
}

void TestDocumentPreviewProject::labels_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<QDateTime>("signedAt");
    QTest::addColumn<QStringList>("texts"); // the twelve value labels, links as shown
    const QDateTime created(QDate(2025, 1, 5), QTime(23, 59));
    const QDateTime signedAt(QDate(2025, 11, 20), QTime(0, 1));
    QTest::newRow("signed, not sent; sender and office known")
        << true << signedAt
        << QStringList{"a<b> & c", "OFFICE", "", "GP <1>", "05.01.2025", "20.11.2025", "", "",
                       "novak@example.cz", "podatelna@example.cz", "", "12 / 2025"};
    QTest::newRow("never signed; sender and office missing")
        << false << QDateTime()
        << QStringList{"a<b> & c", "", "", "GP <1>", "05.01.2025", "", "", "", "", "", "", "0 / 0"};
}

void TestDocumentPreviewProject::labels()
{
    QFETCH(bool, known);
    QFETCH(QDateTime, signedAt);
    QFETCH(QStringList, texts);
    Db::dbt_projects p;
    p.name = QStringLiteral("a<b> & c");
    p.gp_number = QStringLiteral("GP <1>");
    p.zalozeno = QDateTime(QDate(2025, 1, 5), QTime(23, 59));
    p.podepsano = signedAt;
    // 9999 is not a stored user or office id, so the sender and recipient labels stay empty.
    p.user = known ? m_user : 9999;
    p.office = known ? m_office.office : 9999;
    if (known) {
        p.overeni = 12;
        p.rok = 2025;
    }
    // slotLoad takes the project id as a QByteArray inside a QVariant.
    m_preview->slotLoad(QVariant(QByteArray::number(addProject({}, p))));
    for (int i = 0; i < texts.size(); ++i) {
        QLabel *l = value(valueLabels[i]);
        QString expected = texts.at(i);
        // "OFFICE" stands for the office name read from the database.
        if (expected == QLatin1String("OFFICE"))
            expected = m_office.name;
        // User texts are shown as they are, never read as markup.
        const bool link = l->objectName() == QLatin1String("f_cislo_overeni");
        // The book label is a link and is compared by its visible text; every other label is
        // compared by its raw text.
        QCOMPARE(link ? shown(l) : l->text(), expected);
        if (!link && !expected.isEmpty())
            QCOMPARE(l->textFormat(), Qt::PlainText);
    }
    QCOMPARE(href(value("f_cislo_overeni")),
             known ? QStringLiteral("overeni:///12-2025") : QStringLiteral("overeni:///0-0"));
}

void TestDocumentPreviewProject::files_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("zpmz");
    QTest::addColumn<QString>("folder"); // relative; empty: no request
    QTest::addColumn<QStringList>("rows"); // in tree order: flags R, G, Z, then the size ("x" for present files)

    QTest::newRow("no files") << QStringList() << "" << "" << QStringList();
    QTest::newRow("zpmz document")
        << QStringList{"ZPMZ|z1/600016_ZPMZ_00123_zap.pdf"} << "00123" << "" << QStringList{"--Z x"};
    QTest::newRow("gp with a revision letter")
        << QStringList{"GP|g1/600016_GP_00045_a.pdf"} << "00045" << "" << QStringList{"-G- x"};
    // A request file named like a GP gives no ZPMZ number, but its folder becomes the request
    // folder.
    QTest::newRow("request named like a gp is ignored")
        << QStringList{"RQST|r1/600016_GP_00077.pdf"} << "" << "r1" << QStringList{"R-- x"};
    QTest::newRow("folder with _GP_ in its name")
        << QStringList{"ZPMZ|zakazka_GP_99/600016_ZPMZ_00123_nacrt.pdf"} << "00123" << "" << QStringList{"--Z x"};
    QTest::newRow("names off the patterns")
        << QStringList{"GP|n1/plan.pdf", "ZPMZ|n1/zapis.pdf"} << "" << "" << QStringList{"--Z x", "-G- x"};
    // "600016_GP" sorts before "600016_ZPMZ", so the ZPMZ file comes last and decides 00002, and
    // the reversed tree lists it first.
    QTest::newRow("last file in path order decides")
        << QStringList{"ZPMZ|l1/600016_ZPMZ_00002_zap.pdf", "GP|l1/600016_GP_00001.pdf"} << "00002" << ""
        << QStringList{"--Z x", "-G- x"};
    // "a<b&c d" sorts before "b zadost", so the later folder wins.
    QTest::newRow("two requests in different folders: the later path")
        << QStringList{"RQST|b zadost/zadost.pdf", "RQST|a<b&c d/zadost.pdf"} << "" << "b zadost"
        << QStringList{"R-- x", "R-- x"};
    // In path order the files are GP, jiny.txt, zadost.pdf; the tree reverses that, and the
    // missing GP still supplies 00046 from its stored path.
    QTest::newRow("missing files have size 0")
        << QStringList{"GP|!m1/600016_GP_00046.pdf", "RQST|m1/zadost.pdf", "|!m1/jiny.txt"} << "00046" << "m1"
        << QStringList{"R-- x", "--- 0", "-G- 0"};
}

void TestDocumentPreviewProject::files()
{
    QFETCH(QStringList, files);
    QFETCH(QString, zpmz);
    QFETCH(QString, folder);
    QFETCH(QStringList, rows);
    const int id = addProject(files);
    m_preview->slotLoad(QVariant(QByteArray::number(id)));

    QCOMPARE(value("f_zpmz")->text(), zpmz);
    QLabel *adresar = value("f_adresar");
    if (folder.isEmpty()) {
        QCOMPARE(adresar->text(), QString());
    } else {
        // The request folder is shown as a file URL link whose text is the absolute path in native
        // separators.
        const QString dir = QFileInfo(path(folder)).absoluteFilePath();
        QCOMPARE(QUrl(href(adresar)), QUrl::fromLocalFile(dir));
        QCOMPARE(shown(adresar), QDir::toNativeSeparators(dir));
    }

    auto *tree = m_preview->findChild<QTreeView *>(QStringLiteral("f_treeview_documentpreviewproject"));
    QVERIFY(tree);
    QAbstractItemModel *m = tree->model();
    QCOMPARE(m->rowCount(), rows.size());
    // The stored paths come back ordered; the tree shows them the other way round.
    const QList<Db::dbt_files> stored = Db::Database::database(nullptr)->projectFiles(id);
    for (int r = 0; r < rows.size(); ++r) {
        // The tree lists the stored files in reverse, so tree row r matches stored index size - 1
        // - r.
        const Db::dbt_files &file = stored.at(stored.size() - 1 - r);
        auto at = [&](int column) { return m->index(r, column).data(Qt::EditRole); };
        QString flags;
        flags += at(FormlistFileModel::Request).toBool() ? QLatin1Char('R') : QLatin1Char('-');
        flags += at(FormlistFileModel::Gp).toBool() ? QLatin1Char('G') : QLatin1Char('-');
        flags += at(FormlistFileModel::Zpmz).toBool() ? QLatin1Char('Z') : QLatin1Char('-');
        const qint64 size = at(FormlistFileModel::Size).toLongLong();
        flags += size == 0 ? QStringLiteral(" 0") : QStringLiteral(" x");
        QCOMPARE(flags, rows.at(r));
        QCOMPARE(at(FormlistFileModel::Name).toString(), file.path);
        QCOMPARE(at(FormlistFileModel::Output).toBool(), file.output);
        // Sizes are compared only for files present on disk.
        if (size != 0)
            QCOMPARE(size, QFileInfo(file.path).size());
    }
}

void TestDocumentPreviewProject::unreadableProjectEmptiesAll()
{
    Db::dbt_projects p;
    p.user = m_user;
    p.office = m_office.office;
    // The first load fills the folder label, so the empty labels after loading an unknown id prove
    // that everything was cleared.
    m_preview->slotLoad(QVariant(QByteArray::number(addProject({"RQST|u1/zadost.pdf", "GP|u1/600016_GP_00001.pdf"}, p))));
    QVERIFY(!value("f_adresar")->text().isEmpty());
    m_preview->slotLoad(QVariant(QByteArrayLiteral("987654")));
    for (const char *name : valueLabels)
        QCOMPARE(value(name)->text(), QString());
    QCOMPARE(m_preview->findChild<QTreeView *>()->model()->rowCount(), 0);
}

void TestDocumentPreviewProject::bookLink_data()
{
    QTest::addColumn<bool>("entered");
    QTest::addColumn<QString>("link"); // empty: the project's own link
    QTest::newRow("the project's entry") << true << "";
    QTest::newRow("no such entry") << false << "";
    QTest::newRow("no year") << true << "overeni:///31";
    QTest::newRow("too many parts") << true << "overeni:///31-2025-1";
}

void TestDocumentPreviewProject::bookLink()
{
    QFETCH(bool, entered);
    QFETCH(QString, link);
    Db::Database *db = Db::Database::database(nullptr);
    // Emptying the book keeps entry ids and numbers from earlier tests out of this one.
    sql(QStringLiteral("delete from certifications; select 1;"));
    Db::dbt_projects p;
    p.overeni = 31;
    p.rok = 2025;
    const int project = addProject({}, p);
    int entry = 0;
    if (entered) {
        Db::dbt_certifications c;
        c.number = 31;
        c.year = 2025;
        c.project = project;
        entry = db->saveCertification(c).toInt();
        QVERIFY(entry > 0);
        // A second entry, numbered 32, makes sure the link picks the matching number.
        Db::dbt_certifications other = c;
        other.number = 32;
        QVERIFY(db->saveCertification(other).isValid());
    }
    m_preview->slotLoad(QVariant(QByteArray::number(project)));
    QLabel *number = value("f_cislo_overeni");
    // The signal is emitted directly, with either the project's own link or a malformed one.
    emit number->linkActivated(link.isEmpty() ? href(number) : link);

    const QList<DocumentWidget *> windows = m_preview->findChildren<DocumentWidget *>();
    // Only the well-formed link to an existing entry opens a DocumentCertification child window,
    // visible and showing that entry.
    const bool opens = entered && link.isEmpty();
    QCOMPARE(windows.size(), opens ? 1 : 0);
    if (opens) {
        DocumentWidget *window = windows.first();
        QVERIFY(window->inherits("DocumentCertification"));
        QVERIFY(window->isVisible());
        QCOMPARE(window->currentId().toInt(), entry);
    }
}

void TestDocumentPreviewProject::folderLinkOpensTheFolder()
{
    UrlCatcher catcher;
    // Routes QDesktopServices file URLs to the catcher instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
    m_preview->slotLoad(QVariant(QByteArray::number(addProject({"RQST|a<b&c d/zadost.pdf"}))));
    QLabel *adresar = value("f_adresar");
    // Clicks 3 pixels inside the left edge of the contents, which lands on the link text.
    QTest::mouseClick(adresar, Qt::LeftButton, {}, QPoint(adresar->contentsRect().left() + 3, adresar->height() / 2));
    QCOMPARE(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    // A folder name with "<", "&" and a space must come back unchanged, both as a URL and as a
    // local path.
    QCOMPARE(url, QUrl::fromLocalFile(path(QStringLiteral("a<b&c d"))));
    QCOMPARE(url.toLocalFile(), path(QStringLiteral("a<b&c d")));
}

QTEST_MAIN(TestDocumentPreviewProject)
#include "tst_documentpreviewproject.moc"
