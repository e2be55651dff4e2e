// What every register's editor window shares: it opens with the keyboard in
// its first field, a record deleted while its window is open is neither
// saved again under a new id nor left unmentioned, a record that took its id
// is neither written over nor deleted from it (project windows too), and
// deleting from the window itself is not reported as a deletion by someone
// else.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSqlQuery>
#include <QToolButton>
#include <QCryptographicHash>
#include <QTabWidget>
#include <optional>

#include "core/waitnotice.h"
#include "framework/abstractdocumentpreview.h"
#include "framework/documentform.h"
#include "listtest.h"
#include "tests/fixtures/readsfail.h"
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

// Every kind of record an editor and a list show.
const char *const EveryKind[] = {"user", "timeauth", "certification", "office", "katastr", "project"};

// A table with a row per kind, for the tests that vary nothing else.
void kindRows()
{
    QTest::addColumn<QByteArray>("doctype");
    for (const char *kind : EveryKind)
        QTest::newRow(kind) << QByteArray(kind);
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
        // What the editor requires, so that its "Uložit" is on.
        u.email = QStringLiteral("ema@example.cz");
        u.mail_subject = QStringLiteral("Výsledky");
        u.mail_zipname = QStringLiteral("vysledky.zip");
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
        QVERIFY(DbTest::deleteProjectAsRead(db(), id));
    else
        QVERIFY(db()->deleteCertification(id));
}

const QString Gone = QStringLiteral("Záznam byl mezitím odstraněn.");
const QString NotDeleted = QStringLiteral("Záznam byl mezitím změněn nebo odstraněn jinde. Nic nebylo odstraněno.");

// Another program changes the stored row (the sqlite3 tool: nobody here is
// told); "replaced": it deletes the project and stores a new one under its id.
void changeElsewhere(const QByteArray &doctype, int id, const QString &how)
{
    const Kind kind = kindOf(doctype);
    if (how == QLatin1String("replaced")) {
        sql(QStringLiteral("delete from files where project = %1; delete from projects where project = %1; "
                           "insert into projects (project, user, certificate, name, zalozeno) "
                           "values (%1, 0, 0, 'Jiný záznam', '2025-04-02 09:00:00');")
                .arg(id));
        return;
    }
    sql(QStringLiteral("update %1 set name = 'Jiný záznam' where %2 = %3;").arg(kind.table, kind.key).arg(id));
}

// This program changes the stored row through the store, which announces it.
void changeHere(const QByteArray &doctype, int id)
{
    const QString other = QStringLiteral("Změněno jiným oknem");
    if (doctype == "user") {
        Db::dbt_users r = db()->users(id).value(0);
        r.phone = other;
        QVERIFY(db()->saveUser(r).isValid());
    } else if (doctype == "timeauth") {
        Db::dbt_timeauths r = db()->timeauths(id).value(0);
        r.url2 = QStringLiteral("https://druha.example.cz");
        QVERIFY(db()->saveTimeauth(r).isValid());
    } else if (doctype == "office") {
        Db::dbt_cadaster_offices r = db()->cadasterOffices(id).value(0);
        r.telephone = other;
        QVERIFY(db()->saveCadasterOffice(r).isValid());
    } else if (doctype == "katastr") {
        Db::dbt_cadaster_areas r = db()->cadasterAreas(id).value(0);
        r.office_number = QStringLiteral("701");
        QVERIFY(db()->saveCadasterArea(r).isValid());
    } else {
        Db::dbt_certifications r = db()->certifications(id).value(0);
        r.notice = other;
        QVERIFY(db()->saveCertification(r).isValid());
    }
}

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
        sql(QStringLiteral("delete from files where project = %1 and path = %2; "
                           "insert into files (project, path, type, hash, output) values (%1, %3, 'RQST', '%4', 1); "
                           "update projects set notice = 'změněno jinde' where project = %1;")
                .arg(id)
                .arg(DbTest::sqlText(filePath(folder, QStringLiteral("druhá"))), DbTest::sqlText(f.fileName()),
                     QString::fromLatin1(hash.toBase64())));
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
    void deleteOnlyWhatWasLoaded_data();
    void deleteOnlyWhatWasLoaded();
    void changedElsewhereOffersOnlyReload_data();
    void changedElsewhereOffersOnlyReload();
    void failedReadIsNoDeletion_data();
    void failedReadIsNoDeletion();
    void previewGoesWithItsRecord_data();
    void previewGoesWithItsRecord();
    void listKeepsItsRowsOnAFailedRead_data();
    void listKeepsItsRowsOnAFailedRead();
    void reloadShowsTheStoredList_data();
    void reloadShowsTheStoredList();
    void userEditorOffersOnlyStoredChoices_data();
    void userEditorOffersOnlyStoredChoices();
    void certificatesButtonOpensCertificates();
    void refusedDeleteKeepsTheWindow_data();
    void refusedDeleteKeepsTheWindow();
    void deleteWaitIsToldOverTheEditor();
    void bookEntrySave_data();
    void bookEntrySave();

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
    for (const char *kind : EveryKind) {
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
    kindRows();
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
    AbstractDocumentListWidget *list = filledList(doctype, &page);
    QVERIFY(list);
    const int row = proxyRowOfId(list, id);
    QVERIFY(row >= 0);
    select(list, row);
    call(list, "slotEdit");
    // Guarded: the window deletes itself once its record is deleted.
    QPointer<DocumentWidget> window = openedWindow<DocumentWidget>(list);
    QVERIFY(window);
    QCOMPARE(window->currentId().toInt(), id);

    QSignalSpy refilled(list, &AbstractDocumentListWidget::sigReloaded);
    confirmNextDeletion();
    window->findChild<QPushButton *>(QStringLiteral("f_delete"))->click();
    QVERIFY(refilled.wait(30000));
    QTest::qWait(50);
    QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("mezitím")).isEmpty(),
             qPrintable(Dialogs::shownForTesting().join(QLatin1Char('|'))));
    QVERIFY(!window || !window->isVisible());
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id)).toInt(),
             0);
}

