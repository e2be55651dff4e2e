// Records saved while the key file is lost or replaced: what the key cannot
// open stays in the store as it was, no key is made, and once the old key is
// back the login and the certificate work again.
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "certificates/certificateinternal.h"
#include "login/currentuser.h"
#include "login/password.h"
#include "platform/dataprotection.h"
#include "registers/formlistcertificates.h"
#include "tests/fixtures/testfiles.h"
#include "tests/fixtures/testpki.h"
#include "tests/registers/registerstest.h"

using namespace RegistersTest;

class TestUnreadSecrets : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    TestPki *m_pki = nullptr;
    QString m_key;
    QString m_backup; // the user's copy of the key file
    QString m_hash; // of "heslo", made once: each hash costs its rounds
    int m_user = 0;
    int m_certificate = 0;
    int m_timeauth = 0;

    // Type and bytes of every secret column, one entry each: "as before" is equality.
    QStringList secretColumns()
    {
        QStringList columns;
        QSqlQuery q(m_db->connection());
        q.exec(QStringLiteral(
            "select 'users.password ' || user, password from users"
            " union all select 'users.ds_password ' || user, ds_password from users"
            " union all select 'certificates.key ' || certificate, key from certificates"
            " union all select 'certificates.password ' || certificate, password from certificates"
            " union all select 'timeauths.password ' || timeauth, password from timeauths order by 1;"));
        while (q.next())
            columns << q.value(0).toString() + QStringLiteral(": ")
                    + (q.isNull(1) ? QStringLiteral("NULL")
                                   : QStringLiteral("%1 characters %2")
                                         .arg(q.value(1).toString().size())
                                         .arg(q.value(1).toString()));
        return columns;
    }

    // What a new start of the program finds: the key file as it is now and
    // nothing in memory; keyLost as the start's check of the stored values says.
    void start(bool keyLost)
    {
        Platform::DataProtection::setKeyFilePathForTesting(m_key);
        Platform::DataProtection::setKeyLost(keyLost);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_key = m_tmp.filePath(QStringLiteral("profil Jana (Nováková) & 'kopie'/stilmar.key"));
        m_backup = m_tmp.filePath(QStringLiteral("záloha klíče"));
        Platform::DataProtection::setKeyFilePathForTesting(m_key);
        m_db = setUp(this);
        currentUser(this);
        m_pki = new TestPki(m_tmp.filePath(QStringLiteral("pki")));
        QString error;
        QVERIFY2(m_pki->create(&error), qPrintable(error));
        m_hash = Password::hash(QStringLiteral("heslo"));
        QVERIFY(!m_hash.isNull());
    }

    // A user with a certificate and an authority, all under a new key; the
    // data-box password never set (NULL).
    void init()
    {
        closeWindows();
        for (const QString &file : Platform::DataProtection::keyFiles())
            QFile::remove(file);
        QFile::remove(m_backup);
        start(false);
        for (const char *table : {"timeauths", "certificates", "users"})
            sql(QStringLiteral("delete from %1;").arg(QLatin1String(table)));

        Db::dbt_users u;
        u.name = QStringLiteral("Jan Novák");
        u.email = QStringLiteral("jan@example.cz");
        u.phone = QStringLiteral("111 222 333");
        u.mail_subject = QStringLiteral("GP %GP");
        u.mail_zipname = QStringLiteral("vystup.zip");
        u.password = m_hash;
        m_user = m_db->saveUser(u).toInt();
        QVERIFY(m_user > 0);

        Db::dbt_certificates c;
        c.user = m_user;
        c.keystore_type = QStringLiteral("INTERNAL");
        c.name = QStringLiteral("Ing. Jan Novák");
        c.key = TestFiles::readFile(m_pki->signerPkcs12());
        c.password = QString::fromLatin1(TestPki::SignerPassword);
        c.valid_from = QDateTime::currentDateTime().addDays(-1);
        c.valid_to = QDateTime::currentDateTime().addYears(1);
        c.isNull = false;
        m_certificate = m_db->saveCertificate(c).toInt();
        QVERIFY(m_certificate > 0);

        Db::dbt_timeauths t;
        t.name = QStringLiteral("Místní TSA");
        t.url = QStringLiteral("https://tsa.example.cz/");
        t.username = QStringLiteral("geodet");
        t.password = QStringLiteral("tsa heslo");
        m_timeauth = m_db->saveTimeauth(t).toInt();
        QVERIFY(m_timeauth > 0);
        currentUser()->setUser(m_user); // a save without a login would ask for one
        QVERIFY(QFileInfo::exists(m_key));
    }

    void cleanup()
    {
        closeWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Dialogs::resetForTesting();
        DbTest::clearMessages();
        start(false);
    }

    // Each editor saves its record with only a plain field changed while the
    // key file is gone or holds another key: the secret columns stay as they
    // were stored (the NULL data-box password too), the key file stays as the
    // user left it, and the backup key put back opens everything again.
    void saveKeepsWhatTheKeyCannotOpen_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("replaced");
        for (const char *editor : {"user", "certificate row", "authority"}) {
            QTest::newRow(qPrintable(QString("%1, key file removed").arg(editor))) << QString(editor) << false;
            QTest::newRow(qPrintable(QString("%1, key file replaced").arg(editor))) << QString(editor) << true;
        }
    }
    void saveKeepsWhatTheKeyCannotOpen()
    {
        QFETCH(QString, editor);
        QFETCH(bool, replaced);
        const QStringList before = secretColumns();
        QCOMPARE(before.size(), 5);
        QVERIFY(QFile::rename(m_key, m_backup));
        const QByteArray otherKey = QByteArray::fromHex("5a17c0ffee5a17c0ffee5a17c0ffee5a17c0ffee5a17c0ffee5a17c0ffee1234");
        if (replaced) {
            QVERIFY(TestFiles::writeFile(m_key, otherKey));
            QCOMPARE(::chmod(QFile::encodeName(m_key).constData(), 0600), 0);
        }
        start(true);

        if (editor == "user") {
            DocumentWidget *window = openWindow("user", m_user);
            QVERIFY(label(window, "f_password_unread")->isVisibleTo(window));
            QVERIFY(!label(window, "f_ds_password_unread")->isVisibleTo(window)); // NULL is no unread value
            QVERIFY(!label(window, "f_certificate_unread")->isHidden());
            edit(window, "f_phone")->setText(QStringLiteral("777 111 222"));
            QCOMPARE(saveWindow(window), m_user);
            QCOMPARE(sql(QStringLiteral("select phone from users;")), QStringLiteral("777 111 222"));
        } else if (editor == "certificate row") {
            FormlistCertificates list;
            list.load(m_user);
            QVERIFY(list.isUnread(0));
            QVERIFY(list.model()->setData(list.model()->index(0, FormlistCertificates::Name), QStringLiteral("Podpis Jana")));
            QList<int> ids;
            QVERIFY(m_db->begin());
            QVERIFY(list.save(m_user, &ids));
            QVERIFY(m_db->commit());
            QCOMPARE(ids, QList<int>{m_certificate});
            QCOMPARE(sql(QStringLiteral("select name from certificates;")), QStringLiteral("Podpis Jana"));
        } else {
            DocumentWidget *window = openWindow("timeauth", m_timeauth);
            QVERIFY(label(window, "f_password_unread")->isVisibleTo(window));
            edit(window, "f_url2")->setText(QStringLiteral("https://tsa2.example.cz/"));
            QCOMPARE(saveWindow(window), m_timeauth);
            QCOMPARE(sql(QStringLiteral("select url2 from timeauths;")), QStringLiteral("https://tsa2.example.cz/"));
        }
        QCOMPARE(secretColumns(), before);
        if (replaced)
            QCOMPARE(DbTest::fileBytes(m_key), otherKey);
        QVERIFY2(Platform::DataProtection::keyFiles() == (replaced ? QStringList{m_key} : QStringList()),
                 "a save that protects nothing new made a key");

        QFile::remove(m_key);
        QVERIFY(QFile::rename(m_backup, m_key));
        start(false);
        QVERIFY(Password::verify(QStringLiteral("heslo"), m_db->users(m_user).value(0).password));
        CertificateInternal certificate;
        QVERIFY(certificate.init(m_db->certificates(m_certificate).value(0)));
        QByteArray signature;
        QVERIFY(certificate.signData("Ověření ÚOZI", &signature));
        QVERIFY(!signature.isEmpty());
        QCOMPARE(m_db->timeauths(m_timeauth).value(0).password, QStringLiteral("tsa heslo"));
    }

    // A password typed over one the key cannot open replaces it under a new
    // key, made under a name of its own, as the editor's line says; the other
    // unread secrets stay as stored. The backup put back later beside it
    // opens the old values, and the one typed meanwhile still opens.
    void typedPasswordReplacesTheUnreadOne()
    {
        const QStringList before = secretColumns();
        QVERIFY(QFile::rename(m_key, m_backup));
        start(true);
        DocumentWidget *window = openWindow("timeauth", m_timeauth);
        QVERIFY2(label(window, "f_password_unread")->text().endsWith(
                     QStringLiteral("Zadáte-li heslo znovu, program ho uloží chráněné novým klíčem; vrátíte-li později "
                                    "zálohu, půjdou přečíst i hodnoty chráněné starým klíčem.")),
                 qPrintable(label(window, "f_password_unread")->text()));
        edit(window, "f_password")->setText(QStringLiteral("nové heslo"));
        QCOMPARE(saveWindow(window), m_timeauth);

        QVERIFY(!QFileInfo::exists(m_key));
        const QStringList made = Platform::DataProtection::keyFiles();
        QCOMPARE(made.size(), 1);
        QCOMPARE(m_db->timeauths(m_timeauth).value(0).password, QStringLiteral("nové heslo"));
        const QStringList after = secretColumns();
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            if (!before.at(i).startsWith(QLatin1String("timeauths.")))
                QCOMPARE(after.at(i), before.at(i));

        QVERIFY(QFile::rename(m_backup, m_key));
        start(false);
        QCOMPARE(m_db->timeauths(m_timeauth).value(0).password, QStringLiteral("nové heslo"));
        QVERIFY(Password::verify(QStringLiteral("heslo"), m_db->users(m_user).value(0).password));
        CertificateInternal certificate;
        QVERIFY(certificate.init(m_db->certificates(m_certificate).value(0)));
        QCOMPARE(Platform::DataProtection::keyFiles(), QStringList{m_key} + made);
        QVERIFY(QFile::remove(made.first()));
    }
};

QTEST_MAIN(TestUnreadSecrets)
#include "tst_unreadsecrets.moc"
