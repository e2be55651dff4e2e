/*
 * Checks the message handler that Log provides: each message becomes one line of date, time,
 * message and CR LF, written to the standard output, to an in-memory log and, once a file is
 * named, to that file. StdoutCapture points file descriptor 1 at a temporary file so a test can
 * read exactly what reached the standard output. The test functions share Log's global state and
 * depend on their order: the first must run before any setLogFileName, and each later one names a
 * fresh file in dir before writing.
 */
#include "core/log.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "stdoutcapture.h"

#include <csignal>
#include <sys/wait.h>

// Date "YYYY-MM-DD HH:MM:SS", one space, the message as group 1, then CR LF;
// DotMatchesEverythingOption lets the group span a newline inside the message, as in "java:\nřádek
// 2".
static const QRegularExpression linePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\r\n$"),
    QRegularExpression::DotMatchesEverythingOption);

// An unreadable or missing file gives an empty array, so the comparisons fail instead of the test
// stopping.
static QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Splits text into lines that each end with CR LF; a line break inside a
// message stays inside its line.
static QStringList crlfLines(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // "a\r\nb\r\n" splits into "a", "b" and a trailing empty item, which is dropped; empty text
    // gives one empty item, which is dropped too, so no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class TestLog : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Every qDebug and qWarning in the tests goes through Log's handler from here until
        // cleanupTestCase removes it.
        qInstallMessageHandler(messageHandler);
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void functionName_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("name");
        // In these rows the argument list becomes "()", a leading "static" is dropped, and the
        // result type survives only in the QString row.
        QTest::newRow("void member") << QByteArray("void Splash::slotPreferencesChanged()")
                                     << QByteArray("Splash::slotPreferencesChanged()");
        QTest::newRow("static void") << QByteArray("static void Info::info()") << QByteArray("Info::info()");
        QTest::newRow("static with result")
            << QByteArray("static QString Info::run(const QString&, const QStringList&)")
            << QByteArray("QString Info::run()");
        QTest::newRow("result type") << QByteArray("bool Fexlo::run(QStringList, int)") << QByteArray("Fexlo::run()");
        QTest::newRow("destructor") << QByteArray("Splash::~Splash()") << QByteArray("Splash::~Splash()");
        QTest::newRow("pointer result") << QByteArray("Splash* Splash::instance()") << QByteArray("Splash::instance()");
    }
    void functionName()
    {
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, name);
        QCOMPARE(Log::functionName(signature.constData()), name);
    }

    // Before the first set-up there is no file: the standard output gets each
    // line twice and the in-memory log once.
    void withoutFileLinesGoTwiceToStdout()
    {
        // Holds only while no test before this one has named a log file.
        QVERIFY(Log::logFileName().isEmpty());
        const int before = Log::memoryLog().size();
        StdoutCapture capture;
        qDebug().noquote() << "bez souboru ěščř";
        const QString out = QString::fromUtf8(capture.take());
        const QStringList lines = crlfLines(out);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), lines.at(1));
        QVERIFY(linePattern.match(lines.at(0) + QStringLiteral("\r\n")).hasMatch());
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" bez souboru ěščř")));
        // mid(before) isolates this test's text; the memory log holds one copy even though the
        // standard output got two.
        QCOMPARE(Log::memoryLog().mid(before), lines.at(0) + QStringLiteral("\r\n"));
    }

    void fileMemoryAndStdoutGetTheSameLine()
    {
        const QString path = dir.filePath(QStringLiteral("file.log"));
        Log::setLogFileName(path);
        const int before = Log::memoryLog().size();
        StdoutCapture capture;
        // The expected group 1 shows STILMAR_FUNC giving the enclosing function in the form
        // functionName produces.
        qDebug().noquote() << STILMAR_FUNC << "java:\nřádek 2";
        qWarning("varování");
        const QByteArray out = capture.take();
        const QByteArray file = readFile(path);
        // Byte for byte, the same line goes to the standard output, the file and the memory log.
        QCOMPARE(out, file);
        QCOMPARE(Log::memoryLog().mid(before).toUtf8(), file);
        const QStringList lines = crlfLines(QString::fromUtf8(file));
        QCOMPARE(lines.size(), 2);
        const QRegularExpressionMatch first = linePattern.match(lines.at(0) + QStringLiteral("\r\n"));
        QVERIFY(first.hasMatch());
        QCOMPARE(first.captured(1),
                 QStringLiteral("TestLog::fileMemoryAndStdoutGetTheSameLine() java:\nřádek 2"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" varování")));
        // Appended, never truncated.
        qDebug() << "další";
        // The earlier content must still be the file's start after one more line.
        QVERIFY(readFile(path).startsWith(file));
    }

    void unopenableFileFallsBackToStdout()
    {
        // A plain file named "plain" makes "plain/app.log" impossible to create, because a path
        // part is not a directory.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        Log::setLogFileName(dir.filePath(QStringLiteral("plain/app.log")));
        StdoutCapture capture;
        qDebug() << "neztraceno";
        const QStringList lines = crlfLines(QString::fromUtf8(capture.take()));
        // With the file unusable, the standard output gets the line twice, as in the case without
        // a file.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" neztraceno")));
        QVERIFY(Log::memoryLog().endsWith(QStringLiteral(" neztraceno\r\n")));
        // The next line tries the file again.
        const QString good = dir.filePath(QStringLiteral("again.log"));
        Log::setLogFileName(good);
        StdoutCapture second;
        qDebug() << "znovu";
        // Once the file opens, the standard output gets one copy again.
        QCOMPARE(crlfLines(QString::fromUtf8(second.take())).size(), 1);
        QVERIFY(readFile(good).endsWith(" znovu\r\n"));
    }

    void linesOfTwoThreadsStayWhole()
    {
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        Log::setLogFileName(path);
        const int perThread = 300;
        // 200 characters of padding make each line long enough that writes from the two threads
        // mixing inside a line would show.
        const QString padding(200, QLatin1Char('x'));
        StdoutCapture capture;
        auto writer = [&](int id) {
            return QThread::create([=] {
                for (int i = 0; i < perThread; ++i)
                    qDebug().noquote() << QStringLiteral("T%1 %2 %3").arg(id).arg(i).arg(padding);
            });
        };
        // Each thread captures its id and the padding by value; perThread is a constant and is
        // copied too.
        QThread *a = writer(1);
        QThread *b = writer(2);
        a->start();
        b->start();
        QVERIFY(a->wait(20000));
        QVERIFY(b->wait(20000));
        delete a;
        delete b;
        // Restores the standard output; only the file and memory log are checked below.
        capture.take();

        const QByteArray file = readFile(path);
        // The file is new for this test, so its whole content must be the last part of the memory
        // log.
        QVERIFY(Log::memoryLog().toUtf8().endsWith(file));
        const QStringList lines = crlfLines(QString::fromUtf8(file));
        QCOMPARE(lines.size(), 2 * perThread);
        // Indexed by thread id 1 or 2 (index 0 is unused); each entry is the number that thread's
        // next line must carry, so lost, repeated or reordered lines fail.
        int next[3] = {0, 0, 0};
        const QRegularExpression item(QStringLiteral("^T(\\d) (\\d+) (x+)$"));
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = linePattern.match(line + QStringLiteral("\r\n"));
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const QRegularExpressionMatch body = item.match(m.captured(1));
            QVERIFY2(body.hasMatch(), qPrintable(line));
            QCOMPARE(body.captured(3), padding);
            const int id = body.captured(1).toInt();
            QCOMPARE(body.captured(2).toInt(), next[id]++);
        }
        QCOMPARE(next[1], perThread);
        QCOMPARE(next[2], perThread);
    }

    // The framework ends the program after a fatal message; the line must be
    // in the file and on the standard output by then.
    void fatalMessageIsWrittenBeforeTheEnd()
    {
        const QString path = dir.filePath(QStringLiteral("fatal.log"));
        const QString out = dir.filePath(QStringLiteral("fatal.out"));
        std::fflush(stdout);
        // Flushing before fork keeps buffered output from being written twice; the fatal message
        // ends only the child.
        const pid_t child = ::fork();
        if (child == 0) {
            QFile target(out);
            target.open(QIODevice::WriteOnly);
            ::dup2(target.handle(), 1);
            Log::setLogFileName(path);
            qFatal("konec programu");
            ::_exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // qFatal ends the child by a signal; if it returned, _exit(0) would give a normal exit and
        // this check would fail.
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(readFile(path).endsWith(" konec programu\r\n"));
        QVERIFY(readFile(out).endsWith(" konec programu\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
