// Export bytes of CSV, HTML and ".xls", read back with Python's csv and html
// modules; which rows are written; the save dialog and unwritable targets.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "framework/modelexport.h"
#include "tests/fixtures/testfiles.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// Prints the rows of an exported file as a JSON list of lists of texts.
const char *readBack = R"(
import csv, html.parser, json, sys
path, kind, encoding = sys.argv[1], sys.argv[2], sys.argv[3]
if kind == 'csv':
    with open(path, encoding=encoding, newline='') as f:
        rows = [r for r in csv.reader(f, delimiter=';')]
else:
    class P(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(); self.rows = []; self.cell = None; self.title = ''; self.in_title = False
        def handle_starttag(self, tag, attrs):
            if tag == 'tr': self.rows.append([])
            if tag in ('td', 'th'): self.cell = ''
            if tag == 'title': self.in_title = True
        def handle_endtag(self, tag):
            if tag in ('td', 'th'): self.rows[-1].append(self.cell); self.cell = None
            if tag == 'title': self.in_title = False
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
            if self.in_title: self.title += data
    p = P(); p.feed(open(path, encoding=encoding).read())
    rows = [[p.title]] + p.rows
print(json.dumps(rows))
)";

} // namespace

// Each test exports the shared two-row model through exportTo and checks the raw bytes, the rows
// parsed back by the Python script, or the message left with Dialogs.
class TestModelExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // init rebuilds the model and clears the view's selection before every test.
    QStandardItemModel m_model;
    QTreeView m_view;

    // The script gets path, kind and encoding as its arguments and may run up to 30 seconds; if it
    // fails or prints nothing, the JSON array is empty and the size checks fail. For HTML the
    // first row holds only the title.
    static QList<QStringList> parse(const QString &path, const QString &kind, const QString &encoding = "utf-8")
    {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", readBack, path, kind, encoding});
        python.waitForFinished(30000);
        const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QList<QStringList> result;
        for (const QJsonValue &row : rows) {
            QStringList cells;
            for (const QJsonValue &cellValue : row.toArray())
                cells << cellValue.toString();
            result << cells;
        }
        return result;
    }

    // path is given to Dialogs as the next chosen file, so exportToFile writes there without a
    // real dialog; the suffix of name chooses the format, as the HTML cases show.
    QString exportTo(const QString &name, const QString &title = "Exportovaná data")
    {
        const QString path = m_dir.filePath(name);
        Dialogs::setNextFilesForTesting({path});
        ModelExport exporter(&m_view);
        exporter.setModel(&m_model);
        exporter.setView(&m_view);
        exporter.setFileName("user");
        exporter.setTitle(title);
        exporter.exportToFile();
        return path;
    }

    // A file that cannot be opened reads as "(missing)", so it never passes for an empty export.
    static QByteArray bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