void TestRegisterEditors::deleteOnlyWhatWasLoaded_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("from");   // "window": its "Odstranit"; "list": with a second row selected
    QTest::addColumn<QString>("change"); // what another program did since the load
    QTest::addColumn<bool>("deleted");
    for (const char *kind : EveryKind) {
        const bool project = QByteArray(kind) == "project";
        for (const char *from : {"window", "list"}) {
            QTest::addRow("%s %s, unchanged", kind, from) << QByteArray(kind) << from << "none" << true;
            // A project is its id and creation time; a register row can only be compared whole.
            QTest::addRow("%s %s, changed", kind, from) << QByteArray(kind) << from << "changed" << project;
            if (project)
                QTest::addRow("%s %s, id taken by a new one", kind, from)
                    << QByteArray(kind) << from << "replaced" << false;
        }
    }
}

// A delete removes only the record the window or the list row was made
// from. Another program's change or new record under the id is neither
// deleted nor touched (nor, for a project, its files); the others selected
// in the list are deleted, and the user is told per record left.
void TestRegisterEditors::deleteOnlyWhatWasLoaded()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, from);
    QFETCH(QString, change);
    QFETCH(bool, deleted);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    const int second = from == QLatin1String("list") ? storedRecord(doctype, true) : 0;
    QVERIFY(id > 0);
    const QString count = QStringLiteral("select count(*) from %1 where %2 = %3;").arg(kind.table, kind.key);

    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_delete_loaded"));
    DocumentWidget *window = nullptr;
    AbstractDocumentListWidget *list = nullptr;
    if (from == QLatin1String("window")) {
        window = openWindow(doctype, id);
    } else {
        list = filledList(doctype, &page);
        QVERIFY(list);
        QItemSelectionModel *selection = list->treeView()->selectionModel();
        for (int record : {id, second}) {
            const int row = proxyRowOfId(list, record);
            QVERIFY(row >= 0);
            selection->select(list->proxy()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    if (change != QLatin1String("none"))
        changeElsewhere(doctype, id, change);
    const QString stored = storedRow(doctype, id);

    confirmNextDeletion();
    if (window)
        QMetaObject::invokeMethod(window, "slotDelete", Qt::DirectConnection);
    else
        call(list, "slotDel");
    QCOMPARE(sql(count.arg(id)).toInt(), deleted ? 0 : 1);
    if (second)
        QCOMPARE(sql(count.arg(second)).toInt(), 0);
    if (deleted) {
        QVERIFY(Dialogs::shownForTesting().filter(QStringLiteral("mezitím")).isEmpty());
        return;
    }
    QCOMPARE(storedRow(doctype, id), stored);
    if (window) {
        QVERIFY(window->isVisible());
        // A project that is not the one loaded is gone for its window; a
        // changed register row stays the window's to reload.
        const bool gone = change == QLatin1String("replaced");
        QCOMPARE(Dialogs::lastQuestionForTesting(), window->title() + QLatin1Char('\n') + (gone ? Gone : NotDeleted));
        QCOMPARE(window->isRecordGone(), gone);
    } else {
        const QString said = Dialogs::lastQuestionForTesting();
        if (doctype == "project")
            QVERIFY2(said.endsWith(QStringLiteral("Projekt „Zakázka Zkušov“ byl mezitím odstraněn jinde. Jiný projekt se "
                                                  "stejným číslem odstraněn nebyl.")),
                     qPrintable(said));
        else
            QVERIFY2(said.endsWith(QStringLiteral("byl mezitím změněn nebo odstraněn jinde. Odstraněn nebyl.")),
                     qPrintable(said));
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
    }
    deleteRecord(doctype, id);
}

void TestRegisterEditors::changedElsewhereOffersOnlyReload_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<bool>("here"); // changed by this program (announced), else by another program
    for (const char *kind : {"user", "timeauth", "certification", "office", "katastr"}) {
        QTest::addRow("%s changed by another program", kind) << QByteArray(kind) << false;
        QTest::addRow("%s changed in this program", kind) << QByteArray(kind) << true;
    }
}

// The store cannot tell another program's change of a register row from a
// new row under the same id: without a change announced here the user may
// only reload or go back, and "Uložit moje hodnoty" is not offered (even a
// queued "Uložit" answer stores nothing). A change made in this program
// keeps the choice to store the user's values.
void TestRegisterEditors::changedElsewhereOffersOnlyReload()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, here);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    DocumentWidget *window = openWindow(doctype, id);
    QLineEdit *name = edit(window, "f_name");
    QVERIFY(name);
    name->setText(QStringLiteral("Přejmenováno"));
    if (here)
        changeHere(doctype, id);
    else
        changeElsewhere(doctype, id, QStringLiteral("changed"));
    QTest::qWait(20);
    const QString stored = storedRow(doctype, id);

    Dialogs::setNextAnswerForTesting(QMessageBox::Save);
    QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
    const QString asked = Dialogs::lastQuestionForTesting();
    QVERIFY2(asked.contains(QStringLiteral("Záznam byl mezitím změněn.")), qPrintable(asked));
    QCOMPARE(asked.contains(QStringLiteral("Uložit vaše hodnoty")), here);
    const QString named = sql(QStringLiteral("select name from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id));
    if (here) {
        QCOMPARE(named, QStringLiteral("Přejmenováno"));
    } else {
        QCOMPARE(storedRow(doctype, id), stored);
        QVERIFY(window->isVisible());
        QCOMPARE(name->text(), QStringLiteral("Přejmenováno"));
    }
    deleteRecord(doctype, id);
}

void TestRegisterEditors::failedReadIsNoDeletion_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ioError"); // else another program's exclusive lock
    for (const char *kind : EveryKind)
        for (const char *action : {"Uložit", "Odstranit", "oznámení", "Načíst uložený záznam"})
            for (bool ioError : {false, true})
                QTest::addRow("%s, %s, %s", kind, action, ioError ? "I/O error" : "locked")
                    << QByteArray(kind) << QString::fromUtf8(action) << ioError;
}

