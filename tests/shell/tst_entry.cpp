// What the entry decides before any window: the language (Czech whatever the
// locale) and a temporary directory that works; and the exit question with
// its "don't ask" box.
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/records.h"
#include "framework/datetimeformat.h"
#include "shell/entry.h"
#include "shell/reallyexit.h"

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt takes the default location and name of its settings from these two names, so they are
        // set before any test runs.
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    }

    void language_data()
    {
        // The first argument is the program name; the rest may carry a language option.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // With no option the given default, "cs_CZ", is returned whatever the locale.
        QTest::newRow("none") << QStringList{"stilmar", "a.pdf"} << "cs_CZ";
        QTest::newRow("--lang") << QStringList{"stilmar", "--lang", "de_AT", "a.pdf"} << "de_AT";
        QTest::newRow("--language") << QStringList{"stilmar", "--language", "en"} << "en";
        // An option with no value after it is ignored and the default is used.
        QTest::newRow("last argument") << QStringList{"stilmar", "a.pdf", "--lang"} << "cs_CZ";
        // Only the first option counts, and option names must match exactly in letter case.
        QTest::newRow("first one wins") << QStringList{"stilmar", "--lang", "sk", "--lang", "en"} << "sk";
        QTest::newRow("case matters") << QStringList{"stilmar", "--LANG", "en"} << "cs_CZ";
    }
    void language()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(Entry::language(arguments, "cs_CZ"), expected);
    }

    // The program's catalogue is found in its own directory and the "varnel"
    // folder there, never in the folder the program was started from; "de_AT"
    // falls back to the language's own file.
    void translationPlaces_data()
    {
        QTest::addColumn<QString>("place"); // of varnel_de.qm, under the test's folder
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QStringList>("arguments");
        // The expected translation of "Projekty"; empty means no catalogue may be loaded.
        QTest::addColumn<QString>("projects");
        const QStringList de{"stilmar", "--lang", "de_AT"};
        QTest::newRow("program's directory") << "program" << "program" << de << "Projekte";
        QTest::newRow("its varnel folder") << "program/varnel" << "program" << de << "Projekte";
        QTest::newRow("--language de") << "program" << "program" << QStringList{"stilmar", "--language", "de"}
                                       << "Projekte";
        QTest::newRow("no catalogue for the code") << "program" << "program"
                                                   << QStringList{"stilmar", "--lang", "fr_FR"} << "";
        QTest::newRow("option last") << "program" << "program" << QStringList{"stilmar", "--lang"} << "";
        // The catalogue sits only in the working directory, which is not searched.
        QTest::newRow("working directory ignored") << "start" << "program" << de << "";
        QTest::newRow("its varnel folder ignored") << "start/varnel" << "program" << de << "";
        // "." resolves to the working directory, which holds the catalogue, yet a relative program
        // directory must not be searched.
        QTest::newRow("relative program directory ignored") << "start" << "." << de << "";
    }

    void translationPlaces()
    {
        QFETCH(QString, place);
        QFETCH(QString, programDir);
        QFETCH(QStringList, arguments);
        QFETCH(QString, projects);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir root(tmp.path());
        QVERIFY(root.mkpath("start") && root.mkpath("program") && root.mkpath(place));
        QVERIFY(QFile::copy(QStringLiteral(STILMAR_TEST_QM_DIR "/varnel_de.qm"), root.filePath(place + "/varnel_de.qm")));
        // "." is passed as it stands, so the relative case stays relative.
        const QString program = programDir == "." ? programDir : root.filePath(programDir);
        const QString before = QDir::currentPath();
        // Starting in "start" means a lookup relative to the working directory would find the
        // catalogue in the "ignored" rows. The old directory is restored before any check, because
        // a failing QCOMPARE returns from the function at once.
        QVERIFY(QDir::setCurrent(root.filePath("start")));
        QTranslator translator;
        // For "de_AT" no "varnel_de_AT" file exists, so loading succeeds only through the fallback
        // to varnel_de.qm.
        const bool loaded = Entry::loadTranslation(translator, Entry::language(arguments, "cs_CZ"), "cs_CZ", program);
        QDir::setCurrent(before);
        QCOMPARE(loaded, !projects.isEmpty());
        QCOMPARE(translator.translate("Stilmar", "Projekty"), projects);
    }

    // Run with LANG=C.UTF-8, as CI runs: Qt's own texts and the locale's
    // names are Czech all the same, and dates read the Czech way.
    void czechWhateverTheLocale()
    {
        // A precondition: the test only shows anything when the process locale is C, so it fails
        // rather than pass trivially under a Czech locale.
        QCOMPARE(QLocale::system().language(), QLocale::C);
        // The arguments carry no language option, so this sets up Czech.
        Entry::setUpLanguage(QCoreApplication::arguments());

        QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Discard | QDialogButtonBox::Cancel
                                 | QDialogButtonBox::Yes | QDialogButtonBox::No);
        QStringList texts;
        for (QAbstractButton *button : buttons.buttons())
            texts << button->text().remove(QLatin1Char('&'));
        texts.sort();
        QCOMPARE(texts, (QStringList{"Ano", "Ne", "Uložit", "Zahodit", "Zrušit"}));
        QFileDialog files(nullptr, QString(), QDir::tempPath());
        // Qt's own dialog is forced, so its "lookInLabel" child exists and shows Qt's translated
        // text.
        files.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(files.findChild<QLabel *>("lookInLabel")->text(), QString("Hledat v:"));

        // Month 12 and day 1 of the week are December and Monday.
        QCOMPARE(QLocale().standaloneMonthName(12), QString("prosinec"));
        QCOMPARE(QLocale().standaloneDayName(1), QString("pondělí"));
        QCalendarWidget calendar;
        calendar.setSelectedDate(QDate(2027, 12, 14));
        QCOMPARE(calendar.findChild<QToolButton *>("qt_calendar_monthbutton")->text(), QString("prosinec"));
        // The week starts on Monday, as the Czech locale has it.
        QCOMPARE(calendar.firstDayOfWeek(), Qt::Monday);

        const QDateTime when(QDate(2027, 12, 14), QTime(22, 21, 46));
        // Both format variants give day.month.year and hours:minutes; the 46 seconds are dropped.
        QCOMPARE(when.toString(dateFormat(0) + timeFormat(0)), QString("14.12.2027 22:21"));
        QCOMPARE(when.toString(dateFormat(1) + timeFormat(1)), QString("14.12.2027 22:21"));
        Db::dbt_certificates row;
        row.name = "Ing. Jan Novák";
        row.valid_to = when;
        // The certificate record formats its validity with the same date and time format.
        QCOMPARE(row.toString(), QString("Ing. Jan Novák (platný do 14.12.2027 22:21)"));
    }

    void temporaryProbeSkipsDirectoriesThatDoNotWork()
    {
        // Created before TMPDIR is redirected, since QTemporaryDir picks its place from the
        // temporary path, which on Unix follows TMPDIR.
        QTemporaryDir good;
        // A directory that does not exist behaves as an unwritable one, also for root.
        qputenv("TMPDIR", "/nonexistent/stilmar-tmp");
        qputenv("TMP", good.path().toLocal8Bit());
        // An empty variable is skipped like an unusable one.
        qputenv("TEMP", "");
        QCOMPARE(Entry::probeTemporaryDirectory(), good.path());
        // The probe writes the working directory back into the variables it passed over, so later
        // code reading TMPDIR or TEMP gets a usable place.
        QCOMPARE(qEnvironmentVariable("TMPDIR"), good.path());
        QCOMPARE(qEnvironmentVariable("TEMP"), good.path());
    }

    void temporaryProbeFallsBackToSystemPlaces()
    {
        qputenv("TMPDIR", "/nonexistent/a");
        qputenv("TMP", "/nonexistent/b");
        qputenv("TEMP", "/nonexistent/c");
        // When none of the three variables names a usable directory, "/tmp" is returned.
        QCOMPARE(Entry::probeTemporaryDirectory(), QString("/tmp"));
    }

    void exitQuestion_data()
    {
        QTest::addColumn<bool>("dontAskBefore");
        // The object name of the button to press; empty means the dialog is rejected, as closing
        // its frame does.
        QTest::addColumn<QString>("button");
        // States set on the "don't ask" box in order; only the last one counts.
        QTest::addColumn<QList<bool>>("toggles");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("dontAskAfter");
        // "pushButton_2" answers yes and "pushButton" no, as the row names show.
        QTest::newRow("Ano") << false << "pushButton_2" << QList<bool>{} << true << false;
        QTest::newRow("Ne") << false << "pushButton" << QList<bool>{} << false << false;
        QTest::newRow("ticked, then Ne") << false << "pushButton" << QList<bool>{true} << false << true;
        QTest::newRow("ticked and unticked, then Ano") << false << "pushButton_2" << QList<bool>{true, false} << true
                                                       << false;
        QTest::newRow("closed by the frame") << false << "" << QList<bool>{} << false << false;
        // With the setting already on, no dialog appears and the answer is yes.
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
        // The hook stands in for the dialog's modal run. It sets the box as listed, then presses
        // the named button or rejects. The dialog's result, which it returns, is what ask()
        // receives.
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
        // The dialog must appear exactly when the setting was off.
        QCOMPARE(shown, !dontAskBefore);
        // Written at each toggle, straight to the file.
        QCOMPARE(MSettings::instance()->value("general/exit-dontask").toBool(), dontAskAfter);
    }
};

// A full QApplication, because the test builds dialog boxes, file dialogs and calendar widgets.
QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
