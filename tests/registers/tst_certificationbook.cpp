// The certification book: editor, date list, list and preview on a real database.
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QSpinBox>

#include "core/documentregistry.h"
#include "framework/documentform.h"
#include "registers/certificationbook.h"
#include "registers/documentcertification.h"
#include "registers/documentlistcertification.h"
#include "registers/documentpreviewcertification.h"
#include "registers/formlistdates.h"
#include "listtest.h"

using namespace RegistersTest;

namespace {

Db::Database *db()
{
    return Db::Database::database(nullptr);
}

QDateTime at(int month, int day, int hour = 10)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, 0));
}

int saveEntry(int number, int year, const QList<QDateTime> &dates = {}, int project = 0)
{
    Db::dbt_certifications e;
    e.number = number;
    e.year = year;
    e.dates = dates;
    e.project = project;
    e.name = QStringLiteral("Zápis %1/%2").arg(number).arg(year);
    return db()->saveCertification(e).toInt();
}


QSpinBox *spin(QWidget *window, const char *name)
{
    return window->findChild<QSpinBox *>(QLatin1String(name));
}


// A date typed into a new row of an open entry's dates list: the row's
// field, still open with the text, or null when it did not get the focus.
QLineEdit *typeIntoNewRow(DocumentWidget *window, const QString &text)
{
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    window->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"))->setCurrentWidget(dates->parentWidget());
    dates->addItemAction()->trigger();
    auto *typing = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (!typing || !dates->isAncestorOf(typing))
        return nullptr;
    QTest::keyClicks(typing, text);
    return typing;
}

QString storedDates(int id)
{
    return sql(QStringLiteral("select group_concat(date, '|') from (select date from certification_dates "
                              "where certification = %1 order by date);")
                   .arg(id));
}

// Stands in for the project window: remembers what each one was loaded with.
class ProjectStubForm : public DocumentForm
{
    Q_OBJECT
public:
    using DocumentForm::DocumentForm;
    static QList<int> &loaded()
    {
        static QList<int> ids;
        return ids;
    }
    QVariant save() override { return QVariant(); }
    void load(const QVariant &id) override { loaded().append(id.toInt()); }

protected:
    void dropEvent(QDropEvent *) override {}
};

class ProjectStub : public DocumentWidget
{
    Q_OBJECT
public:
    explicit ProjectStub(QWidget *parent) : DocumentWidget(parent) { setForm(new ProjectStubForm(this)); }
    QString settingsName() const override { return QStringLiteral("document_project_stub"); }
    bool deleteDocument(const QVariant &) override { return true; }
};

} // namespace

class TestCertificationBook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void linkedProject_data();
    void linkedProject();
    void nextNumber_data();
    void nextNumber();
    void duplicateKeepsWindow();
    void failedDateLeavesFileAsItWas();
    void typedDateStored_data();
    void typedDateStored();
    void datesNewestOnTop();
    void tabAfterTypedDateOpensNoOtherRow_data();
    void tabAfterTypedDateOpensNoOtherRow();
    void unfilledDateNotStored();
    void refusedDateNotStored_data();
    void refusedDateNotStored();
    void projectSurvivesEdit();
    void staleEditorKeepsTheRunsDate_data();
    void staleEditorKeepsTheRunsDate();
    void listFollowsChanges();
    void projectLink_data();
    void projectLink();
    void previewUnknownId();

private:
    DocumentListCertification *watchedList();

    QObject m_root;
    QWidget m_mainWindow;
    int m_year = QDate::currentDate().year();
};

void TestCertificationBook::initTestCase()
{
    QVERIFY(setUp(&m_root));
    DocumentRegistry::registerKind("project", [](QWidget *parent) { return new ProjectStub(parent); }, {});
}

void TestCertificationBook::init()
{
    sql(QStringLiteral("delete from certification_dates; delete from certifications; delete from projects; "
                       "select 1;"));
    ProjectStubForm::loaded().clear();
}

