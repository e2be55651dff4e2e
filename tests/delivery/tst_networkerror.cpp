// The one Czech table of network failures: every code Qt reports, for a
// request or a plain connection, has a Czech name, and one cause reads the
// same whichever way it was reported.
#include <QMetaEnum>
#include <QSet>
#include <QtTest>

#include "delivery/networkerror.h"

// Checks NetworkError::name across QNetworkReply::NetworkError and QAbstractSocket::SocketError:
// every key gets a Czech text, and codes pairing one cause from both enums must give the very same
// text.
class TestNetworkError : public QObject
{
    Q_OBJECT

private slots:
    // Walks the enum through QMetaEnum rather than a hand list, so any key Qt adds to
    // QNetworkReply::NetworkError is checked without editing the test.
    void everyRequestCodeNamed()
    {
        const QMetaEnum codes = QMetaEnum::fromType<QNetworkReply::NetworkError>();
        QSet<QString> names;
        for (int i = 0; i < codes.keyCount(); ++i) {
            const QString name = NetworkError::name(QNetworkReply::NetworkError(codes.value(i)));
            // A text that merely repeats the enum key, such as "ConnectionRefusedError", fails
            // here; the failure message is the key, naming the code that lacks a Czech text.
            QVERIFY2(!name.isEmpty() && !name.contains("Error") && !name.contains("error"), codes.key(i));
            // Request texts must also be distinct; the failure message is the repeated text.
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
        }
    }

    // Socket codes get no uniqueness check, so two socket codes may share a text.
    void everyConnectionCodeNamed()
    {
        const QMetaEnum codes = QMetaEnum::fromType<QAbstractSocket::SocketError>();
        for (int i = 0; i < codes.keyCount(); ++i) {
            const QString name = NetworkError::name(QAbstractSocket::SocketError(codes.value(i)));
            QVERIFY2(!name.isEmpty() && !name.contains("Error") && !name.contains("error"), codes.key(i));
        }
    }

    // Each row pairs the socket and request code of one cause; the time-out row shows the two
    // enums need not share key names (SocketTimeoutError against TimeoutError).
    void oneCauseOneName_data()
    {
        QTest::addColumn<QAbstractSocket::SocketError>("connection");
        QTest::addColumn<QNetworkReply::NetworkError>("request");
        QTest::addColumn<QString>("name");
        QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << QNetworkReply::ConnectionRefusedError
                                 << "spojení odmítnuto";
        QTest::newRow("not found") << QAbstractSocket::HostNotFoundError << QNetworkReply::HostNotFoundError
                                   << "server nebyl nalezen";
        QTest::newRow("closed") << QAbstractSocket::RemoteHostClosedError << QNetworkReply::RemoteHostClosedError
                                << "server ukončil spojení";
        QTest::newRow("time-out") << QAbstractSocket::SocketTimeoutError << QNetworkReply::TimeoutError
                                  << "vypršel čas spojení";
        QTest::newRow("TLS") << QAbstractSocket::SslHandshakeFailedError << QNetworkReply::SslHandshakeFailedError
                             << "zabezpečené spojení (SSL/TLS) se nepodařilo navázat";
    }

    void oneCauseOneName()
    {
        QFETCH(QAbstractSocket::SocketError, connection);
        QFETCH(QNetworkReply::NetworkError, request);
        QFETCH(QString, name);
        QCOMPARE(NetworkError::name(connection), name);
        QCOMPARE(NetworkError::name(request), name);
    }
};

// Runs on a QCoreApplication, since no widget is created.
QTEST_GUILESS_MAIN(TestNetworkError)
#include "tst_networkerror.moc"
