// About: its texts from the service settings, the licence, and remote help
// through a fake helper that records its arguments.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "platform/launcher.h"
#include "support/about.h"
#include "tests/db/dbtest.h"
#include "tests/support/supporttest.h"

// Each test makes a fresh About through makeAbout. Before each test, init() clears the recorded
// dialogs, the messages and the helper log, and sets two remote-help hosts.
class TestAbout : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Path of helper.log; it is passed to the fake helper through STILMAR_FAKE_HELPER_LOG, and the
    // helper appends its arguments there.
    QString m_record;

    // One entry per helper run; the list is empty when the helper has not run.
    QStringList recorded() const
    {
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits until the helper recorded the lines (its runs do not block the dialog).
    bool waitFor(const QStringList &lines)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls every 20 ms for up to 10 s; the match must be exact, so extra or reordered lines
        // fail.
        while (recorded() != lines && timer.elapsed() < 10000)
            QTest::qWait(20);
        return recorded() == lines;
    }

    // Writes the script as bin/stilmar-remote-help, executable by its owner, and points the
    // platform's search directories at bin.
    void installHelper(const QString &script)
    {
        const QString dir = m_tmp.filePath("bin");
        QDir().mkpath(dir);
        const QString path = dir + "/stilmar-remote-help";
        // The old file is removed first, so an empty script leaves no helper at all.
        QFile::remove(path);
        if (!script.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(script.toUtf8());
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        Platform::setSearchDirectoriesForTesting({dir});
    }

    std::unique_ptr<About> makeAbout()
    {
        auto about = std::make_unique<About>(nullptr);
        return about;
    }

private slots:
    // The variable is set once; the helper script reads it on every run.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SupportTest::setUpApplication();
        m_record = m_tmp.filePath("helper.log");
        qputenv("STILMAR_FAKE_HELPER_LOG", m_record.toLocal8Bit());
    }

    void init()
    {
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        QFile::remove(m_record);
        // The helper echoes its arguments into the log. When its first argument is -connect and
        // STILMAR_FAKE_HELPER_FAIL is set, it writes the message to stderr and exits with 3.
        installHelper("#!/bin/sh\necho \"$*\" >> \"$STILMAR_FAKE_HELPER_LOG\"\n"
                      "if [ \"$1\" = -connect ] && [ -n \"$STILMAR_FAKE_HELPER_FAIL\" ]; then echo 'spojení odmítnuto' >&2; exit 3; fi\n");
        // Cleared before every test, so only failuresAreReported turns the failure on.
        qunsetenv("STILMAR_FAKE_HELPER_FAIL");
        MSettings::instance()->setValue("service/remote-help-hosts", "podpora.example.cz, 192.0.2.7 -x");
    }

    // As a new user sees it: no service settings, so no maker lines at all.
    void aboutTextLeavesOutWhatIsNotSet_data()
    {
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("contains");
        QTest::addColumn<QStringList>("lacks");
        QTest::newRow("nothing set") << "" << "" << "" << QStringList{"Verze 0.3.37"}
                                     << QStringList{"href", "Dokumentace", "<br>"};
        QTest::newRow("everything set") << "https://example.cz" << "Zeměměřiči & syn" << "podpora@example.cz"
                                        << QStringList{"href=\"https://example.cz/stilmar\"", "Zeměměřiči &amp; syn",
                                                       "href=\"mailto:podpora@example.cz\"",
                                                       "href=\"https://example.cz/files/stilmar.pdf\"", "Dokumentace"}
                                        << QStringList{"& syn"};
        // With an http site no link appears, and an address containing markup yields neither a
        // link nor a raw <b>.
        QTest::newRow("http site and a bad address") << "http://example.cz" << "" << "a<b>@x"
                                                     << QStringList{} << QStringList{"href", "<b>"};
        QTest::newRow("markup in the company") << "" << "<script>x</script>" << ""
                                               << QStringList{"&lt;script&gt;"} << QStringList{"<script>"};
    }
    void aboutTextLeavesOutWhatIsNotSet()
    {
        QFETCH(QString, web);
        QFETCH(QString, company);
        QFETCH(QString, email);
        QFETCH(QStringList, contains);
        QFETCH(QStringList, lacks);
        // Expects the version to appear as "Verze 0.3.37" in the text.
        const QString text = About::aboutText("0.3.37", web, company, email);
        QVERIFY(text.contains("Podepisujte své dokumenty elektronicky"));
        for (const QString &c : contains)
            QVERIFY2(text.contains(c), qPrintable(text));
        for (const QString &l : lacks)
            QVERIFY2(!text.contains(l), qPrintable(text));
    }

    void dialogShowsLicenceAndLogLink()
    {
        auto about = makeAbout();
        QVERIFY(about->findChild<QTextEdit *>("f_license")->toPlainText().contains("GNU GENERAL PUBLIC LICENSE"));
        QVERIFY(about->findChild<QTextEdit *>("f_license")->toPlainText().contains("Version 3"));
        // The space becomes %20 and # becomes %23, while the link text keeps the raw path; an
        // empty path gives an empty string.
        QCOMPARE(About::logFileLink("/tmp/a b/log#1.txt"),
                 QString("<a href=\"file:///tmp/a%20b/log%231.txt\">/tmp/a b/log#1.txt</a>"));
        QCOMPARE(About::logFileLink(""), QString());
        // Only well-formed hosts from the setting, each with the port.
        auto *servers = about->findChild<QComboBox *>("f_remote_help");
        QCOMPARE(servers->count(), 2);
        QCOMPARE(servers->itemText(0), QString("podpora.example.cz:5500"));
        QCOMPARE(servers->itemText(1), QString("192.0.2.7:5500"));
    }

    void startConnectsAndStopKills()
    {
        auto about = makeAbout();
        about->findChild<QComboBox *>("f_remote_help")->setCurrentIndex(1);
        about->findChild<QPushButton *>("f_start")->click();
        // The helper first runs with -run, then with -connect and the chosen server.
        QVERIFY2(waitFor({"-run", "-connect 192.0.2.7:5500"}), qPrintable(recorded().join('|')));
        about->findChild<QPushButton *>("f_stop")->click();
        QVERIFY2(waitFor({"-run", "-connect 192.0.2.7:5500", "-kill"}), qPrintable(recorded().join('|')));
        // A successful start and stop add no messages.
        QCOMPARE(DbTest::messageCount(), 0);
    }

    void hideAndQuitStopTheHelper_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("hide") << false;
        QTest::newRow("quit") << true;
    }
    void hideAndQuitStopTheHelper()
    {
        QFETCH(bool, quit);
        auto about = makeAbout();
        about->show();
        about->findChild<QPushButton *>("f_start")->click();
        QVERIFY(waitFor({"-run", "-connect podpora.example.cz:5500"}));
        if (quit)
            QMetaObject::invokeMethod(about.get(), "slotQuit");
        else
            about->hide();
        QVERIFY2(waitFor({"-run", "-connect podpora.example.cz:5500", "-kill"}), qPrintable(recorded().join('|')));
    }

    void badHostsStartNothing_data()
    {
        QTest::addColumn<QString>("server");
        // Among the rows are a port of 0, a port above 65535, a missing host or port, an IPv6-like
        // address, a double dot and a newline; the empty string gets the row name "empty".
        for (const char *s : {"-x:5500", "a b:5500", "h:0", "h:70000", "", "h", "h:", ":5500", "h:55a", "::1:5500",
                              "h..cz:5500", "h\n:5500"})
            QTest::newRow(*s ? s : "empty") << s;
    }
    void badHostsStartNothing()
    {
        QFETCH(QString, server);
        auto about = makeAbout();
        about->findChild<QComboBox *>("f_remote_help")->setEditText(server);
        about->findChild<QPushButton *>("f_start")->click();
        // Exactly one dialog is recorded, with the text below.
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({"O aplikaci Stilmar\nZadejte server vzdálené pomoci ve tvaru adresa:port."}));
        // The 100 ms wait gives a wrongly started helper time to write, so an empty log means none
        // ran.
        QTest::qWait(100);
        QVERIFY(recorded().isEmpty());
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("detail");
        QTest::newRow("helper missing") << true << "Program se nepodařilo spustit";
        QTest::newRow("helper fails") << false << "spojení odmítnuto";
    }
    void failuresAreReported()
    {
        QFETCH(bool, missing);
        QFETCH(QString, detail);
        // "missing" leaves no helper file, while "fails" makes the helper exit with 3 on -connect.
        if (missing)
            installHelper(QString());
        else
            qputenv("STILMAR_FAKE_HELPER_FAIL", "1");
        auto about = makeAbout();
        about->findChild<QPushButton *>("f_start")->click();
        // Waits up to 10 s for exactly one message, then looks for the detail in the program's
        // log.
        QTRY_VERIFY_WITH_TIMEOUT(DbTest::messageCount() == 1, 10000);
        QVERIFY(Log::memoryLog().contains(detail));
    }
};

// QTEST_MAIN creates the application and runs the private slots as tests; the moc include supplies
// the meta-object for this class.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
