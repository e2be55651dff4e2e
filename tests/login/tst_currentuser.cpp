// The logged-in user: its states and signals, the directories it answers,
// the output-directory rule and the certificate check after each login.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "platform/certstore/certstore.h"
#include "platform/dataprotection.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/readsfail.h"
#include "tests/platform/certstore/testcertificates.h"

class TestCurrentUser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Opened once for the whole run in initTestCase; the user ids below refer to rows in it.
    Db::Database *m_db = nullptr;
    CurrentUser *m_user = nullptr;
    int m_jan = 0;
    int m_eva = 0;

    // Each user gets the password "x" and the subdirectory "podepsano"; returns the new id, or 0
    // when saveUser's result is not a number.
    int addUser(const QString &name, const QString &source, const QString &target)
    {
        Db::dbt_users row;
        row.name = name;
        row.password = "x";
        row.dir_source = source;
        row.dir_target = target;
        row.dir_subdir = "podepsano";
        return m_db->saveUser(row).toInt();
    }

    // Valid from yesterday for 100 more days, so the certificate counts as current; the alias
    // doubles as its name.
    int addCertificate(int user, const QString &type, const QString &alias)
    {
        Db::dbt_certificates row;
        row.user = user;
        row.keystore_type = type;
        row.alias = alias;
        row.name = alias;
        row.valid_from = QDateTime::currentDateTime().addDays(-1);
        row.valid_to = QDateTime::currentDateTime().addDays(100);
        return m_db->saveCertificate(row).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The key file and the certificate store are pointed into the temporary directory before
        // anything can use them.
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
        Platform::CertStore::setDirectoryForTesting(m_tmp.filePath("certstore"));
        DbTest::setUpApplication();
        m_db = DbTest::openDatabase(m_tmp.filePath("db.sqlite3"), this);
        // Jan has no target directory and Eva has one, which the directory tests depend on.
        m_jan = addUser("Jan", "/data/jan/vstup", "");
        m_eva = addUser("Eva", "/data/eva/vstup", "/data/eva/vystup");
        QVERIFY(m_jan > 0 && m_eva > 0);
        m_user = currentUser(this);
        // Called without a parent, currentUser returns the instance already created above.
        QCOMPARE(currentUser(), m_user);
    }

    // Logs out before each test, so each starts with nobody logged in.
    void init() { m_user->setUser(0); }

    void loginAndLogoutAnnounceOnTheHub()
    {
        // The hub's listeners see the new state already: flag, id and "general/lastuser".
        QStringList hub;
        QObject probe;
        // Builds the string at call time, so each hub listener records the state as it is when the
        // signal arrives.
        auto state = [this] {
            return QString("%1 %2 last %3").arg(m_user->isLoggedIn() ? "in" : "out").arg(m_user->id())
                .arg(MSettings::instance()->value("general/lastuser").toInt());
        };
        // probe is the context and is destroyed before hub, so these lambdas that capture locals
        // by reference are disconnected before hub goes.
        connect(MsgCenter::instance(), &MsgCenter::loggedIn, &probe, [&](int id) { hub << QString("loggedIn %1: %2").arg(id).arg(state()); });
        connect(MsgCenter::instance(), &MsgCenter::loggedOut, &probe, [&] { hub << "loggedOut: " + state(); });
        QSignalSpy in(m_user, &CurrentUser::loggedIn);
        QSignalSpy out(m_user, &CurrentUser::loggedOut);

        m_user->setUser(m_eva);
        QVERIFY(m_user->isLoggedIn());
        QCOMPARE(m_user->id(), m_eva);
        QCOMPARE(m_user->user().name, QString("Eva"));
        QCOMPARE(MSettings::instance()->value("general/lastuser").toInt(), m_eva);

        // A second login emits no logout first.
        m_user->setUser(m_jan);
        QCOMPARE(m_user->user().name, QString("Jan"));
        // Both 0 and a negative id log out, and each emits a logout, even the second one made
        // while nobody is logged in.
        m_user->setUser(0);
        m_user->setUser(-3);
        QVERIFY(!m_user->isLoggedIn());
        QCOMPARE(m_user->id(), 0);
        QVERIFY(m_user->user().name.isNull());
        QVERIFY(m_user->user().ds_password.isNull());
        QVERIFY(m_user->certificates().isEmpty());
        // Logging out keeps the last logged-in user's id under "general/lastuser".
        QCOMPARE(MSettings::instance()->value("general/lastuser").toInt(), m_jan);
        const QString e = QString::number(m_eva);
        const QString j = QString::number(m_jan);
        // Traced: login Eva, login Jan, then two logouts, each seeing id 0 and Jan as the last
        // user.
        QCOMPARE(hub, QStringList({"loggedIn " + e + ": in " + e + " last " + e, "loggedIn " + j + ": in " + j + " last " + j,
                                   "loggedOut: out 0 last " + j, "loggedOut: out 0 last " + j}));
        QCOMPARE(in.size(), 2);
        QCOMPARE(out.size(), 2);
    }

    void directoriesFollowTheStoredRow()
    {
        // Logged out, both directories fall back to this stored dialog path.
        MSettings::instance()->setValue("general/filedialog-path", "/data/posledni");
        QCOMPARE(m_user->sourceDirectory(), QString("/data/posledni"));
        QCOMPARE(m_user->targetDirectory(), QString("/data/posledni"));

        m_user->setUser(m_jan);
        QCOMPARE(m_user->sourceDirectory(), QString("/data/jan/vstup"));
        // A logged-in user's empty target is returned empty, without the fallback.
        QCOMPARE(m_user->targetDirectory(), QString()); // empty stays empty

        // Read anew: a change in the store shows at once.
        Db::dbt_users row = m_db->users(m_jan).first();
        row.dir_source = "/data/jan/jinde";
        QVERIFY(m_db->saveUser(row).isValid());
        QCOMPARE(m_user->sourceDirectory(), QString("/data/jan/jinde"));
    }

    // Saves are announced with the saved row's id, and only the logged-in user's id makes it
    // reload its row.
    void onlyTheLoggedInUsersSaveRefreshesTheRow()
    {
        m_user->setUser(m_jan);
        Db::dbt_users eva = m_db->users(m_eva).first();
        eva.email = "eva@example.cz";
        // Saving Eva's row must leave Jan's loaded row as it was.
        QVERIFY(m_db->saveUser(eva).isValid());
        QCOMPARE(m_user->user().name, QString("Jan"));

        Db::dbt_users jan = m_db->users(m_jan).first();
        jan.email = "jan@example.cz";
        QVERIFY(m_db->saveUser(jan).isValid());
        QCOMPARE(m_user->user().email, QString("jan@example.cz"));

        // A rolled-back save announces id 0; it is nobody's row.
        m_user->setUser(0);
        emit MsgCenter::instance()->userChanged(0);
        QVERIFY(m_user->user().name.isNull());
    }

    void followsWhatIsStored_data()
    {
        QTest::addColumn<bool>("refusedSave"); // else a delete that reset every user's default authority
        QTest::newRow("an authority deleted: the default reset") << false;
        QTest::newRow("a save whose commit another program's reader refused") << true;
    }

    // The logged-in user's row is what the store holds: read again on its
    // own id and on 0 (a delete that reset every user's defaults, a rolled-
    // back save), and never a save the store refused, which announces
    // nothing but the editor's 0s. The run's folder comes from that row.
    void followsWhatIsStored()
    {
        QFETCH(bool, refusedSave);
        m_user->setUser(m_jan);
        Db::dbt_timeauths authority;
        authority.name = "Zrušená TSA";
        authority.url = "https://tsa.example.cz/";
        // A new authority that Jan's default is then pointed at, and that one case deletes.
        const int gone = m_db->saveTimeauth(authority).toInt();
        Db::dbt_users jan = m_db->users(m_jan).first();
        jan.default_timeauth = gone;
        QVERIFY(m_db->saveUser(jan).isValid());
        // Saving the logged-in user's row refreshes the loaded copy at once.
        QCOMPARE(m_user->user().default_timeauth, gone);

        QSignalSpy announced(MsgCenter::instance(), &MsgCenter::userChanged);
        if (refusedSave) {
            Fixtures::CommitsFail backup(m_db, QStringLiteral("users"));
            QVERIFY2(backup.ok(), qPrintable(backup.error()));
            // Changes only the subdirectory, so a refused commit can be told apart from what the
            // store holds.
            Db::dbt_users refused = jan;
            refused.dir_subdir = "vystup-neulozeno";
            // As the user editor saves, and what it announces when that fails.
            QVERIFY(m_db->begin());
            QVERIFY(m_db->saveUser(refused).isValid());
            QVERIFY(!m_db->commit());
            emit m_db->certificateChanged(0);
            emit m_db->userChanged(0);
            // Only one userChanged, with 0, reaches the hub from the two emissions.
            QCOMPARE(announced.size(), 1);
            QCOMPARE(announced.first().first().toInt(), 0);
            DbTest::clearMessages();
        } else {
            // Deleting the authority resets Jan's default to 0 in the store.
            QVERIFY(m_db->deleteTimeauth(gone));
        }
        // The refused save left "podepsano" in the store, and the loaded row must match the store
        // in both fields.
        const Db::dbt_users stored = m_db->users(m_jan).first();
        QCOMPARE(stored.dir_subdir, QString("podepsano"));
        QCOMPARE(stored.default_timeauth, refusedSave ? gone : 0);
        QCOMPARE(m_user->user().default_timeauth, stored.default_timeauth);
        QCOMPARE(m_user->user().dir_subdir, stored.dir_subdir);
        // The run's folder is the input directory joined with the row's subdirectory.
        QCOMPARE(CurrentUser::outputDirectory(m_user->user(), QDir("/data/jan/vstup")),
                 QDir::toNativeSeparators("/data/jan/vstup/podepsano"));
    }

    void outputDirectoryRule_data()
    {
        QTest::addColumn<bool>("useTarget");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("subdir");
        QTest::addColumn<QString>("input"); // relative to the test's directory
        QTest::addColumn<QString>("expected"); // relative to it; "!" + title when thrown

        const QString same = "!Výstupní adresář je totožný se vstupním adresářem.";
        // "%T" stands for the test's base directory and is replaced before use; e.g. "subdir up
        // and across" resolves base/vstup with "../vystup" to base/vystup.
        QTest::newRow("target used") << true << "%T/vystup" << "ignored" << "vstup" << "vystup";
        QTest::newRow("target used and empty") << true << "" << "ignored" << "vstup" << "";
        QTest::newRow("target used and the input") << true << "%T/vstup" << "" << "vstup" << same;
        QTest::newRow("subdir relative") << false << "" << "podepsano" << "vstup" << "vstup/podepsano";
        QTest::newRow("subdir up and across") << false << "" << "../vystup" << "vstup" << "vystup";
        QTest::newRow("subdir of a missing input") << false << "" << "out" << "chybi" << "chybi/out";
        QTest::newRow("subdir absolute") << false << "" << "%T/jinam" << "vstup" << "jinam";
        QTest::newRow("subdir dot") << false << "" << "." << "vstup" << same;
        QTest::newRow("subdir dot of a missing input") << false << "" << "." << "chybi" << same;
        QTest::newRow("subdir equal to the input") << false << "" << "%T/vstup" << "vstup" << same;
        QTest::newRow("subdir leading back to the input") << false << "" << "../vstup" << "vstup" << same;
        // odkaz is a link to vstup made below, so a subdirectory reaching the input through it is
        // refused as the same directory.
        QTest::newRow("subdir a link to the input") << false << "" << "%T/odkaz" << "vstup" << same;
        QTest::newRow("subdir empty") << false << "" << "" << "vstup" << "!Nebyl zadán výstupní podadresář.";
        QTest::newRow("subdir empty, target set but unused") << false << "%T/vystup" << "" << "vstup"
                                                              << "!Nebyl zadán výstupní podadresář.";
    }
    void outputDirectoryRule()
    {
        QFETCH(bool, useTarget);
        QFETCH(QString, target);
        QFETCH(QString, subdir);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString base = m_tmp.filePath("rule");
        // Recreated for every row; the link's result is ignored, so later rows reuse the link made
        // by the first.
        QDir().mkpath(base + "/vstup");
        QFile::link(base + "/vstup", base + "/odkaz");

        Db::dbt_users row;
        row.dir_use_target = useTarget;
        row.dir_target = QString(target).replace("%T", base);
        row.dir_subdir = QString(subdir).replace("%T", base);
        const QDir inputDir(base + "/" + input);

        // The static form on a copy, and the member form on the stored row.
        Db::dbt_users stored = row;
        stored.name = "Pravidlo";
        stored.password = "x";
        // The stored copy needs a name and password to be saved; logging in with it lets the
        // member form read the row from the store.
        const int id = m_db->saveUser(stored).toInt();
        QVERIFY(id > 0);
        m_user->setUser(id);
        // Both forms must give the same answer for each row.
        for (int form = 0; form < 2; ++form) {
            try {
                const QString result = form == 0 ? CurrentUser::outputDirectory(row, inputDir)
                                                 : m_user->outputDirectory(inputDir);
                // A row that expects an error fails here with the result that came back instead.
                QVERIFY2(!expected.startsWith('!'), qPrintable(result));
                // An empty expectation means a null QString, not the base directory.
                QCOMPARE(result, expected.isEmpty() ? QString() : QDir::toNativeSeparators(base + "/" + expected));
            } catch (const WorkerMessage &m) {
                // A thrown WorkerMessage must be an Error with this title, a non-empty detail and
                // no file.
                QCOMPARE("!" + m.title, expected);
                QCOMPARE(m.type, int(WorkerMessage::Error));
                QVERIFY(!m.detail.isEmpty());
                QVERIFY(m.file.isNull());
            }
        }
        // Logs out before deleting, so the current user does not hold the deleted id.
        m_user->setUser(0);
        QVERIFY(m_db->deleteUser(id));
    }

    // The empty target names the working directory, so an input there meets it.
    void emptyTargetMeetsTheWorkingDirectory()
    {
        Db::dbt_users row;
        row.dir_use_target = true;
        // The empty target names the working directory, so using it as the input is refused.
        QVERIFY_THROWS_EXCEPTION(WorkerMessage, CurrentUser::outputDirectory(row, QDir::current()));
        // With any other input the empty target comes back as a null QString.
        QCOMPARE(CurrentUser::outputDirectory(row, QDir(m_tmp.path())), QString());
    }

    // Each login checks the user's system-store certificates once: a missing
    // one is reported, a present one and key-store rows say nothing.
    void certificateCheckAfterEachLogin()
    {
        namespace CS = Platform::CertStore;
        // A certificate imported into the system store under the name present, which one row below
        // refers to.
        const auto made = TestCertificates::make({{"CN", "Přítomný"}}, "x");
        QString error;
        const QString present = "Přítomný certifikát";
        QVERIFY2(!CS::import(made.pkcs12, "x", &present, &error).isNull(), qPrintable(error));

        const int user = addUser("Certifikáty", "", "");
        addCertificate(user, "Windows-MY", present);
        // Of the three rows only this one names a system-store certificate that does not exist;
        // the INTERNAL row is a key-store row.
        addCertificate(user, "Windows-MY", "Chybějící certifikát");
        addCertificate(user, "INTERNAL", "Vlastní úložiště");

        QSignalSpy messages(m_user, &CurrentUser::sigMessage);
        m_user->setUser(user);
        // Exactly one message, an Error naming the missing certificate; the present one and the
        // key-store row add none.
        QCOMPARE(messages.size(), 1);
        const auto message = messages.first().first().value<WorkerMessage>();
        QCOMPARE(message.type, int(WorkerMessage::Error));
        QVERIFY2(message.title.contains("Chybějící certifikát"), qPrintable(message.title));

        // Logging in again as the same user runs the check again and adds a second message.
        m_user->setUser(user);
        QCOMPARE(messages.size(), 2);
        // certificates() lists every row of the user, including the one the check ignores.
        QCOMPARE(m_user->certificates().size(), 3);
    }
};

QTEST_MAIN(TestCurrentUser)
#include "tst_currentuser.moc"
