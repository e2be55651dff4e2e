// The record-id payload byte for byte, reading payloads back, the proxy's
// Czech order and search, and refills through one model reset.
#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QMimeData>
#include <QtTest>

#include "framework/abstractdocumentlistmodel.h"
#include "framework/mproxymodel.h"

// Builds models through fill and checks drag payloads, drops, proxy sorting and search, and
// refills. Each test makes its own model and proxy.
class TestDocumentListModel : public QObject
{
    Q_OBJECT

    // A model of kind "user" with rows of (id, name, place).
    static void fill(AbstractDocumentListModel &model, const QList<QPair<int, QStringList>> &rows)
    {
        // Builds every row first and hands them all to setRows in one call;
        // refillIsOneResetInOrder shows that call is a single reset.
        QList<QList<QStandardItem *>> items;
        for (const auto &row : rows) {
            QVariantList values;
            for (const QString &text : row.second)
                values << text;
            // makeRow takes the id and the cell values; the tests read the id back from column 0
            // under Qt::UserRole.
            items << AbstractDocumentListModel::makeRow(row.first, values);
        }
        model.setRows(items);
    }

    // QDataStream writes each QByteArray with a 32-bit length before its bytes, so hand-made
    // payloads get the same framing the model reads. Damaged framing can be made by cutting bytes
    // off the result.
    static QByteArray payload(const QList<QByteArray> &items)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        for (const QByteArray &item : items)
            stream << item;
        return bytes;
    }

    // Texts of column c in the model's current row order, which for a proxy means sorted and
    // filtered order.
    static QStringList column(const QAbstractItemModel &model, int c)
    {
        QStringList texts;
        for (int r = 0; r < model.rowCount(); ++r)
            texts << model.index(r, c).data().toString();
        return texts;
    }