void TestCertificationBook::cleanup()
{
    qDeleteAll(m_mainWindow.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    closeWindows();
    DbTest::clearMessages();
    Dialogs::resetForTesting();
}

DocumentListCertification *TestCertificationBook::watchedList()
{
    auto *page = new QWidget(&m_mainWindow);
    page->setObjectName(QStringLiteral("f_tabBook"));
    auto *list = openList<DocumentListCertification>(page);
    watch(list);
    return list;
}

void TestCertificationBook::linkedProject_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("project");
    QTest::newRow("project") << QStringLiteral("project:///12") << 12;
    QTest::newRow("not a number") << QStringLiteral("project:///x") << 0;
    QTest::newRow("zero") << QStringLiteral("project:///0") << 0;
    QTest::newRow("negative") << QStringLiteral("project:///-3") << 0;
    QTest::newRow("other scheme") << QStringLiteral("http://12") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestCertificationBook::linkedProject()
{
    QFETCH(QString, link);
    QFETCH(int, project);
    QCOMPARE(CertificationBook::linkedProject(link), project);
}

// The proposal is the year's greatest number plus 1, not the first gap.
void TestCertificationBook::nextNumber_data()
{
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<int>("otherYear"); // a number stored in the previous year, 0 none
    QTest::addColumn<int>("expected");
    QTest::newRow("empty year") << QList<int>{} << 0 << 1;
    QTest::newRow("1 to 5") << QList<int>{1, 2, 3, 4, 5} << 0 << 6;
    QTest::newRow("1, 2, 7") << QList<int>{1, 2, 7} << 0 << 8;
    QTest::newRow("higher number in another year") << QList<int>{1, 2, 3, 4, 5} << 50 << 6;
}

void TestCertificationBook::nextNumber()
{
    QFETCH(QList<int>, numbers);
    QFETCH(int, otherYear);
    QFETCH(int, expected);
    for (int n : numbers)
        QVERIFY(saveEntry(n, m_year) > 0);
    if (otherYear)
        QVERIFY(saveEntry(otherYear, m_year - 1) > 0);

    DocumentWidget *window = openWindow("certification", QVariant());
    QCOMPARE(spin(window, "f_number")->value(), expected);
    QCOMPARE(spin(window, "f_year")->value(), m_year);
    QCOMPARE(edit(window, "f_type")->text(), QStringLiteral("A"));
    QCOMPARE(label(window, "f_project")->text(), QStringLiteral("---"));
}

// A number its year already holds: the window stays open with the input and
// says so in Czech, not in the store's words; the stored entries and dates
// stay as they were.
void TestCertificationBook::duplicateKeepsWindow()
{
    const int first = saveEntry(1, m_year, {at(3, 1)});
    const int second = saveEntry(2, m_year, {at(3, 2)});

    DocumentWidget *window = openWindow("certification", second);
    spin(window, "f_number")->setValue(1);
    edit(window, "f_name")->setText(QStringLiteral("Přepsáno"));
    QCOMPARE(saveWindow(window), 0);
    QVERIFY(window->isVisible());
    QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Přepsáno"));
    QCOMPARE(Dialogs::lastQuestionForTesting(),
             QStringLiteral("Ověření\nZáznam se nepodařilo uložit.\nV knize ověření už je jiný záznam s číslem 1/%1. "
                            "Zvolte jiné číslo ověření.")
                 .arg(m_year));
    QVERIFY(!DbTest::lastMessage().contains(QLatin1String("UNIQUE")));

    QCOMPARE(sql(QStringLiteral("select group_concat(number || ':' || name, '|') from certifications;")),
             QStringLiteral("1:Zápis 1/%1|2:Zápis 2/%1").arg(m_year));
    QCOMPARE(storedDates(first), QStringLiteral("2026-03-01 10:00:00"));
    QCOMPARE(storedDates(second), QStringLiteral("2026-03-02 10:00:00"));
}

// A write failing on the second date of three: nothing of the save stays in
// the file (to the byte of its dump) and the window keeps the new name.
void TestCertificationBook::failedDateLeavesFileAsItWas()
{
    const QDateTime first(QDate(2024, 3, 1), QTime(10, 0));
    const QDateTime second(QDate(2025, 3, 5), QTime(10, 0));
    const QDateTime third(QDate(2026, 1, 7), QTime(10, 0));
    const int id = saveEntry(77, m_year, {first, second, third});
    sql(QStringLiteral("create trigger t_fail before insert on certification_dates when new.date like '2025%' "
                       "begin select raise(abort, 'simulated write failure'); end; select 1;"));
    const QString before = sql(QStringLiteral(".dump"));
    QVERIFY(before.contains(QLatin1String("t_fail")));

    DocumentWidget *window = openWindow("certification", id);
    edit(window, "f_name")->setText(QStringLiteral("Upraveno"));
    QCOMPARE(saveWindow(window), 0);
    QVERIFY(window->isVisible());
    QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Upraveno"));
    QVERIFY(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam se nepodařilo uložit.")));
    QVERIFY(DbTest::lastMessage().contains(QLatin1String("simulated write failure")));
    QCOMPARE(sql(QStringLiteral(".dump")), before);
    QCOMPARE(window->findChild<FormlistDates *>(QStringLiteral("f_dates"))->dates(),
             (QList<QDateTime>{third, second, first}));
    sql(QStringLiteral("drop trigger t_fail; select 1;"));
}

// A date typed into a new cell is kept however the cell is left.
void TestCertificationBook::typedDateStored_data()
{
    QTest::addColumn<QString>("leave");
    QTest::newRow("click on the empty list area") << "click";
    QTest::newRow("Tab") << "tab";
    QTest::newRow("click on Uložit") << "save button";
    QTest::newRow("Ctrl+Return") << "shortcut";
}

void TestCertificationBook::typedDateStored()
{
    QFETCH(QString, leave);
    const int id = saveEntry(1, m_year);
    DocumentWidget *window = openWindow("certification", id);
    QVERIFY(activate(window));
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    QLineEdit *typing = typeIntoNewRow(window, QStringLiteral("1.3.2026 10:00"));
    QVERIFY(typing);

    if (leave == QLatin1String("click")) {
        QWidget *viewport = dates->view()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 5));
    } else if (leave == QLatin1String("tab")) {
        QTest::keyClick(typing, Qt::Key_Tab);
    }
    if (leave == QLatin1String("save button")) {
        QSignalSpy saved(window, &DocumentWidget::documentSaved);
        QTest::mouseClick(window->saveButton(), Qt::LeftButton);
        QCOMPARE(saved.size(), 1);
    } else if (leave == QLatin1String("shortcut")) {
        QSignalSpy saved(window, &DocumentWidget::documentSaved);
        QTest::keyClick(typing, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(saved.size(), 1);
    } else {
        QCOMPARE(dates->dates(), (QList<QDateTime>{QDateTime(QDate(2026, 3, 1), QTime(10, 0))}));
        QCOMPARE(saveWindow(window), id);
    }
    QCOMPARE(storedDates(id), QStringLiteral("2026-03-01 10:00:00"));
}

// Newest on top; an added date is stored and the dates come back ascending.
void TestCertificationBook::datesNewestOnTop()
{
    const int id = saveEntry(1, m_year, {at(3, 5), at(3, 1)});
    DocumentWidget *window = openWindow("certification", id);
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    QCOMPARE(dates->dates(), (QList<QDateTime>{at(3, 5), at(3, 1)}));

    dates->setDates({at(3, 9)});
    QCOMPARE(saveWindow(window), id);
    QCOMPARE(storedDates(id), QStringLiteral("2026-03-01 10:00:00|2026-03-05 10:00:00|2026-03-09 10:00:00"));

    window = openWindow("certification", id);
    dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    QCOMPARE(dates->dates(), (QList<QDateTime>{at(3, 9), at(3, 5), at(3, 1)}));
}

// Tab and Backtab out of a typed date leave the list (a single column has
// no next cell) and open no other row's editor, where the next keys would
// overwrite a stored date.
void TestCertificationBook::tabAfterTypedDateOpensNoOtherRow_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Backtab") << int(Qt::Key_Backtab);
}