// A check that cannot read the store (another program's exclusive lock
// past the busy time-out, an I/O error) is no deletion: after the store's
// error report the window says the record was not saved, keeps the input,
// "Uložit" and "Odstranit", marks nothing gone, and saves once the store can
// be read. "Načíst uložený záznam" whose reads fail (they start failing while
// the question is open) changes nothing shown, and the typed value still
// counts as unsaved.
void TestRegisterEditors::failedReadIsNoDeletion()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, action);
    QFETCH(bool, ioError);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    DocumentWidget *window = openWindow(doctype, id);
    QLineEdit *name = edit(window, "f_name");
    QVERIFY(name);
    name->setFocus();
    name->selectAll();
    typeText(name, QStringLiteral("Přejmenováno"));
    QVERIFY(window->isModified());
    auto *remove = window->findChild<QPushButton *>(QStringLiteral("f_delete"));
    const bool reloading = action == QStringLiteral("Načíst uložený záznam");
    {
        std::optional<Fixtures::ReadsFail> reads;
        const auto failReads = [&] { reads.emplace(db(), ioError); };
        DbTest::clearMessages();
        if (reloading) {
            changeElsewhere(doctype, id, QStringLiteral("changed"));
            Fixtures::AtNextQuestion whileAsked(failReads);
            Dialogs::setNextAnswerForTesting(QMessageBox::Reset);
            QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
            QVERIFY(reads);
        } else {
            failReads();
        }
        if (ioError && !reads->ok())
            QSKIP(qPrintable(reads->error()));
        QVERIFY2(reads->ok(), qPrintable(reads->error()));
        if (reloading) {
            QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")),
                     qPrintable(Dialogs::lastQuestionForTesting()));
        } else if (action == QStringLiteral("Uložit")) {
            QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
            QCOMPARE(Dialogs::lastQuestionForTesting(), window->title() + QStringLiteral("\nZáznam se nepodařilo uložit."));
        } else if (action == QStringLiteral("Odstranit")) {
            // The delete cannot begin either; the store says why, nothing is deleted.
            confirmNextDeletion();
            QMetaObject::invokeMethod(window, "slotDelete", Qt::DirectConnection);
            // Nothing deleted: the save below, once the store can be read, finds the record.
            QCOMPARE(Dialogs::lastQuestionForTesting(), window->title() + QStringLiteral("\nZáznam se nepodařilo odstranit."));
        } else {
            // As the store announces a change made in this program.
            window->slotRecordChanged(id);
            QTest::qWait(50);
            QVERIFY(Dialogs::shownForTesting().filter(Gone).isEmpty());
        }
        // The store's own report (a delete that cannot begin under an I/O error is only logged); a lock
        // that outlasted the wait is told in Czech.
        if (action != QStringLiteral("Odstranit"))
            QVERIFY2(DbTest::lastMessage().contains(ioError ? QStringLiteral("Chyba databáze")
                                                            : QStringLiteral("Záznam nelze načíst: databázi")),
                     qPrintable(DbTest::lastMessage()));
        QVERIFY(window->isVisible());
        QVERIFY(!window->isRecordGone());
        QVERIFY(canSave(window));
        QVERIFY(remove->isEnabled());
        QCOMPARE(name->text(), QStringLiteral("Přejmenováno"));
        QVERIFY(window->isModified());
    }
    QVERIFY(Dialogs::shownForTesting().filter(Gone).isEmpty());
    if (reloading) {
        // Readable again, the same answer shows the stored record.
        Dialogs::setNextAnswerForTesting(QMessageBox::Reset);
        QMetaObject::invokeMethod(window, "slotSave", Qt::DirectConnection);
        QCOMPARE(name->text(), QStringLiteral("Jiný záznam"));
        QVERIFY(!window->isModified());
        deleteRecord(doctype, id);
        return;
    }
    QCOMPARE(saveWindow(window), id);
    QCOMPARE(sql(QStringLiteral("select name from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id)),
             QStringLiteral("Přejmenováno"));
    deleteRecord(doctype, id);
}

void TestRegisterEditors::previewGoesWithItsRecord_data()
{
    kindRows();
}

// After the list deleted the record shown in its preview, the preview does
// not go on showing it.
void TestRegisterEditors::previewGoesWithItsRecord()
{
    QFETCH(QByteArray, doctype);
    const int id = storedRecord(doctype);
    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_preview_delete"));
    AbstractDocumentListWidget *list = filledList(doctype, &page);
    QVERIFY(list);
    select(list, proxyRowOfId(list, id));
    QVERIFY(list->preview() && !list->preview()->isHidden());

    QSignalSpy refilled(list, &AbstractDocumentListWidget::sigReloaded);
    confirmNextDeletion();
    call(list, "slotDel");
    QVERIFY(refilled.wait(30000));
    QCOMPARE(proxyRowOfId(list, id), -1);
    QVERIFY(list->preview()->isHidden());
}

void TestRegisterEditors::listKeepsItsRowsOnAFailedRead_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<bool>("deleting"); // the list's delete of the record, else a refill
    QTest::addColumn<bool>("ioError");  // else another program's exclusive lock
    for (const char *kind : EveryKind)
        for (bool deleting : {false, true})
            for (bool ioError : {false, true})
                QTest::addRow("%s, %s, %s", kind, deleting ? "delete" : "refill", ioError ? "I/O error" : "locked")
                    << QByteArray(kind) << deleting << ioError;
}

