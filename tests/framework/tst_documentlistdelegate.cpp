// What typed list cells show, the yes-mark cache, and the date editor of
// date columns.
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

#include "core/msettings.h"
#include "framework/documentlistdelegate.h"
#include "framework/mdatetimeeditwithcalendar.h"

// Holds one shared one-row model and a view for all tests, so each test writes its value into the
// column whose index equals the type number it checks, overwriting whatever an earlier test left
// there.
class TestDocumentlistDelegate : public QObject
{
    Q_OBJECT

    QStandardItemModel m_model{1, 7};
    // Used only to give style options a real widget font in the width test; it never gets a model.
    QTreeView m_view;

    // Writes value into row 0 of column type and returns that index, so the delegate reads exactly
    // the value just set.
    QModelIndex cell(int type, const QVariant &value)
    {
        m_model.setData(m_model.index(0, type), value);
        return m_model.index(0, type);
    }

private slots:
    // Runs once before any delegate exists; the expected texts below, such as "5.3.2026" and
    // "26:30", are written for these two setting values.
    void initTestCase()
    {
        MSettings::instance()->setValue("general/datetimeformat", 1);
        MSettings::instance()->setValue("general/durationformat", 3);
    }

    // Each row gives a type number, the model value, the text cellText must return, and whether it
    // must report the value as invalid.
    void cellTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        // 26.5 splits into 26 whole units and 0.5 × 60 = 30, which gives "26:30".
        QTest::newRow("duration") << 2 << QVariant(26.5) << "26:30" << false;
        // Zero, negative and non-numeric durations all show nothing and are not flagged invalid.
        QTest::newRow("zero duration empty") << 2 << QVariant(0.0) << "" << false;
        QTest::newRow("negative duration empty") << 2 << QVariant(-3.0) << "" << false;
        QTest::newRow("text duration empty") << 2 << QVariant("dlouho") << "" << false;
        QTest::newRow("date") << 3 << QVariant(QDate(2026, 3, 5)) << "5.3.2026" << false;
        QTest::newRow("date from text") << 3 << QVariant("2026-03-05") << "5.3.2026" << false;
        // A text that is not a date is shown unchanged but flagged invalid.
        QTest::newRow("not a date, in red") << 3 << QVariant("brzy") << "brzy" << true;
        // An empty date text shows nothing, yet is still flagged invalid.
        QTest::newRow("empty date shows nothing") << 3 << QVariant("") << "" << true;
        // The time part is built from the running locale's short time format, so the row passes on
        // any locale while the date part stays fixed by the setting.
        QTest::newRow("date with time")
            << 4 << QVariant(QDateTime(QDate(2026, 3, 5), QTime(14, 30)))
            << "5.3.2026 " + QTime(14, 30).toString(QLocale().timeFormat(QLocale::ShortFormat)) << false;
        // Expects the default yes mark; yesMarkIsKeptUntilReloaded resets the setting when it
        // ends.
        QTest::newRow("flag set") << 5 << QVariant(true) << "✓" << false;
        QTest::newRow("flag clear") << 5 << QVariant(false) << "" << false;
        // Tags are dropped and "&amp;" becomes "&", leaving the plain text "ab & c".
        QTest::newRow("html without markup") << 6 << QVariant("a<b>b</b> &amp; c") << "ab & c" << false;
    }
    // A fresh delegate per row maps column type to type number type, so the column index and the
    // type number are the same.
    void cellTexts()
    {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QFETCH(bool, red);
        DocumentlistDelegate delegate;
        delegate.setColumnType(type, type);
        // Starts false, so a delegate that never writes the flag counts as valid.
        bool invalid = false;
        QCOMPARE(delegate.cellText(cell(type, value), &invalid), text);
        QCOMPARE(invalid, red);
    }

    // 150 plain characters must be cut to 103, which is 100 characters plus "...". The size hint
    // must match a text document holding that shortened text, not the 150-character original.
    void longHtmlIsCutAndMeasuredCut()
    {
        DocumentlistDelegate delegate;
        delegate.setColumnType(6, DocumentlistDelegate::Html);
        const QString plain = QString("x").repeated(150);
        const QModelIndex index = cell(6, "<p>" + plain + "</p>");
        const QString shown = delegate.cellText(index);
        QCOMPARE(shown.size(), 103);
        QVERIFY(shown.endsWith("..."));
        QStyleOptionViewItem option;
        // The 5000-pixel width matches setTextWidth below, so the delegate and the reference
        // document lay the text out at the same width.
        option.rect = QRect(0, 0, 5000, 20);
        QTextDocument document;
        document.setPlainText(shown);
        document.setTextWidth(5000);
        QCOMPARE(delegate.sizeHint(option, index), QSize(int(document.idealWidth()), int(document.size().height())));
    }

    // A typed cell asks for the width of what it paints, not of the raw value.
    void typedCellsAskForTheirShownWidth_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("date with time") << 4 << QVariant(QDateTime(QDate(2026, 12, 15), QTime(22, 40)));
        QTest::newRow("date") << 3 << QVariant(QDate(2026, 12, 15));
        QTest::newRow("duration") << 2 << QVariant(26.5);
        QTest::newRow("flag") << 5 << QVariant(true);
    }
    void typedCellsAskForTheirShownWidth()
    {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        // Saves the default locale and switches to Czech, so date and time texts come out the same
        // on every machine; it is restored before the check so a failure cannot leave Czech as the
        // default.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
        DocumentlistDelegate delegate;
        delegate.setColumnType(type, type);
        const QModelIndex index = cell(type, value);
        QStyleOptionViewItem option;
        // Gives the option the view's font, so fontMetrics measures with the same font the
        // delegate uses.
        option.initFrom(&m_view);
        const int shown = option.fontMetrics.horizontalAdvance(delegate.cellText(index));
        const int width = delegate.sizeHint(option, index).width();
        QLocale::setDefault(before);
        // The hint may add padding to the painted text's width, but less than 20 pixels, so a hint
        // sized for a longer raw value would fall outside the range.
        QVERIFY2(width > shown && width < shown + 20, qPrintable(QString("%1 %2").arg(width).arg(shown)));
    }

    // The mark is cached: changing the setting has no effect until reloadYesMark is called.
    void yesMarkIsKeptUntilReloaded()
    {
        QCOMPARE(DocumentlistDelegate::yesMark(), QString("✓"));
        MSettings::instance()->setValue("general/ano-znak", "ano");
        QCOMPARE(DocumentlistDelegate::yesMark(), QString("✓"));
        DocumentlistDelegate::reloadYesMark();
        QCOMPARE(DocumentlistDelegate::yesMark(), QString("ano"));
        MSettings::instance()->remove("general/ano-znak");
        DocumentlistDelegate::reloadYesMark();
    }

    // Paints a colour cell into a white 40×20 image and expects the middle pixel (20, 10) to take
    // the colour given by the "#ff0000" text.
    void colourCellIsFilled()
    {
        DocumentlistDelegate delegate;
        delegate.setColumnType(1, DocumentlistDelegate::Color);
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        {
            // Scoped so the painter ends before the pixel is read.
            QPainter painter(&image);
            delegate.paint(&painter, option, cell(1, "#ff0000"));
        }
        QCOMPARE(image.pixelColor(20, 10), QColor(Qt::red));
        // Every type paints without a model value too.
        for (int type = 1; type <= 6; ++type) {
            delegate.setColumnType(type, type);
            // A new painter each pass, ended when the pass ends, so only one painter is active on
            // the image at a time.
            QPainter painter(&image);
            // An invalid value is written to the column; the loop passes as long as painting every
            // type with it returns.
            delegate.paint(&painter, option, cell(type, QVariant()));
        }
    }

    // Both date column types must get the calendar editor. After setDate, a Date column stores a
    // QDate, and a DateTime column stores that date at 00:00 rather than keeping the loaded 08:15.
    void dateColumnsEditWithTheCalendarEditor()
    {
        QTreeView view;
        // Uses its own two-column model, so columns 0 and 1 hold the two date types regardless of
        // the shared model.
        QStandardItemModel model(1, 2);
        model.setData(model.index(0, 0), QDate(2026, 3, 5));
        model.setData(model.index(0, 1), QDateTime(QDate(2026, 3, 5), QTime(8, 15)));
        view.setModel(&model);
        DocumentlistDelegate delegate;
        delegate.setColumnType(0, DocumentlistDelegate::Date);
        delegate.setColumnType(1, DocumentlistDelegate::DateTime);
        QStyleOptionViewItem option;
        for (int c = 0; c < 2; ++c) {
            const QModelIndex index = model.index(0, c);
            // The editor is parented to the viewport and deleted by hand at the end of each pass.
            QWidget *editor = delegate.createEditor(view.viewport(), option, index);
            auto *dateEditor = qobject_cast<MDateTimeEditWithCalendar *>(editor);
            QVERIFY(dateEditor);
            delegate.setEditorData(editor, index);
            dateEditor->setDate(QDate(2027, 1, 2));
            delegate.setModelData(editor, &model, index);
            delete editor;
        }
        QCOMPARE(model.data(model.index(0, 0)), QVariant(QDate(2027, 1, 2)));
        QCOMPARE(model.data(model.index(0, 1)), QVariant(QDateTime(QDate(2027, 1, 2), QTime(0, 0))));
    }
};

QTEST_MAIN(TestDocumentlistDelegate)
#include "tst_documentlistdelegate.moc"
