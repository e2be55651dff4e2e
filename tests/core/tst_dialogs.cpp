// The dialog seam answers questions, custom dialogs and file dialogs in
// advance, and falls back to "cancel" when a test queued nothing.
#include <QAbstractProxyModel>
#include <QDialog>
#include <QFileSystemModel>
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

    // Under the C locale Qt itself would show "Folder", "0 bytes" and "14 Dec 2027".
    void fileListShowsFoldersAndDatesInCzech()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("Zakázky"));
        QFile plan(dir.filePath("plán.pdf"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        QCOMPARE(plan.write("abc"), 3);
        QVERIFY(plan.flush());
        QVERIFY(plan.setFileTime(QDateTime(QDate(2027, 12, 14), QTime(22, 21)), QFileDevice::FileModificationTime));
        plan.close();

        QFileSystemModel files;
        QSignalSpy loaded(&files, &QFileSystemModel::directoryLoaded);
        const QModelIndex root = files.setRootPath(dir.path());
        QVERIFY(loaded.wait(10000));
        QAbstractProxyModel *czech = Dialogs::czechFileColumns(&files);
        czech->setSourceModel(&files);
        auto cell = [&](const QString &name, int column) {
            const QModelIndex source = files.index(dir.filePath(name), column);
            return czech->mapFromSource(source).data().toString();
        };
        QCOMPARE(cell("Zakázky", 2), QString("Složka"));
        QCOMPARE(cell("plán.pdf", 3), QString("14.12.2027 22:21"));
        QCOMPARE(cell("plán.pdf", 2), files.index(dir.filePath("plán.pdf"), 2).data().toString());
        QCOMPARE(cell("plán.pdf", 1), QString("3 bajty"));
        QCOMPARE(cell("Zakázky", 1), files.index(dir.filePath("Zakázky"), 1).data().toString());
        QCOMPARE(cell("plán.pdf", 0), QString("plán.pdf"));
        QVERIFY(root.isValid());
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
