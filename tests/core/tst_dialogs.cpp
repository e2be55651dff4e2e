// The dialog seam answers questions, custom dialogs and file dialogs in
// advance, and falls back to "cancel" when a test queued nothing.
#include <QDialog>
#include <QLineEdit>
#include <QtTest>

#include "core/dialogs.h"
#include "core/documentregistry.h"

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void init() { Dialogs::resetForTesting(); }

    void questionFallsBackToEscapeButton_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("expected");
        QTest::newRow("yes-no gives no") << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No);
        QTest::newRow("save-discard-cancel gives cancel")
            << int(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel) << int(QMessageBox::Cancel);
        QTest::newRow("ok only gives none") << int(QMessageBox::Ok) << int(QMessageBox::NoButton);
    }
    void questionFallsBackToEscapeButton()
    {
        QFETCH(int, buttons);
        QFETCH(int, expected);
        QCOMPARE(int(Dialogs::question(nullptr, "T", "Opravdu?", QMessageBox::StandardButtons(buttons))), expected);
    }

    void queuedAnswersAreTakenInOrderAndRecorded()
    {
        Dialogs::setNextAnswerForTesting(QMessageBox::Yes);
        Dialogs::setNextAnswerForTesting(QMessageBox::No);
        QCOMPARE(Dialogs::question(nullptr, "Smazat", "Smazat záznam?"), QMessageBox::Yes);
        Dialogs::warning(nullptr, "Pozor", "Soubor nelze číst.");
        QCOMPARE(Dialogs::question(nullptr, "Konec", "Ukončit?"), QMessageBox::No);
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({"Smazat\nSmazat záznam?", "Pozor\nSoubor nelze číst.", "Konec\nUkončit?"}));
        QCOMPARE(Dialogs::lastQuestionForTesting(), QString("Konec\nUkončit?"));
    }

    void execRunsTheQueuedHandlerOnTheDialog()
    {
        QDialog dialog;
        auto *edit = new QLineEdit(&dialog);
        edit->setObjectName("f_password");
        Dialogs::setNextExecForTesting([](QDialog *d) {
            d->findChild<QLineEdit *>("f_password")->setText("tajné");
            return int(QDialog::Accepted);
        });
        QCOMPARE(Dialogs::exec(&dialog), int(QDialog::Accepted));
        QCOMPARE(edit->text(), QString("tajné"));
        QCOMPARE(Dialogs::exec(&dialog), int(QDialog::Rejected));
    }

    void fileDialogsTakeQueuedPathsOrCancel()
    {
        Dialogs::setNextFilesForTesting({"/tmp/a b.pdf", "/tmp/č.pdf"});
        QCOMPARE(Dialogs::openFileNames(nullptr, "Soubory"), QStringList({"/tmp/a b.pdf", "/tmp/č.pdf"}));
        Dialogs::setNextFilesForTesting({"/tmp/out"});
        QCOMPARE(Dialogs::existingDirectory(nullptr, "Adresář"), QString("/tmp/out"));
        QVERIFY(Dialogs::saveFileName(nullptr, "Uložit").isEmpty());
    }

    void registryMatchesKindsExactly()
    {
        QWidget parent;
        DocumentRegistry::registerKind("certification", [](QWidget *p) { return new QWidget(p); }, {});
        QVERIFY(DocumentRegistry::createWindow("certification", &parent));
        QVERIFY(!DocumentRegistry::createWindow("Certification", &parent));
        QVERIFY(!DocumentRegistry::createWindow("", &parent));
        QVERIFY(!DocumentRegistry::createList("certification", &parent, true));
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
