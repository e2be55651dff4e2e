// Required fields are painted yellow while empty; the checker reports only
// when the all-filled state flips and keeps its target enabled accordingly.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "framework/mandatoryfields.h"

class TestMandatoryFields : public QObject
{
    Q_OBJECT
private slots:
    // kind picks the widget and state its content; only empty fields get yellow, a filled combo
    // box is set white, a filled line edit or check box gets an empty style sheet, and a spin box
    // keeps the style it had.
    void judgesEachKindOfField_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QString>("style");
        const QString yellow = "background-color:yellow;";
        QTest::newRow("empty line edit") << "line" << "" << false << yellow;
        // Blanks count as filled, so the text is not trimmed before it is judged.
        QTest::newRow("line edit with blanks is filled") << "line" << "   " << true << "";
        QTest::newRow("line edit with text") << "line" << "Novák" << true << "";
        // In a tristate box only the partial state counts as empty; unchecked is a valid answer.
        QTest::newRow("partially checked box is empty") << "check" << "partial" << false << yellow;
        QTest::newRow("unchecked box is filled") << "check" << "unchecked" << true << "";
        QTest::newRow("checked box is filled") << "check" << "checked" << true << "";
        QTest::newRow("combo box without text") << "combo" << "" << false << yellow;
        QTest::newRow("combo box with text is white") << "combo" << "Praha" << true << "background-color:white;";
        QTest::newRow("spin box is never looked at") << "spin" << "" << true << "color:red;";
    }
    void judgesEachKindOfField()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(bool, filled);
        QFETCH(QString, style);
        // Every field is a child of form, so it goes with it at the end of the row.
        QWidget form;
        QWidget *field = nullptr;
        if (kind == "line") {
            field = new QLineEdit(state, &form);
        } else if (kind == "check") {
            auto *box = new QCheckBox(&form);
            box->setTristate(true);
            box->setCheckState(state == "partial" ? Qt::PartiallyChecked
                                                  : state == "checked" ? Qt::Checked : Qt::Unchecked);
            field = box;
        } else if (kind == "combo") {
            auto *combo = new QComboBox(&form);
            // An empty state leaves the combo box with no items, so its current text is empty.
            if (!state.isEmpty())
                combo->addItem(state);
            field = combo;
        } else {
            field = new QSpinBox(&form);
            field->setStyleSheet("color:red;");
        }
        MandatoryFields checker;
        QSignalSpy changes(&checker, &MandatoryFields::changed);
        checker.add(field);
        QCOMPARE(checker.allFilled(), filled);
        QCOMPARE(field->styleSheet(), style);
        // The flag starts true, so only an empty first field is a change.
        QCOMPARE(changes.size(), filled ? 0 : 1);
    }

    void reportsOnlyWhenTheStateFlips()
    {
        QLineEdit name;
        MandatoryFields checker;
        QSignalSpy changes(&checker, &MandatoryFields::changed);
        // With no fields the checker counts as filled, the same as its start, so there is no
        // change to report.
        checker.check();
        QCOMPARE(changes.size(), 0); // no fields: filled, nothing to report

        name.setText("Jan");
        checker.add(&name);
        checker.add(&name); // once only
        QCOMPARE(changes.size(), 0);
        // The cursor sits after "Jan", so only the third backspace empties the field and gives the
        // single change, carrying false.
        QTest::keyClick(&name, Qt::Key_Backspace);
        QTest::keyClick(&name, Qt::Key_Backspace);
        QTest::keyClick(&name, Qt::Key_Backspace);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.takeFirst().first().toBool(), false);
        // The first typed letter flips the state back to true; the next two keep it and report
        // nothing, and the yellow style is cleared.
        QTest::keyClicks(&name, "Eva");
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.takeFirst().first().toBool(), true);
        QCOMPARE(name.styleSheet(), QString());
    }

    // setTarget applies the current state at once, so save starts disabled while name is empty and
    // then follows each flip.
    void keepsTheTargetInStep()
    {
        QLineEdit name;
        QPushButton save, other;
        MandatoryFields checker;
        checker.add(&name);
        checker.setTarget(&save);
        QVERIFY(!save.isEnabled());
        name.setText("x");
        QVERIFY(save.isEnabled());
        name.clear();
        QVERIFY(!save.isEnabled());

        checker.setTarget(&other);
        QVERIFY(save.isEnabled()); // the old target is let go enabled
        QVERIFY(!other.isEnabled());
    }

    // The current item is the empty one at first, so the box starts unfilled; choosing the second
    // item is noticed without calling check and turns the box white.
    void comboChoiceIsSeenOnceMade()
    {
        QComboBox office;
        office.addItem("");
        office.addItem("Katastrální úřad pro Plzeňský kraj");
        MandatoryFields checker;
        checker.add(&office);
        QVERIFY(!checker.allFilled());
        office.setCurrentIndex(1);
        QVERIFY(checker.allFilled());
        QCOMPARE(office.styleSheet(), QString("background-color:white;"));
    }
};

QTEST_MAIN(TestMandatoryFields)
#include "tst_mandatoryfields.moc"
