// What the entry decides before any window: the language and a temporary
// directory that works; and the exit question with its "don't ask" box.
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "shell/entry.h"
#include "shell/reallyexit.h"

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    }

    void language_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{"stilmar", "a.pdf"} << "cs_CZ";
        QTest::newRow("--lang") << QStringList{"stilmar", "--lang", "de_AT", "a.pdf"} << "de_AT";
        QTest::newRow("--language") << QStringList{"stilmar", "--language", "en"} << "en";
        QTest::newRow("last argument") << QStringList{"stilmar", "a.pdf", "--lang"} << "cs_CZ";
        QTest::newRow("first one wins") << QStringList{"stilmar", "--lang", "sk", "--lang", "en"} << "sk";
        QTest::newRow("case matters") << QStringList{"stilmar", "--LANG", "en"} << "cs_CZ";
    }
    void language()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(Entry::language(arguments, "cs_CZ"), expected);
    }

    // The catalogue is searched in the working directory among other places;
    // "de_AT" falls back to the language's own file.
    void translationForLanguageOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("projects");
        QTest::newRow("--lang de_AT") << QStringList{"stilmar", "--lang", "de_AT"} << true << "Projekte";
        QTest::newRow("--language de") << QStringList{"stilmar", "--language", "de"} << true << "Projekte";
        QTest::newRow("no catalogue") << QStringList{"stilmar", "--lang", "fr_FR"} << false << "";
        QTest::newRow("option last") << QStringList{"stilmar", "--lang"} << false << "";
    }

    void translationForLanguageOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, found);
        QFETCH(QString, projects);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QStringLiteral(STILMAR_TEST_QM_DIR)));
        QTranslator translator;
        const bool loaded = Entry::loadTranslation(translator, Entry::language(arguments, "cs_CZ"), "cs_CZ");
        QDir::setCurrent(before);
        QCOMPARE(loaded, found);
        QCOMPARE(translator.translate("Stilmar", "Projekty"), projects);
    }

    void temporaryProbeSkipsDirectoriesThatDoNotWork()
    {
        QTemporaryDir good;
        // A directory that does not exist behaves as an unwritable one, also for root.
        qputenv("TMPDIR", "/nonexistent/stilmar-tmp");
        qputenv("TMP", good.path().toLocal8Bit());
        qputenv("TEMP", "");
        QCOMPARE(Entry::probeTemporaryDirectory(), good.path());
        QCOMPARE(qEnvironmentVariable("TMPDIR"), good.path());
        QCOMPARE(qEnvironmentVariable("TEMP"), good.path());
    }

    void temporaryProbeFallsBackToSystemPlaces()
    {
        qputenv("TMPDIR", "/nonexistent/a");
        qputenv("TMP", "/nonexistent/b");
        qputenv("TEMP", "/nonexistent/c");
        QCOMPARE(Entry::probeTemporaryDirectory(), QString("/tmp"));
    }

    void exitQuestion_data()
    {
        QTest::addColumn<bool>("dontAskBefore");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<bool>>("toggles");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("dontAskAfter");
        QTest::newRow("Ano") << false << "pushButton_2" << QList<bool>{} << true << false;
        QTest::newRow("Ne") << false << "pushButton" << QList<bool>{} << false << false;
        QTest::newRow("ticked, then Ne") << false << "pushButton" << QList<bool>{true} << false << true;
        QTest::newRow("ticked and unticked, then Ano") << false << "pushButton_2" << QList<bool>{true, false} << true
                                                       << false;
        QTest::newRow("closed by the frame") << false << "" << QList<bool>{} << false << false;
        QTest::newRow("not asked when switched off") << true << "" << QList<bool>{} << true << true;
    }
    void exitQuestion()
    {
        QFETCH(bool, dontAskBefore);
        QFETCH(QString, button);
        QFETCH(QList<bool>, toggles);
        QFETCH(bool, expected);
        QFETCH(bool, dontAskAfter);
        Dialogs::resetForTesting();
        MSettings::instance()->setValue("general/exit-dontask", dontAskBefore);
        bool shown = false;
        Dialogs::setNextExecForTesting([&](QDialog *dialog) {
            shown = true;
            auto *box = dialog->findChild<QCheckBox *>("f_exit_dontask");
            for (bool state : toggles)
                box->setChecked(state);
            if (button.isEmpty())
                dialog->reject();
            else
                dialog->findChild<QPushButton *>(button)->click();
            return dialog->result();
        });
        QCOMPARE(ReallyExit::ask(nullptr), expected);
        QCOMPARE(shown, !dontAskBefore);
        // Written at each toggle, straight to the file.
        QCOMPARE(MSettings::instance()->value("general/exit-dontask").toBool(), dontAskAfter);
    }
};

QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
