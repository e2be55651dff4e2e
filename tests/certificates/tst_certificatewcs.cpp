/*
 * Runs CertificateWcs and WindowsCertificateStore against a store directory owned by the test,
 * with a fresh directory for every test function. Certificates come from TestCertificates::make
 * and enter the store through CS::import, so the alias seen later is either the given friendly
 * name or a value from the subject. The tests cover alias lookup (counts, case, duplicates,
 * length), a store that cannot be opened, names and local-time validity read from a context, the
 * selection dialog, init messages, repeated init, CMS signing checked with openssl, and the
 * arguments handed to the signing utility.
 */
#include "certificates/certificatewcs.h"
#include "certificates/fexlo.h"
#include "certificates/windowscertificatestore.h"
#include "db/records.h"
#include "platform/certstore/certificateselectiondialog.h"
#include "platform/certstore/certstore.h"
#include "platform/dataprotection.h"
#include "platform/launcher.h"
#include "tests/fixtures/testfiles.h"
#include "tests/platform/certstore/testcertificates.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using TestCertificates::Subject;
namespace CS = Platform::CertStore;

// The system-store certificate classes over a store of the test's own,
// filled through the store's import as stilmar-certstore does it.
class TstCertificateWcs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Increments per test so init() gives each test its own store directory (store1, store2, …)
    // and no certificate carries over.
    int m_storeNo = 0;

    QString fileOf(const QString &alias)
    {
        const QList<CS::Entry> found = CS::findByAlias(alias);
        return found.isEmpty() ? QString() : found.first().fileName;
    }

    // Default validity runs from yesterday to 100 days ahead; a null friendly name passes nullptr,
    // and the alias then comes from the subject, as "Jan Novák" shows in lookupByAlias.
    TestCertificates::Made add(const Subject &subject, const QString &friendly = QString(),
                               const QDateTime &from = QDateTime::currentDateTimeUtc().addDays(-1),
                               const QDateTime &to = QDateTime::currentDateTimeUtc().addDays(100))
    {
        const auto made = TestCertificates::make(subject, "x", QByteArray(), from, to);
        QString error;
        const CS::Entry e = CS::import(made.pkcs12, "x", friendly.isNull() ? nullptr : &friendly, &error);
        // A failed import only warns; the made certificate is still returned and the later lookups
        // report the failure.
        if (e.isNull())
            qWarning() << error;
        return made;
    }

    // A record shaped like a stored system-store entry: type "Windows-MY", alias used as the name
    // as well, not null.
    static Db::dbt_certificates row(const QString &alias)
    {
        Db::dbt_certificates r;
        r.keystore_type = "Windows-MY";
        r.alias = alias;
        r.name = alias;
        r.isNull = false;
        return r;
    }

    // Fails the test instead of hanging when a dialog comes up unasked.
    void answerDialog(std::function<void(CS::CertificateSelectionDialog *)> answer)
    {
        // The zero-delay timer fires once the modal dialog's own event loop runs, so the callback
        // finds the dialog as the active modal widget.
        QTimer::singleShot(0, this, [answer] {
            auto *dialog = qobject_cast<CS::CertificateSelectionDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                QFAIL("no selection dialog");
                return;
            }
            answer(dialog);
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Keeps the data-protection key file inside the temporary directory.
        Platform::DataProtection::setKeyFilePathForTesting(m_tmp.filePath("key"));
    }

    void init()
    {
        // Runs before every test function, pointing the store at a new, empty directory.
        CS::setDirectoryForTesting(m_tmp.filePath(QStringLiteral("store%1").arg(++m_storeNo)));
    }

    void lookupByAlias()
    {
        add({{"CN", "Jan Novák"}});
        add({{"CN", "A"}}, "Společný");
        add({{"CN", "B"}}, "Společný");
        // A 300-character friendly name; the checks below show the stored alias is cut to 255
        // characters.
        add({{"CN", "C"}}, QString(300, QChar(u'ž')));

        WindowsCertificateStore store;
        QVERIFY(store.isOpen());
        QCOMPARE(store.numOccurrences("Jan Novák"), 1);
        QCOMPARE(store.numOccurrences("Společný"), 2);
        // Alias lookup is case-sensitive.
        QCOMPARE(store.numOccurrences("společný"), 0);
        QCOMPARE(store.numOccurrences(QString(255, QChar(u'ž'))), 1);
        QCOMPARE(store.numOccurrences(QString(300, QChar(u'ž'))), 0);

        // The first in enumeration (file-name) order.
        QStringList files;
        for (const CS::Entry &e : CS::findByAlias("Společný"))
            files << e.fileName;
        QCOMPARE(files.size(), 2);
        const WindowsCertificateContext first = store.getCertContext("Společný");
        QVERIFY(!first.isNull());
        // With two entries under one alias, getCertContext returns the one whose file name sorts
        // first.
        QCOMPARE(CS::entryOf(first.context()).fileName, std::min(files[0], files[1]));
        // Contexts taken from the store are handed back through release.
        WindowsCertificateStore::release(first);
        QVERIFY(store.getCertContext("Nikdo").isNull());

        QStringList aliases = store.aliases();
        // Four aliases, duplicates included; firstAlias is the first of the unsorted list.
        QCOMPARE(aliases.size(), 4);
        QCOMPARE(store.firstAlias(), aliases.first());
        aliases.sort();
        QCOMPARE(aliases, (QStringList{"Jan Novák", "Společný", "Společný", QString(255, QChar(u'ž'))}));
    }

    void storeThatCannotBeOpened()
    {
        // A regular file where the store directory should be, so the store cannot open.
        QFile blocker(m_tmp.filePath("file-not-dir"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CS::setDirectoryForTesting(blocker.fileName());

        WindowsCertificateStore store;
        QVERIFY(!store.isOpen());
        QCOMPARE(store.numOccurrences("x"), 0);
        QVERIFY(store.getCertContext("x").isNull());
        QVERIFY(store.aliases().isEmpty());
        QVERIFY(store.selectCertificateRecord().isNull); // would hang here if a dialog came up

        CertificateWcs wcs;
        QSignalSpy spy(&wcs, &Certificate::sigMessage);
        QVERIFY(!wcs.init(row("x")));
        // init fails with exactly one message.
        QCOMPARE(spy.size(), 1);
    }

    void contextReadsNamesAndConvertsValidity()
    {
        // 1 January 2020 00:00 UTC is 01:00 in Prague (the test runs with TZ=Europe/Prague).
        const QDateTime from(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime to(QDate(2030, 3, 31), QTime(1, 30), Qt::UTC); // 03:30 summer time
        add({{"C", "CZ"}, {"O", "Geodézie, a.s."}, {"CN", "Ing. Jan Novák, Ph.D."}}, QString(), from, to);

        WindowsCertificateStore store;
        const WindowsCertificateContext c = store.getCertContext("Ing. Jan Novák, Ph.D.");
        QVERIFY(!c.isNull());
        // Values with commas are quoted in the subject string, and the order of the subject is
        // kept.
        QCOMPARE(c.subject(), QStringLiteral("C=CZ, O=\"Geodézie, a.s.\", CN=\"Ing. Jan Novák, Ph.D.\""));
        QCOMPARE(c.commonName(), QStringLiteral("Ing. Jan Novák, Ph.D."));
        QCOMPARE(c.validFrom(), from);
        QCOMPARE(c.validFrom().timeSpec(), Qt::LocalTime);
        // 00:00 UTC on 1 January is 01:00 in Prague winter time.
        QCOMPARE(c.validFrom().time(), QTime(1, 0));
        QCOMPARE(c.validTo().time(), QTime(3, 30));

        const Db::dbt_certificates r = c.certificateRecord();
        QVERIFY(!r.isNull);
        QCOMPARE(r.keystore_type, QStringLiteral("Windows-MY"));
        QCOMPARE(r.alias, QStringLiteral("Ing. Jan Novák, Ph.D."));
        QCOMPARE(r.name, r.alias);
        QVERIFY(r.key.isEmpty());
        QVERIFY(r.password.isNull());
        QCOMPARE(r.valid_from, c.validFrom());
        QCOMPARE(r.valid_to, c.validTo());
        // The record carries no key, no password and 0 in certificate; the system store keeps
        // those.
        QCOMPARE(r.certificate, 0);
        WindowsCertificateStore::release(c);

        // A default context gives a null record and null values instead of failing.
        const WindowsCertificateContext none;
        QVERIFY(none.certificateRecord().isNull);
        QVERIFY(none.getAlias().isNull());
        QVERIFY(none.validFrom().isNull());
    }

    void selectionDialogRow_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void selectionDialogRow()
    {
        QFETCH(bool, choose);
        add({{"CN", "Jan Novák"}}, "Podpis");
        WindowsCertificateStore store;
        answerDialog([choose](CS::CertificateSelectionDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Přidat certifikát"));
            QVERIFY(dialog->findChild<QLabel *>()->text().contains("Zvolte certifikát ze systémového úložiště"));
            if (choose)
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            else
                dialog->reject();
        });
        const Db::dbt_certificates r = store.selectCertificateRecord();
        QCOMPARE(r.isNull, !choose);
        // The chosen record's alias is the friendly name "Podpis", not the CN.
        QCOMPARE(r.alias, choose ? QStringLiteral("Podpis") : QString());
    }

    void initByAlias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("manual"); // "help/manualurl"
        const QString twice = "V systémovém úložišti je více než jeden certifikát s aliasem \"Dvojí\".";
        QTest::newRow("found") << "Jan Novák" << true << QString() << QString();
        QTest::newRow("missing") << "Petr" << false << "Certifikát \"Petr\" nebyl nalezen v systémovém úložišti." << QString();
        QTest::newRow("twice, no manual address") << "Dvojí" << false << twice << QString();
        QTest::newRow("twice, manual address set") << "Dvojí" << false << twice << "https://example.test/prirucka/";
    }

    void initByAlias()
    {
        QFETCH(QString, alias);
        QFETCH(bool, ok);
        QFETCH(QString, title);
        QFETCH(QString, manual);
        // Written before init so the message detail can use it; an empty value means no manual is
        // set.
        QSettings().setValue(CertificateWcs::ManualUrlKey, manual);
        add({{"O", "Úřad"}, {"CN", "Jan Novák"}});
        add({{"CN", "A"}}, "Dvojí");
        add({{"CN", "B"}}, "Dvojí");

        CertificateWcs wcs;
        QSignalSpy spy(&wcs, &Certificate::sigMessage);
        QCOMPARE(wcs.init(row(alias)), ok);
        QCOMPARE(wcs.validFrom().isNull(), !ok);
        QCOMPARE(wcs.commonName().isNull(), !ok);
        if (ok) {
            // A found alias emits no message and fills commonName from the CN.
            QCOMPARE(spy.size(), 0);
            QCOMPARE(wcs.commonName(), QStringLiteral("Jan Novák"));
            return;
        }
        QCOMPARE(spy.size(), 1);
        const WorkerMessage m = spy.first().first().value<WorkerMessage>();
        QCOMPARE(m.type, qint32(WorkerMessage::Error));
        QCOMPARE(m.title, title);
        QVERIFY(m.file.isNull());
        QVERIFY(m.detail.contains("stilmar-certstore"));
        // For a duplicate alias the detail adds a hint to remove unused certificates with that
        // alias.
        if (alias == "Dvojí") {
            QVERIFY(m.detail.contains("<li>Odeberte ze systémového úložiště nepoužívané certifikáty s&nbsp;aliasem \"Dvojí\".</li>"));
            // Only a configured manual is linked; no address is built in.
            QCOMPARE(m.detail.contains("href"), !manual.isEmpty());
            QCOMPARE(m.detail.contains("<a href=\"" + manual + "\">Uživatelské příručce</a>"), !manual.isEmpty());
        }
    }

    void initAgainKeepsOrReplaces()
    {
        add({{"CN", "Jan"}});
        add({{"CN", "Petr"}});
        add({{"CN", "X"}}, "Petr");
        CertificateWcs wcs;
        QVERIFY(wcs.init(row("Jan")));
        // A duplicate alias fails but keeps the certificate from the previous init; a missing one
        // fails and clears it.
        QVERIFY(!wcs.init(row("Petr"))); // twice: the certificate stays
        QCOMPARE(wcs.commonName(), QStringLiteral("Jan"));
        QVERIFY(!wcs.init(row("Nikdo"))); // missing: no certificate any more
        QVERIFY(wcs.commonName().isNull());
        QVERIFY(!wcs.isTrusted());
        QVERIFY(!wcs.isValidEngineer());
    }

    void commonNameWithoutCn()
    {
        add({{"O", "Jen organizace"}});
        CertificateWcs wcs;
        // With no CN and no friendly name the alias comes from the subject's only value, yet
        // commonName stays null.
        QVERIFY(wcs.init(row("Jen organizace")));
        QVERIFY(wcs.commonName().isNull());
    }

    // Signed in memory; the bytes written as they are verify as a PKCS #7
    // message carrying the manifest.
    void signData()
    {
        const auto made = add({{"CN", "Jan Novák"}});
        QTemporaryDir dir;
        const QByteArray manifest = "Overeni_UOZI\r\nsoubor.vfk;ABCDEF\r\nZeměměřič\r\n";
        CertificateWcs wcs;
        QVERIFY(wcs.init(row("Jan Novák")));
        QByteArray der;
        QVERIFY(wcs.signData(manifest, &der));
        QFile out(dir.filePath("out.p7s"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(der);
        out.close();
        QFile cert(dir.filePath("cert.pem"));
        QVERIFY(cert.open(QIODevice::WriteOnly));
        cert.write(made.certificatePem);
        cert.close();
        QProcess verify;
        verify.start("openssl", {"cms", "-verify", "-inform", "DER", "-binary", "-in", out.fileName(),
                                 "-CAfile", cert.fileName(), "-purpose", "any"});
        // Allows openssl 20 seconds before the check fails.
        QVERIFY(verify.waitForFinished(20000));
        QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
        // openssl prints the content it verified, so the signature carries the manifest itself,
        // byte for byte.
        QCOMPARE(verify.readAllStandardOutput(), manifest);
    }

    void signPdfPassesAlias()
    {
        add({{"CN", "Jan Novák, Ph.D."}}, "Můj podpis");
        // A stand-in utility that records its arguments.
        const QString bin = m_tmp.filePath("bin");
        QDir().mkpath(bin);
        const QString log = m_tmp.filePath("fexlo-args.txt");
        QFile script(bin + "/fexlo");
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Appends each argument as its own line, so the order of arguments can be read back.
        script.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + TestFiles::shellQuoted(log).toUtf8() + "; done\nexit 0\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Makes createFexlo find the script in bin; reset afterwards so later tests search
        // normally.
        Platform::setSearchDirectoriesForTesting({bin});

        CertificateWcs wcs;
        QVERIFY(wcs.init(row("Můj podpis")));
        Fexlo *fexlo = wcs.createFexlo();
        const QString pdf = m_tmp.filePath("gp.pdf");
        QVERIFY(wcs.signPdfFile(pdf, TsaAccess::noTsa, fexlo));
        delete fexlo;
        Platform::setSearchDirectoriesForTesting({});

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // indexOf gives -1 when "sign" is missing, so in is 0 and the next check fails.
        const int in = args.indexOf("sign") + 1;
        QVERIFY(in > 0);
        QCOMPARE(args.value(in), pdf);
        // The output path equals the input, so the PDF is signed in place.
        QCOMPARE(args.value(args.indexOf("--out") + 1), pdf);
        const int type = args.indexOf("--keystore-type");
        // The key alias passed is the friendly name, straight after the store type.
        QCOMPARE(args.mid(type, 4), (QStringList{"--keystore-type", "Windows-MY", "--key-alias", "Můj podpis"}));
        // TsaAccess::noTsa adds no timestamp server argument.
        QVERIFY(!args.contains("--tsa-url"));

        // Without a certificate nothing is signed.
        CertificateWcs none;
        QVERIFY(!none.signPdfFile(pdf, TsaAccess::noTsa, none.createFexlo()));
    }
};

QTEST_MAIN(TstCertificateWcs)
#include "tst_certificatewcs.moc"