void TestCertificationBook::tabAfterTypedDateOpensNoOtherRow()
{
    QFETCH(int, key);
    const int id = saveEntry(1, m_year, {at(3, 1), at(3, 5)});
    DocumentWidget *window = openWindow("certification", id);
    QVERIFY(activate(window));
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    QLineEdit *typing = typeIntoNewRow(window, QStringLiteral("9.3.2026 10:00"));
    QVERIFY(typing);
    QTest::keyClick(typing, Qt::Key(key));

    for (int row = 0; row < dates->model()->rowCount(); ++row)
        QVERIFY2(!dates->view()->indexWidget(dates->model()->index(row, 0)), qPrintable(QString::number(row)));
    QCOMPARE(dates->view()->currentIndex().row(), 0);
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QVERIFY2(focused != dates->view() && !dates->view()->isAncestorOf(focused), focused->metaObject()->className());
    QCOMPARE(dates->dates(), (QList<QDateTime>{at(3, 9), at(3, 5), at(3, 1)}));
    QCOMPARE(saveWindow(window), id);
    QCOMPARE(storedDates(id), QStringLiteral("2026-03-01 10:00:00|2026-03-05 10:00:00|2026-03-09 10:00:00"));
}

// A row added and never filled is not stored; an emptied list stores no date.
void TestCertificationBook::unfilledDateNotStored()
{
    const int id = saveEntry(1, m_year, {at(3, 1)});
    DocumentWidget *window = openWindow("certification", id);
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    dates->addItemAction()->trigger();
    QCOMPARE(dates->dates().size(), 2);
    QCOMPARE(saveWindow(window), id);
    QCOMPARE(storedDates(id), QStringLiteral("2026-03-01 10:00:00"));

    window = openWindow("certification", id);
    dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    dates->model()->removeRows(0, dates->model()->rowCount());
    QCOMPARE(saveWindow(window), id);
    QCOMPARE(storedDates(id), QString());
}

