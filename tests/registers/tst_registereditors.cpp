// What every register's editor window shares: it opens with the keyboard in
// its first field, a record deleted while its window is open is neither
// saved again under a new id nor left unmentioned, a record that took its id
// is neither written over nor deleted from it (project windows too), and
// deleting from the window itself is not reported as a deletion by someone
// else.
#include <QCryptographicHash>
#include <QTabWidget>

#include "framework/documentform.h"
#include "listtest.h"
#include "login/currentuser.h"
#include "projects/documentproject.h"
#include "projects/formlistfile.h"
#include "registers/formlistcertificates.h"
#include "registers/formlistdates.h"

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
    if (doctype == "project")
        return {QStringLiteral("projects"), QStringLiteral("project")};
    return {QStringLiteral("certifications"), QStringLiteral("certification")};
}

// A stored record of the kind that nothing else refers to; a second one
// (another = true) differs in everything the first has.
int storedRecord(const QByteArray &doctype, bool another = false)
{
    const QString name = another ? QStringLiteral("Jiný záznam") : QString();
    if (doctype == "user") {
        Db::dbt_users u;
        u.name = another ? name : QStringLiteral("Cibulka Ema");
        return db()->saveUser(u).toInt();
    }
    if (doctype == "timeauth") {
        Db::dbt_timeauths t;
        t.name = another ? name : QStringLiteral("Razítka s.r.o.");
        t.url = another ? QStringLiteral("https://jina.example.cz") : QStringLiteral("https://tsa.example.cz");
        return db()->saveTimeauth(t).toInt();
    }
    if (doctype == "office") {
        Db::dbt_cadaster_offices o;
        o.number = another ? QStringLiteral("998") : QStringLiteral("999");
        o.name = another ? name : QStringLiteral("Pracoviště Zkušov");
        o.email = another ? QStringLiteral("jine@example.cz") : QStringLiteral("zkusov@example.cz");
        return db()->saveCadasterOffice(o).toInt();
    }
    if (doctype == "katastr") {
        Db::dbt_cadaster_areas a;
        a.number = another ? QStringLiteral("999998") : QStringLiteral("999999");
        a.name = another ? name : QStringLiteral("Zkušov");
        return db()->saveCadasterArea(a).toInt();
    }
    if (doctype == "project") {
        Db::dbt_projects p;
        p.name = another ? name : QStringLiteral("Zakázka Zkušov");
        p.notice = another ? QStringLiteral("jiná poznámka") : QStringLiteral("poznámka");
        p.zalozeno = another ? QDateTime(QDate(2025, 4, 2), QTime(9, 0)) : QDateTime(QDate(2025, 3, 1), QTime(8, 30));
        const int id = db()->saveProject(p).toInt();
        Db::dbt_files f;
        f.project = id;
        f.path = another ? QStringLiteral("/zakázky/jiná/žádost.pdf") : QStringLiteral("/zakázky/zkušov/žádost.pdf");
        db()->saveFile(f);
        return id;
    }
    Db::dbt_certifications c;
    c.year = 2026;
    c.number = db()->nextCertificationNumber(c.year);
    c.name = another ? name : QStringLiteral("Zápis");
    return db()->saveCertification(c).toInt();
}