// A list refilled while the store cannot be read keeps the rows it shows
// (an empty list would read as if every record had gone); its delete then
// deletes nothing and says of no record that it went elsewhere.
void TestRegisterEditors::listKeepsItsRowsOnAFailedRead()
{
    QFETCH(QByteArray, doctype);
    QFETCH(bool, deleting);
    QFETCH(bool, ioError);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_failed_read"));
    AbstractDocumentListWidget *list = filledList(doctype, &page);
    QVERIFY(list);
    const int rows = list->proxy()->rowCount();
    QVERIFY(proxyRowOfId(list, id) >= 0);
    const QString stored = storedRow(doctype, id);
    Dialogs::resetForTesting();
    {
        Fixtures::ReadsFail reads(db(), ioError);
        if (ioError && !reads.ok())
            QSKIP(qPrintable(reads.error()));
        QVERIFY2(reads.ok(), qPrintable(reads.error()));
        DbTest::clearMessages();
        if (deleting) {
            list->treeView()->selectionModel()->select(list->proxy()->index(proxyRowOfId(list, id), 0),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            confirmNextDeletion();
            QSignalSpy refilled(list, &AbstractDocumentListWidget::sigReloaded);
            call(list, "slotDel");
            QVERIFY(refilled.count() > 0 || refilled.wait(30000));
        } else {
            RegistersTest::reload(list);
        }
        // The store's report (a delete that cannot begin under an I/O error is only logged).
        if (!deleting || !ioError)
            QVERIFY(DbTest::messageCount() > 0);
        QCOMPARE(list->proxy()->rowCount(), rows);
        QVERIFY(proxyRowOfId(list, id) >= 0);
    }
    QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("odstraněn")).isEmpty(),
             qPrintable(Dialogs::shownForTesting().join('|')));
    QCOMPARE(storedRow(doctype, id), stored);
    QCOMPARE(sql(QStringLiteral("select count(*) from %1 where %2 = %3;").arg(kind.table, kind.key).arg(id)),
             QStringLiteral("1"));
    deleteRecord(doctype, id);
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

void TestRegisterEditors::userEditorOffersOnlyStoredChoices_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("modified"); // the user typed into the editor before the change
    for (const char *box : {"f_def_timeauth", "f_def_certificate"}) {
        for (bool modified : {false, true}) {
            const char *state = modified ? "modified" : "unmodified";
            QTest::addRow("%s, deleted in this program, %s", box, state) << box << "deleted here" << modified;
            // (A certificate added is a change of the user's own row, unannounced to its editor.)
            if (QByteArray(box) == "f_def_timeauth")
                QTest::addRow("%s, another added before it, %s", box, state) << box << "added" << modified;
        }
    }
    // Unannounced; the user's row stays as it was (a certificate's would not: it counts in the row's state).
    QTest::newRow("f_def_timeauth, deleted by another program, modified") << "f_def_timeauth" << "deleted elsewhere"
                                                                          << true;
}