// A date text that reads as no date is neither a row never filled (dropped)
// nor an empty confirmation date (NULL): the save stops with a message
// naming it and the file stays as it was; once mended, the save goes on.
void TestCertificationBook::refusedDateNotStored_data()
{
    QTest::addColumn<QString>("field"); // "dates" or "confirmation"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    const QString inDates = QStringLiteral("Datum ověření „%1“ není platné datum.");
    const QString inConfirmation = QStringLiteral("Datum potvrzení „%1“ není platné datum.");
    // The year of the test run decides whether "29.2." reads.
    if (!QDate::isLeapYear(QDate::currentDate().year())) {
        QTest::newRow("29.2. in a year without it, dates list") << "dates" << "29.2." << inDates;
        QTest::newRow("29.2. in a year without it, confirmation") << "confirmation" << "29.2." << inConfirmation;
    }
    QTest::newRow("29.2.2026, dates list") << "dates" << "29.2.2026" << inDates;
    QTest::newRow("31.4.2026 10:00, dates list") << "dates" << "31.4.2026 10:00" << inDates;
    QTest::newRow("29.2.2026, confirmation") << "confirmation" << "29.2.2026" << inConfirmation;
    QTest::newRow("letters, confirmation") << "confirmation" << "pozitri" << inConfirmation;
}

void TestCertificationBook::refusedDateNotStored()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    const int id = saveEntry(1, m_year, {at(3, 1)});
    Db::dbt_certifications entry = db()->certifications(id).value(0);
    entry.confirm_date = QDateTime(QDate(2026, 3, 20), QTime(0, 0));
    QVERIFY(db()->saveCertification(entry).isValid());
    const QString before = sql(QStringLiteral(".dump"));

    DocumentWidget *window = openWindow("certification", id);
    QVERIFY(activate(window));
    auto *dates = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"));
    QLineEdit *typing = nullptr;
    if (field == QLatin1String("dates")) {
        typing = typeIntoNewRow(window, typed);
        QVERIFY(typing);
        // Left by a click on the empty list area: the cell commits.
        QWidget *viewport = dates->view()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 5));
        QCOMPARE(dates->model()->index(0, 0).data().toString(), typed);
    } else {
        auto *confirmation = window->findChild<QWidget *>(QStringLiteral("f_confirm_date"));
        tabs->setCurrentWidget(confirmation->parentWidget());
        typing = confirmation->findChild<QLineEdit *>();
        QVERIFY(typing);
        typing->setFocus();
        typing->selectAll();
        QTest::keyClicks(typing, typed);
    }
    QCOMPARE(saveWindow(window), 0);
    QVERIFY(window->isVisible());
    QVERIFY2(Dialogs::lastQuestionForTesting().contains(message.arg(typed)),
             qPrintable(Dialogs::lastQuestionForTesting()));
    QCOMPARE(sql(QStringLiteral(".dump")), before);

    // Mended: the row's editor shows the refused text again.
    if (field == QLatin1String("dates")) {
        dates->view()->edit(dates->model()->index(0, 0));
        typing = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(typing && dates->isAncestorOf(typing));
        QCOMPARE(typing->text(), typed);
    }
    typing->selectAll();
    QTest::keyClicks(typing, QStringLiteral("28.2.2026"));
    QCOMPARE(saveWindow(window), id);
    if (field == QLatin1String("dates")) {
        QCOMPARE(storedDates(id), QStringLiteral("2026-02-28 00:00:00|2026-03-01 10:00:00"));
    } else {
        QCOMPARE(storedDates(id), QStringLiteral("2026-03-01 10:00:00"));
        QCOMPARE(db()->certifications(id).value(0).confirm_date, QDateTime(QDate(2026, 2, 28), QTime(0, 0)));
    }
}