// The stored row and what hangs on it (a project's files), as text.
QString storedRow(const QByteArray &doctype, int id)
{
    const Kind kind = kindOf(doctype);
    QString row = sql(QStringLiteral("select * from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id));
    if (doctype == "project")
        row += QLatin1Char('\n') + sql(QStringLiteral("select path from files where project = %1;").arg(id));
    return row;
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
    else if (doctype == "project")
        QVERIFY(db()->deleteProject(id));
    else
        QVERIFY(db()->deleteCertification(id));
}

const QString Gone = QStringLiteral("Záznam byl mezitím odstraněn.");

const QString DateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QDateTime dateOf(const QString &text)
{
    return QDateTime::fromString(text, DateFormat);
}

// The kinds whose editor shows a list stored in rows of their own: a
// project's files, a user's certificates, a book entry's dates. The entries
// are named "první", "druhá", "třetí" (a file of that name, a certificate,
// a date on the 1st, 2nd, 3rd).
QString entryText(const QByteArray &doctype, const QString &entry)
{
    const QStringList names{QStringLiteral("první"), QStringLiteral("druhá"), QStringLiteral("třetí")};
    if (doctype == "certification")
        return QStringLiteral("2026-05-0%1 10:00:00").arg(names.indexOf(entry) + 1);
    return entry;
}

QString filePath(const QString &folder, const QString &entry)
{
    return folder + QLatin1Char('/') + entry + QStringLiteral(".pdf");
}

// The stored list as the entries' texts, sorted.
QStringList storedEntries(const QByteArray &doctype, int id)
{
    QString statement;
    if (doctype == "project")
        statement = QStringLiteral("select path from files where project = %1 order by path;");
    else if (doctype == "user")
        statement = QStringLiteral("select name from certificates where user = %1 order by name;");
    else
        statement = QStringLiteral("select date from certification_dates where certification = %1 order by date;");
    QStringList entries = sql(statement.arg(id)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (doctype == "project")
        for (QString &entry : entries)
            entry = QFileInfo(entry).completeBaseName();
    entries.sort();
    return entries;
}

// The list the window shows, in the same form (each row, so twice when shown twice).
QStringList shownEntries(const QByteArray &doctype, DocumentWidget *window)
{
    QStringList entries;
    if (doctype == "project") {
        for (const ProjectFileInfo &file : window->findChild<FormlistFile *>(QStringLiteral("f_files"))->files(true))
            entries << QFileInfo(file.path).completeBaseName();
    } else if (doctype == "user") {
        QAbstractItemModel *rows = window->findChild<FormlistCertificates *>(QStringLiteral("f_certificates"))->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            entries << rows->index(row, 1).data().toString();
    } else {
        for (const QDateTime &date : window->findChild<FormlistDates *>(QStringLiteral("f_dates"))->dates())
            entries << date.toString(DateFormat);
    }
    entries.sort();
    return entries;
}

// A stored record whose list holds "první" and "druhá".
int recordWithList(const QByteArray &doctype, const QString &folder)
{
    if (doctype == "project") {
        const int id = storedRecord(doctype);
        sql(QStringLiteral("delete from files where project = %1;").arg(id));
        for (const QString entry : {QStringLiteral("první"), QStringLiteral("druhá")}) {
            Db::dbt_files file;
            file.project = id;
            file.path = filePath(folder, entry);
            file.type = QStringLiteral("RQST");
            file.output = true;
            QFile f(file.path);
            f.open(QIODevice::ReadOnly);
            file.hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
            db()->saveFile(file);
        }
        return id;
    }
    if (doctype == "user") {
        const int id = storedRecord(doctype);
        // What its editor needs filled before "Uložit".
        sql(QStringLiteral("update users set email = 'ema@example.cz', mail_subject = 'GP', mail_zipname = 'gp.zip' "
                           "where user = %1;")
                .arg(id));
        for (const QString entry : {QStringLiteral("první"), QStringLiteral("druhá")})
            sql(QStringLiteral("insert into certificates (user, keystore_type, name) values (%1, 'INTERNAL', '%2');")
                    .arg(id)
                    .arg(entry));
        return id;
    }
    Db::dbt_certifications c;
    c.year = 2026;
    c.number = db()->nextCertificationNumber(c.year);
    c.name = QStringLiteral("Zápis se dvěma daty");
    for (const QString entry : {QStringLiteral("první"), QStringLiteral("druhá")})
        c.dates << dateOf(entryText(doctype, entry));
    return db()->saveCertification(c).toInt();
}

// Another writer's change: "druhá" removed, "třetí" added, and a field of
// the record changed. Through this program's store, which announces it, or
// by another program (sqlite3), which nobody hears of.
void changeList(const QByteArray &doctype, int id, const QString &folder, bool announced)
{
    const QString third = entryText(doctype, QStringLiteral("třetí"));
    const QString second = entryText(doctype, QStringLiteral("druhá"));
    if (doctype == "project") {
        QFile f(filePath(folder, QStringLiteral("třetí")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
        if (announced) {
            QVERIFY(db()->begin());
            db()->deleteProjectFiles(id);
            for (const QString &path : {filePath(folder, QStringLiteral("první")), f.fileName()}) {
                Db::dbt_files file;
                file.project = id;
                file.path = path;
                file.type = QStringLiteral("RQST");
                file.output = true;
                QFile content(path);
                QVERIFY(content.open(QIODevice::ReadOnly));
                file.hash = QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha1);
                QVERIFY(db()->saveFile(file).isValid());
            }
            Db::dbt_projects p = db()->projects(id).value(0);
            p.notice = QStringLiteral("změněno jinde");
            QCOMPARE(db()->saveProject(p).toInt(), id);
            QVERIFY(db()->commit());
            return;
        }
        sql(QStringLiteral("delete from files where project = %1 and path = '%2'; "
                           "insert into files (project, path, type, hash, output) values (%1, '%3', 'RQST', '%4', 1); "
                           "update projects set notice = 'změněno jinde' where project = %1;")
                .arg(id)
                .arg(filePath(folder, QStringLiteral("druhá")), f.fileName(), QString::fromLatin1(hash.toBase64())));
        return;
    }
    if (doctype == "user") {
        if (announced) {
            for (const Db::dbt_certificates &c : db()->userCertificates(id))
                if (c.name == second)
                    QVERIFY(db()->deleteCertificate(c.certificate));
            Db::dbt_certificates c;
            c.user = id;
            c.keystore_type = QStringLiteral("INTERNAL");
            c.name = third;
            QVERIFY(db()->saveCertificate(c).isValid());
            Db::dbt_users u = db()->users(id).value(0);
            u.company = QStringLiteral("Změněno jinde s.r.o.");
            QCOMPARE(db()->saveUser(u).toInt(), id);
            return;
        }
        sql(QStringLiteral("delete from certificates where user = %1 and name = '%2'; "
                           "insert into certificates (user, keystore_type, name) values (%1, 'INTERNAL', '%3'); "
                           "update users set company = 'Změněno jinde s.r.o.' where user = %1;")
                .arg(id)
                .arg(second, third));
        return;
    }
    if (announced) {
        Db::dbt_certifications c = db()->certifications(id).value(0);
        c.dates = {dateOf(entryText(doctype, QStringLiteral("první"))), dateOf(third)};
        c.notice = QStringLiteral("změněno jinde");
        QCOMPARE(db()->saveCertification(c).toInt(), id);
        return;
    }
    sql(QStringLiteral("delete from certification_dates where certification = %1 and date = '%2'; "
                       "insert into certification_dates (certification, date) values (%1, '%3'); "
                       "update certifications set notice = 'změněno jinde' where certification = %1;")
            .arg(id)
            .arg(second, third));
}

} // namespace

class TestRegisterEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(setUp(&m_root));
        // A project window takes its defaults from the user logged in.
        currentUser(&m_root);
        DocumentProject::registerKind();
    }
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
    void reloadShowsTheStoredList_data();
    void reloadShowsTheStoredList();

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
    QTest::addColumn<bool>("outside");  // deleted by another program on the same database: nobody is told
    QTest::addColumn<bool>("reused");   // a new record took the deleted one's id
    QTest::addColumn<QString>("action"); // what the stale window is asked to do
    const char *kinds[] = {"user", "timeauth", "certification", "office", "katastr", "project"};
    for (const char *kind : kinds) {
        for (bool reused : {false, true}) {
            for (const char *action : {"Uložit", "Odstranit"}) {
                QTest::addRow("%s, %s, %s", kind, reused ? "id reused" : "id free", action)
                    << QByteArray(kind) << false << reused << QString::fromUtf8(action);
                if (QByteArray(kind) == "project")
                    QTest::addRow("%s by another program, %s, %s", kind, reused ? "id reused" : "id free", action)
                        << QByteArray(kind) << true << reused << QString::fromUtf8(action);
            }
        }
    }
}

// The window learns of the deletion at the store's announcement, or at
// "Uložit" or "Odstranit" at the latest; it keeps the input, stores nothing
// and deletes nothing: a record that took the id stays as it was.
void TestRegisterEditors::deletedRecordNotSavedAgain()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, outside);
    QFETCH(bool, reused);
    QFETCH(QString, action);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    QVERIFY(id > 0);
    const int rows = sql(QStringLiteral("select count(*) from %1;").arg(kind.table)).toInt();
    DocumentWidget *window = openWindow(doctype, id);
    QLineEdit *name = edit(window, "f_name");
    QVERIFY(name);
    name->setText(QStringLiteral("Přejmenováno"));

    if (outside) {
        sql(QStringLiteral("delete from files where project = %1; delete from projects where project = %1;").arg(id));
        QCOMPARE(sql(QStringLiteral("select count(*) from projects where project = %1;").arg(id)).toInt(), 0);
    } else {
        deleteRecord(doctype, id);
    }
    int other = 0;
    QString otherRow;
    if (reused) {
        if (outside) {
            sql(QStringLiteral("insert into projects (project, user, certificate, name, zalozeno) "
                               "values (%1, 0, 0, 'Jiný záznam', '2025-04-02 09:00:00');")
                    .arg(id));
            other = id;
        } else {
            other = storedRecord(doctype, true);
        }
        QCOMPARE(other, id);
        otherRow = storedRow(doctype, other);
        QVERIFY(otherRow.contains(QStringLiteral("Jiný záznam")));
    }
    if (!outside) {
        QTRY_COMPARE(Dialogs::shownForTesting().size(), 1);
        QVERIFY(Dialogs::lastQuestionForTesting().endsWith(Gone));
        QVERIFY(!canSave(window));
        QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("f_delete"))->isEnabled());
    }

    confirmNextDeletion();
    QMetaObject::invokeMethod(window, action == QStringLiteral("Uložit") ? "slotSave" : "slotDelete",
                              Qt::DirectConnection);
    QVERIFY(window->isVisible());
    QVERIFY(Dialogs::lastQuestionForTesting().endsWith(Gone));
    QVERIFY(window->isRecordGone());
    QCOMPARE(name->text(), QStringLiteral("Přejmenováno"));
    QCOMPARE(sql(QStringLiteral("select count(*) from %1;").arg(kind.table)).toInt(), reused ? rows : rows - 1);
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where name = 'Přejmenováno';").arg(kind.table)).toInt(), 0);
    if (reused)
        QCOMPARE(storedRow(doctype, other), otherRow);
    // Gone for good: the user's next try says the same and stores nothing either.
    QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
    QVERIFY(window->isVisible());
    if (reused) {
        QCOMPARE(storedRow(doctype, other), otherRow);
        deleteRecord(doctype, other);
    }
}

