// The users list and its preview on a real database.
#include <QItemSelectionModel>
#include <QSqlQuery>

#include "framework/abstractdocumentlistmodel.h"
#include "framework/documentfactory.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"
#include "login/currentuser.h"
#include "platform/dataprotection.h"
#include "registers/documentlistuser.h"
#include "registers/documentpreviewuser.h"
#include "tests/registers/registerstest.h"

namespace {

// Collects one column's text for every row of the proxy, in the proxy's order, so assertions see
// the rows as the view shows them and not as the source model holds them.
QStringList shown(AbstractDocumentListWidget *list, int column = 0)
{
    QStringList texts;
    for (int r = 0; r < list->proxy()->rowCount(); ++r)
        texts << list->proxy()->index(r, column).data().toString();
    return texts;
}

} // namespace

// Each test starts from empty projects and users tables and opens its own list through the
// document factory; cleanup closes and deletes every such list before the next test runs.
class TestDocumentListUser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;

    // Stores a user whose company is derived from the name and whose other contact fields are
    // fixed, and returns the id that saveUser gives back, converted to int.
    int addUser(const QString &name, const QString &address = QString())
    {
        Db::dbt_users u;
        u.name = name;
        u.company = "Firma " + name;
        u.idnumber = "123";
        u.address = address;
        u.email = "e@example.cz";
        u.phone = "777";
        return m_db->saveUser(u).toInt();
    }
    // Runs one raw statement on the database's own connection and reports only whether it
    // succeeded.
    bool sql(const QString &statement)
    {
        QSqlQuery q(m_db->connection());
        return q.exec(statement);
    }
    // The list is built under the "user" kind, shown, and only returned after its first
    // sigReloaded within five seconds, because its rows are there only after that signal; null
    // means the factory gave another widget type or no reload came in time.
    DocumentListUser *makeList()
    {
        auto *list = qobject_cast<DocumentListUser *>(createDocumentList("user", nullptr, false));
        if (!list)
            return nullptr;
        // Because of this flag, the close() calls in cleanup delete the window through a posted
        // DeferredDelete, which cleanup then flushes.
        list->setAttribute(Qt::WA_DeleteOnClose);
        list->show();
        QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
        if (!reloaded.wait(5000))
            return nullptr;
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
        m_db = RegistersTest::setUp(this);
        currentUser(this);
    }

    // Projects are emptied first because each project row refers to a user by id.
    void init()
    {
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        QVERIFY(sql("delete from projects;"));
        QVERIFY(sql("delete from users;"));
    }

    // Closes the registers windows and any user list, then flushes the deferred deletes so no
    // widget from this test survives into the next one.
    void cleanup()
    {
        RegistersTest::closeWindows();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<DocumentListUser *>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Even with no rows, the proxy exposes all six column titles in this order.
    void emptyTableShowsTheHeaders()
    {
        DocumentListUser *list = makeList();
        QVERIFY(list);
        QCOMPARE(list->proxy()->rowCount(), 0);
        QStringList headers;
        for (int c = 0; c < list->proxy()->columnCount(); ++c)
            headers << list->proxy()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({"Jméno", "Společnost", "IČ", "Adresa", "Email", "Telefon"}));
    }

    // Every user in one row with the id in column 0; the preview shows the
    // current one as plain text and empties for a user deleted meanwhile.
    void rowsAndPreview()
    {
        // The name carries markup and an ampersand and the address a line break, so the test can
        // see whether the list and the preview show them as text.
        const int html = addUser("<b>Jana</b> & spol.", "Hlavní 1\nPraha");
        addUser("Adam");
        DocumentListUser *list = makeList();
        QVERIFY(list);
        QCOMPARE(list->proxy()->rowCount(), 2);
        // The row is found by its text because the test does not fix the proxy's order.
        int row = shown(list).indexOf("<b>Jana</b> & spol.");
        QVERIFY(row >= 0);
        // Column 0 carries the database id of its user under Qt::UserRole.
        QCOMPARE(list->proxy()->index(row, 0).data(Qt::UserRole).toInt(), html);
        // The list keeps each user on one line.
        QCOMPARE(shown(list, DocumentListUser::Address).at(row), QString("Hlavní 1, Praha"));

        // slotLoad takes the id as a byte array, the same form that currentId returns in the next
        // test.
        auto *preview = qobject_cast<DocumentPreviewUser *>(list->preview());
        QVERIFY(preview);
        preview->slotLoad(QByteArray::number(html));
        QLabel *name = RegistersTest::label(preview, "f_name");
        QCOMPARE(name->text(), QString("<b>Jana</b> & spol."));
        // text() returns the raw string however the label would render it, so only the format
        // proves the markup is shown literally.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(RegistersTest::label(preview, "f_address")->text(), QString("Hlavní 1\nPraha"));
        QCOMPARE(RegistersTest::label(preview, "f_phone")->text(), QString("777"));

        // The user is deleted behind the preview's back; loading the same id again must empty the
        // fields and not keep the previous values.
        QVERIFY(m_db->deleteUser(html));
        preview->slotLoad(QByteArray::number(html));
        QVERIFY(name->text().isEmpty());
        QVERIFY(RegistersTest::label(preview, "f_company")->text().isEmpty());
    }

    // A refill (F5, or after a save) keeps the current user current.
    void currentRowKeptAcrossRefill()
    {
        addUser("Adam");
        const int kept = addUser("Bedřich");
        addUser("Cyril");
        DocumentListUser *list = makeList();
        QVERIFY(list);
        const int row = shown(list).indexOf("Bedřich");
        list->treeView()->setCurrentIndex(list->proxy()->index(row, 0));
        // currentId holds the id as a byte array wrapped in a QVariant.
        QCOMPARE(list->currentId(), QVariant(QByteArray::number(kept)));
        QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
        // A user added before the reload changes the row count, so the current user can only stay
        // current if the list follows its id and not its row position.
        addUser("Alois");
        list->reload();
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(list->proxy()->rowCount(), 4);
        QCOMPARE(list->currentId(), QVariant(QByteArray::number(kept)));
    }

    // A user with a project is refused with the store's reason and keeps his row.
    void refusedDeletionKeepsTheRow()
    {
        const int owner = addUser("Vlastník projektu");
        // The project row points at the owner by id, and that link is why the store refuses to
        // delete the owner.
        QVERIFY(sql(QString("insert into projects (user, certificate, name) values (%1, 0, 'Zakázka');").arg(owner)));
        DocumentListUser *list = makeList();
        QVERIFY(list);
        list->treeView()->selectionModel()->select(list->proxy()->index(0, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Answers the next deletion question with yes, so the click really reaches the store.
        RegistersTest::confirmNextDeletion();
        QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
        list->f_del->click();
        // The list reloads even when the store refuses the deletion.
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(shown(list), QStringList({"Vlastník projektu"}));
        QCOMPARE(DbTest::lastMessage(), QString("Uživatel má nějaký projekt."));
        QCOMPARE(m_db->users(owner).size(), 1);
    }
};

QTEST_MAIN(TestDocumentListUser)
#include "tst_documentlistuser.moc"