// The user editor's default certificate and authority follow the store: a
// choice deleted meanwhile is offered no more and never stored (not even by
// "Uložit moje hodnoty", nor when another program deleted it unannounced),
// so a new record taking its id does not become the user's default; a new
// choice is offered and the current one kept. None of it is a change of the
// user's: an unmodified editor stays unmodified and takes its row's change.
void TestRegisterEditors::userEditorOffersOnlyStoredChoices()
{
    QFETCH(QString, box);
    QFETCH(QString, change);
    QFETCH(bool, modified);
    const bool authority = box == QLatin1String("f_def_timeauth");
    const int user = storedRecord("user");
    Db::dbt_timeauths t;
    t.name = QStringLiteral("Výchozí razítka");
    t.url = QStringLiteral("https://vychozi.example.cz");
    const int timeauth = db()->saveTimeauth(t).toInt();
    sql(QStringLiteral("insert into certificates (user, keystore_type, name) values (%1, 'INTERNAL', 'Výchozí podpis');")
            .arg(user));
    const int certificate = sql(QStringLiteral("select max(certificate) from certificates;")).toInt();
    sql(QStringLiteral("update users set default_timeauth = %1, default_certificate = %2 where user = %3;")
            .arg(timeauth)
            .arg(certificate)
            .arg(user));
    const int chosen = authority ? timeauth : certificate;
    const auto cleanUp = qScopeGuard([&] {
        currentUser()->setUser(0);
        sql(QStringLiteral("delete from timeauths where name in ('Výchozí razítka', 'A první razítka', 'Žlutá razítka'); "
                           "delete from certificates where user = %1;")
                .arg(user));
        deleteRecord("user", user);
    });

    DocumentWidget *window = openWindow("user", user);
    auto *choice = window->findChild<QComboBox *>(box);
    QVERIFY(choice);
    QCOMPARE(choice->currentData().toInt(), chosen);
    if (modified)
        edit(window, "f_phone")->setText(QStringLiteral("777 111 222"));

    int added = 0;
    if (change == QLatin1String("added")) {
        Db::dbt_timeauths first;
        first.name = QStringLiteral("A první razítka");
        first.url = QStringLiteral("https://prvni.example.cz");
        added = db()->saveTimeauth(first).toInt();
        QVERIFY(added > 0);
    } else if (change == QLatin1String("deleted here")) {
        QVERIFY(authority ? db()->deleteTimeauth(chosen) : db()->deleteCertificate(chosen));
    } else {
        sql(QStringLiteral("delete from timeauths where timeauth = %1;").arg(chosen));
    }
    QTest::qWait(50);
    const bool gone = change != QLatin1String("added");
    if (change == QLatin1String("added")) {
        QVERIFY(choice->findData(added) >= 0);
        QVERIFY(choice->findData(added) < choice->findData(chosen));
        QCOMPARE(choice->currentData().toInt(), chosen);
    } else if (change == QLatin1String("deleted here")) {
        QCOMPARE(choice->findData(chosen), -1);
        QCOMPARE(choice->currentIndex(), -1);
    }
    QCOMPARE(window->isModified(), modified);
    if (!modified && gone) // the store reset the row's default; the unmodified editor took it
        QCOMPARE(choice->currentIndex(), -1);

    // A question, if any, is "Uložit moje hodnoty".
    Dialogs::setNextAnswerForTesting(QMessageBox::Save);
    QCOMPARE(saveWindow(window), user);
    const QString column = authority ? QStringLiteral("default_timeauth") : QStringLiteral("default_certificate");
    QCOMPARE(sql(QStringLiteral("select %1 from users where user = %2;").arg(column).arg(user)).toInt(),
             gone ? 0 : chosen);
    if (!gone || !authority)
        return;

    // The next new authority takes the deleted one's id: it is nobody's
    // default, and a new project window does not take it for the user's
    // (with no default it shows the first authority listed; this one is last).
    currentUser()->setUser(user);
    Db::dbt_timeauths next;
    next.name = QStringLiteral("Žlutá razítka");
    next.url = QStringLiteral("https://dalsi.example.cz");
    QCOMPARE(db()->saveTimeauth(next).toInt(), timeauth);
    QCOMPARE(sql(QStringLiteral("select default_timeauth from users where user = %1;").arg(user)).toInt(), 0);
    QCOMPARE(currentUser()->user().default_timeauth, 0);
    DocumentWidget *project = openWindow("project", QVariant());
    auto *projectAuthority = project->findChild<QComboBox *>(QStringLiteral("f_timeauthority"));
    QVERIFY(projectAuthority);
    QVERIFY(projectAuthority->count() > 1);
    QCOMPARE(projectAuthority->findData(timeauth), projectAuthority->count() - 1);
    QVERIFY2(projectAuthority->currentData().toInt() != timeauth, qPrintable(projectAuthority->currentText()));
}