// The project id is shown and survives any edit; a hand-made entry keeps 0.
void TestCertificationBook::projectSurvivesEdit()
{
    Db::dbt_projects project;
    project.name = QStringLiteral("Zaměření");
    const int projectId = db()->saveProject(project).toInt();
    const int linked = saveEntry(1, m_year, {at(3, 1)}, projectId);
    const int byHand = saveEntry(2, m_year);

    for (int id : {linked, byHand}) {
        const int expected = id == linked ? projectId : 0;
        DocumentWidget *window = openWindow("certification", id);
        QCOMPARE(label(window, "f_project")->text(), QString::number(expected));
        edit(window, "f_name")->setText(QStringLiteral("Upraveno"));
        spin(window, "f_number")->setValue(id == linked ? 10 : 20);
        QCOMPARE(saveWindow(window), id);
        QCOMPARE(sql(QStringLiteral("select project from certifications where certification = %1;").arg(id)).toInt(),
                 expected);
    }
}

// A run appends its date to an entry whose editor is open. An unmodified
// editor, also one whose dates page was only shown, takes the entry as the
// run left it; a modified one asks at
// "Uložit", and keeping the user's values still keeps the run's date
// (the store replaces the dates whole).
void TestCertificationBook::staleEditorKeepsTheRunsDate_data()
{
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("showDates"); // the dates page shown before the run
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dates");
    const QString before = QStringLiteral("Zápis 1/%1").arg(m_year);
    const QString both = QStringLiteral("2026-03-01 10:00:00|2026-03-02 10:00:00");
    const QString all = both + QStringLiteral("|2026-03-09 10:00:00");
    QTest::newRow("unmodified editor reloads") << false << false << int(QMessageBox::NoButton) << true << before << both;
    QTest::newRow("dates page shown, reloads") << false << true << int(QMessageBox::NoButton) << true << before << both;
    QTest::newRow("modified, keep my values")
        << true << false << int(QMessageBox::Save) << true << QStringLiteral("Upraveno") << all;
    QTest::newRow("modified, reload") << true << false << int(QMessageBox::Reset) << false << before << both;
    QTest::newRow("modified, back") << true << false << int(QMessageBox::Cancel) << false << before << both;
}

void TestCertificationBook::staleEditorKeepsTheRunsDate()
{
    QFETCH(bool, modify);
    QFETCH(bool, showDates);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(QString, name);
    QFETCH(QString, dates);
    const int id = saveEntry(1, m_year, {at(3, 1)});
    DocumentWidget *window = openWindow("certification", id);
    auto *list = window->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    if (showDates) {
        window->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"))->setCurrentWidget(list->parentWidget());
        QTest::qWait(20);
    }
    if (modify) {
        edit(window, "f_name")->setText(QStringLiteral("Upraveno"));
        list->setDates({at(3, 9)});
    }

    // What the run's book step does, through the same store call.
    Db::dbt_certifications entry = db()->certifications(id).value(0);
    entry.dates.append(at(3, 2));
    QVERIFY(db()->saveCertification(entry).isValid());
    QCoreApplication::processEvents();
    if (!modify)
        QCOMPARE(list->dates(), (QList<QDateTime>{at(3, 2), at(3, 1)}));

    if (answer != QMessageBox::NoButton)
        Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
    QCOMPARE(saveWindow(window) == id, saved);
    const bool asked = Dialogs::shownForTesting().join('\n').contains(QString::fromUtf8("Záznam byl mezitím změněn."));
    QCOMPARE(asked, modify);
    QCOMPARE(sql(QStringLiteral("select name from certifications where certification = %1;").arg(id)), name);
    QCOMPARE(storedDates(id), dates);
    if (answer == QMessageBox::Reset) {
        // The window shows the stored entry and saves it as it is.
        QCOMPARE(edit(window, "f_name")->text(), name);
        QCOMPARE(list->dates(), (QList<QDateTime>{at(3, 2), at(3, 1)}));
        QCOMPARE(saveWindow(window), id);
        QCOMPARE(storedDates(id), dates);
    } else if (answer == QMessageBox::Cancel) {
        QCOMPARE(edit(window, "f_name")->text(), QStringLiteral("Upraveno"));
    }
}

