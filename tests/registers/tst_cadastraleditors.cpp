// The cadastral office and area editors and previews on a database that the
// data store created from the reference data.
#include <QLabel>
#include <QPlainTextEdit>

#include "registers/documentkatastr.h"
#include "registers/documentoffice.h"
#include "registers/documentpreviewkatastr.h"
#include "registers/documentpreviewoffice.h"
#include "cadastraltest.h"

using namespace RegistersTest;

// A single test object covers both cadastral kinds; the data-driven slots run each case for
// "office" and for "katastr", which kind() maps to the areas table.
class TestCadastralEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void carriedNumbers_data();
    void carriedNumbers();
    void mandatoryFields_data();
    void mandatoryFields();
    void addressAsStored();
    void unknownId_data();
    void unknownId();
    void failedSaveKeepsInput();

private:
    // Parent of the message hub and the database made in initTestCase, so both live as long as the
    // test object.
    QObject m_root;
};

void TestCadastralEditors::initTestCase()
{
    // setUp returns null when the database cannot be opened, and that ends the run here; the area
    // count must match the reference CSV row for row.
    QVERIFY(setUp(&m_root));
    QCOMPARE(sql(QStringLiteral("select count(*) from cadaster_areas;")).toInt(),
             DbTest::csvRows(QStringLiteral("cadastral_areas.csv")));
}

void TestCadastralEditors::cleanup()
{
    // Runs after every test function and every data row: open windows, messages and the dialog
    // hook are reset so that one case cannot leak into the next.
    closeWindows();
    DbTest::clearMessages();
    Dialogs::resetForTesting();
}

// The numbers no widget shows survive an edit; new rows get NULL (offices) or
// an empty text (areas, whose column is not null). Duplicate numbers pass.
void TestCadastralEditors::carriedNumbers_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("where");  // the edited row; empty for a new one
    QTest::addColumn<QString>("number"); // typed into a new row
    // expected is in the form SQL quote() prints, so NULL and an empty text ('') can be told
    // apart.
    QTest::addColumn<QString>("expected");

    // Office 100 keeps its parent number 10 through an edit; office 10 has an empty parent, which
    // must stay an empty text and not become NULL.
    QTest::newRow("edited office") << QByteArray("office") << QStringLiteral("number = '100'") << QString()
                                   << QStringLiteral("'10'");
    QTest::newRow("top office") << QByteArray("office") << QStringLiteral("number = '10'") << QString()
                                << QStringLiteral("''");
    // 100 is already in use, so the save must accept a second row with the same number; the count
    // of 2 at the end checks this.
    QTest::newRow("new office, a number in use") << QByteArray("office") << QString() << QStringLiteral("100")
                                                 << QStringLiteral("NULL");
    QTest::newRow("edited area") << QByteArray("katastr") << QStringLiteral("name = 'Ivančice'") << QString()
                                 << QStringLiteral("'703'");
    QTest::newRow("new area, a number in use") << QByteArray("katastr") << QString() << QStringLiteral("655724")
                                               << QStringLiteral("''");
}

void TestCadastralEditors::carriedNumbers()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, where);
    QFETCH(QString, number);
    QFETCH(QString, expected);
    const CadastralKind k = kind(doctype);

    // With an empty condition, before is 0 and the window opens on an invalid QVariant, which
    // means a new record; otherwise it is the id found by the condition, and that id must be
    // positive.
    const int before = where.isEmpty() ? 0 : idOf(doctype, where);
    QVERIFY(where.isEmpty() || before > 0);
    DocumentWidget *window = openWindow(doctype, before ? QVariant(before) : QVariant());
    // Only a new record needs a number typed, and an office also needs an e-mail, because these
    // fields are mandatory and Uložit stays disabled without them.
    if (!before) {
        edit(window, "f_number")->setText(number);
        if (doctype == "office")
            edit(window, "f_email")->setText(QStringLiteral("podatelna@example.cz"));
    }
    edit(window, "f_name")->setText(QStringLiteral("Změněný název"));
    // saveWindow gives 0 when documentSaved did not fire; an edit must keep the row's id.
    const int id = saveWindow(window);
    QVERIFY(id > 0);
    if (before)
        QCOMPARE(id, before);

    // Shared tail of the two queries below; for example, an office with id 7 gives "from
    // cadaster_offices where office = 7;".
    const QString row = QStringLiteral("from %1 where %2 = %3;").arg(k.table, k.key).arg(id);
    QCOMPARE(sql(QStringLiteral("select quote(%1) ").arg(k.hidden) + row), expected);
    QCOMPARE(sql(QStringLiteral("select name ") + row), QStringLiteral("Změněný název"));
    // The typed number belongs to an existing row, so exactly two rows share it after the save.
    if (!before)
        QCOMPARE(sql(QStringLiteral("select count(*) from %1 where number = '%2';").arg(k.table, number)),
                 QStringLiteral("2"));
}

// "Uložit" only while every mandatory field holds text.
void TestCadastralEditors::mandatoryFields_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("emptied"); // empty: all filled
    QTest::addColumn<bool>("canSave");

    // For an office only number, name and e-mail are mandatory; address, telephone and box may
    // stay empty.
    QTest::newRow("office filled, no address, telephone or box") << QByteArray("office") << QString() << true;
    QTest::newRow("office without number") << QByteArray("office") << QStringLiteral("f_number") << false;
    QTest::newRow("office without name") << QByteArray("office") << QStringLiteral("f_name") << false;
    QTest::newRow("office without e-mail") << QByteArray("office") << QStringLiteral("f_email") << false;
    QTest::newRow("area filled") << QByteArray("katastr") << QString() << true;
    QTest::newRow("area without number") << QByteArray("katastr") << QStringLiteral("f_number") << false;
    QTest::newRow("area without name") << QByteArray("katastr") << QStringLiteral("f_name") << false;
}

