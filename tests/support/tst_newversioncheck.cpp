// The version check against a recording HTTPS server on 127.0.0.1: what it
// sends, what it shows for each answer, and that it is gone at every end.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "core/msettings.h"
#include "support/newversioncheck.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/testhttpserver.h"
#include "tests/fixtures/peernames.h"
#include "tests/support/supporttest.h"

// The HTTPS server and PKI are shared by all test functions. m_mark records where the memory log
// stood when init ran, so logSince reads only the current test's lines.
class TestNewVersionCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestHttpServer> m_server;
    qsizetype m_mark = 0;

    // Runs one check to its end; false when it is not gone within 20 s.
    bool runCheck()
    {
        // The check is created without a parent and must delete itself when it ends. QPointer
        // turns null at that deletion, so a true result means the object is gone. The qWait loop
        // keeps the event loop running for the reply and the time-out. A check still alive after
        // 20 s is left as it is, and the result is false.
        QPointer<NewVersionCheck> check = new NewVersionCheck(nullptr);
        QElapsedTimer timer;
        timer.start();
        while (check && timer.elapsed() < 20000)
            QTest::qWait(20);
        return check.isNull();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SupportTest::setUpApplication();
        QString error;
        m_server = SupportTest::startHttpsService(m_tmp.path(), m_pki, &error);
        QVERIFY2(m_server, qPrintable(error));
    }

    void init()
    {
        // Runs before each test function. It points the check at the test server and removes the
        // on/off setting so its default applies. It clears shown messages and sets the log mark so
        // counts start fresh, and it restores a timeout of 0 after tests that shorten it.
        MSettings::instance()->setValue("service/version-url", m_server->origin());
        MSettings::instance()->remove("general/check-new-version");
        NewVersionCheck::setTimeoutForTesting(0);
        DbTest::clearMessages();
        m_mark = Log::memoryLog().size();
    }

    void offWithoutAnHttpsOrigin_data()
    {
        QTest::addColumn<QString>("origin");
        // Every origin here must switch the check off: empty, plain http, an https URL carrying a
        // path, and a string that is no URL.
        QTest::newRow("empty") << "";
        QTest::newRow("http") << "http://127.0.0.1:1";
        QTest::newRow("with a path") << "https://example.invalid/jinam";
        QTest::newRow("not a URL") << "https//:";
    }
    void offWithoutAnHttpsOrigin()
    {
        QFETCH(QString, origin);
        MSettings::instance()->setValue("service/version-url", origin);
        const int before = m_server->requests().size();
        QPointer<NewVersionCheck> check = new NewVersionCheck(nullptr);
        // Sending DeferredDelete events runs pending deleteLater calls without an event loop. A
        // check that switched itself off in its constructor is therefore already gone here; it
        // must have sent no request and logged that it is off.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(check.isNull());
        QCOMPARE(m_server->requests().size(), before);
        QVERIFY(SupportTest::logSince(m_mark).contains("Kontrola nove verze je vypnuta"));
    }

    void requestIsThePostedVersion()
    {
        m_server->setReply(200, "{}");
        const int before = m_server->requests().size();
        QVERIFY(runCheck());
        const QList<QJsonObject> requests = m_server->requests();
        QCOMPARE(requests.size(), before + 1);
        const QJsonObject r = requests.last();
        QCOMPARE(r.value("method").toString(), QString("POST"));
        QCOMPARE(r.value("path").toString(), QString("/stilmar/version.php"));
        QCOMPARE(r.value("ctype").toString(), QString("application/json"));
        // The server stores the request body in base64, which is decoded here. The JSON object
        // must hold the running version and nothing else.
        const QByteArray body = QByteArray::fromBase64(r.value("body").toString().toLatin1());
        QCOMPARE(QJsonDocument::fromJson(body).object(), QJsonObject({{"version", "0.3.37"}}));
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        // The first loop lists versions that must count as newer than 0.3.37. The second lists
        // equal, older and malformed ones: two-part and four-part versions, a trailing dot, a
        // letter and a suffix. An empty version gets the row name "empty" because its own text is
        // empty.
        for (const char *v : {"0.3.38", "0.4.0", "1.0.0", "0.2.1038", "4294.0.0"})
            QTest::newRow(v) << v << true;
        for (const char *v : {"0.3.37", "0.3.36", "0.2.999", "0.4", "0.3.37.1", "", "0.3.x", "0.3.", "0.3.38-beta"})
            QTest::newRow(*v ? v : "empty") << v << false;
    }
    void isNewer()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        // isNewer is static, so these rows run without a server.
        QCOMPARE(NewVersionCheck::isNewer(version), newer);
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        // "logged" is matched against the log only when non-empty, so rows with an empty piece
        // check just the request and the message count.
        QTest::addColumn<QString>("logged"); // a piece of the log, or empty

        // A number instead of a string and a top-level array are valid JSON yet show nothing. The
        // 500 and 302 rows carry a newer version in their body, which must be ignored because of
        // the status.
        QTest::newRow("newer") << 200 << QByteArray("{\"version\":\"0.3.38\",\"link\":\"https://example.cz/nova\",\"whatsnew\":\"opravy\"}") << true << "";
        QTest::newRow("newer without link") << 200 << QByteArray("{\"version\":\"0.4.0\"}") << true << "";
        QTest::newRow("same version") << 200 << QByteArray("{\"version\":\"0.3.37\"}") << false << "";
        QTest::newRow("number version") << 200 << QByteArray("{\"version\":0.4}") << false << "";
        QTest::newRow("array") << 200 << QByteArray("[{\"version\":\"9.9.9\"}]") << false << "";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>chyba</html>") << false << "json parse error";
        QTest::newRow("empty") << 200 << QByteArray() << false << "json parse error";
        QTest::newRow("404") << 404 << QByteArray("nenalezeno") << false << "reply error";
        QTest::newRow("500") << 500 << QByteArray("{\"version\":\"9.9.9\"}") << false << "reply error";
        QTest::newRow("redirect not followed") << 302 << QByteArray("{\"version\":\"9.9.9\"}") << false << "reply error";
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        QFETCH(QString, logged);
        // Only the 302 row gets a Location header, pointing at another path on the same origin.
        m_server->setReply(status, body, "application/json", TestHttpServer::Mode::Answer,
                           status == 302 ? m_server->origin() + "/jinde" : QString());
        const int before = m_server->requests().size();
        QVERIFY(runCheck());
        QCOMPARE(m_server->requests().size(), before + 1);
        // Every row makes exactly one request, and an announcement counts as one shown message
        // that must carry its heading.
        QCOMPARE(DbTest::messageCount(), shown ? 1 : 0);
        if (shown)
            QVERIFY(DbTest::lastMessage().contains("K dispozici je nová verze aplikace Stilmar"));
        if (!logged.isEmpty())
            QVERIFY2(SupportTest::logSince(m_mark).contains(logged), qPrintable(SupportTest::logSince(m_mark)));
    }

    void switchedOffIsSentButNotShown()
    {
        // With the setting false the request is still made, as the count shows, but a newer
        // version in the reply shows nothing.
        MSettings::instance()->setValue("general/check-new-version", false);
        m_server->setReply(200, "{\"version\":\"0.3.38\"}");
        const int before = m_server->requests().size();
        QVERIFY(runCheck());
        QCOMPARE(m_server->requests().size(), before + 1);
        QCOMPARE(DbTest::messageCount(), 0);
    }

    void silentServerEndsWithTheTimeOut()
    {
        // A 300 ms time-out against a server that never answers. runCheck returning true shows
        // that the check removes itself after the time-out, and it must show nothing.
        NewVersionCheck::setTimeoutForTesting(300);
        m_server->setReply(200, "", "application/json", TestHttpServer::Mode::Silent);
        QVERIFY(runCheck());
        QCOMPARE(DbTest::messageCount(), 0);
    }

    void untrustedServerShowsNothing()
    {
        // The same server over plain HTTP is no https origin; another PKI's
        // certificate is not trusted.
        TestPki other(m_tmp.filePath("other"));
        // The stranger's request list must stay empty, so no request reaches it over the untrusted
        // certificate, while runCheck still sees the check end.
        QString error;
        QVERIFY2(other.create(&error), qPrintable(error));
        TestHttpServer stranger(m_tmp.filePath("stranger"), &other);
        QVERIFY2(stranger.start(&error), qPrintable(error));
        stranger.setReply(200, "{\"version\":\"0.3.38\"}");
        MSettings::instance()->setValue("service/version-url", stranger.origin());
        QVERIFY(runCheck());
        QCOMPARE(DbTest::messageCount(), 0);
        QVERIFY(stranger.requests().isEmpty());
    }

    // The announcement: values escaped, "%" in them kept, the link only when https.
    void announcementText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("whatsnew");
        QTest::addColumn<QStringList>("contains");
        QTest::addColumn<QStringList>("lacks");
        // The https row shows "&" escaped as "&amp;" inside href. The javascript and http links
        // yield no href, and the javascript row also has no "Navštivte" sentence. The newline in
        // whatsnew becomes "<br>". In the "%4" row, "0.3.38změny" in lacks catches the version's
        // "%4" being replaced by the whatsnew text.
        QTest::newRow("https link") << "0.3.38" << "https://example.cz/a?b=1&c=2" << "x"
                                    << QStringList{"href=\"https://example.cz/a?b=1&amp;c=2\"", "Nová verze: 0.3.38"}
                                    << QStringList{};
        QTest::newRow("javascript link") << "0.3.38" << "javascript:alert(1)" << "x" << QStringList{"Nová verze"}
                                         << QStringList{"href", "javascript", "Navštivte"};
        QTest::newRow("http link") << "0.3.38" << "http://example.cz" << "x" << QStringList{} << QStringList{"href"};
        QTest::newRow("markup in whatsnew") << "0.3.38" << "" << "<script>x</script>\nřádek 2"
                                            << QStringList{"&lt;script&gt;x&lt;/script&gt;<br>řádek 2"}
                                            << QStringList{"<script>"};
        QTest::newRow("%4 in the version") << "0.3.38%4" << "" << "změny" << QStringList{"Nová verze: 0.3.38%4", "změny"}
                                           << QStringList{"0.3.38změny"};
        QTest::newRow("markup in the version") << "<b>1.0.0</b>" << "" << "" << QStringList{"&lt;b&gt;1.0.0"}
                                               << QStringList{"<b>1.0.0"};
    }
    void announcementText()
    {
        QFETCH(QString, version);
        QFETCH(QString, link);
        QFETCH(QString, whatsnew);
        QFETCH(QStringList, contains);
        QFETCH(QStringList, lacks);
        // newVersionText is static and takes the three reply values directly; every row must also
        // state the running version, 0.3.37.
        const QString text = NewVersionCheck::newVersionText(version, link, whatsnew);
        QVERIFY(text.contains("Vaše současná verze: 0.3.37"));
        for (const QString &c : contains)
            QVERIFY2(text.contains(c), qPrintable(text));
        for (const QString &l : lacks)
            QVERIFY2(!text.contains(l), qPrintable(text));
    }

    // A server whose certificate names the host only to a lax check gets no
    // request; Qt's own check, which the check keeps, also reads the CN.
    void serverNames_data()
    {
        QString error;
        QVERIFY2(PeerNames::addRows(*m_pki, false, &error), qPrintable(error));
    }
    void serverNames()
    {
        QFETCH(PeerNames::Case, row);
        // Each row starts its own probe. The check must end and show nothing, and the probe must
        // have received the request it expects.
        PeerNames::Probe probe(*m_pki, row);
        QString error;
        QVERIFY2(probe.start(&error), qPrintable(error));
        MSettings::instance()->setValue("service/version-url", probe.url());
        QVERIFY(runCheck());
        QCOMPARE(DbTest::messageCount(), 0);
        PeerNames::expectQtToTakeCommonName();
        QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
    }
};

// QTEST_MAIN supplies main and the application object for the tests.
QTEST_MAIN(TestNewVersionCheck)
#include "tst_newversioncheck.moc"
