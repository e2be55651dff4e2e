// The profile's data and config directories: one answer for the database,
// the settings, the key, the certificate store and the single-instance name,
// whatever the environment says (a relative XDG_DATA_HOME, no HOME at all);
// every folder made for them the user's alone whatever the umask, and
// another user's places refused.
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/msettings.h"
#include "db/database.h"
#include "platform/certstore/certstore.h"
#include "platform/datadirectory.h"
#include "platform/dataprotection.h"
#include "shell/singleinstance.h"
#include "tests/fixtures/scopedenvironment.h"
#include "tests/fixtures/testfiles.h"

namespace {
// Another user's id for chown; only root can give a file away.
constexpr uid_t OtherUid = 65534;
}

class TestDataDirectory : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

    // A home of its own for a test, with nothing in it, and the profile in
    // its default places there for as long as the object lives.
    struct FreshHome
    {
        FreshHome(const QString &path)
            : home("HOME", path), dataHome("XDG_DATA_HOME", QString()), configHome("XDG_CONFIG_HOME", QString())
        {
            QDir(path).removeRecursively();
            made = QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
            MSettings::useProfileLocation();
        }
        const ScopedEnvironment home, dataHome, configHome;
        bool made = false;
    };
    QString homePath(const QString &name) const { return m_tmp.filePath(name + QStringLiteral("/Jan Novák")); }

    // Homes another user could reach if their own bits let them: under
    // /tmp, which every user can enter, in a folder everyone may pass.
    QTemporaryDir m_reachable{QStringLiteral("/tmp/stilmar-parents-XXXXXX")};

    // Whether the user's primary group is the user's alone: no member
    // listed, no other account with it as its primary group.
    static bool primaryGroupIsPrivate()
    {
        const gid_t gid = ::getgid();
        const group *g = ::getgrgid(gid);
        if (!g || (g->gr_mem && *g->gr_mem))
            return false;
        bool alone = true;
        ::setpwent();
        while (const passwd *pw = ::getpwent())
            if (pw->pw_gid == gid && pw->pw_uid != ::getuid())
                alone = false;
        ::endpwent();
        return alone;
    }

    // A group other than the user's primary one that a folder can be given
    // to: any for root, else a supplementary group of the user's; -1 when none.
    static gid_t sharedGroupId()
    {
        if (::getuid() == 0)
            return 65534;
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != ::getgid())
                return groups[i];
        return gid_t(-1);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QVERIFY(m_reachable.isValid());
        QCOMPARE(::chmod(QFile::encodeName(m_reachable.path()).constData(), 0755), 0);
    }

    void cleanup()
    {
        Platform::DataProtection::setKeyFilePathForTesting(QString());
    }

    void everyPartAgrees_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("expectedData");
        QTest::addColumn<QString>("expectedConfig");
        const QString home = m_tmp.filePath("Dokumenty/Jan Novák");
        const passwd *pw = ::getpwuid(::getuid());
        const QString userHome = pw ? QFile::decodeName(pw->pw_dir) : QString();
        QTest::newRow("XDG_DATA_HOME and XDG_CONFIG_HOME")
            << home << m_tmp.filePath("data") << m_tmp.filePath("config") << m_tmp.filePath("data/Stilmar")
            << m_tmp.filePath("config/Stilmar");
        QTest::newRow("no XDG_DATA_HOME") << home << QString() << QString() << home + "/.local/share/Stilmar"
                                          << home + "/.config/Stilmar";
        QTest::newRow("empty XDG_DATA_HOME") << home << QString("") << QString("") << home + "/.local/share/Stilmar"
                                             << home + "/.config/Stilmar";
        QTest::newRow("relative XDG_DATA_HOME") << home << QString("data") << QString("config")
                                                << home + "/.local/share/Stilmar" << home + "/.config/Stilmar";
        QTest::newRow("no HOME") << QString() << QString() << QString() << userHome + "/.local/share/Stilmar"
                                 << userHome + "/.config/Stilmar";
    }
    void everyPartAgrees()
    {
        QFETCH(QString, home);
        QFETCH(QString, dataHome);
        QFETCH(QString, configHome);
        QFETCH(QString, expectedData);
        QFETCH(QString, expectedConfig);
        if (home.isEmpty() && !::getpwuid(::getuid()))
            QSKIP("this user id has no passwd entry: without HOME its home directory cannot be known");
        const ScopedEnvironment homeVariable("HOME", home);
        const ScopedEnvironment dataVariable("XDG_DATA_HOME", dataHome);
        const ScopedEnvironment configVariable("XDG_CONFIG_HOME", configHome);
        QCOMPARE(Platform::dataDirectory(), expectedData);
        QCOMPARE(Db::Database::defaultFileName(), expectedData + "/stilmar.sqlite3");
        QCOMPARE(Platform::CertStore::directory(), expectedData + "/certstore/MY");
        QCOMPARE(SingleInstance::profile().value(1), expectedData);
        QCOMPARE(Platform::configDirectory(), expectedConfig);
        QCOMPARE(Platform::DataProtection::keyFilePath(), expectedConfig + "/stilmar.key");
        QCOMPARE(SingleInstance::profile().value(0), expectedConfig);
        MSettings::useProfileLocation();
        QCOMPARE(QSettings().fileName(), expectedConfig + "/varnel.conf");
        // What start-up makes private; only inside the test's own home.
        if (!home.isEmpty()) {
            const ScopedEnvironment configVariable("XDG_CONFIG_HOME", m_tmp.filePath("config"));
            MSettings::useProfileLocation();
            QString refusal;
            QVERIFY2(MSettings::makeProfilePrivate(&refusal), qPrintable(refusal));
            QCOMPARE(TestFiles::mode(expectedData), QString("700"));
        }
    }

    // Under umask 000 every folder the program makes, missing parents
    // included, is 0700, and the umask is left as it was.
    void madeUnderAnyUmask()
    {
        const QString home = homePath("umask");
        const FreshHome fresh(home);
        QVERIFY(fresh.made);
        const mode_t saved = ::umask(0);
        QString refusal;
        QString notice;
        const bool ok = MSettings::makeProfilePrivate(&refusal, &notice);
        Platform::DataProtection::setKeyFilePathForTesting(home + "/klíče/nové/stilmar.key");
        const bool keyMade = Platform::DataProtection::isAvailable();
        QString storeError;
        QList<Platform::CertStore::Entry> entries;
        const bool storeMade = Platform::CertStore::entries(&entries, &storeError);
        const mode_t during = ::umask(saved);
        QVERIFY2(ok, qPrintable(refusal));
        QCOMPARE(notice, QString());
        QVERIFY(keyMade);
        QVERIFY2(storeMade, qPrintable(storeError));
        QCOMPARE(during, mode_t(0));
        for (const QString &dir : {".config", ".config/Stilmar", ".local", ".local/share", ".local/share/Stilmar",
                                   ".local/share/Stilmar/certstore", ".local/share/Stilmar/certstore/MY", "klíče",
                                   "klíče/nové"})
            QVERIFY2(TestFiles::mode(home + "/" + dir) == "700", qPrintable(dir + " " + TestFiles::mode(home + "/" + dir)));
        QCOMPARE(TestFiles::mode(home + "/.config/Stilmar/varnel.conf"), QString("600"));
        QCOMPARE(TestFiles::mode(home + "/klíče/nové/stilmar.key"), QString("600"));
    }

    // The program's own places that are another user's, or that others can
    // write to, are refused at start and left as they are; a parent others
    // can write to is named and left.
    void foreignPlaces_data()
    {
        QTest::addColumn<QString>("place"); // relative to the home
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("otherUser"); // else: others can write to it
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("mode");
        for (const bool other : {false, true}) {
            const QString how = other ? "another user's " : "writable by others: ";
            const QString said = other ? "patří jinému uživateli" : "mohou zapisovat i jiní uživatelé";
            const int mode = other ? 0700 : 0777;
            QTest::newRow(qPrintable(how + "config folder")) << ".config/Stilmar" << true << other << said << mode;
            QTest::newRow(qPrintable(how + "data folder")) << ".local/share/Stilmar" << true << other << said << mode;
            QTest::newRow(qPrintable(how + "settings file")) << ".config/Stilmar/varnel.conf" << false << other << said << mode;
            QTest::newRow(qPrintable(how + "key file")) << ".config/Stilmar/stilmar.key" << false << other << said << mode;
            // A sibling key put back with "sudo cp" is judged as the key path's own file.
            QTest::newRow(qPrintable(how + "stamped key file"))
                << ".config/Stilmar/stilmar-20261216T081500Z.key" << false << other << said << mode;
        }
        // The program's own places keep the strict rule: any group write
        // bit refuses, even for the user's own private group.
        QTest::newRow("writable by the user's group: config folder")
            << ".config/Stilmar" << true << false << "mohou zapisovat i jiní uživatelé" << 0770;
        QTest::newRow("writable by the user's group: settings file")
            << ".config/Stilmar/varnel.conf" << false << false << "mohou zapisovat i jiní uživatelé" << 0660;
    }
    void foreignPlaces()
    {
        QFETCH(QString, place);
        QFETCH(bool, folder);
        QFETCH(bool, otherUser);
        QFETCH(QString, said);
        QFETCH(int, mode);
        if (otherUser && ::getuid() != 0)
            QSKIP("needs root: only root can give a folder or file to another user");
        const QString home = homePath("foreign");
        const FreshHome fresh(home);
        QVERIFY(fresh.made);
        const QString path = home + "/" + place;
        QVERIFY(QDir().mkpath(folder ? path : QFileInfo(path).absolutePath()));
        if (!folder)
            QVERIFY(TestFiles::writeFile(path, QByteArray(32, 'k')));
        const QByteArray name = QFile::encodeName(path);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        if (otherUser)
            QCOMPARE(::chown(name.constData(), OtherUid, OtherUid), 0);
        const QString modeBefore = TestFiles::mode(path);

        QString refusal;
        QVERIFY(!MSettings::makeProfilePrivate(&refusal));
        QVERIFY2(refusal.contains(path) && refusal.contains(said), qPrintable(refusal));
        QCOMPARE(TestFiles::mode(path), modeBefore);
        // Nothing was made for the refused profile.
        QVERIFY(!QFile::exists(home + "/.config/Stilmar/varnel.conf") || place.endsWith("varnel.conf"));
        if (place.endsWith(".key")) {
            // A key file is never to be removed: it holds the key to stored
            // passwords. The command that mends it is given instead.
            const passwd *pw = ::getpwuid(::getuid());
            const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
            const QString quoted = TestFiles::shellQuoted(path);
            QVERIFY2(refusal.contains("sudo chown " + user + ": " + quoted + " && chmod 600 " + quoted)
                         && !refusal.contains("odstraňte"),
                     qPrintable(refusal));
            // Nor would the key be read if the start went on.
            Platform::DataProtection::setKeyFilePathForTesting(QFileInfo(path).absolutePath() + "/stilmar.key");
            QString problem;
            QVERIFY(!Platform::DataProtection::isAvailable(&problem));
            QVERIFY2(problem.contains(path), qPrintable(problem));
        }
    }

    // ~/.config made 0777 by someone else is left so, and named.
    void openParentIsNamed()
    {
        QVERIFY(m_reachable.isValid());
        const QString home = m_reachable.filePath("parent/Jan Novák");
        const FreshHome fresh(home);
        QVERIFY(fresh.made);
        // Others could not even reach it through a private home.
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0755), 0);
        QVERIFY(QDir().mkpath(home + "/.config"));
        QCOMPARE(::chmod(QFile::encodeName(home + "/.config").constData(), 0777), 0);
        QString refusal;
        QString notice;
        QVERIFY2(MSettings::makeProfilePrivate(&refusal, &notice), qPrintable(refusal));
        QVERIFY2(notice.contains(home + "/.config") && notice.contains("mohou zapisovat i jiní uživatelé"),
                 qPrintable(notice));
        QVERIFY2(!notice.contains(".local"), qPrintable(notice));
        QCOMPARE(TestFiles::mode(home + "/.config"), QString("777"));
        QCOMPARE(TestFiles::mode(home + "/.config/Stilmar"), QString("700"));
    }

    // Only a parent another user can reach and write to is named: a private
    // home (as umask 002 with a group per user leaves ~/.config, ~/.local and
    // ~/.local/share 0775 inside a 0700 home) names none; nor does a group
    // that holds the user alone.
    void openParentsOthersCanReach_data()
    {
        QTest::addColumn<int>("homeMode");
        QTest::addColumn<int>("openMode");       // .config, .local, .local/share
        QTest::addColumn<int>("localMode");      // .local alone, when not 0
        QTest::addColumn<bool>("sharedGroup");   // .config's group holds others
        QTest::addColumn<bool>("needsPrivateGroup");
        QTest::addColumn<QStringList>("named");
        const QStringList all{".config", ".local", ".local/share"};
        QTest::newRow("private home, folders 0775 of the user's group") << 0700 << 0775 << 0 << false << false << QStringList();
        QTest::newRow("private home, folders open to all") << 0700 << 0777 << 0 << false << false << QStringList();
        QTest::newRow("private home, .config of a shared group") << 0700 << 0775 << 0 << true << false << QStringList();
        QTest::newRow("open home, folders 0775 of the user's private group")
            << 0755 << 0775 << 0 << false << true << QStringList();
        QTest::newRow("open home, .config 0775 of a shared group")
            << 0755 << 0755 << 0 << true << false << QStringList{".config"};
        QTest::newRow("home others can pass, folders open to all") << 0711 << 0777 << 0 << false << false << all;
        QTest::newRow("home open to the user's private group only, folders open to all")
            << 0750 << 0777 << 0 << false << true << QStringList();
        QTest::newRow("closed .local over an open .local/share")
            << 0755 << 0777 << 0700 << false << false << QStringList{".config"};
        QTest::newRow("writable without x for others") << 0755 << 0776 << 0 << false << true << QStringList();
    }
    void openParentsOthersCanReach()
    {
        QFETCH(int, homeMode);
        QFETCH(int, openMode);
        QFETCH(int, localMode);
        QFETCH(bool, sharedGroup);
        QFETCH(bool, needsPrivateGroup);
        QFETCH(QStringList, named);
        if (needsPrivateGroup && !primaryGroupIsPrivate())
            QSKIP("the user's primary group holds other users on this machine");
        const gid_t shared = sharedGroupId();
        if (sharedGroup && shared == gid_t(-1))
            QSKIP("needs root or a second group of the user's: only they can give a folder to another group");
        QVERIFY(m_reachable.isValid());
        const QString home = m_reachable.filePath("reach/Jan Novák");
        const FreshHome fresh(home);
        QVERIFY(fresh.made);
        for (const char *folder : {".config", ".local/share"}) {
            QVERIFY(QDir().mkpath(home + "/" + folder));
        }
        for (const char *folder : {".config", ".local", ".local/share"})
            QCOMPARE(::chmod(QFile::encodeName(home + "/" + folder).constData(), mode_t(openMode)), 0);
        if (localMode)
            QCOMPARE(::chmod(QFile::encodeName(home + "/.local").constData(), mode_t(localMode)), 0);
        if (sharedGroup) {
            const QByteArray config = QFile::encodeName(home + "/.config");
            QCOMPARE(::chown(config.constData(), uid_t(-1), shared), 0);
            QCOMPARE(::chmod(config.constData(), 0775), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), mode_t(homeMode)), 0);

        QStringList found = Platform::openParents(Platform::configDirectory())
                            + Platform::openParents(Platform::dataDirectory());
        found.replaceInStrings(home + "/", QString());
        found.sort();
        QCOMPARE(found, named);
        QString refusal;
        QString notice;
        QVERIFY2(MSettings::makeProfilePrivate(&refusal, &notice), qPrintable(refusal));
        QCOMPARE(notice.isEmpty(), named.isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    }
};

QTEST_GUILESS_MAIN(TestDataDirectory)
#include "tst_datadirectory.moc"