private slots:
    // The three export settings are cleared so each test starts from defaults; the two rows hold
    // quotes, "&", "<", markup, decimals and date-times to exercise escaping and formatting.
    void init()
    {
        Dialogs::resetForTesting();
        for (const char *key : {"Export/decimal", "Export/csvHeaders", "Export/codepage"})
            MSettings::instance()->remove(key);
        m_model.clear();
        m_model.setHorizontalHeaderLabels({"Jméno", "Poznámka \"p\"", "Plocha", "Počet", "Změněno"});
        const QList<QVariantList> rows = {
            {"Čížek & syn", "řekl \"ano\"", 2.5, 3, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))},
            {"<b>Šťastný</b>", "a < b", 10.25, 42, QDateTime(QDate(2026, 12, 14), QTime(0, 0))},
        };
        for (const QVariantList &values : rows) {
            QList<QStandardItem *> items;
            for (const QVariant &v : values) {
                auto *item = new QStandardItem;
                item->setData(v, Qt::DisplayRole);
                items << item;
            }
            m_model.appendRow(items);
        }
        m_view.setModel(&m_model);
        // With no selection the export covers every shown row.
        m_view.clearSelection();
    }

    // Each text cell is quoted with its inner quotes doubled, e.g. Poznámka "p" becomes "Poznámka
    // ""p""", while numbers and the date-time, written as yyyy-MM-dd HH:mm:ss, stay unquoted.
    void csvBytesAndReadBack()
    {
        const QString path = exportTo("data.csv");
        QCOMPARE(bytes(path),
                 QByteArray("\"Jméno\";\"Poznámka \"\"p\"\"\";\"Plocha\";\"Počet\";\"Změněno\";\n"
                            "\"Čížek & syn\";\"řekl \"\"ano\"\"\";2.5;3;2026-01-02 03:04:05;\n"
                            "\"Šťastný\";\"a < b\";10.25;42;2026-12-14 00:00:00;\n"));
        const QList<QStringList> rows = parse(path, "csv");
        QCOMPARE(rows.size(), 3);
        // Each line ends with the separator, so Python sees one empty cell more.
        QCOMPARE(rows.at(0), QStringList({"Jméno", "Poznámka \"p\"", "Plocha", "Počet", "Změněno", ""}));
        QCOMPARE(rows.at(1), QStringList({"Čížek & syn", "řekl \"ano\"", "2.5", "3", "2026-01-02 03:04:05", ""}));
        QCOMPARE(rows.at(2).first(), QString("Šťastný"));
        // Markup is dropped; a text with a bare "<" keeps it.
        QCOMPARE(rows.at(2).at(1), QString("a < b"));
    }

    // The suffix is matched regardless of case (".HTML" counts); ".xls" or no suffix gives the
    // other doctype and ending.
    void htmlEscapesEveryTextAndTheTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("html page") << "data.HTML" << QByteArray("<!DOCTYPE html>\n") << QByteArray("</table>\n</body>\n");
        QTest::newRow("htm") << "data.htm" << QByteArray("<!DOCTYPE html>\n") << QByteArray("</table>\n</body>\n");
        QTest::newRow("xls table") << "data.xls" << QByteArray("<!DOCTYPE HTML PUBLIC") << QByteArray("</body>\n</html>\n");
        QTest::newRow("no suffix is a table") << "data" << QByteArray("<!DOCTYPE HTML PUBLIC") << QByteArray("</html>\n");
    }
    void htmlEscapesEveryTextAndTheTitle()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, end);
        // The title and every cell are escaped, so the parser returns the title and
        // "<b>Šťastný</b>" literally rather than as tags; the four parsed rows are the title, the
        // header and the two data rows.
        const QString path = exportTo(name, "Data <&> \"x\"");
        const QByteArray content = bytes(path);
        QVERIFY2(content.startsWith(start), content.constData());
        QVERIFY(content.endsWith(end));
        QVERIFY(content.contains("<td>&lt;b&gt;Šťastný&lt;/b&gt;</td>"));
        const QList<QStringList> rows = parse(path, "html");
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0), QStringList("Data <&> \"x\""));
        QCOMPARE(rows.at(1).at(1), QString("Poznámka \"p\""));
        QCOMPARE(rows.at(2), QStringList({"Čížek & syn", "řekl \"ano\"", "2.5", "3", "2026-01-02 03:04:05"}));
        QCOMPARE(rows.at(3).mid(0, 2), QStringList({"<b>Šťastný</b>", "a < b"}));
    }

    // The comma replaces the point in 2.5 in both CSV and HTML; with headers off, the CSV opens
    // with an empty line before the first data row.
    void settingsShapeTheCells()
    {
        MSettings::instance()->setValue("Export/decimal", ",");
        MSettings::instance()->setValue("Export/csvHeaders", false);
        const QByteArray csv = bytes(exportTo("d.csv"));
        QVERIFY2(csv.startsWith("\n\"Čížek & syn\";\"řekl \"\"ano\"\"\";2,5;3;"), csv.constData());
        QVERIFY(bytes(exportTo("d.html")).contains("<td>2,5</td><td>3</td>"));
    }

    // The codepage applies to .csv and .xls only, and .html keeps the text as written here; an
    // unknown codec name still leaves that text in the file.
    void codepageForCsvAndSpreadsheetOnly()
    {
        MSettings::instance()->setValue("Export/codepage", "windows-1250");
        QCOMPARE(parse(exportTo("cp.csv"), "csv", "cp1250").at(1).first(), QString("Čížek & syn"));
        QVERIFY(bytes(exportTo("cp.xls")).contains("\xc8\xed\x9e" "ek"));
        QVERIFY(bytes(exportTo("cp.html")).contains("Čížek"));
        MSettings::instance()->setValue("Export/codepage", "no-such-codec");
        QVERIFY(bytes(exportTo("fallback.csv")).contains("Čížek"));
    }

    // The header counts as the first parsed row, so one hidden row leaves two, and selecting row 1
    // exports only that row.
    void onlyShownAndSelectedRows()
    {
        m_view.setRowHidden(0, QModelIndex(), true);
        QCOMPARE(parse(exportTo("hidden.csv"), "csv").size(), 2);
        m_view.setRowHidden(0, QModelIndex(), false);
        m_view.selectionModel()->select(m_model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QList<QStringList> rows = parse(exportTo("selected.csv"), "csv");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).first(), QString("Šťastný"));
    }

    void cancelledDialogWritesNothing()
    {
        // After resetForTesting no file is queued, so the dialog yields nothing, exportToFile
        // returns false and Dialogs records nothing shown.
        ModelExport exporter;
        exporter.setModel(&m_model);
        QVERIFY(!exporter.exportToFile());
        QVERIFY(Dialogs::shownForTesting().isEmpty());
    }

    // A write the system refuses (here the file size limit) says why in
    // Czech, and the file it was to replace stays as it was.
    void failedWriteSaysWhy()
    {
        const QString target = m_dir.filePath("omezený zápis.csv");
        QVERIFY(TestFiles::writeFile(target, "starý obsah\n"));
        // The current limits are kept so they can be restored once the export is done.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 8;
        // Past the limit the process would get SIGXFSZ and stop; with the signal ignored, the
        // write fails with an error the exporter can report.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit is lifted again before any check, so a failing QCOMPARE or a later test still
        // writes normally.
        exportTo("omezený zápis.csv");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        QCOMPARE(Dialogs::lastQuestionForTesting(),
                 "Export\nNepodařilo se zapsat soubor\n" + target
                     + "\nSoubor je příliš velký (překračuje limit velikosti souboru).");
        QCOMPARE(TestFiles::readFile(target), QByteArray("starý obsah\n"));
        // Hidden files are listed as well, so no temporary or partial file may be left beside the
        // kept target.
        QCOMPARE(QDir(m_dir.path()).entryList({"*omezený*"}, QDir::Files | QDir::Hidden), QStringList{"omezený zápis.csv"});
    }

    void unwritableTargetGivesAMessageAndKeepsTheOldFile()
    {
        const QString missingDir = m_dir.filePath("no-such-dir/data.csv");
        // The parent directory does not exist, so opening fails; the message names the full path
        // and no file appears.
        exportTo("no-such-dir/data.csv");
        QVERIFY(!QFile::exists(missingDir));
        QCOMPARE(Dialogs::lastQuestionForTesting(),
                 "Export\nNepodařilo se otevřít či vytvořit soubor\n" + missingDir);
    }
};

QTEST_MAIN(TestModelExport)
#include "tst_modelexport.moc"