void TestCadastralEditors::mandatoryFields()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, emptied);
    QFETCH(bool, canSave);

    DocumentWidget *window = openWindow(doctype, QVariant());
    // A new window starts with every field empty, so Uložit must be disabled before anything is
    // typed.
    QVERIFY(!RegistersTest::canSave(window));
    // Fills each mandatory field with x, then clears the one the row names; the field names are
    // ASCII, so toLatin1 keeps them whole.
    for (const QString &field : kind(doctype).mandatory)
        edit(window, field.toLatin1().constData())->setText(QStringLiteral("x"));
    if (!emptied.isEmpty())
        edit(window, emptied.toLatin1().constData())->clear();
    QCOMPARE(RegistersTest::canSave(window), canSave);
    // Closes the window without saving, so this test writes no record.
    window->slotCancel();
}

// Real line breaks since the upgrade; form and preview show the text as stored.
void TestCadastralEditors::addressAsStored()
{
    const int id = idOf("office", QStringLiteral("number = '301'"));
    QVERIFY(id > 0);
    const QString address = Db::Database::database(nullptr)->cadasterOffices(id).value(0).address;
    // In the reference data, office 301 has a three-line address, stored with two real newline
    // characters.
    QCOMPARE(address.count(u'\n'), 2);

    DocumentWidget *window = openWindow("office", id);
    QCOMPARE(window->findChild<QPlainTextEdit *>(QStringLiteral("f_address"))->toPlainText(), address);
    window->slotCancel();

    DocumentPreviewOffice preview(nullptr);
    preview.slotLoad(QByteArray::number(id));
    QCOMPARE(label(&preview, "f_adresa")->text(), address);
    // Plain text format, so the newlines show as line breaks and nothing in the address is read as
    // markup.
    QCOMPARE(label(&preview, "f_adresa")->textFormat(), Qt::PlainText);
}

// An id that matches no row leaves the form and the preview empty, also after another row was shown.
void TestCadastralEditors::unknownId_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("shownFirst");
    QTest::newRow("office") << QByteArray("office") << QStringLiteral("number = '402'");
    QTest::newRow("area") << QByteArray("katastr") << QStringLiteral("name = 'Cheb'");
}

void TestCadastralEditors::unknownId()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, shownFirst);
    // 987654 matches no row in either table, so the new window's number and name must stay empty.
    DocumentWidget *window = openWindow(doctype, 987654);
    QVERIFY(edit(window, "f_number")->text().isEmpty());
    QVERIFY(edit(window, "f_name")->text().isEmpty());
    window->slotCancel();

    // The preview type depends on the kind; both are held through the AbstractDocumentPreview base
    // so the steps below are shared.
    std::unique_ptr<AbstractDocumentPreview> preview;
    if (doctype == "office")
        preview = std::make_unique<DocumentPreviewOffice>(nullptr);
    else
        preview = std::make_unique<DocumentPreviewKatastr>(nullptr);
    // A known row is shown first, so the empty result below proves that the preview clears old
    // values and did not merely start empty.
    preview->slotLoad(QByteArray::number(idOf(doctype, shownFirst)));
    QVERIFY(!label(preview.get(), "f_name")->text().isEmpty());
    preview->slotLoad(QByteArrayLiteral("987654"));
    // Every label whose object name starts with f_ shows data; a failure message names the label
    // that kept its text.
    for (QLabel *l : preview->findChildren<QLabel *>(QRegularExpression(QStringLiteral("^f_"))))
        QVERIFY2(l->text().isEmpty(), qPrintable(l->objectName()));
}

// A save the data store refuses keeps the window open with what was typed.
void TestCadastralEditors::failedSaveKeepsInput()
{
    // The trigger aborts every insert into cadaster_areas; the trailing select 1 gives the sqlite3
    // tool a value to print, which shows the statement ran.
    QVERIFY(sql(QStringLiteral("create trigger refuse before insert on cadaster_areas "
                               "begin select raise(abort, 'refused'); end; select 1;")) == QLatin1String("1"));
    DocumentWidget *window = openWindow("katastr", QVariant());
    edit(window, "f_number")->setText(QStringLiteral("999001"));
    edit(window, "f_name")->setText(QStringLiteral("Nové území"));
    QCOMPARE(saveWindow(window), 0);
    // Dropped straight away, before any assertion below can fail and leave the trigger to refuse
    // inserts in later tests on the same file.
    sql(QStringLiteral("drop trigger refuse;"));
    QVERIFY(window->isVisible());
    QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Nové území"));
    // The data store's error text reaches the message hub.
    QVERIFY(DbTest::lastMessage().contains(QLatin1String("refused")));
    // The refused insert left no row with the typed number.
    QCOMPARE(sql(QStringLiteral("select count(*) from cadaster_areas where number = '999001';")),
             QStringLiteral("0"));
    window->slotCancel();
}

QTEST_MAIN(TestCadastralEditors)
#include "tst_cadastraleditors.moc"
