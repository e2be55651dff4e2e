// Date and duration texts, the reading and completing of typed dates, the
// quick choices, and the calendar popup writing into a list's model.
#include <QCalendarWidget>
#include <QDialog>
#include <QPushButton>
#include <QToolButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "framework/datetimeformat.h"
#include "framework/mdatetimeedit.h"
#include "framework/mdatetimeeditbox.h"
#include "framework/mdatetimeeditwithcalendar.h"

// Tests the text formats for dates and durations, the reading and completing of typed dates, and
// the editor widgets built on them. Widget tests first write a format type into MSettings with
// useFormat and only then construct the widget under test. Qt Test runs each private slot in
// order, and calls init before every test so that Dialogs starts from its reset state. The
// calendar test replaces the popup's exec through Dialogs::setNextExecForTesting, so no real
// dialog waits for input. Data-driven tests pair each slot with a _data slot whose rows QFETCH
// reads.
class TestDateTimeEditors : public QObject
{
    Q_OBJECT

    static void useFormat(int type) { MSettings::instance()->setValue("general/datetimeformat", type); }
    // Only an exact match with pure red counts, so a near-red text colour would read as not red.
    static bool isRed(const QWidget &w) { return w.palette().color(QPalette::Text) == QColor(Qt::red); }

private slots:
    void init() { Dialogs::resetForTesting(); }