// "…" beside "Certifikát" in a project window opens the logged-in user's
// editor on its certificates.
void TestRegisterEditors::certificatesButtonOpensCertificates()
{
    const int user = storedRecord("user");
    currentUser()->setUser(user);
    const auto cleanUp = qScopeGuard([&] {
        currentUser()->setUser(0);
        closeWindows();
        deleteRecord("user", user);
    });
    DocumentWidget *project = openWindow("project", QVariant());
    auto *button = project->findChild<QToolButton *>(QStringLiteral("f_certificate_change"));
    QVERIFY(button && button->isEnabled());
    const QWidgetList before = QApplication::topLevelWidgets();
    button->click();
    DocumentWidget *editor = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<DocumentWidget *>(w); d && d != project && d->isVisible())
            editor = d;
    QVERIFY(editor);
    QCOMPARE(editor->currentId().toInt(), user);
    auto *tabs = editor->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"));
    QVERIFY(tabs);
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("f_tab_certificates"));
}

void TestRegisterEditors::refusedDeleteKeepsTheWindow_data()
{
    QTest::addColumn<QByteArray>("doctype");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("fromList"); // the list's delete, else the editor's "Odstranit"
    for (bool fromList : {false, true}) {
        const char *where = fromList ? "list" : "editor";
        QTest::addRow("office in use, %s", where) << QByteArray("office") << "in use" << fromList;
        QTest::addRow("user with a project, %s", where) << QByteArray("user") << "in use" << fromList;
        QTest::addRow("unused office, a reader past the busy time-out, %s", where)
            << QByteArray("office") << "reader" << fromList;
    }
}

// A delete the store refuses (the record is in use, or its commit gives up
// under another program's reader) says why and changes nothing: the editor
// stays open and usable, announces no deletion, and the list it came from
// keeps the row and what the user searched for.
void TestRegisterEditors::refusedDeleteKeepsTheWindow()
{
    QFETCH(QByteArray, doctype);
    QFETCH(QString, refusal);
    QFETCH(bool, fromList);
    const Kind kind = kindOf(doctype);
    const int id = storedRecord(doctype);
    QVERIFY(id > 0);
    int project = 0;
    if (refusal == QLatin1String("in use")) {
        Db::dbt_projects p;
        p.name = QStringLiteral("Zakázka, která záznam používá");
        p.zalozeno = QDateTime(QDate(2025, 3, 1), QTime(8, 30));
        if (doctype == "office")
            p.office = id;
        else
            p.user = id;
        project = db()->saveProject(p).toInt();
        QVERIFY(project > 0);
    }
    const auto cleanUp = qScopeGuard([&] {
        closeWindows();
        if (project)
            DbTest::deleteProjectAsRead(db(), project);
        deleteRecord(doctype, id);
    });
    const QString stored = storedRow(doctype, id);
    const QString message = refusal == QLatin1String("reader")
                                ? QStringLiteral("Změnu nelze uložit: databázi %1 právě čte jiný program (například "
                                                 "zálohování). Počkejte, až skončí, a zkuste to znovu.")
                                      .arg(dbFile())
                            : doctype == "office" ? QStringLiteral("Katastrální pracoviště je přiřazeno některému projektu.")
                                                  : QStringLiteral("Uživatel má nějaký projekt.");

    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_refused_delete"));
    AbstractDocumentListWidget *list = filledList(doctype, &page);
    QVERIFY(list);
    const QString searched = doctype == "office" ? QStringLiteral("Zkušov") : QStringLiteral("Cibulka");
    list->f_findtext->setText(searched);
    QTRY_COMPARE(list->proxy()->search(), searched);
    const int row = proxyRowOfId(list, id);
    QVERIFY(row >= 0);
    select(list, row);
    QPointer<DocumentWidget> window;
    if (!fromList) {
        call(list, "slotEdit");
        window = openedWindow<DocumentWidget>(list);
        QVERIFY(window);
    }
    std::optional<QSignalSpy> announced;
    if (window)
        announced.emplace(window.data(), &DocumentWidget::documentDeleted);

    DbTest::clearMessages();
    {
        std::optional<Fixtures::CommitsFail> reader;
        if (refusal == QLatin1String("reader")) {
            reader.emplace(db(), kind.table);
            QVERIFY2(reader->ok(), qPrintable(reader->error()));
        }
        confirmNextDeletion();
        if (window) {
            QMetaObject::invokeMethod(window, "slotDelete", Qt::DirectConnection);
        } else {
            // The list refills after its delete, from the store.
            QSignalSpy refilled(list, &AbstractDocumentListWidget::sigReloaded);
            call(list, "slotDel");
            QVERIFY(refilled.count() > 0 || refilled.wait(30000));
        }
    }
    QCOMPARE(DbTest::lastMessage(), message);
    QTest::qWait(100);
    QCOMPARE(storedRow(doctype, id), stored);
    if (!fromList) {
        QVERIFY(window); // not closed and gone
        QVERIFY(window->isVisible());
        QVERIFY(window->isEnabled());
        QVERIFY(window->findChild<QPushButton *>(QStringLiteral("f_delete"))->isEnabled());
        QVERIFY(canSave(window));
        QVERIFY(!window->isRecordGone());
        QCOMPARE(announced->count(), 0);
    }
    QCOMPARE(list->f_findtext->text(), searched);
    QVERIFY(proxyRowOfId(list, id) >= 0);
}

