// The support report: its body against golden files, and the dialog against
// a recording HTTPS server on 127.0.0.1 (success, failures, Storno).
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "login/currentuser.h"
#include "support/logsender.h"
#include "tests/fixtures/pythonserver.h"
#include "tests/fixtures/testhttpserver.h"
#include "tests/fixtures/peernames.h"
#include "tests/support/supporttest.h"

namespace {

// Writes the bytes to a path relative to the current directory, which initTestCase has set to the
// temporary "files" folder, and Truncate makes a rerun replace old content. QVERIFY inside this
// void helper records a failure and returns from the helper only, so the calling test goes on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Golden files are read from the source tree and trimmed, so a trailing newline in the file does
// not count. A file that cannot be opened yields a fixed marker text, so the comparison fails
// showing that text instead of comparing against empty bytes.
QByteArray golden(const QString &name)
{
    QFile f(QStringLiteral(STILMAR_TEST_SOURCE_DIR "/support/golden/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("missing golden file");
}

// Waits for the dialog's upload to end (a result, or a shown warning).
bool settle(LogSender &sender, int warningsBefore)
{
    // Polls every 20 ms for at most 20 s. QDialog::Rejected is 0, so a non-zero result means the
    // dialog was accepted. A failure leaves the result at 0 and is noticed only through a recorded
    // dialog beyond warningsBefore.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (sender.result() != 0 || Dialogs::shownForTesting().size() > warningsBefore)
            return true;
        // qWait keeps the event loop running, and that loop delivers the network reply and the
        // dialog's reaction to it.
        QTest::qWait(20);
    }
    return false;
}

} // namespace

// One HTTPS server and one PKI serve all test functions, and each test counts only the requests
// added after its own "before" mark. m_pki is handed to startHttpsService and dereferenced later
// in serverNames_data, so it must be set up there.
class TestLogSender : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SupportTest::setUpApplication();
        currentUser(this);
        QString error;
        // On failure the server pointer is null and error holds the reason, which QVERIFY2 prints;
        // a failing initTestCase stops the whole test case.
        m_server = SupportTest::startHttpsService(m_tmp.path(), m_pki, &error);
        QVERIFY2(m_server, qPrintable(error));
        // Relative names keep the golden bodies free of the test's directory.
        QVERIFY(QDir().mkpath(m_tmp.filePath("files")));
        // Every file name below, in bodyEqualsGolden and in the LogSender file lists, resolves
        // against this directory, so no test may change the current directory afterwards.
        QVERIFY(QDir::setCurrent(m_tmp.filePath("files")));
        // The names cover a space, non-ASCII characters and a CRLF line ending in the log, and all
        // of them must survive into the report body and the form.
        write("stilmar log.txt", "řádek 1\r\n");
        write("a b.pdf", "%PDF-1.4\n");
        write("č.txt", "č");
        // In a form-urlencoded body a bare "+" reads as a space, so uploadReachesTheService
        // decodes FILE[3][data] to check that these two bytes come back intact.
        write("plus.bin", QByteArray("\xfb\xff", 2)); // base64 "+/8="
    }

    // Runs before each test function. It clears the recorded dialogs so each test counts warnings
    // from zero, and it restores the upload URL that networkFailureShowsItsText,
    // noServiceSendsNothing and serverNames overwrite. It also resets the timeout, which
    // failuresKeepTheDialogOpen raises to 500 ms.
    void init()
    {
        Dialogs::resetForTesting();
        LogSender::setTimeoutForTesting(0);
        MSettings::instance()->setValue("service/upload-url", m_server->origin());
    }

    // "chybi.log" and "chybi.txt" are never written, so they stand for an absent log file and an
    // absent attachment. "./č.txt" gives a path with a leading "./". The golden files fix how each
    // case appears in the body.
    void bodyEqualsGolden_data()
    {
        QTest::addColumn<QString>("logFile");
        QTest::addColumn<QString>("memoryLog");
        QTest::addColumn<QStringList>("user"); // phone, e-mail, name
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("golden");
        QTest::newRow("nobody logged in, no files, no log file")
            << "chybi.log" << "" << QStringList{"", "", ""} << QStringList{} << "report-empty.txt";
        QTest::newRow("user and files")
            << "stilmar log.txt" << "paměť\n" << QStringList{"+420 123", "jan@example.cz", "Jan Novák"}
            << QStringList{"a b.pdf", "./č.txt", "plus.bin", "chybi.txt"} << "report-files.txt";
    }
    void bodyEqualsGolden()
    {
        QFETCH(QString, logFile);
        QFETCH(QString, memoryLog);
        QFETCH(QStringList, user);
        QFETCH(QStringList, files);
        QFETCH(QString, golden);
        // Builds the report by hand and compares only LogSender::reportBody with the golden text,
        // with no dialog and no network.
        LogSender::Report r;
        r.logFile = logFile;
        r.memoryLog = memoryLog;
        r.phone = user.at(0);
        r.email = user.at(1);
        r.userName = user.at(2);
        r.files = files;
        QCOMPARE(LogSender::reportBody(r), ::golden(golden));
    }

    // Python's form parser gets the files' bytes back, and the user fields
    // arrive empty while nobody is logged in.
    void uploadReachesTheService_data()
    {
        QTest::addColumn<bool>("attach");
        QTest::newRow("files attached") << true;
        QTest::newRow("files unchecked") << false;
    }
    // accept() starts the upload rather than closing the dialog at once. The send button is
    // disabled while the upload runs, and the result turns Accepted only after the server's 200. A
    // progress bar ending at a positive maximum shows that the whole body was counted as sent.
    void uploadReachesTheService()
    {
        QFETCH(bool, attach);
        m_server->setReply(200, "ok", "text/plain");
        const int before = m_server->requests().size();
        LogSender sender(nullptr, {"a b.pdf", "plus.bin"});
        sender.findChild<QCheckBox *>("f_attach_files")->setChecked(attach);
        sender.accept();
        QVERIFY(!sender.findChild<QPushButton *>("f_send")->isEnabled());
        QVERIFY(settle(sender, 0));
        QCOMPARE(sender.result(), int(QDialog::Accepted));
        QVERIFY(Dialogs::shownForTesting().isEmpty());
        auto *bar = sender.findChild<QProgressBar *>("f_progressbar");
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        QCOMPARE(m_server->requests().size(), before + 1);
        const QJsonObject r = m_server->requests().last();
        QCOMPARE(r.value("path").toString(), QString("/support.php"));
        QCOMPARE(r.value("ctype").toString(), QString("application/x-www-form-urlencoded"));
        const QJsonObject form = r.value("form").toObject();
        // The recording server parses the form into a list of values per name, so field takes the
        // first value of each. Attachments start at index 2 here: "a b.pdf" is at FILE[2] and
        // plus.bin at FILE[3], in the order given to the constructor.
        auto field = [&form](const char *name) { return form.value(name).toArray().first().toString(); };
        QCOMPARE(field("USERNAME"), QString());
        QCOMPARE(field("VERSION"), QString("0.3.37"));
        // With the check box cleared no FILE[2] entry is sent at all, while the END field closes
        // the form in both rows.
        QCOMPARE(form.contains("FILE[2][name]"), attach);
        if (attach) {
            QCOMPARE(field("FILE[2][name]").toLatin1(), QByteArray("a b.pdf"));
            QCOMPARE(QByteArray::fromBase64(field("FILE[2][data]").toLatin1()), QByteArray("%PDF-1.4\n"));
            QCOMPARE(QByteArray::fromBase64(field("FILE[3][data]").toLatin1()), QByteArray("\xfb\xff", 2));
        }
        QVERIFY(form.contains("END"));
    }

    // The mode is stored as an int and cast back to TestHttpServer::Mode in the test. For the 302
    // row the server sends a Location on the same origin, and the expected text shows the redirect
    // is reported as a status instead of being followed.
    void failuresKeepTheDialogOpen_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << 500 << int(TestHttpServer::Mode::Answer)
                             << "Hlášení o chybě se nepodařilo odeslat: Služba odpověděla stavem HTTP 500.";
        QTest::newRow("redirect not followed")
            << 302 << int(TestHttpServer::Mode::Answer)
            << "Hlášení o chybě se nepodařilo odeslat: Služba odpověděla stavem HTTP 302.";
        QTest::newRow("silent server, time-out") << 200 << int(TestHttpServer::Mode::Silent)
                                                 << "Hlášení o chybě se nepodařilo odeslat: Služba neodpověděla včas.";
    }
    void failuresKeepTheDialogOpen()
    {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(QString, message);
        // A 500 ms time-out lets the silent-server row end well within settle's 20 s. After every
        // failure row the result stays 0, exactly one warning is recorded, and the send button is
        // enabled again for another try.
        LogSender::setTimeoutForTesting(500);
        m_server->setReply(status, "chyba", "text/plain", TestHttpServer::Mode(mode), m_server->origin() + "/jinde");
        LogSender sender(nullptr, {});
        sender.accept();
        QVERIFY(settle(sender, 0));
        QCOMPARE(sender.result(), 0);
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
        QVERIFY2(Dialogs::lastQuestionForTesting().contains(message), qPrintable(Dialogs::lastQuestionForTesting()));
        QVERIFY(sender.findChild<QPushButton *>("f_send")->isEnabled());
    }

    // A port nobody listens on: the dialog names the cause in Czech, not with
    // the network layer's English text.
    void networkFailureShowsItsText()
    {
        // freePort returns 0 when it finds no port. The recorded dialog text is the title, a
        // newline, then the message, so the comparison pins both. init restores the URL for the
        // next test.
        const quint16 port = PythonServer::freePort();
        QVERIFY(port != 0);
        MSettings::instance()->setValue("service/upload-url", QStringLiteral("https://127.0.0.1:%1").arg(port));
        LogSender sender(nullptr, {});
        sender.accept();
        QVERIFY(settle(sender, 0));
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
        QCOMPARE(Dialogs::lastQuestionForTesting(),
                 "Odeslání informací o chybě\nHlášení o chybě se nepodařilo odeslat: spojení odmítnuto.");
        QVERIFY(sender.findChild<QPushButton *>("f_send")->isEnabled());
    }

    // Showing the progress bar makes the dialog tall enough for all its lines.
    void progressBarGrowsTheDialog()
    {
        // Stall mode keeps the request open, so the progress bar stays on screen while the sizes
        // are measured. The dialog is shown and exposed first, so that height() is a laid-out
        // height. The dialog must then be taller than before and at least as tall as its layout
        // needs for the current width.
        m_server->setReply(200, "", "text/plain", TestHttpServer::Mode::Stall);
        LogSender sender(nullptr, {"a b.pdf"});
        sender.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sender));
        const int before = sender.height();
        sender.accept();
        QVERIFY(sender.findChild<QProgressBar *>("f_progressbar")->isVisible());
        QVERIFY(sender.height() > before);
        QVERIFY(sender.height() >= sender.layout()->totalHeightForWidth(sender.width()));
        sender.reject();
    }

    void stornoAbortsARunningUpload()
    {
        // A 16 MiB attachment keeps the upload busy. Storno is clicked only once the stalled
        // server has recorded the request. The 200 ms wait gives any late error from the aborted
        // upload time to surface, and none may show as a warning. velky.bin stays in the files
        // folder for the rest of the run.
        write("velky.bin", QByteArray(16 * 1024 * 1024, 'x'));
        m_server->setReply(200, "", "text/plain", TestHttpServer::Mode::Stall);
        const int before = m_server->requests().size();
        LogSender sender(nullptr, {"velky.bin"});
        sender.accept();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == before + 1, 20000);
        sender.findChild<QPushButton *>("f_storno")->click();
        QCOMPARE(sender.result(), int(QDialog::Rejected));
        QTest::qWait(200);
        QVERIFY(Dialogs::shownForTesting().isEmpty());
    }

    void noServiceSendsNothing()
    {
        // An empty upload URL is refused inside accept() itself. The warning is recorded before
        // accept returns, so no settle is needed, the result stays 0 and the server sees no
        // request.
        MSettings::instance()->setValue("service/upload-url", "");
        const int before = m_server->requests().size();
        LogSender sender(nullptr, {});
        sender.accept();
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({"Odeslání informací o chybě\nAdresa pro odeslání hlášení není nastavena."}));
        QCOMPARE(sender.result(), 0);
        QCOMPARE(m_server->requests().size(), before);
    }

    // A service whose certificate names the host only to a lax check gets no
    // byte of the report; Qt's own check, which the upload keeps, also reads
    // the CN.
    void serverNames_data()
    {
        // The rows are built against the same PKI as the main server, so m_pki must have been set
        // by initTestCase.
        QString error;
        QVERIFY2(PeerNames::addRows(*m_pki, false, &error), qPrintable(error));
    }
    void serverNames()
    {
        // Each row starts its own probe server. The upload must end with exactly one warning, and
        // requestAsExpected then checks what the probe received.
        QFETCH(PeerNames::Case, row);
        PeerNames::Probe probe(*m_pki, row);
        QString error;
        QVERIFY2(probe.start(&error), qPrintable(error));
        MSettings::instance()->setValue("service/upload-url", probe.url());
        LogSender sender(nullptr, {});
        sender.accept();
        QVERIFY(settle(sender, 0));
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
        PeerNames::expectQtToTakeCommonName();
        QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
    }
};

// QTEST_MAIN provides main and, because the tests use widgets, a QApplication.
QTEST_MAIN(TestLogSender)
#include "tst_logsender.moc"
