/*
 * Exercises the certificate store: PKCS#12 files are imported into a directory and read back as
 * entries or walked as contexts through a store handle. Each test gets a fresh store directory
 * from init, and the key file lives in the test's temporary folder. The tests cover display and
 * X.500 names, replacing a certificate on a second import, private file modes, damaged or refused
 * imports, walk order, a missing key file, unwritable or unopenable stores, removal by thumbprint,
 * UTC validity, the selection dialog, and CMS signatures checked by the openssl command-line tool.
 */
#include "platform/certstore/certificateselectiondialog.h"
#include "platform/certstore/certstore.h"
#include "platform/dataprotection.h"
#include "tests/platform/certstore/testcertificates.h"
#include "tests/fixtures/immutable.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using namespace Platform::CertStore;
using TestCertificates::Subject;

class TstCertStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_store;

    // A failed import logs its reason, so a failing check shows why. The null Entry is still
    // returned for the caller to test.
    Entry importOk(const TestCertificates::Made &made, const QString &password, const QString *friendly = nullptr)
    {
        QString error;
        Entry e = import(made.pkcs12, password, friendly, &error);
        if (e.isNull())
            qWarning() << error;
        return e;
    }

    // Only regular files, sorted by name, so the expected lists are deterministic.
    QStringList storeFileNames() const
    {
        return QDir(m_store).entryList(QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
    }

    // The static counter gives each test its own directory (store1, store2 and so on) that no
    // earlier test has written. The directory need not exist yet.
    void init()
    {
        static int n = 0;
        m_store = m_tmp.filePath(QStringLiteral("store%1").arg(++n));
        setDirectoryForTesting(m_store);
    }

    void defaultLocationFollowsDataHome()
    {
        // An empty directory falls back to the default path under XDG_DATA_HOME, which the test
        // reads from the environment.
        setDirectoryForTesting(QString());
        QCOMPARE(directory(), qEnvironmentVariable("XDG_DATA_HOME") + "/Stilmar/certstore/MY");
    }

    void names_data()
    {
        QTest::addColumn<Subject>("subject");
        // A null value passes no friendly name, so the file's own (none) is kept. An empty but
        // non-null value is passed through.
        QTest::addColumn<QString>("friendly");  // null: keep the file's (none)
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("x500");

        const QString longName = QString(300, QChar(u'ř'));
        QTest::newRow("czech letters")
            << Subject{{"C", "CZ"}, {"O", "Zeměměřiči s.r.o."}, {"CN", "Jan Novák"}} << QString()
            << "Jan Novák" << "C=CZ, O=Zeměměřiči s.r.o., CN=Jan Novák";
        // A comma inside a value makes the whole value quoted in the X.500 string. The display
        // name is the common name as it is.
        QTest::newRow("comma in the common name")
            << Subject{{"CN", "Ing. Jan Novák, Ph.D."}, {"O", "Geodézie"}, {"C", "CZ"}} << QString()
            << "Ing. Jan Novák, Ph.D." << "CN=\"Ing. Jan Novák, Ph.D.\", O=Geodézie, C=CZ";
        // Quotes inside a value are doubled and the value is quoted, and a leading blank also
        // forces quoting. The display name keeps the blank.
        QTest::newRow("quotes and outer blank")
            << Subject{{"O", "Firma \"Měření\""}, {"CN", " Petr"}} << QString()
            << " Petr" << "O=\"Firma \"\"Měření\"\"\", CN=\" Petr\"";
        // Without a common name, the display name falls back to the organisational unit.
        QTest::newRow("no common name: unit")
            << Subject{{"C", "CZ"}, {"O", "Katastrální úřad"}, {"OU", "Pracoviště Brno"}} << QString()
            << "Pracoviště Brno" << "C=CZ, O=Katastrální úřad, OU=Pracoviště Brno";
        QTest::newRow("only an e-mail address")
            << Subject{{"emailAddress", "geodet@example.cz"}} << QString()
            << "geodet@example.cz" << "E=geodet@example.cz";
        // An attribute with no short name appears as OID. plus its dotted number, and serialNumber
        // is written in capitals.
        QTest::newRow("attribute without a short key")
            << Subject{{"2.5.4.97", "NTRCZ-12345678"}, {"serialNumber", "P123"}, {"CN", "A"}} << QString()
            << "A" << "OID.2.5.4.97=NTRCZ-12345678, SERIALNUMBER=P123, CN=A";
        QTest::newRow("friendly name wins")
            << Subject{{"CN", "Jan Novák"}} << QStringLiteral("Podpis – Novák 2026")
            << "Podpis – Novák 2026" << "CN=Jan Novák";
        QTest::newRow("empty friendly name: subject")
            << Subject{{"CN", "Jan Novák"}} << QStringLiteral("")
            << "Jan Novák" << "CN=Jan Novák";
        // The display name keeps all 300 characters, while the alias is cut to MaxAliasLength.
        QTest::newRow("300 characters") << Subject{{"CN", "X"}} << longName << longName << "CN=X";
    }

    void names()
    {
        QFETCH(Subject, subject);
        QFETCH(QString, friendly);
        QFETCH(QString, display);
        QFETCH(QString, x500);

        // A null friendly value passes nullptr, so import keeps what the file has.
        const Entry imported = importOk(TestCertificates::make(subject, "heslo"), "heslo",
                                        friendly.isNull() ? nullptr : &friendly);
        QVERIFY(!imported.isNull());

        // What was stored reads back the same, friendly name included.
        QList<Entry> all;
        QVERIFY(entries(&all));
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].displayName(), display);
        QCOMPARE(all[0].alias(), display.left(MaxAliasLength));
        QCOMPARE(x500String(X509_get_subject_name(all[0].certificate.get())), x500);

        // The same certificate is also read through the handle-and-context API, which must give
        // the same names and exactly one certificate.
        StoreHandle *store = openSystemStore("MY");
        QVERIFY(store);
        const Context *c = nextCertificate(store, nullptr);
        QVERIFY(c);
        QCOMPARE(friendlyDisplayName(c), display);
        QCOMPARE(subjectString(c), x500);
        QVERIFY(!nextCertificate(store, c));
        closeStore(store);
    }

    void importKeepsFriendlyNameOfFileAndReplacesSameCertificate()
    {
        // The file itself carries a friendly name, which becomes the alias when none is passed.
        const auto made = TestCertificates::make({{"CN", "Jan"}}, "x", "Z pfx");
        Entry e = importOk(made, "x");
        QCOMPARE(e.alias(), QStringLiteral("Z pfx"));
        const QString renamed = QStringLiteral("Nový název");
        // The same certificate again, with a new friendly name: the store keeps one file named by
        // its thumbprint, and the old alias no longer finds it.
        e = importOk(made, "x", &renamed);
        QCOMPARE(storeFileNames(), QStringList{e.thumbprint() + ".p12"});
        QCOMPARE(findByAlias(renamed).size(), 1);
        QVERIFY(findByAlias("Z pfx").isEmpty());
        QVERIFY(findByAlias("nový název").isEmpty()); // case matters
    }

    void storeFilesArePrivate()
    {
        QVERIFY(!importOk(TestCertificates::make({{"CN", "A"}}, "x"), "x").isNull());
        // 0x0077 covers Qt's group and other permission bits. Neither the store directory nor its
        // file may grant any of them.
        QCOMPARE(QFileInfo(m_store).permissions() & 0x0077, QFileDevice::Permissions());
        const QFileInfo file(m_store + "/" + storeFileNames().first());
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
        // Not readable with the original password: the store has its own.
        QFile f(file.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString error;
        // The stored file is encrypted with the store's own password, so the password of the
        // original file no longer opens it.
        QVERIFY(import(f.readAll(), "x", nullptr, &error).isNull());
    }

    void legacyFileImports()
    {
        const auto made = TestCertificates::make({{"CN", "Starý"}}, "heslo", QByteArray(),
                                                 QDateTime::currentDateTimeUtc().addDays(-1),
                                                 QDateTime::currentDateTimeUtc().addDays(1),
                                                 TestCertificates::Format::Legacy);
        // An empty result would mean OpenSSL could not build the legacy file.
        QVERIFY(!made.pkcs12.isEmpty());
        // With no friendly name, the alias comes from the common name.
        QCOMPARE(importOk(made, "heslo").alias(), QStringLiteral("Starý"));
    }

    void badImports_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const auto good = TestCertificates::make({{"CN", "A"}}, "dobre");
        // The expected messages are checked as substrings of the error. A file cut in half and
        // plain text both count as damaged.
        QTest::newRow("damaged") << good.pkcs12.left(good.pkcs12.size() / 2) << "dobre" << "poškozený";
        QTest::newRow("not pkcs12") << QByteArray("hello") << "dobre" << "poškozený";
        QTest::newRow("wrong password") << good.pkcs12 << "spatne" << "Nesprávné heslo";
        QTest::newRow("no private key")
            << TestCertificates::make({{"CN", "A"}}, "x", QByteArray(), QDateTime::currentDateTimeUtc(),
                                      QDateTime::currentDateTimeUtc().addDays(1), TestCertificates::Format::NoKey).pkcs12
            << "x" << "soukromý klíč";
    }

    void badImports()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QString error;
        QVERIFY(import(bytes, password, nullptr, &error).isNull());
        QVERIFY2(error.contains(message), qPrintable(error));
        // A refused import leaves the store empty.
        QVERIFY(storeFileNames().isEmpty());
    }

    void walkInFileNameOrderSkippingDamagedFiles()
    {
        QStringList files;
        for (const char *cn : {"A", "B", "C"})
            files << importOk(TestCertificates::make({{"CN", cn}}, "x"), "x").fileName;
        files.sort();
        // Shares the first 39 characters of the middle file's name and ends in Z, so by name it
        // sorts after that file. The walk must skip it.
        QFile bad(m_store + "/" + files[1].left(39) + "Z.p12"); // sorts between two good ones
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("garbage");
        bad.close();

        StoreHandle *store = openSystemStore("MY");
        QVERIFY(store);
        QStringList walked;
        const Context *c = nextCertificate(store, nullptr);
        // Duplicated before the walk, so it outlives the close of its store.
        const Context *kept = duplicateContext(c);
        for (; c; c = nextCertificate(storeOf(c), c))
            walked << entryOf(c).fileName;
        QCOMPARE(walked, files);

        // A context outlives the closing of its store and can walk on.
        closeStore(store);
        QVERIFY(storeOf(kept));
        // Walking on from the kept first context gives the second good file, even after
        // closeStore.
        const Context *second = nextCertificate(storeOf(kept), kept);
        QVERIFY(second);
        QCOMPARE(entryOf(second).fileName, files[1]);
        freeContext(second);

        QList<Entry> all;
        QVERIFY(entries(&all));
        // Listing entries also skips the damaged file.
        QCOMPARE(all.size(), 3);
        QCOMPARE(findByAlias("B").size(), 1);
    }

    // The store read while the key file is missing (lost, its backup not
    // yet back) makes no key; the backup put back opens it again. An import
    // meanwhile makes its key only under a name of its own, beside which the
    // backup is put back, and each file opens with its key.
    void readsWhileTheKeyIsMissing()
    {
        // Blanks, an apostrophe and an ampersand in the folder name check that key paths with such
        // characters work.
        const QString folder = m_tmp.filePath(QStringLiteral("profil (Novák's & syn)"));
        const QString key = folder + "/stilmar.key";
        Platform::DataProtection::setKeyFilePathForTesting(key);
        const auto back = qScopeGuard([&] { Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key")); });
        QVERIFY(Platform::DataProtection::isAvailable());
        const Entry before = importOk(TestCertificates::make({{"CN", "Před ztrátou"}}, "x"), "x");
        QVERIFY(!before.isNull());
        const QString backup = m_tmp.filePath(QStringLiteral("záloha.key"));
        // Moving the key away leaves the store's file without the key it was protected with.
        QVERIFY(QFile::rename(key, backup));

        // Setting the path again forgets the key already loaded, as a fresh process would.
        Platform::DataProtection::setKeyFilePathForTesting(key); // a new process
        QList<Entry> all;
        QString error;
        // Reading succeeds but finds nothing it can open, and the folder stays empty, so reading
        // never creates a key.
        QVERIFY(entries(&all, &error));
        QVERIFY(all.isEmpty());
        QVERIFY(load(before.fileName, &error).isNull());
        QVERIFY(findByAlias(QStringLiteral("Před ztrátou")).isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());

        // An import now makes a key under a name of its own, not under the missing key's name, so
        // the backup can still be put back.
        const Entry during = importOk(TestCertificates::make({{"CN", "Během ztráty"}}, "y"), "y");
        QVERIFY(!during.isNull());
        const QStringList made = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(made.size(), 1);
        QVERIFY2(made.first().startsWith("stilmar-") && made.first() != "stilmar.key", qPrintable(made.first()));

        // With the backup back, both entries open, each file with the key it was made with, and
        // two key files sit in the folder.
        QVERIFY(QFile::rename(backup, key));
        Platform::DataProtection::setKeyFilePathForTesting(key);
        QVERIFY(entries(&all, &error));
        QStringList aliases;
        for (const Entry &e : all)
            aliases << e.alias();
        aliases.sort();
        QCOMPARE(aliases, (QStringList{"Během ztráty", "Před ztrátou"}));
        QCOMPARE(load(before.fileName).alias(), QStringLiteral("Před ztrátou"));
        QCOMPARE(findByAlias(QStringLiteral("Během ztráty")).size(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void storeThatCannotBeOpened()
    {
        // A regular file where the store directory should be, so the directory can be neither
        // opened nor created.
        QFile blocker(m_tmp.filePath("not-a-directory"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setDirectoryForTesting(blocker.fileName());
        QVERIFY(!openSystemStore("MY"));
        QList<Entry> all;
        QString error;
        QVERIFY(!entries(&all, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(import(TestCertificates::make({{"CN", "A"}}, "x").pkcs12, "x", nullptr, &error).isNull());
        // Only the personal store name MY opens.
        QVERIFY(!openSystemStore("CA")); // only the personal store exists
    }

    // A store the user cannot write to: the reason in Czech, as every
    // system error the program shows.
    void unwritableStoreSaysWhy()
    {
        QVERIFY(QDir().mkpath(m_store));
        // Skipped where the folder cannot be made unwritable. The guard makes it writable again,
        // so the temporary folder can be removed.
        if (!Fixtures::setUnwritable(m_store, true))
            QSKIP(Fixtures::immutableUnavailable());
        const auto writable = qScopeGuard([this] { Fixtures::setUnwritable(m_store, false); });
        const auto made = TestCertificates::make({{"CN", "A"}}, "x");
        QString error;
        QVERIFY(import(made.pkcs12, "x", nullptr, &error).isNull());
        // The error names the file it could not write and ends with the operating system's reason
        // in Czech.
        QVERIFY2(error.startsWith("Soubor " + m_store + "/") &&
                     error.endsWith(".p12 nelze zapsat: Chybí oprávnění k souboru nebo adresáři."),
                 qPrintable(error));
        QVERIFY(storeFileNames().isEmpty());
    }

    void remove_data()
    {
        QTest::addColumn<bool>("useRealThumbprint");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("removed");
        // The real thumbprint in lower case with the .p12 suffix still removes the file.
        QTest::newRow("thumbprint, lower case, with suffix") << true << QString() << true;
        // A path that is not a thumbprint is refused and removes nothing.
        QTest::newRow("not a thumbprint") << false << "../etc/passwd" << false;
        QTest::newRow("unknown thumbprint") << false << QString(40, QChar('A')) << false;
    }

    void remove()
    {
        QFETCH(bool, useRealThumbprint);
        QFETCH(QString, given);
        QFETCH(bool, removed);
        const Entry e = importOk(TestCertificates::make({{"CN", "A"}}, "x"), "x");
        if (useRealThumbprint)
            given = e.thumbprint().toLower() + ".p12";
        QString error;
        // Success and an empty error always go together, and a refusal removes no file.
        QCOMPARE(Platform::CertStore::remove(given, &error), removed);
        QCOMPARE(storeFileNames().isEmpty(), removed);
        QCOMPARE(error.isEmpty(), removed);
    }

    void validityIsUtc()
    {
        // Both times are whole seconds in UTC, so they must come back exactly, still in UTC.
        const QDateTime from(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime to(QDate(2030, 3, 31), QTime(2, 30), Qt::UTC);
        const Entry e = importOk(TestCertificates::make({{"CN", "A"}}, "x", QByteArray(), from, to), "x");
        QCOMPARE(notBefore(e.certificate.get()), from);
        QCOMPARE(notAfter(e.certificate.get()), to);
        QCOMPARE(notAfter(e.certificate.get()).timeSpec(), Qt::UTC);
    }

    void signatureCarriesContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("manifest text") << QString("Overeni_UOZI\r\nČÚZK ěščřžýáíé\r\n").toUtf8();
        // Includes NUL, CR and 0xff bytes, so any text conversion of the content would show up in
        // the comparison.
        QTest::newRow("binary with NUL and CR") << QByteArray("\x00\x01\r\n\xff\r", 6);
        QTest::newRow("empty") << QByteArray();
    }

    void signatureCarriesContent()
    {
        QFETCH(QByteArray, content);
        const auto made = TestCertificates::make({{"CN", "Jan Novák"}}, "x");
        const Entry e = importOk(made, "x");
        StoreHandle *store = openSystemStore("MY");
        const Context *c = nextCertificate(store, nullptr);
        QByteArray signature;
        // Signs with the first context in the store, which is the only certificate imported in
        // this test.
        QVERIFY(signMessage(c, content, &signature));
        freeContext(c);
        closeStore(store);

        QTemporaryDir dir;
        auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write("sig.p7s", signature);
        write("cert.pem", made.certificatePem);

        QProcess verify;
        // The self-signed certificate serves as its own CA, and -purpose any accepts its missing
        // key usage. -out receives the content found inside the signature, which must equal the
        // input, so the signature carries its content.
        verify.start("openssl", {"cms", "-verify", "-inform", "DER", "-binary", "-in", dir.filePath("sig.p7s"),
                                 "-CAfile", dir.filePath("cert.pem"), "-purpose", "any",
                                 "-out", dir.filePath("out")});
        // Waits up to 20 seconds for the openssl tool to finish.
        QVERIFY(verify.waitForFinished(20000));
        QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
        QFile out(dir.filePath("out"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), content);

        QProcess print;
        print.start("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.filePath("sig.p7s")});
        QVERIFY(print.waitForFinished(20000));
        // simplified() joins the printout into one line, so the searches do not depend on its
        // layout.
        const QByteArray dump = print.readAllStandardOutput().simplified();
        QVERIFY2(dump.contains("signedAttrs: <ABSENT>"), dump.constData());
        QVERIFY(dump.contains("digestAlgorithm: algorithm: sha512"));
        // Exactly one certificate, the signer's, and exactly one signer.
        QCOMPARE(dump.count("d.certificate:"), 1); // the signer's certificate, nothing more
        QCOMPARE(dump.count("signerInfos:"), 1);
    }

    void selectionDialog_data()
    {
        QTest::addColumn<int>("row"); // -1: cancel
        QTest::newRow("second certificate") << 1;
        QTest::newRow("cancelled") << -1;
    }

    void selectionDialog()
    {
        QFETCH(int, row);
        const QString friendly = QStringLiteral("Můj podpis");
        importOk(TestCertificates::make({{"O", "Úřad"}, {"CN", "Jan Novák"}}, "x"), "x", &friendly);
        importOk(TestCertificates::make({{"CN", "Petr Dvořák"}}, "x"), "x");
        QList<Entry> all;
        QVERIFY(entries(&all));

        StoreHandle *store = openSystemStore("MY");
        bool seen = false;
        // Runs once the modal dialog's event loop has started, and drives the dialog from inside
        // it.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<CertificateSelectionDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Přidat certifikát"));
            QTreeWidget *list = dialog->list();
            QCOMPARE(list->topLevelItemCount(), 2);
            QCOMPARE(list->headerItem()->text(0), QStringLiteral("Vystaveno pro"));
            QCOMPARE(list->headerItem()->text(3), QStringLiteral("Popisný název"));
            // Entries may come back in either order, so the row holding the friendly name is
            // located through the entries list.
            const int mine = all[0].friendlyName == friendly ? 0 : 1;
            QCOMPARE(list->topLevelItem(mine)->text(0), QStringLiteral("Jan Novák"));
            QCOMPARE(list->topLevelItem(mine)->text(3), friendly);
            if (row < 0) {
                dialog->reject();
            } else {
                // Row 1 here must be the same certificate as all[1], which the check on the chosen
                // context confirms.
                list->setCurrentItem(list->topLevelItem(row));
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
        });
        const Context *chosen = selectCertificateFromStore(store, nullptr, "Přidat certifikát", "Zvolte.");
        QVERIFY(seen);
        if (row < 0) {
            QVERIFY(!chosen);
        } else {
            QVERIFY(chosen);
            QCOMPARE(entryOf(chosen).fileName, all[row].fileName);
            // The chosen context belongs to the store the dialog was given.
            QCOMPARE(storeOf(chosen), store);
        }
        freeContext(chosen);
        closeStore(store);
        // A null store gives a null result without showing a dialog.
        QVERIFY(!selectCertificateFromStore(nullptr, nullptr, "t", "x")); // no store, no dialog
    }
};

QTEST_MAIN(TstCertStore)
#include "tst_certstore.moc"
