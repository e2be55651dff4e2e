// What every register's editor window shares: it opens with the keyboard in
// its first field, a record deleted while its window is open is neither
// saved again under a new id nor left unmentioned, and deleting from the
// window itself is not reported as a deletion by someone else.
#include <QTabWidget>

#include "framework/documentform.h"
#include "listtest.h"

using namespace RegistersTest;

namespace {

Db::Database *db()
{
    return Db::Database::database(nullptr);
}

struct Kind
{
    QString table;
    QString key;
};

Kind kindOf(const QByteArray &doctype)
{
    if (doctype == "user")
        return {QStringLiteral("users"), QStringLiteral("user")};
    if (doctype == "timeauth")
        return {QStringLiteral("timeauths"), QStringLiteral("timeauth")};
    if (doctype == "office")
        return {QStringLiteral("cadaster_offices"), QStringLiteral("office")};
    if (doctype == "katastr")
        return {QStringLiteral("cadaster_areas"), QStringLiteral("cadaster")};
    return {QStringLiteral("certifications"), QStringLiteral("certification")};
}

// A stored record of the kind that nothing else refers to.
int storedRecord(const QByteArray &doctype)
{
    if (doctype == "user") {
        Db::dbt_users u;
        u.name = QStringLiteral("Cibulka Ema");
        return db()->saveUser(u).toInt();
    }
    if (doctype == "timeauth") {
        Db::dbt_timeauths t;
        t.name = QStringLiteral("Razítka s.r.o.");
        t.url = QStringLiteral("https://tsa.example.cz");
        return db()->saveTimeauth(t).toInt();
    }
    if (doctype == "office") {
        Db::dbt_cadaster_offices o;
        o.number = QStringLiteral("999");
        o.name = QStringLiteral("Pracoviště Zkušov");
        o.email = QStringLiteral("zkusov@example.cz");
        return db()->saveCadasterOffice(o).toInt();
    }
    if (doctype == "katastr") {
        Db::dbt_cadaster_areas a;
        a.number = QStringLiteral("999999");
        a.name = QStringLiteral("Zkušov");
        return db()->saveCadasterArea(a).toInt();
    }
    Db::dbt_certifications c;
    c.year = 2026;
    c.number = db()->nextCertificationNumber(c.year);
    c.name = QStringLiteral("Zápis");
    return db()->saveCertification(c).toInt();
}

void deleteRecord(const QByteArray &doctype, int id)
{
    if (doctype == "user")
        QVERIFY(db()->deleteUser(id));
    else if (doctype == "timeauth")
        db()->deleteTimeauth(id);
    else if (doctype == "office")
        QVERIFY(db()->deleteCadasterOffice(id));
    else if (doctype == "katastr")
        db()->deleteCadasterArea(id);
    else
        QVERIFY(db()->deleteCertification(id));
}

const QString Gone = QStringLiteral("Záznam byl mezitím odstraněn.");

} // namespace

class TestRegisterEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(setUp(&m_root)); }
    void cleanup()
    {
        closeWindows();
        DbTest::clearMessages();
        Dialogs::resetForTesting();
    }
    void focusInFirstField_data();
    void focusInFirstField();
    void deletedRecordNotSavedAgain_data();
    void deletedRecordNotSavedAgain();
    void ownDeleteIsNoNews_data();
    void ownDeleteIsNoNews();

private:
    QObject m_root;
};

void TestRegisterEditors::focusInFirstField_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("field"); // the first input field of the first page
    const struct {
        const char *doctype;
        const char *field;
    } kinds[] = {{"user", "f_name"},
                 {"timeauth", "f_name"},
                 {"office", "f_number"},
                 {"katastr", "f_number"},
                 {"certification", "f_number"}};
    for (const auto &kind : kinds) {
        for (bool stored : {false, true})
            QTest::addRow("%s, %s", kind.doctype, stored ? "stored" : "new")
                << QByteArray(kind.doctype) << stored << QString::fromLatin1(kind.field);
    }
}

