/*
 * Runs the built program as a child process, with a log file named in the settings store the
 * program reads. It polls that file until the last item of the program information is complete,
 * then kills the program. It then checks the line endings, time stamps and the first three lines.
 * The settings must be written and flushed before the process starts.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The program itself: started under the offscreen platform with a log file
// named in its settings.
class TestStilmar : public QObject
{
    Q_OBJECT

private slots:
    void startsAndWritesTheLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The non-ASCII name checks that such a path survives the settings round trip and appears
        // unchanged in the log.
        const QString log = dir.filePath(QStringLiteral("činnost.log"));
        {
            // The same store the program opens (HOME and XDG dirs are the test's own).
            QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                   + QStringLiteral("/Stilmar/varnel.conf"),
                               QSettings::IniFormat);
            settings.clear();
            // The settings object is destroyed at the end of this block, which writes it to disk
            // before the program starts.
            settings.setValue(QStringLiteral("log/file"), log);
        }

        QProcess program;
        program.setProgram(QStringLiteral(STILMAR_BIN_DIR "/stilmar"));
        program.start();
        QVERIFY(program.waitForStarted(5000));

        // Complete once the last item of the program information is written.
        QByteArray content;
        QDeadlineTimer deadline(30000);
        // Reopens the file every 100 ms for up to 30 s, because the program keeps appending. The
        // loop stops once the multi-line "java:" value is followed by its closing quote and CRLF.
        while (!deadline.hasExpired()) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
            const int java = content.indexOf("Info::info() \"java:\n");
            if (java >= 0 && content.indexOf("\"\r\n", java) >= 0)
                break;
            QTest::qWait(100);
        }
        // Standard output is read before the kill, while the process is still there to be read.
        const QByteArray output = program.readAllStandardOutput();
        program.kill();
        QVERIFY(program.waitForFinished(5000));

        QVERIFY2(content.contains("Info::info() \"java:\n"), content.constData());
        QVERIFY(content.endsWith("\r\n"));
        QVERIFY(!content.contains("\r\r"));
        // chopped(2) drops the final CRLF so the split gives no empty last element. value() turns
        // a missing line into an empty string, so a short log fails the match instead of indexing
        // out of range.
        const QStringList lines = QString::fromUtf8(content).chopped(2).split(QStringLiteral("\r\n"));
        const QString stamp = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
        // The path is escaped because the temporary directory name may hold regex characters such
        // as dots.
        QVERIFY(QRegularExpression(stamp + QStringLiteral("Splash::slotPreferencesChanged\\(\\) \"%1\"$")
                                               .arg(QRegularExpression::escape(log)))
                    .match(lines.value(0)).hasMatch());
        QVERIFY(QRegularExpression(stamp + QStringLiteral("Info::info\\(\\) Verze 0\\.3\\.37$"))
                    .match(lines.value(1)).hasMatch());
        QVERIFY(QRegularExpression(stamp + QStringLiteral("Info::info\\(\\) Adresar instalace \"%1\"$")
                                               .arg(QRegularExpression::escape(QStringLiteral(STILMAR_BIN_DIR))))
                    .match(lines.value(2)).hasMatch());
        // Every line also went to the standard output.
        QVERIFY(output.contains("Info::info() Verze 0.3.37\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestStilmar)
#include "tst_stilmar.moc"