    void durationTextOf26AndAHalfHours_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        // With 26.5 hours: 26.5 × 60 = 1590 minutes; 26.5 / 24 = 1.104… rounds to 1.10 days; 26.5
        // hours is 1 day and 2:30, and the seconds field is not padded to two digits.
        QTest::newRow("minutes") << 0 << 2 << "1590.00";
        QTest::newRow("hours") << 1 << 1 << "26.5";
        QTest::newRow("days, rounded") << 2 << 2 << "1.10";
        QTest::newRow("hours past 24") << 3 << 2 << "26:30";
        QTest::newRow("days and time") << 4 << 2 << "1d 2:30";
        QTest::newRow("days and time with seconds") << 5 << 2 << "1d 2:30:0";
        // A type outside 0 to 5 yields an empty string rather than a fallback format.
        QTest::newRow("unknown type") << 6 << 2 << "";
    }
    void durationTextOf26AndAHalfHours()
    {
        QFETCH(int, type);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(durationText(26.5, type, decimals), expected);
    }

    void durationTextPadsMinutesAndCountsBack()
    {
        // 1.1 hours is 66 minutes, printed as 1:06 with the minutes padded to two digits.
        QCOMPARE(durationText(1.1, 3, 0), QString("1:06"));
        // Negative hours count back from midnight; whole days truncate toward zero.
        QCOMPARE(durationText(-1.5, 4, 0), QString("0d 22:30"));
    }

    void formatsOfEveryType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        // Not the locale's short date: the Czech one cuts the year to two digits.
        QTest::newRow("0 the default") << 0 << "d.M.yyyy" << " H:mm";
        // Types 1 and 2 take the time part from the locale's short time format, each preceded by a
        // blank.
        QTest::newRow("1") << 1 << "d.M.yyyy" << (" " + QLocale().timeFormat(QLocale::ShortFormat));
        QTest::newRow("2") << 2 << "M/d/yyyy" << (" " + QLocale().timeFormat(QLocale::ShortFormat));
        QTest::newRow("3 joins with T") << 3 << "yyyy-MM-dd" << "THH:mm:ss";
        QTest::newRow("4") << 4 << "yyyy-MM-dd" << " HH:mm:ss";
        // An unknown or negative type gives an empty date format but still a lone blank as the
        // time format.
        QTest::newRow("unknown") << 7 << "" << " ";
        QTest::newRow("negative") << -1 << "" << " ";
    }
    void formatsOfEveryType()
    {
        QFETCH(int, type);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QCOMPARE(dateFormat(type), date);
        QCOMPARE(timeFormat(type), time);
    }

    // Typed text, format type and the expected reading, with 2026 as the current year.
    void readAndComplete_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime none;
        // The current year is passed in as 2026, so a day and month without a year resolve into
        // 2026, at midnight.
        QTest::newRow("day and month completed to this year") << "1.10." << 1 << QDateTime(QDate(2026, 10, 1), QTime(0, 0));
        QTest::newRow("5.3. in this year") << "5.3." << 1 << QDateTime(QDate(2026, 3, 5), QTime(0, 0));
        QTest::newRow("full date stays") << "1.10.2025" << 1 << QDateTime(QDate(2025, 10, 1), QTime(0, 0));
        // Under type 0 a two-digit year 25 reads as 2025.
        QTest::newRow("two-digit year into the 2000s") << "1.10.25" << 0 << QDateTime(QDate(2025, 10, 1), QTime(0, 0));
        QTest::newRow("the default's own text") << "14.12.2027 22:21" << 0 << QDateTime(QDate(2027, 12, 14), QTime(22, 21));
        QTest::newRow("date and time") << "2025-10-01 14:30:15" << 4 << QDateTime(QDate(2025, 10, 1), QTime(14, 30, 15));
        QTest::newRow("time cut short") << "2025-10-01 14:30" << 4 << QDateTime(QDate(2025, 10, 1), QTime(14, 30));
        // Text shaped like type 4's pattern is still read under type 1, so reading is not limited
        // to the chosen type's own format.
        QTest::newRow("another type's pattern") << "2025-10-01" << 1 << QDateTime(QDate(2025, 10, 1), QTime(0, 0));
        QTest::newRow("ISO with T") << "2025-10-01T08:05:00" << 3 << QDateTime(QDate(2025, 10, 1), QTime(8, 5));
        // An explicitly typed early year is kept as typed, not moved into another century.
        QTest::newRow("year 1900 typed stays") << "1.1.1900" << 1 << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        // Impossible dates, a time with no date, words and empty text all give a null QDateTime.
        QTest::newRow("31 February refused") << "31.2." << 1 << none;
        QTest::newRow("day zero refused") << "0.0." << 1 << none;
        QTest::newRow("time alone refused") << "99:99" << 1 << none;
        QTest::newRow("words refused") << "zítra" << 1 << none;
        QTest::newRow("empty") << "" << 1 << none;
    }
    void readAndComplete()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QDateTime, expected);
        QCOMPARE(readDateTime(text, type, 2026), expected);
    }

    // A text without a year is read in the current year, leap day included.
    void leapDayWithoutYear_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("currentYear");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("29.2. in 2028") << "29.2." << 2028 << QDateTime(QDate(2028, 2, 29), QTime(0, 0));
        QTest::newRow("29.2. in 2000") << "29.2." << 2000 << QDateTime(QDate(2000, 2, 29), QTime(0, 0));
        // 2027 is not a leap year, so 29.2. is refused instead of rolling over into March.
        QTest::newRow("29.2. in 2027 refused") << "29.2." << 2027 << QDateTime();
        QTest::newRow("28.2. in 2028") << "28.2." << 2028 << QDateTime(QDate(2028, 2, 28), QTime(0, 0));
        QTest::newRow("29.2.2024 typed in 2027") << "29.2.2024" << 2027 << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
    }
    void leapDayWithoutYear()
    {
        QFETCH(QString, text);
        QFETCH(int, currentYear);
        QFETCH(QDateTime, expected);
        // Both type 1 and the default type 0 must complete the year the same way.
        QCOMPARE(readDateTime(text, 1, currentYear), expected);
        QCOMPARE(readDateTime(text, 0, currentYear), expected);
    }

    void editorShowsTimeOnlyWhenNotMidnight_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("text");
        // Type 3 joins date and time with T when there is a time, and shows the bare date at
        // midnight.
        QTest::newRow("type 3 with time") << 3 << QDateTime(QDate(2026, 12, 14), QTime(14, 30)) << "2026-12-14T14:30:00";
        QTest::newRow("type 3 at midnight") << 3 << QDateTime(QDate(2026, 12, 14), QTime(0, 0)) << "2026-12-14";
        QTest::newRow("type 4 with a blank") << 4 << QDateTime(QDate(2026, 12, 14), QTime(14, 30)) << "2026-12-14 14:30:00";
        QTest::newRow("type 1") << 1 << QDateTime(QDate(2026, 3, 5), QTime(0, 0)) << "5.3.2026";
    }
    void editorShowsTimeOnlyWhenNotMidnight()
    {
        QFETCH(int, type);
        QFETCH(QDateTime, value);
        QFETCH(QString, text);
        useFormat(type);
        MDateTimeEdit edit;
        edit.setDateTime(value);
        QCOMPARE(edit.text(), text);
        // Reading the shown text back must give the stored value, and a valid value must never be
        // marked red.
        QCOMPARE(edit.dateTime(), value);
        QVERIFY(!isRed(edit));
    }

    void editorValueSurvivesAShortTimeFormat()
    {
        // Seconds the shown format drops are not lost while the text is untouched.
        useFormat(1);
        MDateTimeEdit edit;
        const QDateTime value(QDate(2026, 1, 2), QTime(9, 8, 7));
        edit.setDateTime(value);
        QCOMPARE(edit.dateTime(), value);
        // setDate replaces the whole value with midnight of the new date, so the earlier 9:08:07
        // is dropped.
        edit.setDate(QDate(2026, 1, 3));
        QCOMPARE(edit.dateTime(), QDateTime(QDate(2026, 1, 3), QTime(0, 0)));
    }

    void editorMarksUnreadableTextRed()
    {
        useFormat(1);
        MDateTimeEdit edit;
        QSignalSpy changed(&edit, &QLineEdit::textChanged);
        // An impossible date turns the text red and leaves date() null.
        edit.setText("31.2.");
        QVERIFY(isRed(edit));
        QVERIFY(edit.date().isNull());
        // A valid day and month clears the red and completes to the current year.
        edit.setText("28.2.");
        QVERIFY(!isRed(edit));
        QCOMPARE(edit.date(), QDate(QDate::currentDate().year(), 2, 28));
        // Empty text is also marked red and gives a null dateTime.
        edit.clear();
        QVERIFY(isRed(edit));
        QVERIFY(edit.dateTime().isNull());
        // Exactly three text changes are counted, one for each setText and one for clear.
        QCOMPARE(changed.count(), 3);
    }

    void quickChoices_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("expected");
        // 11 December 2026 is a Friday, so the 12th is a Saturday and the 7th the Monday of that
        // week.
        const QDate friday(2026, 12, 11), saturday(2026, 12, 12), monday(2026, 12, 7);
        QTest::newRow("today") << 0 << monday << monday;
        QTest::newRow("tomorrow") << 1 << monday << monday.addDays(1);
        // This Friday is today on a Friday and the following week's Friday on a Saturday.
        QTest::newRow("this friday on a friday") << 2 << friday << friday;
        QTest::newRow("this friday on a monday") << 2 << monday << friday;
        QTest::newRow("this friday on a saturday") << 2 << saturday << QDate(2026, 12, 18);
        QTest::newRow("next friday on a friday") << 3 << friday << QDate(2026, 12, 18);
        QTest::newRow("next friday on a saturday") << 3 << saturday << QDate(2026, 12, 18);
        // Next Friday from Monday the 7th is the 18th: the Friday of the following week, 11 days
        // on.
        QTest::newRow("next friday on a monday") << 3 << monday << monday.addDays(11);
        QTest::newRow("plus 3 weeks") << 6 << monday << monday.addDays(21);
        // Plus a month adds 30 days: 31 January 2023 + 30 days is 2 March.
        QTest::newRow("plus month is 30 days") << 7 << QDate(2023, 1, 31) << QDate(2023, 3, 2);
        QTest::newRow("plus 6 months") << 10 << monday << monday.addDays(180);
        QTest::newRow("end of month, leap February") << 11 << QDate(2024, 2, 10) << QDate(2024, 2, 29);
        QTest::newRow("end of year") << 12 << monday << QDate(2026, 12, 31);
        // Plus a year adds 365 days, which in the leap year 2024 ends on 31 December, not on the
        // next 1 January.
        QTest::newRow("plus year is 365 days") << 13 << QDate(2024, 1, 1) << QDate(2024, 12, 31);
        // A code with no choice gives a null date.
        QTest::newRow("unknown code") << 14 << monday << QDate();
    }
    void quickChoices()
    {
        QFETCH(int, code);
        QFETCH(QDate, today);
        QFETCH(QDate, expected);
        QCOMPARE(MDateTimeEditBox::quickChoice(code, today), expected);
    }

    void boxPicksAQuickChoice()
    {
        useFormat(1);
        MDateTimeEditBox box;
        // The box holds 14 choices, and item index and choice code differ: index 7 carries code
        // 11, end of month.
        QCOMPARE(box.count(), 14);
        QCOMPARE(box.itemData(7).toInt(), 11);
        // A new box is empty, not "Dnes" that would store nothing.
        QCOMPARE(box.currentText(), QString());
        QVERIFY(box.date().isNull());
        QSignalSpy changed(box.lineEdit(), &QLineEdit::textChanged);
        // Activating index 1 sets the text to tomorrow's date, which the line edit reports as a
        // text change.
        emit box.activated(1);
        QCOMPARE(box.date(), QDate::currentDate().addDays(1));
        QVERIFY(changed.count() >= 1);
        // Picking a choice does not add an item to the box.
        QCOMPARE(box.count(), 14);
    }

    void boxKeepsReturnAndEscapeFromTheDialog()
    {
        useFormat(1);
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *box = new MDateTimeEditBox(&dialog);
        auto *ok = new QPushButton("OK", &dialog);
        ok->setDefault(true);
        layout->addWidget(box);
        layout->addWidget(ok);
        QSignalSpy pressed(ok, &QPushButton::clicked);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The keys go to whatever widget holds focus, which may be the line edit inside the box
        // rather than the box itself.
        box->setFocus();
        box->lineEdit()->setText("1.10.");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(QApplication::focusWidget(), key);
        // Return, Enter and Escape must not reach the default button or close the dialog.
        QCOMPARE(pressed.count(), 0);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
        // An editable QComboBox normally inserts typed text as an item on Return; the count
        // staying at 14 shows it did not.
        QCOMPARE(box->count(), 14);
        // The typed text is still read and completed after the key presses.
        QCOMPARE(box->date(), QDate(QDate::currentDate().year(), 10, 1));
    }

    void calendarPickGoesIntoAnEditableCell_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::newRow("editable") << true;
        QTest::newRow("read-only") << false;
    }
    void calendarPickGoesIntoAnEditableCell()
    {
        QFETCH(bool, editable);
        useFormat(1);
        // A single cell holding the text x lets the test see whether the pick was written into the
        // model.
        QStandardItemModel model(1, 1);
        auto *item = new QStandardItem("x");
        item->setEditable(editable);
        model.setItem(0, 0, item);
        MDateTimeEditWithCalendar editor(new MDateTimeEdit);
        editor.setModelIndex(model.index(0, 0));
        const QDate picked(2026, 5, 20);
        // The hook stands in for the popup's exec: it rejects when no calendar is found or the
        // week does not start on Monday, and otherwise activates the chosen date and accepts.
        Dialogs::setNextExecForTesting([&](QDialog *popup) {
            auto *calendar = popup->findChild<QCalendarWidget *>();
            if (!calendar || calendar->firstDayOfWeek() != Qt::Monday)
                return int(QDialog::Rejected);
            emit calendar->activated(picked);
            return int(QDialog::Accepted);
        });
        // Clicking the tool button named f_calendar opens the popup that the hook answers.
        editor.findChild<QToolButton *>("f_calendar")->click();
        QCOMPARE(editor.date(), picked);
        // The editor always takes the picked date, but the model cell changes only when the item
        // is editable.
        QCOMPARE(model.data(model.index(0, 0)), editable ? QVariant(picked) : QVariant("x"));
    }

    void calendarBoxPassesToItsBox()
    {
        useFormat(4);
        MDateTimeEditWithCalendarBox editor;
        // The box variant wraps an MDateTimeEditBox as its editor.
        QVERIFY(dynamic_cast<MDateTimeEditBox *>(editor.editor()));
        editor.setValue(QDate(2026, 2, 3));
        // A QDate given to setValue becomes that date at midnight.
        QCOMPARE(editor.dateTime(), QDateTime(QDate(2026, 2, 3), QTime(0, 0)));
    }
};

// QTEST_MAIN builds the application object and runs every private slot; the moc include that
// follows is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDateTimeEditors)
#include "tst_datetimeeditors.moc"