// A save elsewhere refills an open list at once, with the new latest date;
// the testers watch the refills with a row selected.
void TestCertificationBook::listFollowsChanges()
{
    const int id = saveEntry(1, m_year, {at(3, 1)});
    saveEntry(2, m_year);
    DocumentListCertification *list = watchedList();
    QCOMPARE(model(list)->rowCount(), 2);
    QCOMPARE(model(list)->columnCount(), 13);
    select(list, proxyRow(list, 0, QStringLiteral("1")));

    Db::dbt_certifications e = db()->certifications(id).value(0);
    e.dates.append(at(4, 2));
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    QVERIFY(db()->saveCertification(e).isValid());
    QVERIFY(!reloaded.isEmpty());
    const int row = proxyRow(list, 0, QStringLiteral("1"));
    QCOMPARE(proxy(list)->index(row, 2).data().toDate(), QDate(2026, 4, 2));
    QVERIFY(!proxy(list)->index(proxyRow(list, 0, QStringLiteral("2")), 2).data().toDate().isValid());

    select(list, row);
    QVERIFY(db()->deleteCertification(id));
    QCOMPARE(proxyRow(list, 0, QStringLiteral("1")), -1);
    QCOMPARE(model(list)->rowCount(), 1);
}

// The link opens the project window loaded with its id, and a second
// activation raises that window instead of loading another; a link without a
// positive number opens nothing.
void TestCertificationBook::projectLink_data()
{
    QTest::addColumn<QString>("link"); // %1: the project's id
    QTest::addColumn<bool>("opens");
    QTest::newRow("project") << QStringLiteral("project:///%1") << true;
    QTest::newRow("not a number") << QStringLiteral("project:///x") << false;
    QTest::newRow("zero") << QStringLiteral("project:///0") << false;
}

void TestCertificationBook::projectLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    Db::dbt_projects project;
    project.name = QStringLiteral("Zaměření");
    const int projectId = db()->saveProject(project).toInt();
    const int id = saveEntry(1, m_year, {at(3, 1)}, projectId);

    DocumentPreviewCertification pane(nullptr);
    pane.slotLoad(QByteArray::number(id));
    QLabel *projectLabel = label(&pane, "f_project");
    QCOMPARE(projectLabel->text(), QStringLiteral("<a href=\"project:///%1\">%1</a>").arg(projectId));
    const QString activated = link.contains(QLatin1String("%1")) ? link.arg(projectId) : link;
    emit projectLabel->linkActivated(activated);
    emit projectLabel->linkActivated(activated);
    QCOMPARE(ProjectStubForm::loaded(), opens ? QList<int>{projectId} : QList<int>{});
    QCOMPARE(pane.findChildren<ProjectStub *>().size(), opens ? 1 : 0);
}

// The dates read as the program writes them in Czech. An id matching
// nothing, after another entry was shown, leaves every value label empty;
// an entry without project or dates shows no link and no date.
void TestCertificationBook::previewUnknownId()
{
    const int shown = saveEntry(7, m_year, {at(3, 1), at(3, 4, 15)});
    Db::dbt_certifications confirmed = db()->certifications(shown).value(0);
    confirmed.confirm_date = QDateTime(QDate(2026, 12, 15), QTime(4, 24, 21));
    QVERIFY(db()->saveCertification(confirmed).isValid());
    const int bare = saveEntry(8, m_year, {}, 4242);
    DocumentPreviewCertification pane(nullptr);
    pane.slotLoad(QByteArray::number(shown));
    QCOMPARE(label(&pane, "f_date")->text(), QStringLiteral("4.3.2026 15:00"));
    QCOMPARE(label(&pane, "f_confirm_date")->text(), QStringLiteral("15.12.2026 4:24"));
    QCOMPARE(label(&pane, "f_number")->text(), QStringLiteral("7"));

    pane.slotLoad(QByteArray::number(bare));
    QCOMPARE(label(&pane, "f_project")->text(), QString());
    QCOMPARE(label(&pane, "f_date")->text(), QString());

    pane.slotLoad(QByteArray::number(shown));
    pane.slotLoad(QByteArrayLiteral("987654"));
    const QList<QLabel *> values = pane.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^f_")));
    QCOMPARE(values.size(), 14);
    for (QLabel *l : values)
        QVERIFY2(l->text().isEmpty(), qPrintable(l->objectName()));
}

QTEST_MAIN(TestCertificationBook)
#include "tst_certificationbook.moc"
