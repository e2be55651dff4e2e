// The user's certificate list on a real database: adding PKCS #12 files
// (password loop, bad files), picking from the personal system store,
// removing rows, and the three-step save the user form drives.
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "certificates/windowscertificatestore.h"
#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/database.h"
#include "framework/documentlistdelegate.h"
#include "framework/mtreeview.h"
#include "platform/certstore/certstore.h"
#include "platform/dataprotection.h"
#include "registers/certificatepassworddialog.h"
#include "registers/formlistcertificates.h"
#include "registers/storecertificatepick.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testpki.h"
#include "tests/fixtures/testfiles.h"

#include <QElapsedTimer>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FL = FormlistCertificates;
// The answer that makes answerPasswords press Storno; the angle brackets keep it apart from any
// password a row would type.
const QString Cancel = QStringLiteral("<Storno>");

// The title and text of the wrong-password warning as Dialogs records it; counting this entry
// gives the number of warnings shown so far.
const QString WrongPassword = QStringLiteral("Certifikát\nHeslo k certifikátu není správné.");

// Queues one password dialog answer per entry: a password to type, or Storno.
// *warned gets, at each ask, how many wrong-password warnings came before it.
void answerPasswords(const QStringList &answers, int *shown, QList<int> *warned)
{
    for (const QString &answer : answers)
        Dialogs::setNextExecForTesting([answer, shown, warned](QDialog *d) {
            ++*shown;
            *warned << int(Dialogs::shownForTesting().count(WrongPassword));
            auto *dialog = qobject_cast<CertificatePasswordDialog *>(d);
            if (!dialog)
                return int(QDialog::Rejected);
            // Each dialog starts empty.
            if (!dialog->f_password->text().isEmpty())
                return int(QDialog::Rejected);
            if (answer == Cancel)
                return int(QDialog::Rejected);
            dialog->f_password->setText(answer);
            return int(QDialog::Accepted);
        });
}

// Gives the title of each WorkerMessage that the spy caught, in the order it was emitted.
QStringList titles(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<WorkerMessage>().title;
    return out;
}

using TestFiles::readFile;

} // namespace

