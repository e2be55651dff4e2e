/*
 * Tests the MSettings and MsgCenter singletons against the real INI file in the generic config
 * location. Some tests start this same test binary again through QProcess with one test function
 * name and an environment flag. The flagged functions skip in the parent and run only in the
 * child, which prints values to stdout for the parent to search. iniText reads the file directly,
 * to show that writes reach it at once. removedFileComesBackPrivate sets the process umask around
 * a single write and checks the modes of the recreated file and folder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QTextStream>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "core/splash.h"
#include "tests/fixtures/testfiles.h"

#include <sys/stat.h>

class TestSettings : public QObject
{
    Q_OBJECT

    // The INI file's bytes as they are on disk. No second settings object is
    // made before reading: making one would write the first one's pending
    // changes and hide a missing sync.
    static QString iniText()
    {
        // The path is built independently of MSettings, so these checks also confirm where
        // MSettings writes.
        QFile ini(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  + QStringLiteral("/Stilmar/varnel.conf"));
        // A missing or unreadable file gives a null string, so the contains checks fail instead of
        // crashing.
        return ini.open(QIODevice::ReadOnly) ? QString::fromUtf8(ini.readAll()) : QString();
    }

    // What a fresh start of this test program running one test function
    // writes to its standard output (Qt Test's own lines included).
    static QString childOutput(const QString &function, const QString &key = QString())
    {
        // Qt Test treats the argument as the single function to run. The flag activates the
        // child-only functions, and the key variable tells printValue what to read.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STILMAR_SETTINGS_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("STILMAR_SETTINGS_KEY"), key);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {function});
        // A child that has not finished within 30 seconds gives an empty string, so the caller's
        // checks fail.
        if (!child.waitForFinished(30000))
            return QString();
        return QString::fromUtf8(child.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
        // Only the parent clears the settings; a child must read what the parent wrote.
        if (!qEnvironmentVariableIsSet("STILMAR_SETTINGS_CHILD"))
            QSettings().clear();
    }

    void singletonsAreChildrenOfTheSplash()
    {
        MSettings *settings = MSettings::instance();
        QCOMPARE(MSettings::instance(), settings);
        // Both singletons are parented to the splash, so Qt's object tree destroys them together
        // with it.
        QCOMPARE(settings->parent(), Splash::instance());
        MsgCenter *hub = MsgCenter::instance();
        QCOMPARE(MsgCenter::instance(), hub);
        QCOMPARE(hub->parent(), Splash::instance());
    }

    void writesReachTheIniFileAtOnce()
    {
        // No sync is called, so finding the values in the file shows that setValue writes them
        // through itself. The non-ASCII name must appear as readable UTF-8.
        MSettings::instance()->setValue(QStringLiteral("smtp/host"), QStringLiteral("posta.example.cz"));
        MSettings::instance()->setValue(QStringLiteral("smtp/user"), QStringLiteral("Jiří Šťastný"));
        const QString text = iniText();
        QVERIFY(text.contains(QStringLiteral("[smtp]")));
        QVERIFY(text.contains(QStringLiteral("host=posta.example.cz")));
        QVERIFY(text.contains(QStringLiteral("Jiří Šťastný")));
    }

    void valueAndDefaults()
    {
        MSettings *settings = MSettings::instance();
        // A missing key reads as an invalid QVariant, and the given default applies only then. A
        // stored false wins over the default true.
        QVERIFY(!settings->value(QStringLiteral("general/missing")).isValid());
        QCOMPARE(settings->value(QStringLiteral("general/missing"), true).toBool(), true);
        settings->setValue(QStringLiteral("general/showsplash"), false);
        QCOMPARE(settings->value(QStringLiteral("general/showsplash"), true).toBool(), false);
        // Keys are case-sensitive.
        settings->setValue(QStringLiteral("Export/csvSeparator"), QStringLiteral(";"));
        // Reading with different case finds nothing.
        QVERIFY(!settings->value(QStringLiteral("export/csvseparator")).isValid());
    }

    // What one start writes, the next start reads: the values go through the
    // file and are read by another process.
    void valuesSurviveARestart()
    {
        // In the child, this function is skipped so it cannot start another child.
        if (qEnvironmentVariableIsSet("STILMAR_SETTINGS_CHILD"))
            QSKIP("run by the parent");
        MSettings *settings = MSettings::instance();
        settings->setValue(QStringLiteral("general/run-init-wizard"), false);
        settings->setValue(QStringLiteral("general/ano-znak"), QStringLiteral("✓"));
        settings->setValue(QStringLiteral("general/stilmarsize"), QSize(1200, 800));
        settings->setValue(QStringLiteral("smtp/port"), 587);
        // The key is written with a capitalised group but read by the child as general/mixed.
        settings->setValue(QStringLiteral("General/mixed"), 1);
        const QString output = childOutput(QStringLiteral("printStoredValues"));
        for (const char *line : {"general/run-init-wizard=false", "general/ano-znak=✓", "general/stilmarsize=1200x800",
                                 "smtp/port=587", "general/mixed=1", "general/missing=default"})
            QVERIFY2(output.contains(QString::fromUtf8(line)), qPrintable(output));
        // A removal reaches the value in either spelling.
        settings->remove(QStringLiteral("general/mixed"));
        QVERIFY(!settings->contains(QStringLiteral("general/mixed")));
        QVERIFY(!settings->contains(QStringLiteral("General/mixed")));
    }

    // The child of the test above: a fresh start reading the file.
    void printStoredValues()
    {
        if (!qEnvironmentVariableIsSet("STILMAR_SETTINGS_CHILD"))
            QSKIP("run by the test above");
        MSettings *settings = MSettings::instance();
        // A QSize written by the parent reads back as a QSize and is printed as width x height.
        const QSize size = settings->value(QStringLiteral("general/stilmarsize")).toSize();
        QTextStream out(stdout);
        // The default here is true, so printing false shows that the stored false was read from
        // the file.
        out << "general/run-init-wizard=" << (settings->value(QStringLiteral("general/run-init-wizard"), true).toBool() ? "true" : "false") << '\n'
            << "general/ano-znak=" << settings->value(QStringLiteral("general/ano-znak")).toString() << '\n'
            << "general/stilmarsize=" << size.width() << 'x' << size.height() << '\n'
            << "smtp/port=" << settings->value(QStringLiteral("smtp/port")).toInt() << '\n'
            << "general/mixed=" << settings->value(QStringLiteral("general/mixed")).toInt() << '\n'
            << "general/missing=" << settings->value(QStringLiteral("general/missing"), QStringLiteral("default")).toString() << '\n';
    }

    // Values a service technician wrote into the file by hand: Qt reads an
    // unquoted comma as a list, which would read as an empty text.
    void handWrittenCommaReadWhole_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // The rows cover unquoted commas, spaces after commas that are normalised to a single one
        // ("a,b,   c" reads as "a, b, c"), a quoted value that loses its quotes, and a plain
        // value.
        QTest::newRow("company") << "company=Geodetická firma, s.r.o." << "Geodetická firma, s.r.o.";
        QTest::newRow("hosts") << "remote-help-hosts=a.example.cz, b.example.cz" << "a.example.cz, b.example.cz";
        QTest::newRow("spacing normalised") << "remote-help-hosts=a,b,   c" << "a, b, c";
        QTest::newRow("quoted") << "company=\"Firma, a.s.\"" << "Firma, a.s.";
        QTest::newRow("no comma") << "company=Geodet Praha" << "Geodet Praha";
    }
    void handWrittenCommaReadWhole()
    {
        if (qEnvironmentVariableIsSet("STILMAR_SETTINGS_CHILD"))
            QSKIP("run by the parent");
        QFETCH(QString, line);
        QFETCH(QString, expected);
        // The key is the group plus the text before '=', e.g. service/company.
        const QString key = QStringLiteral("service/") + line.section(QLatin1Char('='), 0, 0);
        // The group is removed before and after each row, so rows do not see each other's lines
        // and the file ends without them.
        MSettings::instance()->remove(QStringLiteral("service"));
        {
            QFile ini(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                      + QStringLiteral("/Stilmar/varnel.conf"));
            QVERIFY(ini.open(QIODevice::Append));
            ini.write(QStringLiteral("\n[service]\n%1\n").arg(line).toUtf8());
        }
        const QStringList lines = childOutput(QStringLiteral("printValue"), key).split(QLatin1Char('\n'));
        MSettings::instance()->remove(QStringLiteral("service"));
        // Exactly one value= line is expected, and it must hold the whole text.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^value="))), QStringList{"value=" + expected});
    }

    // The child of the test above: the text of one key after a fresh start.
    void printValue()
    {
        if (!qEnvironmentVariableIsSet("STILMAR_SETTINGS_CHILD"))
            QSKIP("run by the test above");
        // The key comes from the environment set by childOutput, and its text is printed on a
        // value= line.
        QTextStream(stdout) << "value="
                            << MSettings::instance()->value(qEnvironmentVariable("STILMAR_SETTINGS_KEY")).toString()
                            << '\n';
    }

    void removeOfAGroupRemovesItsKeys()
    {
        MSettings *settings = MSettings::instance();
        settings->setValue(QStringLiteral("Export/decimal"), QStringLiteral(","));
        settings->setValue(QStringLiteral("Export/csvHeaders"), true);
        // Exports shares the prefix of the group Export but is a separate key, so removing the
        // group must leave it.
        settings->setValue(QStringLiteral("Exports"), 1);
        QVERIFY(iniText().contains(QStringLiteral("decimal=")));
        settings->remove(QStringLiteral("Export"));
        QString text = iniText();
        QVERIFY(!text.contains(QStringLiteral("decimal=")));
        QVERIFY(!text.contains(QStringLiteral("csvHeaders=")));
        QVERIFY(text.contains(QStringLiteral("Exports=1")));
        settings->remove(QStringLiteral("Exports"));
        QVERIFY(!iniText().contains(QStringLiteral("Exports=")));
    }

    // The settings file (or its folder) removed while the program runs: the
    // next write makes it again for the user alone, whatever the umask, so
    // no other user can write it meanwhile and the next start does not refuse it.
    void removedFileComesBackPrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("folderToo");
        // A umask of 002 would normally leave group write on a new file, and 000 would leave write
        // for everyone.
        QTest::addColumn<bool>("byRemoval"); // the write removes a key instead of setting one
        QTest::newRow("file, umask 000, a value set") << 0 << false << false;
        QTest::newRow("file, umask 002, a value set") << 02 << false << false;
        QTest::newRow("file, umask 000, a key removed") << 0 << false << true;
        QTest::newRow("folder and file, umask 000") << 0 << true << false;
    }
    void removedFileComesBackPrivate()
    {
        QFETCH(int, mask);
        QFETCH(bool, folderToo);
        QFETCH(bool, byRemoval);
        MSettings *settings = MSettings::instance();
        settings->setValue(QStringLiteral("smtp/host"), QStringLiteral("posta.example.cz"));
        settings->setValue(QStringLiteral("smtp/user"), QStringLiteral("geodet"));
        const QString file = settings->fileName();
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(QFile::exists(file));
        // Either the whole folder or only the file is removed, so the write below has to recreate
        // what is missing.
        if (folderToo)
            QVERIFY(QDir(folder).removeRecursively());
        else
            QVERIFY(QFile::remove(file));

        // ::umask returns the previous mask, which is restored right after the single write so
        // later tests keep the usual mask.
        const mode_t saved = ::umask(mode_t(mask));
        if (byRemoval)
            settings->remove(QStringLiteral("smtp/user"));
        else
            settings->setValue(QStringLiteral("smtp/user"), QStringLiteral("jiný"));
        ::umask(saved);

        // TestFiles::mode gives the permission bits as octal text: 600 is read and write for the
        // owner only, and 700 adds search for the folder.
        QCOMPARE(TestFiles::mode(file), QStringLiteral("600"));
        if (folderToo)
            QCOMPARE(TestFiles::mode(folder), QStringLiteral("700"));
        // The new user value is in the file only when the write set it; a removal writes the file
        // without it.
        QCOMPARE(iniText().contains(QStringLiteral("user=jiný")), !byRemoval);
    }

    // Senders and listeners connect by these signatures.
    void hubSignals()
    {
        // The signatures are listed in their expected declaration order.
        const char *const signatures[] = {"preferencesChanged()", "loggedIn(int)", "loggedOut()",
                                          "certificateChanged(int)", "timeauthorityChanged(int)",
                                          "fileChanged(int)", "userChanged(int)", "projectChanged(int)",
                                          "certificationChanged(int)", "loginRqst()"};
        const QMetaObject &meta = MsgCenter::staticMetaObject;
        int previous = -1;
        for (const char *signature : signatures) {
            const int index = meta.indexOfSignal(signature);
            // indexOfSignal returns -1 for an unknown signature, which fails this check even for
            // the first one. The strictly rising indexes then confirm the order.
            QVERIFY2(index > previous, signature);
            previous = index;
        }
        // The spy is connected by signature, as the listeners are, and it must see exactly one
        // emission carrying 7.
        QSignalSpy spy(MsgCenter::instance(), SIGNAL(projectChanged(int)));
        emit MsgCenter::instance()->projectChanged(7);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toInt(), 7);
    }
};

// QTEST_MAIN also parses the function name the parent passes, so a child runs just that one test.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