// "Odstranit" answered "Ano" while another program holds the whole file
// (a VACUUM, an import) for longer than a moment: the delete waits for it
// with the notice over the editor, whichever window the window system makes
// active then, and the question that has just closed does not stand on the
// screen meanwhile: the editor is painted again under it before the wait,
// without processing events. The record is deleted once the lock is gone.
void TestRegisterEditors::deleteWaitIsToldOverTheEditor()
{
    const int id = storedRecord("office");
    QVERIFY(id > 0);
    Db::Database::setBusyTimeoutForTesting(20000);
    const auto cleanUp = qScopeGuard([&] {
        closeWindows();
        Db::Database::setBusyTimeoutForTesting(0);
        deleteRecord("office", id);
    });
    QWidget page;
    page.setObjectName(QStringLiteral("f_tab_delete_wait"));
    AbstractDocumentListWidget *list = filledList("office", &page);
    QVERIFY(list);
    const int row = proxyRowOfId(list, id);
    QVERIFY(row >= 0);
    select(list, row);
    call(list, "slotEdit");
    QPointer<DocumentWidget> editor = openedWindow<DocumentWidget>(list);
    QVERIFY(editor);
    editor->resize(800, 600);
    QVERIFY(QTest::qWaitForWindowExposed(editor));

    // What is painted of the editor, in its own coordinates, from the moment
    // the question closes.
    QRegion painted;
    bool counting = false;
    struct PaintWatch : QObject
    {
        std::function<void(QWidget *, const QRegion &)> seen;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType())
                seen(static_cast<QWidget *>(watched), static_cast<QPaintEvent *>(event)->region());
            return false;
        }
    } watch;
    watch.seen = [&](QWidget *widget, const QRegion &region) {
        if (counting && widget->window() == editor)
            painted += region.translated(widget->mapTo(editor, QPoint(0, 0)));
    };
    qApp->installEventFilter(&watch);
    const auto unwatch = qScopeGuard([&] { qApp->removeEventFilter(&watch); });

    // Another window of the program, which the window system may activate as
    // the question closes.
    QWidget elsewhere;
    elsewhere.setGeometry(editor->geometry().translated(editor->width() + 40, 0));
    elsewhere.show();
    QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));

    DbTest::WriteLockHolder holder(dbFile(), 1500, QStringLiteral("begin exclusive;"));
    QRect question; // where the question stood, in the editor's coordinates
    Dialogs::setNextExecForTesting([&](QDialog *dialog) {
        // The question stands over the editor's corner, away from where the
        // notice goes, while the other program takes the file; then the
        // button closes it, as exec does, and no event is processed since.
        dialog->setGeometry(QRect(editor->geometry().topLeft() + QPoint(20, 20), QSize(240, 110)));
        dialog->show();
        question = QRect(QPoint(20, 20), dialog->frameGeometry().size());
        if (!holder.lock())
            return int(QDialog::Rejected);
        dialog->hide();
        QApplication::setActiveWindow(&elsewhere);
        counting = true;
        return int(QDialog::Accepted);
    });

    QStringList seen;
    const QMetaObject::Connection told =
        connect(db(), &Db::Database::waitingForLock, this, [&](bool waiting) {
            if (!waiting)
                return;
            auto *notice = qobject_cast<QLabel *>(WaitNotice::current());
            seen << (notice && notice->window() == editor && notice->isVisible() ? notice->text()
                                                                                  : QStringLiteral("no notice over the editor"));
            if (!(QRegion(question) - painted).isEmpty())
                seen << QStringLiteral("the closed question still stands over the editor");
        });
    const auto untell = qScopeGuard([&] { disconnect(told); });
    DbTest::clearMessages();
    QMetaObject::invokeMethod(editor, "slotDelete", Qt::DirectConnection);
    QVERIFY2(holder.error().isEmpty(), qPrintable(holder.error()));
    QCOMPARE(seen.join(QLatin1String(" | ")),
             QStringLiteral("Databázi právě používá jiný program. Čekám, až skončí (nejvýše 20 s)…"));
    QVERIFY(!WaitNotice::current());
    QCOMPARE(DbTest::messageCount(), 0);
    QCOMPARE(storedRow("office", id), QString());
}

void TestRegisterEditors::bookEntrySave_data()
{
    QTest::addColumn<bool>("newEntry");       // a new window of the book, else the project's entry opened
    QTest::addColumn<QString>("pair");        // typed: "own", "taken" (the other entry's), "other year", "free"
    QTest::addColumn<bool>("projectDeleted"); // the project deleted while the note is typed
    QTest::addColumn<bool>("stored");
    QTest::newRow("project deleted meanwhile, Uložit moje hodnoty") << false << "own" << true << true;
    QTest::newRow("own number and year, note changed") << false << "own" << false << true;
    QTest::newRow("another entry's number and year") << false << "taken" << false << false;
    QTest::newRow("another entry's number in another year") << false << "other year" << false << true;
    QTest::newRow("new entry, free number") << true << "free" << false << true;
    QTest::newRow("new entry, another entry's number and year") << true << "taken" << false << false;
}

