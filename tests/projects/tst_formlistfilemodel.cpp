// The file model's drop handling as a Linux file manager drives it, and the
// two text-list models.
#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include "projects/formlistfilemodel.h"
#include "projects/formlistmodel.h"

// Qt Test fixture. Each private slot runs as one test function in declaration order, and drop runs
// once for every row that drop_data adds.
class TestFormlistFileModel : public QObject
{
    Q_OBJECT
private slots:
    void columns();
    void drop_data();
    void drop();
    void ignoreAction();
    void formListModel();
};

// Checks the header labels, that an inserted row lands on top, and what each role returns for it.
void TestFormlistFileModel::columns()
{
    FormlistFileModel model;
    // The tester is a child of this test object. It checks the model's invariants on every change
    // and fails the running test through QtTest if one breaks.
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    QStringList headers;
    // Reads each column's horizontal header in the display role, so the list compares in column
    // order.
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Žádanka", "GP", "ZPMZ", "Výstup", "Velikost", "Název"}));

    // Twenty bytes that differ from the first row's, so reading them back identifies the second
    // inserted row.
    const QByteArray digest(20, '\x5a');
    // 3 << 30 is 3221225472, beyond the range of a 32-bit int, so Size must carry a 64-bit value
    // intact.
    const qint64 big = Q_INT64_C(3) << 30;
    // The reads of row 0 show that the first flag feeds Request and the second feeds Gp.
    model.insertFile(true, false, false, true, 1, QStringLiteral("/a/zadost.pdf"), QByteArray(20, '\1'));
    model.insertFile(false, true, false, true, big, QStringLiteral("rel/601527_GP_00012.pdf"), digest);
    QCOMPARE(model.rowCount(), 2);
    // The newest row is on top; the path stays exactly as given.
    QCOMPARE(model.index(0, FormlistFileModel::Name).data().toString(), QStringLiteral("rel/601527_GP_00012.pdf"));
    QCOMPARE(model.index(0, FormlistFileModel::Gp).data().toBool(), true);
    QCOMPARE(model.index(0, FormlistFileModel::Request).data().toBool(), false);
    QCOMPARE(model.index(0, FormlistFileModel::Size).data().toLongLong(), big);
    // The bytes given to insertFile come back under Qt::UserRole + 1, even when read through the
    // Request column.
    QCOMPARE(model.index(0, FormlistFileModel::Request).data(Qt::UserRole + 1).toByteArray(), digest);
    QVERIFY(!model.index(0, FormlistFileModel::Request).data(33).isValid());
    // Rows themselves accept drops, not only the empty area under the root.
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsDropEnabled);
}

// Each row gives the URLs and text put in the MIME data, the paths expected from addFile in order,
// and what dropMimeData returns.
void TestFormlistFileModel::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("result");

    // The https URL is skipped, and the local paths keep their spaces and accents in the order
    // given.
    QTest::newRow("two folders and a web link")
        << QList<QUrl>{QUrl::fromLocalFile("/data/zakázka 1"), QUrl("https://example.org/a.pdf"),
                       QUrl::fromLocalFile("/data/b")}
        << QString() << QStringList{"/data/zakázka 1", "/data/b"} << true;
    // Percent-encoded file URLs must arrive as decoded local paths.
    QTest::newRow("encoded space and czech letters")
        << QList<QUrl>{QUrl(QStringLiteral("file:///home/u/m%C3%A1%20%C5%BE%C3%A1dost.pdf")),
                       QUrl(QStringLiteral("file:///tmp/a%20b/c.pdf"))}
        << QString() << QStringList{"/home/u/má žádost.pdf", "/tmp/a b/c.pdf"} << true;
    // A drop with no local file adds nothing and returns false.
    QTest::newRow("web link only") << QList<QUrl>{QUrl("http://example.org/")} << QString() << QStringList()
                                   << false;
    // Plain text alone is not taken as a path.
    QTest::newRow("text only") << QList<QUrl>() << QStringLiteral("/home/u/a.pdf") << QStringList() << false;
}

void TestFormlistFileModel::drop()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    QFETCH(bool, result);

    FormlistFileModel model;
    QMimeData data;
    // URLs are set only when present, so the text-only row carries no uri-list format at all.
    if (!urls.isEmpty())
        data.setUrls(urls); // "text/uri-list" alone, as file managers send it
    // isNull, not isEmpty: the rows passing QString() set no text.
    if (!text.isNull())
        data.setText(text);
    // This holds for every row, including rows whose drop then yields nothing.
    QVERIFY(model.canDropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));

    QStringList added;
    int ends = 0;
    // Both lambdas capture by reference. Sender and receiver share a thread, so they run inside
    // dropMimeData.
    connect(&model, &FormlistFileModel::addFile, this, [&](const QString &p) { added << p; });
    // filesAdded must fire exactly once, even when no path was added.
    connect(&model, &FormlistFileModel::filesAdded, this, [&] {
        ++ends;
        QCOMPARE(added, paths); // the end comes after every path
    });
    QCOMPARE(model.dropMimeData(&data, Qt::CopyAction, 0, 0, QModelIndex()), result);
    QCOMPARE(added, paths);
    QCOMPARE(ends, 1);
}

// IgnoreAction returns false and emits neither signal. A drop with no usable URL, by contrast,
// still sends filesAdded.
void TestFormlistFileModel::ignoreAction()
{
    FormlistFileModel model;
    QSignalSpy ends(&model, &FormlistFileModel::filesAdded);
    QSignalSpy adds(&model, &FormlistFileModel::addFile);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.pdf")});
    QVERIFY(!model.dropMimeData(&data, Qt::IgnoreAction, 0, 0, QModelIndex()));
    QCOMPARE(ends.count(), 0);
    QCOMPARE(adds.count(), 0);
}

// Checks the single-column text list model.
void TestFormlistFileModel::formListModel()
{
    FormListModel model;
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    QCOMPARE(model.columnCount(), 1);
    // insertTop returns the model, so calls chain. Each call puts its text above the earlier ones,
    // which reverses the order.
    model.insertTop(QStringLiteral("první")).insertTop(QStringLiteral("druhý"));
    QCOMPARE(model.texts(), (QStringList{"druhý", "první"}));
    // Clearing removes the rows but keeps the one column.
    model.clearItems();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
}

QTEST_MAIN(TestFormlistFileModel)
#include "tst_formlistfilemodel.moc"
