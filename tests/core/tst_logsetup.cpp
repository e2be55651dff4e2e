/*
 * Checks how the application's start-up and each later preferencesChanged signal choose and open
 * the log file, and what they log first. initTestCase writes settings naming a file in a missing
 * directory, sets environment variables, puts a script called java on a private search path, shows
 * the splash and waits until Log has a file name. The test functions share that state in order:
 * the file names, the MessageDialog counter and TMPDIR carry from one test to the next. Each
 * set-up logs a line naming the chosen file, then the program information block that
 * checkProgramInformation verifies.
 */
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "core/splash.h"
#include "platform/launcher.h"
#include "stdoutcapture.h"
#include "tests/fixtures/testfiles.h"

using TestFiles::readFile;

// The messages of a log file, without the date and time; every line must
// have the log's form.
static QStringList logMessages(const QString &path)
{
    // Same form as the log line but without CR LF, which the split below already removed.
    static const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QStringList result;
    const QString text = QString::fromUtf8(readFile(path));
    // A file that is empty or lacks a final CR LF yields no messages, so a cut-off last line shows
    // as an empty list.
    if (!text.endsWith(QStringLiteral("\r\n")))
        return result;
    // chopped(2) drops the last CR LF so the split gives no trailing empty item; a line of the
    // wrong form is kept with a "BAD LINE: " prefix so a failing comparison shows it.
    for (const QString &l : text.chopped(2).split(QStringLiteral("\r\n"))) {
        const QRegularExpressionMatch m = line.match(l);
        result.append(m.hasMatch() ? m.captured(1) : QStringLiteral("BAD LINE: ") + l);
    }
    return result;
}

// The tests read Log::logFileName right after this call, so the set-up it triggers must have
// finished by the time emit returns.
static void emitPreferencesChanged()
{
    emit MsgCenter::instance()->preferencesChanged();
}