void TestRegisterEditors::ownDeleteIsNoNews_data()
{
    QTest::addColumn<QByteArray>("doctype");
    for (const char *kind : {"user", "timeauth", "certification", "office", "katastr", "project"})
        QTest::newRow(kind) << QByteArray(kind);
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

void TestRegisterEditors::reloadShowsTheStoredList_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<bool>("asked"); // the window holds an edit: "Uložit" asks, the user loads the stored record
    for (const char *kind : {"project", "user", "certification"}) {
        QTest::addRow("%s, unmodified window, another writer's change", kind) << QByteArray(kind) << false;
        QTest::addRow("%s, Načíst uložený záznam", kind) << QByteArray(kind) << true;
    }
}

// A window that takes its record again from the store shows the stored list
// in place of its own: each entry once, one removed elsewhere gone; and its
// next "Uložit" stores the list as it was stored.
void TestRegisterEditors::reloadShowsTheStoredList()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, asked);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString entry : {QStringLiteral("první"), QStringLiteral("druhá"), QStringLiteral("třetí")}) {
        QFile f(filePath(folder.path(), entry));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("%PDF-1.4 " + entry).toUtf8());
    }
    const int id = recordWithList(doctype, folder.path());
    QVERIFY(id > 0);
    const QString first = entryText(doctype, QStringLiteral("první"));
    const QString third = entryText(doctype, QStringLiteral("třetí"));
    QCOMPARE(storedEntries(doctype, id).size(), 2);
    DocumentWidget *window = openWindow(doctype, id);
    QCOMPARE(shownEntries(doctype, window), storedEntries(doctype, id));
    QVERIFY(!window->isModified());

    if (asked) {
        QLineEdit *name = edit(window, "f_name");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral(" upraveno"));
        QVERIFY(window->isModified());
        changeList(doctype, id, folder.path(), false);
        Dialogs::setNextAnswerForTesting(QMessageBox::Reset);
        QVERIFY(!window->save());
        QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")),
                 qPrintable(Dialogs::lastQuestionForTesting()));
        QVERIFY(!name->text().endsWith(QStringLiteral(" upraveno")));
    } else {
        changeList(doctype, id, folder.path(), true);
        QTRY_VERIFY(shownEntries(doctype, window).contains(third));
    }
    const QStringList expected{first, third}; // sorted
    QCOMPARE(storedEntries(doctype, id), expected);
    QCOMPARE(shownEntries(doctype, window), expected);
    QVERIFY(!window->isModified());
    QVERIFY(Dialogs::shownForTesting().filter(QStringLiteral("odstraněn")).isEmpty());

    Dialogs::resetForTesting();
    QCOMPARE(saveWindow(window), id);
    QVERIFY2(Dialogs::shownForTesting().isEmpty(), qPrintable(Dialogs::shownForTesting().join(QLatin1Char('|'))));
    QCOMPARE(storedEntries(doctype, id), expected);
}

QTEST_MAIN(TestRegisterEditors)
#include "tst_registereditors.moc"
