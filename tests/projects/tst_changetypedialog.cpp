// The change-type question: presets, clicks and Escape, shown for real.
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "projects/changetypedialog.h"

namespace {

struct Answer
{
    int result;
    bool zpmz, gp, request;
};

// Presets the dialog, runs it modally and clicks the button (or presses
// Escape for an empty name) once it shows.
Answer run(bool zpmz, bool gp, bool request, const QString &click)
{
    // The dialog lives on the stack with no parent and outlives every timer callback, because exec
    // below blocks until act closes it.
    ChangeTypeDialog dialog(nullptr);
    dialog.setZpmz(zpmz);
    dialog.setGp(gp);
    dialog.setRequest(request);
    // Bounds the polling for visibility: after 500 reschedules of 10 ms each, act stops
    // rescheduling itself.
    int tries = 0;
    // act is captured by reference so it can hand itself to QTimer::singleShot again while the
    // dialog is not yet shown.
    std::function<void()> act = [&] {
        if (!dialog.isVisible()) {
            if (++tries < 500)
                QTimer::singleShot(10, &dialog, act);
            return;
        }
        // An empty name stands for Escape; the "request, escape" row expects Rejected with the
        // preset flags read back unchanged.
        if (click.isEmpty()) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return;
        }
        // The radio button is found by the object name given in the data table, such as "f_gp".
        auto *button = dialog.findChild<QRadioButton *>(click);
        // On the indicator: the button is wider than its text.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        if (dialog.isVisible()) // a click on the checked button leaves it open
            dialog.reject();
    };
    // A zero-delay timer fires only once exec's event loop is running, so the first try normally
    // finds the dialog already visible.
    QTimer::singleShot(0, &dialog, act);
    const int result = dialog.exec();
    // The flags are read after exec so they reflect the click: presetting zpmz and clicking f_gp
    // gives Accepted, zpmz false, gp true.
    return {result, dialog.zpmz(), dialog.gp(), dialog.request()};
}

} // namespace

class TestChangeTypeDialog : public QObject
{
    Q_OBJECT
private slots:
    void presets_data();
    void presets();
    void answers_data();
    void answers();
    void staysAfterPresets();
};

// "checked" names the one radio button expected to be checked, and an empty name means none is;
// with both zpmz and gp set, f_gp wins.
void TestChangeTypeDialog::presets_data()
{
    QTest::addColumn<bool>("zpmz");
    QTest::addColumn<bool>("gp");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("checked");
    QTest::newRow("no type") << false << false << false << QString();
    QTest::newRow("zpmz") << true << false << false << "f_zpmz";
    QTest::newRow("request") << false << false << true << "f_rqst";
    QTest::newRow("zpmz and gp shows gp") << true << true << false << "f_gp";
}

void TestChangeTypeDialog::presets()
{
    QFETCH(bool, zpmz);
    QFETCH(bool, gp);
    QFETCH(bool, request);
    QFETCH(QString, checked);
    ChangeTypeDialog dialog(nullptr);
    // The dialog is a stack object, so it must not delete itself on close.
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
    dialog.setZpmz(zpmz);
    dialog.setGp(gp);
    dialog.setRequest(request);
    // Every radio button is compared, so besides the named one, all others must be unchecked.
    for (QRadioButton *b : dialog.findChildren<QRadioButton *>())
        QCOMPARE(b->isChecked(), b->objectName() == checked);
}

void TestChangeTypeDialog::answers_data()
{
    QTest::addColumn<bool>("zpmz");
    QTest::addColumn<bool>("gp");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("newZpmz");
    QTest::addColumn<bool>("newGp");
    QTest::addColumn<bool>("newRequest");

    const int yes = QDialog::Accepted, no = QDialog::Rejected;
    QTest::newRow("none, other") << false << false << false << "f_other" << yes << false << false << false;
    QTest::newRow("none, gp") << false << false << false << "f_gp" << yes << false << true << false;
    QTest::newRow("none, request") << false << false << false << "f_rqst" << yes << false << false << true;
    // Clicking the button that is already checked leaves the dialog open, so run rejects it; the
    // presets stay as they were.
    QTest::newRow("zpmz, zpmz again") << true << false << false << "f_zpmz" << no << true << false << false;
    QTest::newRow("zpmz, gp") << true << false << false << "f_gp" << yes << false << true << false;
    QTest::newRow("gp, other") << false << true << false << "f_other" << yes << false << false << false;
    // The empty click makes run press Escape instead of clicking.
    QTest::newRow("request, escape") << false << false << true << "" << no << false << false << true;
}

void TestChangeTypeDialog::answers()
{
    QFETCH(bool, zpmz);
    QFETCH(bool, gp);
    QFETCH(bool, request);
    QFETCH(QString, click);
    QFETCH(int, result);
    QFETCH(bool, newZpmz);
    QFETCH(bool, newGp);
    QFETCH(bool, newRequest);
    const Answer a = run(zpmz, gp, request, click);
    QCOMPARE(a.result, result);
    QCOMPARE(a.zpmz, newZpmz);
    QCOMPARE(a.gp, newGp);
    QCOMPARE(a.request, newRequest);
}

// The presets accept before the dialog runs; it must still show and wait.
void TestChangeTypeDialog::staysAfterPresets()
{
    ChangeTypeDialog dialog(nullptr);
    dialog.setGp(true);
    // setGp alone already leaves result() at Accepted, which is the precondition this test relies
    // on.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    bool shown = false;
    // After 50 ms the timer records whether exec showed the dialog, then closes it so exec
    // returns.
    QTimer::singleShot(50, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(shown);
}

QTEST_MAIN(TestChangeTypeDialog)
#include "tst_changetypedialog.moc"