// One database and one PKI, with extra key stores built in initTestCase, serve all tests; each
// test gets a new list under a fresh parent that cleanup deletes together with the list.
class TestFormlistCertificates : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    std::unique_ptr<TestPki> m_pki;
    QWidget *m_parent = nullptr;
    FL *m_list = nullptr;
    // The single user who owns every stored certificate; it is created once and survives the tests
    // because init empties only timeauths and certificates.
    int m_user = 0;

    bool sql(const QString &statement)
    {
        QSqlQuery q(m_db->connection());
        return q.exec(statement);
    }
    // File names in the arguments are relative, and their outputs are later found through
    // m_pki->path, so openssl works in the PKI directory.
    bool openssl(const QStringList &args)
    {
        QString error;
        const bool ok = m_pki->openssl(args, &error);
        if (!ok)
            qWarning() << error;
        return ok;
    }
    // Stores a signer certificate for m_user in the internal key store and returns the new row's
    // id.
    int storedCertificate(const QString &name)
    {
        Db::dbt_certificates row;
        row.user = m_user;
        row.keystore_type = "INTERNAL";
        row.name = name;
        row.key = readFile(m_pki->signerPkcs12());
        row.password = TestPki::SignerPassword;
        row.isNull = false;
        return m_db->saveCertificate(row).toInt();
    }
    // The item() calls in the tests depend on the list's model being a QStandardItemModel.
    QStandardItemModel *model() { return static_cast<QStandardItemModel *>(m_list->model()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
        // Both the key file and the system certificate store are redirected into the temporary
        // directory, so the imports in storePick stay inside it.
        Platform::CertStore::setDirectoryForTesting(m_tmp.filePath("store"));
        DbTest::setUpApplication();
        m_db = DbTest::openDatabase(m_tmp.filePath("db.sqlite3"), this);
        m_pki = std::make_unique<TestPki>(m_tmp.filePath("pki"));
        QString error;
        QVERIFY2(m_pki->create(&error), qPrintable(error));
        const QString pass = QStringLiteral("pass:") + TestPki::SignerPassword;
        // Derived files: a key store with an empty password, one with -legacy encryption, one
        // holding only the certificate, a text file that is no PKCS #12, and a directory whose
        // name ends in .p12.
        QVERIFY(openssl({"pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.crt", "-passout", "pass:",
                         "-out", "nopass.p12"}));
        QVERIFY(openssl({"pkcs12", "-export", "-legacy", "-inkey", "signer.key", "-in", "signer.crt",
                         "-passout", pass, "-out", "legacy.pfx"}));
        QVERIFY(openssl({"pkcs12", "-export", "-nokeys", "-in", "signer.crt", "-passout", pass, "-out",
                         "nokey.p12"}));
        QFile garbage(m_pki->path("garbage.p12"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("-----BEGIN CERTIFICATE-----\nno pkcs12 here\n");
        garbage.close();
        QDir().mkpath(m_pki->path("directory.p12"));

        Db::dbt_users user;
        user.name = "Vlastník";
        m_user = m_db->saveUser(user).toInt();
        QVERIFY(m_user > 0);
    }

    void init()
    {
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        QVERIFY(sql("delete from timeauths;"));
        QVERIFY(sql("delete from certificates;"));
        m_parent = new QWidget;
        // The parent carries the object name of the user form, as it does when the list sits in
        // the real editor.
        m_parent->setObjectName("DocumentUserForm");
        m_list = new FL(m_parent);
    }

    void cleanup()
    {
        delete m_parent;
        m_parent = nullptr;
        m_list = nullptr;
    }

    void addFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("password"); // of the added row; null: none
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QList<int>>("warned"); // wrong-password warnings before each ask
        const QString right = TestPki::SignerPassword;
        // A store without a password opens on the silent first try, so no dialog appears and the
        // row's password stays null.
        QTest::newRow("no password: no dialog, null password")
            << "nopass.p12" << QStringList() << 0 << true << QString() << QStringList() << QList<int>{};
        // The silent first try without a password is no wrong password.
        QTest::newRow("wrong then right") << "signer.p12" << QStringList{"spatne", right} << 2 << true << right
                                          << QStringList() << QList<int>{0, 1};
        // The user gives up after one warning, so no message is emitted and no row is added.
        QTest::newRow("wrong then Storno: warned, no message")
            << "signer.p12" << QStringList{"spatne", Cancel} << 2 << false << QString() << QStringList()
            << QList<int>{0, 1};
        // An empty answer is treated as a wrong password, so the warning count rises from 0 to 1
        // and then to 2.
        QTest::newRow("empty, wrong, then right")
            << "signer.p12" << QStringList{"", "spatne", right} << 3 << true << right << QStringList()
            << QList<int>{0, 1, 2};
        QTest::newRow("legacy RC2 store") << "legacy.pfx" << QStringList{right} << 1 << true << right
                                          << QStringList() << QList<int>{0};
        // The password is right, but with no private key the store yields two messages and no row.
        QTest::newRow("certificate without key")
            << "nokey.p12" << QStringList{right} << 1 << false << QString()
            << QStringList{"Z úložiště nebyl extrahován soukromý klíč.", "Certifikát neobsahuje soukromý klíč."}
            << QList<int>{0};
        QTest::newRow("not PKCS #12") << "garbage.p12" << QStringList() << 0 << false << QString()
                                      << QStringList{"Nepodařilo se inicializovat certifikát ve formátu PKCS #12."}
                                      << QList<int>{};
        QTest::newRow("missing file") << "missing.p12" << QStringList() << 0 << false << QString()
                                      << QStringList{"Soubor s certifikátem neexistuje."} << QList<int>{};
        QTest::newRow("directory as file") << "directory.p12" << QStringList() << 0 << false << QString()
                                           << QStringList{"Soubor s certifikátem nelze otevřít."} << QList<int>{};
    }
    void addFile()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, answers);
        QFETCH(int, dialogs);
        QFETCH(bool, added);
        QFETCH(QString, password);
        QFETCH(QStringList, messages);
        QFETCH(QList<int>, warned);
        QSignalSpy spy(m_list, &FL::sigMessage);
        int shown = 0;
        QList<int> warnedAtAsk;
        // The answers are queued before addFile, and the lambdas fill shown and warnedAtAsk while
        // it runs.
        answerPasswords(answers, &shown, &warnedAtAsk);
        m_list->addFile(m_pki->path(file));
        QCOMPARE(shown, dialogs);
        QCOMPARE(warnedAtAsk, warned);
        // No warning after the last ask: the file opened or the user gave up.
        QCOMPARE(int(Dialogs::shownForTesting().count(WrongPassword)), warned.isEmpty() ? 0 : warned.last());
        QCOMPARE(titles(spy), messages);
        QCOMPARE(m_list->rowCount(), added ? 1 : 0);
        if (!added)
            return;
        // The m_user argument becomes the owner of the returned row.
        const Db::dbt_certificates row = m_list->record(0, m_user);
        QCOMPARE(row.keystore_type, QString("INTERNAL"));
        QCOMPARE(model()->item(0, 0)->text(), QString("Soubor PKCS #12"));
        QCOMPARE(row.name, QString(TestPki::SignerAlias));
        QCOMPARE(row.key, readFile(m_pki->path(file)));
        QCOMPARE(row.password, password);
        // The row from the passwordless store must carry a null password, not an empty one.
        QCOMPARE(row.password.isNull(), password.isNull());
        QVERIFY(row.valid_from.isValid() && row.valid_to > row.valid_from);
        // Dates with the whole year, as everywhere else.
        auto *dates = qobject_cast<DocumentlistDelegate *>(m_list->view()->itemDelegate());
        QVERIFY(dates);
        // The delegate's text for the end date must match this format, with the four-digit year.
        QCOMPARE(dates->cellText(model()->index(0, FL::ValidTo)), row.valid_to.toString("d.M.yyyy H:mm"));
        // The row just added becomes the current one.
        QCOMPARE(m_list->view()->currentIndex().row(), 0);
        // The added names and dates fit their columns.
        const QAbstractItemView *view = m_list->view();
        for (int column = 0; column < view->model()->columnCount(); ++column)
            QVERIFY2(m_list->view()->columnWidth(column) >= view->sizeHintForColumn(column),
                     qPrintable(QString::number(column)));
    }

    // A pipe named like a key store is refused at once: the window's thread
    // never waits for someone to write into it. The writer that comes after
    // five seconds only ends the wait of a build that does wait.
    void pipeRefusedAtOnce()
    {
        const QString pipe = m_pki->path("pipe.p12");
        // A FIFO blocks a reader that opens it normally until a writer appears, which is what this
        // test must never do.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        std::thread writer([pipe] {
            ::usleep(5000 * 1000);
            // With O_NONBLOCK, opening for writing fails at once when no reader is present, so the
            // writer thread cannot hang either.
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        QSignalSpy spy(m_list, &FL::sigMessage);
        QElapsedTimer timer;
        timer.start();
        m_list->addFile(pipe);
        const qint64 took = timer.elapsed();
        writer.join();
        QFile::remove(pipe);
        QCOMPARE(titles(spy), QStringList{"Soubor s certifikátem nelze otevřít."});
        // Two seconds lies well below the writer's five-second delay, so the refusal cannot have
        // come from the writer's open.
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(m_list->rowCount(), 0);
    }

    void fileDialogPathKeptOnCancel()
    {
        // An empty file list behaves as a cancelled file dialog, and the stored path must stay as
        // it was.
        MSettings::instance()->setValue("general/filedialog-path", "/kde/nic");
        Dialogs::setNextFilesForTesting({});
        m_list->slotAdd();
        QCOMPARE(MSettings::instance()->value("general/filedialog-path").toString(), QString("/kde/nic"));
        QCOMPARE(m_list->rowCount(), 0);

        // Choosing a file stores its directory as the new path.
        Dialogs::setNextFilesForTesting({m_pki->path("nopass.p12")});
        m_list->slotAdd();
        QCOMPARE(MSettings::instance()->value("general/filedialog-path").toString(), m_pki->directory());
        QCOMPARE(m_list->rowCount(), 1);
    }

    // Two certificates of the store under one friendly name: the pick shows
    // the ambiguity and the row is added; a cancelled pick adds nothing.
    void storePick()
    {
        namespace CS = Platform::CertStore;
        const QString alias = "Sdílený Zeměměřič";
        QString error;
        // Both imports get the same alias, which produces the ambiguity that the pick must report.
        QVERIFY2(!CS::import(readFile(m_pki->signerPkcs12()), TestPki::SignerPassword, &alias, &error).isNull(),
                 qPrintable(error));
        QVERIFY2(!CS::import(readFile(m_pki->clientPkcs12()), TestPki::ClientPassword, &alias, &error).isNull(),
                 qPrintable(error));

        QSignalSpy spy(m_list, &FL::sigMessage);
        // A rejected pick adds no row and emits no message.
        Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Rejected); });
        m_list->slotAddWcs();
        QCOMPARE(m_list->rowCount(), 0);
        QCOMPARE(spy.count(), 0);

        Dialogs::setNextExecForTesting([](QDialog *d) {
            auto *pick = qobject_cast<StoreCertificatePick *>(d);
            WindowsCertificateStore store;
            // A walk that stops early releases the context it holds.
            WindowsCertificateStore::const_iterator first = store.begin();
            pick->setRecord(first->certificateRecord());
            first.release();
            return int(QDialog::Accepted);
        });
        m_list->slotAddWcs();
        QCOMPARE(m_list->rowCount(), 1);
        const Db::dbt_certificates row = m_list->record(0, m_user);
        // A store row keeps only the alias and the store type, never the key bytes.
        QCOMPARE(row.keystore_type, QString("Windows-MY"));
        QCOMPARE(model()->item(0, 0)->text(), QString("Úložiště certifikátů"));
        QCOMPARE(row.alias, alias);
        QVERIFY(row.key.isEmpty());
        QCOMPARE(spy.count(), 1);
        QVERIFY(titles(spy).first().contains("více než jeden certifikát"));
        QVERIFY(!model()->item(0, 0)->icon().isNull());
    }

    void unknownTypeShownWithoutIcon()
    {
        QSignalSpy spy(m_list, &FL::sigMessage);
        Db::dbt_certificates row;
        // An unknown key store type is still added as a row, with one message and no icon.
        row.keystore_type = "PKCS11";
        row.name = "Karta";
        row.isNull = false;
        m_list->addRecord(row, false);
        m_list->addRecord(Db::dbt_certificates(), true); // null: nothing
        QCOMPARE(m_list->rowCount(), 1);
        QCOMPARE(titles(spy), QStringList{"Neznámý typ certifikátu"});
        QVERIFY(model()->item(0, 0)->icon().isNull());
    }

    // Unsaved rows go at once; a stored one in use by an authority stays
    // with the store's reason; nothing in the database changes.
    void removeRows()
    {
        const int used = storedCertificate("Použitý");
        const int free = storedCertificate("Volný");
        QVERIFY(sql(QString("insert into timeauths (name, url, use_certificate, certificate) values "
                            "('TSA', 'https://tsa.example', 1, %1);").arg(used)));
        // Loads the two stored rows; the new unsaved row is added on top of them.
        m_list->load(m_user);
        Db::dbt_certificates fresh;
        fresh.keystore_type = "INTERNAL";
        fresh.name = "Nový";
        fresh.isNull = false;
        m_list->addRecord(fresh, false);
        QCOMPARE(m_list->rowCount(), 3);
        // Later rows on top: "Nový", then the loaded ones in reverse name order.
        QCOMPARE(m_list->record(0, 0).name, QString("Nový"));

        auto removeNamed = [&](const QString &name) {
            for (int r = 0; r < m_list->rowCount(); ++r)
                if (m_list->record(r, 0).name == name) {
                    // Any column of the row selects it for deletion; column 1 is used here.
                    m_list->view()->setCurrentIndex(model()->index(r, 1));
                    m_list->slotDel();
                    return;
                }
            QFAIL("row not found");
        };
        removeNamed("Nový");
        removeNamed("Volný");
        // This row is refused because the authority uses it, and the store's reason becomes the
        // last message.
        removeNamed("Použitý");
        QCOMPARE(m_list->rowCount(), 1);
        QCOMPARE(m_list->record(0, 0).certificate, used);
        QCOMPARE(DbTest::lastMessage(), QString("Certifikát je použit v některé časové autoritě."));
        // Removing a row only takes it off the list, so both stored rows are still in the
        // database.
        QCOMPARE(m_db->userCertificates(m_user).size(), 2);
        Q_UNUSED(free);
    }

    // Saving inside a transaction: rows stored, removed ones deleted, ids
    // known only after setStoredIds.
    void saveStoresAndDeletes()
    {
        const int gone = storedCertificate("Odebraný");
        const int kept = storedCertificate("Ponechaný");
        m_list->load(m_user);
        m_list->addFile(m_pki->path("nopass.p12"));
        for (int r = 0; r < m_list->rowCount(); ++r)
            if (m_list->record(r, 0).certificate == gone) {
                m_list->view()->setCurrentIndex(model()->index(r, 0));
                m_list->slotDel();
            }
        // The removal check runs before the transaction, as the user form drives it.
        QVERIFY(m_list->canRemoveDeleted(m_user));
        QVERIFY(m_db->begin());
        QList<int> ids;
        // save stores the remaining rows and deletes the removed one inside the caller's
        // transaction, filling ids with the stored rows' ids.
        QVERIFY(m_list->save(m_user, &ids));
        QVERIFY(m_db->commit());
        QCOMPARE(ids.size(), 2);
        // Row 0 is the new row on top, and it keeps id 0 until setStoredIds hands it the id it was
        // stored under.
        QCOMPARE(m_list->record(0, 0).certificate, 0);
        m_list->setStoredIds(ids);
        QVERIFY(m_list->record(0, 0).certificate > 0);
        QVERIFY(ids.contains(kept));

        QList<int> stored;
        // Besides the kept row, the only stored certificate must hold the bytes of the added file.
        for (const Db::dbt_certificates &c : m_db->userCertificates(m_user)) {
            stored << c.certificate;
            if (c.certificate != kept)
                QCOMPARE(c.key, readFile(m_pki->path("nopass.p12")));
        }
        std::sort(stored.begin(), stored.end());
        std::sort(ids.begin(), ids.end());
        QCOMPARE(stored, ids);
    }
};

QTEST_MAIN(TestFormlistCertificates)
#include "tst_formlistcertificates.moc"