class TestLogSetup : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // TMPDIR as it was at start, restored after fifteenFailedAttemptsShowTheMessage points it into
    // a plain file, and again at cleanup.
    QByteArray tmpDir;
    // The temporary file the start-up chose; a later test checks that a new set-up picks a
    // different one.
    QString firstLog;

    bool isTemporaryLog(const QString &name)
    {
        // Accepts only an absolute path directly inside QDir::tempPath whose name is the pattern's
        // fixed part, six characters without a dot, and ".txt".
        static const QRegularExpression temporary(QStringLiteral("^stilmar\\.[^.]{6}\\.txt$"));
        const QFileInfo info(name);
        return info.isAbsolute() && info.absolutePath() == QDir(QDir::tempPath()).absolutePath()
               && temporary.match(info.fileName()).hasMatch();
    }

    // The message dialog's counter "i/n" and the text it shows.
    static MessageDialog *messageDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<MessageDialog *>(w))
                return d;
        return nullptr;
    }
    static int messageCount()
    {
        MessageDialog *d = messageDialog();
        // The f_number label reads "i/n"; the part after '/' is the total, so "2/3" gives 3; with
        // no MessageDialog open the count is 0.
        return d ? d->findChild<QLabel *>(QStringLiteral("f_number"))->text().section(QLatin1Char('/'), 1).toInt() : 0;
    }
    static QString shownMessage()
    {
        MessageDialog *d = messageDialog();
        return d ? d->findChild<QLabel *>(QStringLiteral("f_description"))->text() : QString();
    }

    // from is the index of the version line; next come the install directory, one line per
    // environment variable, then the java line.
    void checkProgramInformation(const QStringList &messages, int from)
    {
        QVERIFY(messages.size() > from + 3);
        QCOMPARE(messages.at(from), QStringLiteral("Info::info() Verze 0.3.37"));
        QCOMPARE(messages.at(from + 1), QStringLiteral("Info::info() Adresar instalace \"%1\"")
                                            .arg(QCoreApplication::applicationDirPath()));
        // The block ends at the java line; the start-up may log more after it.
        int javaLine = from + 2;
        // The environment varies in size, so the java line is found by scanning instead of by
        // counting.
        while (javaLine < messages.size() && !messages.at(javaLine).startsWith(QStringLiteral("Info::info() \"java:")))
            ++javaLine;
        QVERIFY(javaLine < messages.size());
        const QStringList environment = messages.mid(from + 2, javaLine - from - 2);
        // Exactly one line per variable of the process environment, none added or dropped.
        QCOMPARE(environment.size(), QProcess::systemEnvironment().size());
        // A quote and a newline in the value appear raw, not escaped.
        QVERIFY(environment.contains(QStringLiteral("Info::info() \"XDG_STILMAR_ODD=a\"b\nc\"")));
        // Values show only for harmless variables, whatever a secret is called.
        for (const char *masked : {"SMTP_PASSWORD", "GITHUB_PAT", "STILMAR_PLAIN"})
            QVERIFY2(environment.contains(QStringLiteral("Info::info() \"%1=********\"").arg(QLatin1String(masked))),
                     masked);
        QVERIFY(environment.contains(QStringLiteral("Info::info() \"LC_STILMAR=cs_CZ.UTF-8\"")));
        QVERIFY(environment.contains(QStringLiteral("Info::info() \"HOME=%1\"").arg(qEnvironmentVariable("HOME"))));
        // Standard error first, each channel up to its first zero byte.
        QCOMPARE(messages.at(javaLine), QStringLiteral("Info::info() \"java:\nversion \"17\"\nsecondOUT\""));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Set before QSettings is built so it opens this application's store; clear removes values
        // left by earlier runs.
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
        tmpDir = qgetenv("TMPDIR");
        {
            QSettings settings;
            settings.clear();
            // "missing" is never created, so the start-up must fall back to a temporary file.
            settings.setValue(QStringLiteral("log/file"), dir.filePath(QStringLiteral("missing/app.log")));
            settings.setValue(QStringLiteral("general/showsplash"), false);
        }
        qputenv("XDG_STILMAR_ODD", "a\"b\nc");
        qputenv("SMTP_PASSWORD", "tajne-heslo");
        qputenv("GITHUB_PAT", "pat-999");
        qputenv("STILMAR_PLAIN", "plain");
        qputenv("LC_STILMAR", "cs_CZ.UTF-8");

        // A "java" of our own answers on both channels.
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QFile java(dir.filePath(QStringLiteral("bin/java")));
        QVERIFY(java.open(QIODevice::WriteOnly));
        java.write("#!/bin/sh\nprintf 'version \"17\"\\nsecond' >&2\nprintf 'OUT\\000ignored'\n");
        java.close();
        // Executable by the owner only, enough for the test's own run.
        java.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Only this directory is searched, so the script is the java the start-up finds.
        Platform::setSearchDirectoriesForTesting({dir.filePath(QStringLiteral("bin"))});

        Splash::instance()->show();
        // At start-up the set-up is not finished when show returns, so the test polls for up to 10
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Log::logFileName().isEmpty(), 10000);
        firstLog = Log::logFileName();
        // "general/showsplash" false: the start-up hides the splash at once.
        QVERIFY(!Splash::instance()->isVisible());
    }

    void cleanupTestCase()
    {
        // Later output no longer goes through Log's handler.
        qInstallMessageHandler(nullptr);
        qputenv("TMPDIR", tmpDir);
    }

    // "log/file" in a directory that does not exist: a temporary file takes over.
    void startUpFallsBackToTemporaryFile()
    {
        QVERIFY2(isTemporaryLog(firstLog), qPrintable(firstLog));
        const QStringList messages = logMessages(firstLog);
        QVERIFY(!messages.isEmpty());
        // The first line of each set-up names the file it chose.
        QCOMPARE(messages.first(), QStringLiteral("Splash::slotPreferencesChanged() \"%1\"").arg(firstLog));
        checkProgramInformation(messages, 1);
        // The value of SMTP_PASSWORD must reach neither the file nor the memory log.
        QVERIFY(!readFile(firstLog).contains("tajne-heslo"));
        QVERIFY(!Log::memoryLog().contains(QStringLiteral("tajne-heslo")));
    }

    void settingNamesTheLogFile()
    {
        const QString path = dir.filePath(QStringLiteral("app.log"));
        MSettings::instance()->setValue(QStringLiteral("log/file"), path);
        // Writing the setting alone changes nothing; the signal runs the set-up again and the
        // checks below read its result at once.
        emitPreferencesChanged();
        QCOMPARE(Log::logFileName(), path);
        const QStringList messages = logMessages(path);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.first(), QStringLiteral("Splash::slotPreferencesChanged() \"%1\"").arg(path));
        checkProgramInformation(messages, 1);
        qDebug() << "po nastavení";
        QVERIFY(readFile(path).endsWith(" po nastavení\r\n"));
    }

    // The support dialog uploads the log: a file the setting names is made
    // readable by the user alone, whatever the umask.
    void namedLogFileIsTheUsersAlone()
    {
        const QString path = dir.filePath(QStringLiteral("soukromý záznam.log"));
        // With umask 0 a newly created file would be open to everyone unless the set-up sets its
        // mode itself.
        const mode_t previous = ::umask(0);
        MSettings::instance()->setValue(QStringLiteral("log/file"), path);
        emitPreferencesChanged();
        qDebug() << "soukromý řádek";
        ::umask(previous);
        QCOMPARE(Log::logFileName(), path);
        QVERIFY(readFile(path).endsWith(" soukromý řádek\r\n"));
        // ReadUser and WriteUser mirror the owner bits for the current user, so they are masked
        // out; what remains must be owner read and write, with nothing for group or others.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The user's own file is used as it is, with its mode.
    void usersOwnLogFileKeepsItsMode()
    {
        const QString path = dir.filePath(QStringLiteral("vlastní záznam.log"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("dřívější řádek\r\n");
        }
        // An existing file of the user's with mode 640, which must come out unchanged.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const int before = messageCount();
        MSettings::instance()->setValue(QStringLiteral("log/file"), path);
        emitPreferencesChanged();
        qDebug() << "další řádek";
        QCOMPARE(Log::logFileName(), path);
        QVERIFY(readFile(path).startsWith("dřívější řádek\r\n"));
        QVERIFY(readFile(path).endsWith(" další řádek\r\n"));
        QCOMPARE(TestFiles::mode(path), QStringLiteral("640"));
        // Taking the user's own file shows no message.
        QCOMPARE(messageCount(), before);
    }

    // A "log/file" in a folder others can write to: what another user put
    // under that name gets no line. The log goes to a temporary file, and
    // the user is told once for that file.
    void foreignLogFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link to a file of the user's") << "link";
        QTest::newRow("symbolic link to no file yet") << "dangling link";
        QTest::newRow("hard link to a file of the user's") << "hard link";
        QTest::newRow("another user's file open to all") << "other user";
    }
    void foreignLogFileRefused()
    {
        QFETCH(QString, kind);
        // Giving a file to another owner needs chown, which only root may do for another user.
        if (kind == QStringLiteral("other user") && ::geteuid() != 0)
            QSKIP("needs root: only root can give a file to another user");
        const QString shared = dir.filePath(QStringLiteral("sdílená složka (%1)").arg(kind));
        QVERIFY(QDir().mkpath(shared));
        // Mode 01777 is world-writable with the sticky bit, as a shared temporary directory.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString mine = dir.filePath(QStringLiteral("moje data (%1).txt").arg(kind));
        {
            QFile file(mine);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("moje data\n");
        }
        const QString name = shared + QStringLiteral("/stilmar.log");
        const QByteArray nameBytes = QFile::encodeName(name);
        if (kind == QStringLiteral("link")) {
            QCOMPARE(::symlink(QFile::encodeName(mine).constData(), nameBytes.constData()), 0);
        } else if (kind == QStringLiteral("dangling link")) {
            // The link points to a name that does not exist; the check after the set-up makes sure
            // nothing was created there.
            QCOMPARE(::symlink(QFile::encodeName(mine + QStringLiteral(".nový")).constData(), nameBytes.constData()), 0);
        } else if (kind == QStringLiteral("hard link")) {
            QCOMPARE(::link(QFile::encodeName(mine).constData(), nameBytes.constData()), 0);
        } else {
            QFile planted(name);
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.close();
            QCOMPARE(::chmod(nameBytes.constData(), 0666), 0);
            // The file ends up with another owner while anyone can write to it.
            QCOMPARE(::chown(nameBytes.constData(), 65534, 65534), 0);
        }

        const int before = messageCount();
        MSettings::instance()->setValue(QStringLiteral("log/file"), name);
        emitPreferencesChanged();
        qDebug() << "řádek po odmítnutí";
        const QString current = Log::logFileName();
        QVERIFY2(isTemporaryLog(current), qPrintable(current));
        QVERIFY(readFile(current).endsWith(" řádek po odmítnutí\r\n"));
        // The file the links point to keeps its bytes.
        QCOMPARE(readFile(mine), QByteArray("moje data\n"));
        QVERIFY(!QFile::exists(mine + QStringLiteral(".nový")));
        if (kind == QStringLiteral("other user"))
            QCOMPARE(readFile(name), QByteArray());
        // Exactly one new message for this refused file.
        QCOMPARE(messageCount(), before + 1);
        // The message names both the refused file and the temporary file now in use.
        QCOMPARE(shownMessage(), QStringLiteral("Soubor pro záznam činnosti %1 program nepoužije: nepatří vám, je to "
                                                "symbolický odkaz, nebo má více pevných odkazů. Záznam se zapisuje do %2.")
                                     .arg(name, current));

        // Said once: the next change of the preferences finds the same file
        // and keeps to a temporary log without a word.
        emitPreferencesChanged();
        // After a second set-up with the same setting, no further message appears.
        qDebug() << "druhý řádek";
        QVERIFY(isTemporaryLog(Log::logFileName()));
        QCOMPARE(messageCount(), before + 1);
        QCOMPARE(readFile(mine), QByteArray("moje data\n"));
        // Removes the setting so the next row or test starts without it.
        MSettings::instance()->remove(QStringLiteral("log/file"));
    }

    void setUpWithoutSettingStartsNewTemporaryFile()
    {
        const QString previous = Log::logFileName();
        MSettings::instance()->remove(QStringLiteral("log/file"));
        emitPreferencesChanged();
        const QString current = Log::logFileName();
        QVERIFY2(isTemporaryLog(current), qPrintable(current));
        // A set-up without the setting makes a new temporary file, not the start-up's one.
        QVERIFY(current != firstLog);
        qDebug() << "do nového souboru";
        QVERIFY(readFile(current).endsWith(" do nového souboru\r\n"));
        // Lines after the switch do not reach the previous file.
        QVERIFY(!readFile(previous).contains("do nového souboru"));
        // The in-memory log keeps everything from the start.
        const QString memory = Log::memoryLog();
        // It still holds the start-up's first line and a line from settingNamesTheLogFile.
        QVERIFY(memory.contains(QStringLiteral("Splash::slotPreferencesChanged() \"%1\"").arg(firstLog)));
        QVERIFY(memory.contains(QStringLiteral(" po nastavení\r\n")));
        QVERIFY(memory.endsWith(QStringLiteral(" do nového souboru\r\n")));
    }

    void fifteenFailedAttemptsShowTheMessage()
    {
        // Nothing can be created below a plain file, whoever runs the test.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        {
            // Opened while TMPDIR still works: past it the capture would go to "/".
            StdoutCapture capture;
            // A TMPDIR below a plain file means the temporary fallback cannot be created either,
            // so every attempt fails.
            qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("plain/tmp"))));
            MSettings::instance()->setValue(QStringLiteral("log/file"), dir.filePath(QStringLiteral("plain/app.log")));
            emitPreferencesChanged();
            const QString out = QString::fromUtf8(capture.take());
            // Without a file the lines still reach the standard output (twice).
            QCOMPARE(out.count(QStringLiteral("Splash::slotPreferencesChanged() \"\"\r\n")), 2);
        }
        qputenv("TMPDIR", tmpDir);
        // After the failure Log has no file name.
        QCOMPARE(Log::logFileName(), QString());

        MessageDialog *dialog = messageDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The shown text ends at the colon and newline, with nothing after them.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("f_description"))->text(),
                 QStringLiteral("Soubor pro záznam činnosti programu nelze vytvořit:\n"));

        // The next set-up recovers.
        MSettings::instance()->remove(QStringLiteral("log/file"));
        // TMPDIR works again, so a set-up without the setting gets a temporary file.
        emitPreferencesChanged();
        QVERIFY(isTemporaryLog(Log::logFileName()));
    }
};

QTEST_MAIN(TestLogSetup)
#include "tst_logsetup.moc"