// The book's editor writes the user's fields only. The project is shown, but
// the link is the store's: a project deleted under a modified editor stays
// unlinked when the user keeps their values, so a later project under its id
// inherits nothing; a new entry has no project. A number and year another
// entry holds is refused in Czech before the store's constraint would speak,
// and nothing is stored.
void TestRegisterEditors::bookEntrySave()
{
    QFETCH(bool, newEntry);
    QFETCH(QString, pair);
    QFETCH(bool, projectDeleted);
    QFETCH(bool, stored);
    const int year = 2035;
    const auto clearYear = [year] {
        sql(QStringLiteral("delete from certification_dates where certification in "
                           "(select certification from certifications where year between %1 and %2); "
                           "delete from certifications where year between %1 and %2;")
                .arg(year)
                .arg(year + 1));
    };
    clearYear();
    Db::dbt_projects p;
    p.name = QStringLiteral("Projekt F leden");
    p.zalozeno = QDateTime(QDate(2035, 1, 3), QTime(9, 0));
    const int project = db()->saveProject(p).toInt();
    QVERIFY(project > 0);
    const auto cleanUp = qScopeGuard([&] {
        closeWindows();
        clearYear();
        if (!db()->projects(project).isEmpty())
            deleteRecord("project", project);
    });
    Db::dbt_certifications entry;
    entry.number = 1;
    entry.year = year;
    entry.project = project;
    entry.name = p.name;
    entry.dates = {dateOf(QStringLiteral("2035-01-20 10:00:00"))};
    entry.certification = db()->saveCertification(entry).toInt();
    Db::dbt_certifications other;
    other.number = 2;
    other.year = year;
    other.name = QStringLiteral("Jiný zápis");
    other.certification = db()->saveCertification(other).toInt();
    QVERIFY(entry.certification > 0 && other.certification > 0);

    DocumentWidget *window = openWindow("certification", newEntry ? QVariant() : QVariant(entry.certification));
    auto *number = window->findChild<QSpinBox *>(QStringLiteral("f_number"));
    auto *yearBox = window->findChild<QSpinBox *>(QStringLiteral("f_year"));
    auto *notice = window->findChild<QPlainTextEdit *>(QStringLiteral("f_notice"));
    QVERIFY(number && yearBox && notice);
    QCOMPARE(label(window, "f_project")->text(), newEntry ? QStringLiteral("---") : QString::number(project));
    notice->setFocus();
    typeText(notice, QStringLiteral("poznámka F"));
    const int typedYear = pair == QLatin1String("other year") ? year + 1 : year;
    const int typedNumber = pair == QLatin1String("own") ? 1 : pair == QLatin1String("free") ? 3 : 2;
    yearBox->setValue(typedYear);
    number->setValue(typedNumber);
    QVERIFY(window->isModified());
    if (projectDeleted) {
        QVERIFY(DbTest::deleteProjectAsRead(db(), project));
        QTest::qWait(20);
        // The modified window keeps what it loaded until "Uložit".
        QCOMPARE(label(window, "f_project")->text(), QString::number(project));
        Dialogs::setNextAnswerForTesting(QMessageBox::Save);
    }
    const QString book = sql(QStringLiteral("select * from certifications where year between %1 and %2; "
                                            "select * from certification_dates;")
                                 .arg(year)
                                 .arg(year + 1));
    DbTest::clearMessages();
    const int saved = saveWindow(window);
    if (projectDeleted)
        QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Uložit vaše hodnoty")),
                 qPrintable(Dialogs::lastQuestionForTesting()));
    // The store's own report never shows: no raw constraint text.
    QCOMPARE(DbTest::messageCount(), 0);
    if (!stored) {
        QCOMPARE(saved, 0);
        QCOMPARE(Dialogs::lastQuestionForTesting(),
                 window->title()
                     + QStringLiteral("\nZáznam se nepodařilo uložit.\nV knize ověření už je jiný záznam s číslem "
                                      "%1/%2. Zvolte jiné číslo ověření.")
                           .arg(typedNumber)
                           .arg(typedYear));
        QVERIFY(window->isVisible());
        QCOMPARE(notice->toPlainText(), QStringLiteral("poznámka F"));
        QCOMPARE(sql(QStringLiteral("select * from certifications where year between %1 and %2; "
                                    "select * from certification_dates;")
                         .arg(year)
                         .arg(year + 1)),
                 book);
        return;
    }
    QVERIFY(saved > 0);
    QCOMPARE(saved == entry.certification, !newEntry);
    const Db::dbt_certifications row = db()->certifications(saved).value(0);
    QCOMPARE(row.notice, QStringLiteral("poznámka F"));
    QCOMPARE(row.number, typedNumber);
    QCOMPARE(row.year, typedYear);
    QCOMPARE(row.project, newEntry || projectDeleted ? 0 : project);
    QCOMPARE(row.dates, newEntry ? QList<QDateTime>() : entry.dates);
    QCOMPARE(db()->certifications(other.certification).value(0).number, other.number);
}

QTEST_MAIN(TestRegisterEditors)
#include "tst_registereditors.moc"
