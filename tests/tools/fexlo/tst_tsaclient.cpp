// The PDF utility's time-stamp client against a TLS stand-in whose
// certificate names the host only to a lax check: the handshake fails, as an
// untrusted authority, before any byte of the request.
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "tests/fixtures/peernames.h"
#include "tools/fexlo/failure.h"
#include "tools/fexlo/tsaclient.h"

// Feeds each server-name case from PeerNames to a TsaClient and checks that only rejected names
// end in TsaNotTrusted with the fixed message.
class TestTsaClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_pki = std::make_unique<TestPki>(m_dir.filePath(QStringLiteral("pki")));
        QString error;
        QVERIFY2(m_pki->create(&error), qPrintable(error));
    }

    void cleanup() { Fexlo::setConnectAddressForTesting(QString()); }

    void serverNames_data()
    {
        QString error;
        QVERIFY2(PeerNames::addRows(*m_pki, true, &error), qPrintable(error));
    }

    void serverNames()
    {
        QFETCH(PeerNames::Case, row);
        PeerNames::Probe probe(*m_pki, row);
        QString error;
        QVERIFY2(probe.start(&error), qPrintable(error));
        if (row.anyHost)
            Fexlo::setConnectAddressForTesting(QStringLiteral("127.0.0.1"));
        Fexlo::TsaSettings settings;
        settings.url = probe.url() + QStringLiteral("/tsa");
        settings.trustStore = m_pki->caCertificate();
        settings.timeoutMs = 5000;
        // Starts as Ok, so a call that throws nothing leaves code Ok.
        Fexlo::Failure failure{Fexlo::Ok, QString(), QString()};
        // Failures arrive as thrown Fexlo::Failure; any other exception type escapes the slot.
        try {
            Fexlo::TsaClient(settings).timeStampToken("manifest");
        } catch (const Fexlo::Failure &f) {
            failure = f;
        }
        QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
        // Only TsaNotTrusted counts against accepted rows; any other outcome, Ok included, passes.
        if (row.accepted) {
            QVERIFY2(failure.code != Fexlo::TsaNotTrusted, qPrintable(failure.message));
        } else {
            QCOMPARE(failure.code, int(Fexlo::TsaNotTrusted));
            QCOMPARE(failure.message, QStringLiteral("Certifikát serveru časové autority není důvěryhodný: certifikát "
                                                     "serveru časové autority patří jinému serveru."));
        }
    }
};

QTEST_GUILESS_MAIN(TestTsaClient)
#include "tst_tsaclient.moc"