// The first input field of the first page has the keyboard (not the tab bar,
// where typed letters go nowhere); a Space typed at once goes into the form
// and neither closes the window nor asks to delete.
void TestRegisterEditors::focusInFirstField()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, stored);
    QFETCH(QString, field);
    const int id = stored ? storedRecord(doctype) : 0;
    QVERIFY(!stored || id > 0);
    DocumentWidget *window = openWindow(doctype, stored ? QVariant(id) : QVariant());
    QVERIFY(activate(window));
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QVERIFY2(window->form()->isAncestorOf(focused), focused->metaObject()->className());
    QCOMPARE(focused->objectName(), field);
    if (auto *tabs = window->findChild<QTabWidget *>())
        QCOMPARE(tabs->currentIndex(), 0);

    QTest::keyClick(focused, Qt::Key_Space);
    QTest::qWait(50);
    QVERIFY(window->isVisible());
    QVERIFY(Dialogs::shownForTesting().isEmpty());
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where %2 = %3;")
                     .arg(kindOf(doctype).table, kindOf(doctype).key)
                     .arg(id))
                 .toInt(),
             stored ? 1 : 0);
}

void TestRegisterEditors::deletedRecordNotSavedAgain_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<bool>("announced"); // the store tells open windows about the deletion
    QTest::newRow("user") << QByteArray("user") << true;
    QTest::newRow("time-stamp authority") << QByteArray("timeauth") << true;
    QTest::newRow("certification entry") << QByteArray("certification") << true;
    QTest::newRow("cadastral office") << QByteArray("office") << false;
    QTest::newRow("cadastral area") << QByteArray("katastr") << false;
}

// The window learns of the deletion at the store's announcement, or at
// "Uložit" at the latest; it keeps the input and stores nothing.
void TestRegisterEditors::deletedRecordNotSavedAgain()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, announced);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    QVERIFY(id > 0);
    const int rows = sql(QStringLiteral("select count(*) from %1;").arg(kind.table)).toInt();
    DocumentWidget *window = openWindow(doctype, id);
    QLineEdit *name = edit(window, "f_name");
    QVERIFY(name);
    name->setText(QStringLiteral("Přejmenováno"));

    deleteRecord(doctype, id);
    if (announced) {
        QTRY_COMPARE(Dialogs::shownForTesting().size(), 1);
        QVERIFY(Dialogs::lastQuestionForTesting().endsWith(Gone));
        QVERIFY(!canSave(window));
    }
    QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
    QVERIFY(window->isVisible());
    QVERIFY(Dialogs::lastQuestionForTesting().endsWith(Gone));
    QCOMPARE(name->text(), QStringLiteral("Přejmenováno"));
    QCOMPARE(sql(QStringLiteral("select count(*) from %1;").arg(kind.table)).toInt(), rows - 1);
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where name = 'Přejmenováno';").arg(kind.table)).toInt(), 0);
}

void TestRegisterEditors::ownDeleteIsNoNews_data()
{
    deletedRecordNotSavedAgain_data();
}

// "Odstranit" in an editor opened from the list: the record goes, the list
// drops its row, and the window closes without saying that the record was
// deleted in the meantime.
void TestRegisterEditors::ownDeleteIsNoNews()
{
    QFETCH(QByteArray, doctype);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    QVERIFY(id > 0);
    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_own_delete"));
    auto *list = createDocumentList(doctype, &page, false);
    QVERIFY(list);
    QSignalSpy filled(list, &AbstractDocumentListWidget::sigReloaded);
    QVERIFY(filled.wait(30000));
    const int row = proxyRowOfId(list, id);
    QVERIFY(row >= 0);
    select(list, row);
    call(list, "slotEdit");
    auto *window = openedWindow<DocumentWidget>(list);
    QVERIFY(window);
    QCOMPARE(window->currentId().toInt(), id);

    QSignalSpy refilled(list, &AbstractDocumentListWidget::sigReloaded);
    confirmNextDeletion();
    window->findChild<QPushButton *>(QStringLiteral("f_delete"))->click();
    QVERIFY(refilled.wait(30000));
    QTest::qWait(50);
    QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("mezitím")).isEmpty(),
             qPrintable(Dialogs::shownForTesting().join(QLatin1Char('|'))));
    QVERIFY(!window->isVisible());
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id)).toInt(),
             0);
}

QTEST_MAIN(TestRegisterEditors)
#include "tst_registereditors.moc"