private slots:
    // The mime data must carry exactly one format for kind "user". Its bytes are compared in hex
    // against a fixed sequence, so any change to framing, item order or item text fails here.
    void workedExampleIsByteExact()
    {
        AbstractDocumentListModel model;
        model.setDoctype("user");
        fill(model, {{7, {"Novák"}}, {12, {"Svoboda"}}});
        // QAbstractItemModel::mimeData returns a new object the caller owns, so it is held in a
        // unique_ptr.
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0), model.index(1, 0)}));
        QCOMPARE(data->formats(), QStringList("app-pelu/userid"));
        QCOMPARE(data->data("app-pelu/userid").toHex(' '),
                 QByteArray("00 00 00 0c 5b 22 31 32 22 2c 22 22 2c 22 22 5d 00 00 00 0b 5b 22 37 22 2c 22 22 2c 22 22 5d"));
    }

    // Two columns of one row must give one payload item, not two. All six indexes over three rows
    // give three ids, in reverse row order.
    void oneRowSelectedAcrossColumnsCountsOnce()
    {
        AbstractDocumentListModel model;
        model.setDoctype("user");
        fill(model, {{5, {"Novák", "Brno"}}, {6, {"Dvořák", "Praha"}}, {8, {"Černý", "Kolín"}}});
        std::unique_ptr<QMimeData> one(model.mimeData({model.index(0, 0), model.index(0, 1)}));
        QCOMPARE(one->data("app-pelu/userid").toHex(' '),
                 QByteArray("00 00 00 0b 5b 22 35 22 2c 22 22 2c 22 22 5d"));
        // Six indexes, two per row, to check that duplicates per row are merged.
        QModelIndexList all;
        for (int r = 0; r < 3; ++r)
            all << model.index(r, 0) << model.index(r, 1);
        std::unique_ptr<QMimeData> three(model.mimeData(all));
        QCOMPARE(AbstractDocumentListModel::readIds(three->data("app-pelu/userid")),
                 QList<QVariant>({"8", "6", "5"}));
    }

    // Each row pairs payload bytes with the id list that droppedId must carry.
    void droppedIdsComeInPayloadOrderOnce_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QVariantList>("ids");
        // The items come from payloadItem, so these rows do not depend on the item layout.
        const QByteArray a = AbstractDocumentListModel::payloadItem("1");
        const QByteArray b = AbstractDocumentListModel::payloadItem("2");
        const QByteArray c = AbstractDocumentListModel::payloadItem("3");
        QTest::newRow("reversed order kept") << payload({c, b, a}) << QVariantList({"3", "2", "1"});
        // A repeated id is kept once, at its first position.
        QTest::newRow("duplicate once") << payload({a, b, a}) << QVariantList({"1", "2"});
        // Empty, non-JSON, JSON-object and empty-array items are each skipped, and the valid item
        // after them is still read.
        QTest::newRow("garbage items skipped")
            << payload({"", "not json", "{\"a\":1}", "[]", a}) << QVariantList({"1"});
        // Cutting 3 bytes leaves the second item's length prefix promising more bytes than remain,
        // so only the first id survives.
        QTest::newRow("truncated stream keeps what was read") << payload({a, b}).chopped(3) << QVariantList({"1"});
        // A payload with no readable id is still accepted: the drop returns true and emits an
        // empty list.
        QTest::newRow("only garbage") << payload({"x"}) << QVariantList();
        // An id with a quote is written as it is; the item is not JSON and is skipped.
        QTest::newRow("quote in an id") << payload({AbstractDocumentListModel::payloadItem("a\"b"), c})
                                        << QVariantList({"3"});
    }
    // For every row the drop must return true and emit droppedId exactly once, with all ids in one
    // list.
    void droppedIdsComeInPayloadOrderOnce()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QVariantList, ids);
        AbstractDocumentListModel model;
        model.setDoctype("user");
        QSignalSpy dropped(&model, &AbstractDocumentListModel::droppedId);
        QMimeData data;
        data.setData("app-pelu/userid", bytes);
        QVERIFY(model.dropMimeData(&data, Qt::CopyAction, 0, 0, QModelIndex()));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.first().first().value<QList<QVariant>>(), ids);
    }

    // Dragging proxy indexes and dropping on the proxy must reach the source model's droppedId,
    // with the same reversed order as a direct drop.
    void roundTripThroughTheProxy()
    {
        AbstractDocumentListModel model;
        model.setDoctype("user");
        fill(model, {{1, {"A"}}, {2, {"B"}}, {3, {"C"}}});
        MProxyModel proxy;
        proxy.setSourceModel(&model);
        std::unique_ptr<QMimeData> data(proxy.mimeData({proxy.index(0, 0), proxy.index(1, 0), proxy.index(2, 0)}));
        QSignalSpy dropped(&model, &AbstractDocumentListModel::droppedId);
        QVERIFY(proxy.dropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex()));
        QCOMPARE(dropped.first().first().value<QList<QVariant>>(), QList<QVariant>({"3", "2", "1"}));
    }

    // Each row is a drop the model must refuse: another kind's format, plain text, the right
    // format with no bytes, or an IgnoreAction.
    void foreignOrEmptyPayloadIsRefused_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("action");
        const QByteArray item = payload({AbstractDocumentListModel::payloadItem("4")});
        QTest::newRow("another kind") << "app-pelu/projectid" << item << int(Qt::CopyAction);
        QTest::newRow("plain text") << "text/plain" << QByteArray("4") << int(Qt::CopyAction);
        QTest::newRow("empty payload") << "app-pelu/userid" << QByteArray() << int(Qt::CopyAction);
        QTest::newRow("ignore action") << "app-pelu/userid" << item << int(Qt::IgnoreAction);
    }
    // Every refused drop returns false and emits nothing.
    void foreignOrEmptyPayloadIsRefused()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(int, action);
        AbstractDocumentListModel model;
        model.setDoctype("user");
        QSignalSpy dropped(&model, &AbstractDocumentListModel::droppedId);
        QMimeData data;
        data.setData(format, bytes);
        QVERIFY(!model.dropMimeData(&data, Qt::DropAction(action), 0, 0, QModelIndex()));
        QCOMPARE(dropped.count(), 0);
    }

    // Without setDoctype, mimeTypes is a list holding one empty string. mimeData still writes a
    // format without a kind in it, and gives no format at all for the column-1 index.
    void modelWithoutKindWritesTheBareType()
    {
        AbstractDocumentListModel model;
        fill(model, {{9, {"x"}}});
        QCOMPARE(model.mimeTypes(), QStringList(QString()));
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0)}));
        QCOMPARE(data->formats(), QStringList("app-pelu/id"));
        std::unique_ptr<QMimeData> none(model.mimeData({model.index(0, 1)}));
        QVERIFY(none->formats().isEmpty());
    }

    // Cells can be dragged but not edited, and the invalid root index accepts drops, which is
    // where the drop tests drop.
    void rowsAreNeitherEditableNorStuck()
    {
        AbstractDocumentListModel model;
        fill(model, {{1, {"x"}}});
        const Qt::ItemFlags cell = model.flags(model.index(0, 0));
        QVERIFY(!(cell & Qt::ItemIsEditable));
        QVERIFY(cell & Qt::ItemIsDragEnabled);
        QVERIFY(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    }

    // Sorting column 0 in Czech order: "ábel" sorts with the plain a, "Čáp" comes after "Cihla",
    // and "chata" sorts after H as a letter of its own. Case does not affect the order.
    void czechOrder()
    {
        AbstractDocumentListModel model;
        fill(model, {{1, {"Dub", "10"}}, {2, {"Čáp", "2"}}, {3, {"Cihla", "1"}}, {4, {"chata", "3"}},
                     {5, {"Hrad", "4"}}, {6, {"Ivan", "5"}}, {7, {"ábel", "6"}}});
        // Numbers compare as numbers, not as texts.
        model.setData(model.index(0, 1), 10);
        // These numbers go into column 1, which is never sorted; the numeric check is on the plain
        // model below.
        model.setData(model.index(1, 1), 2);
        MProxyModel proxy;
        // Owned by the proxy; reports any broken model signal contract during setSourceModel and
        // the sorts as a test failure.
        new QAbstractItemModelTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, &proxy);
        proxy.setSourceModel(&model);
        proxy.sort(0);
        QCOMPARE(column(proxy, 0), QStringList({"ábel", "Cihla", "Čáp", "Dub", "Hrad", "chata", "Ivan"}));
        proxy.sort(0, Qt::DescendingOrder);
        QCOMPARE(column(proxy, 0).first(), QString("Ivan"));

        // A plain model holding 10 and 2 must sort to 2, 10, while text order would put "10"
        // first.
        QStandardItemModel numbers;
        numbers.appendRow(new QStandardItem);
        numbers.appendRow(new QStandardItem);
        numbers.setData(numbers.index(0, 0), 10);
        numbers.setData(numbers.index(1, 0), 2);
        // Replaces the proxy's source while it is already sorted; the new rows must come out
        // sorted too.
        proxy.setSourceModel(&numbers);
        proxy.sort(0);
        QCOMPARE(column(proxy, 0), QStringList({"2", "10"}));
    }

    // With dynamic sorting, changing "D" to "A" moves that row to the top without calling sort
    // again.
    void sortFollowsChangedTexts()
    {
        AbstractDocumentListModel model;
        fill(model, {{1, {"B"}}, {2, {"C"}}, {3, {"D"}}});
        MProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        proxy.sort(0);
        model.setData(model.index(2, 0), "A");
        QCOMPARE(column(proxy, 0), QStringList({"A", "B", "C"}));
        // A refill with as many rows but other texts sorts the new texts.
        fill(model, {{1, {"Ž"}}, {2, {"Č"}}, {3, {"A"}}});
        // The refill's new texts are sorted, so the row order is A, Č, Ž.
        QCOMPARE(column(proxy, 0), QStringList({"A", "Č", "Ž"}));
    }

    // The pattern is a case-insensitive regular expression matched against every cell of a row.
    // Row 4 has only empty cells, so an empty pattern is the only one that shows it.
    void searchMatchesAnyCell_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("empty shows all") << "" << QStringList({"1", "2", "3", "4"});
        // "." needs at least one character, so only row 4 with its empty cells is hidden.
        QTest::newRow("full stop is any character") << "." << QStringList({"1", "2", "3"});
        // An invalid expression hides every row rather than showing them all.
        QTest::newRow("unmatched parenthesis hides all") << "(" << QStringList();
        QTest::newRow("case-insensitive") << "NOV" << QStringList({"1"});
        QTest::newRow("second column counts") << "brno" << QStringList({"1", "3"});
        QTest::newRow("Czech letters") << "ř" << QStringList({"2"});
        // "^" anchors each cell's start: "Dvořák" matches "dv", and "Černý" matches "če" without
        // regard to case.
        QTest::newRow("expression") << "^(dv|če)" << QStringList({"2", "3"});
    }
    void searchMatchesAnyCell()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, visible);
        AbstractDocumentListModel model;
        fill(model, {{1, {"Novák", "Brno"}}, {2, {"Dvořák", "Praha"}}, {3, {"Černý", "Brno"}}, {4, {"", ""}}});
        MProxyModel proxy;
        new QAbstractItemModelTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, &proxy);
        proxy.setSourceModel(&model);
        proxy.setSearch(pattern);
        QStringList ids;
        for (int r = 0; r < proxy.rowCount(); ++r)
            ids << proxy.index(r, 0).data(Qt::UserRole).toString();
        QCOMPARE(ids, visible);
    }

    // The search stays in force across a refill: the new "Dvořák" row shows without calling
    // setSearch again.
    void searchAppliesToRefilledRows()
    {
        AbstractDocumentListModel model;
        fill(model, {{1, {"Novák"}}});
        MProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.setSearch("dv");
        QCOMPARE(proxy.rowCount(), 0);
        fill(model, {{1, {"Novák"}}, {2, {"Dvořák"}}});
        QCOMPARE(proxy.rowCount(), 1);
    }

    // A refill must replace the rows with exactly one modelReset and no row insert or remove
    // signals. The new rows keep the given order, and the id keeps its int type.
    void refillIsOneResetInOrder()
    {
        AbstractDocumentListModel model;
        // Attached before the first fill, so the tester also checks that fill.
        new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest, &model);
        fill(model, {{1, {"a"}}, {2, {"b"}}});
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        fill(model, {{3, {"c"}}, {4, {"d"}}, {5, {"e"}}});
        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserts.count() + removes.count(), 0);
        QCOMPARE(column(model, 0), QStringList({"c", "d", "e"}));
        QCOMPARE(model.index(2, 0).data(Qt::UserRole), QVariant(5));
    }
};

QTEST_MAIN(TestDocumentListModel)
#include "tst_documentlistmodel.moc"
