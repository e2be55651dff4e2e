// The remote-help address "host:port": what x11vnc and every resolver read
// alike passes, anything else is refused before it is handed on.
#include <QtTest>

#include "platform/hostport.h"

class TestHostPort : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the text, the host and the port expected back. The accepted rows cover the
    // edges: octets 0 and 255, ports 1 and 65535, and names holding digits and hyphens or
    // beginning with "0x1".
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // null: refused
        QTest::addColumn<int>("port");

        QTest::newRow("IPv4") << "127.0.0.1:5500" << "127.0.0.1" << 5500;
        QTest::newRow("highest octets and port") << "255.255.255.255:65535" << "255.255.255.255" << 65535;
        QTest::newRow("zero octets") << "10.0.0.0:1" << "10.0.0.0" << 1;
        QTest::newRow("DNS name") << "podpora.example.cz:5500" << "podpora.example.cz" << 5500;
        QTest::newRow("name beginning like a hexadecimal number") << "0x1.example.cz:5500" << "0x1.example.cz" << 5500;
        QTest::newRow("name with digits and hyphens") << "vnc-2.example3.cz:5900" << "vnc-2.example3.cz" << 5900;

        // A null QString() marks the row as refused, so parse() expects false and skips the host
        // and port checks.
        const auto refused = [](const char *tag, const QString &text) {
            QTest::newRow(tag) << text << QString() << 0;
        };
        // Whitespace, line breaks and NUL anywhere in the text refuse it; nothing is trimmed.
        refused("blank before the colon", "127.0.0.1 :5500");
        refused("tab before the colon", "127.0.0.1\t:5500");
        refused("carriage return before the colon", "127.0.0.1\r:5500");
        refused("line feed before the colon", "127.0.0.1\n:5500");
        refused("line feed first", "\n127.0.0.1:5500");
        refused("blank first", " 127.0.0.1:5500");
        refused("blank after the colon", "127.0.0.1: 5500");
        refused("line feed last", "127.0.0.1:5500\n");
        refused("NUL inside", QString("127.0.0.1") + QChar(0) + ":5500");
        refused("NUL in a name", QString("example") + QChar(0) + ".cz:5500");
        refused("two parts", "127.1:5500");
        refused("hexadecimal part", "0x7f.1:5500");
        refused("one number", "2130706433:5500");
        refused("leading zero", "127.0.0.010:5500");
        refused("octet over 255", "127.0.0.256:5500");
        refused("five parts", "127.0.0.1.1:5500");
        refused("hexadecimal quad", "0x7f.0.0.1:5500");
        refused("hexadecimal last part", "127.0.0.0x1:5999");
        refused("two hexadecimal parts", "0x7f.0x1:5500");
        refused("hexadecimal fourth part", "1.2.3.0x4:5500");
        refused("hexadecimal number alone", "0x7f000001:5500");
        refused("upper-case hexadecimal part", "127.0.0.0X1:5500");
        refused("leading hyphen", "-x:5500");
        refused("blank in a name", "a b:5500");
        // The port must be present and lie in 1..65535.
        refused("port 0", "127.0.0.1:0");
        refused("port 65536", "127.0.0.1:65536");
        refused("no port", "127.0.0.1");
        // Only ASCII passes, so bracketed IPv6, look-alike letters and full-width digits are
        // refused.
        refused("IPv6", "[::1]:5500");
        refused("Cyrillic look-alike", QString::fromUtf8("ex\xd0\xb0mple.cz:5500"));
        refused("full-width digits", QString::fromUtf8("127.0.0.1:\xef\xbc\x95\xef\xbc\x95"));
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);

        QString parsedHost;
        int parsedPort = 0;
        // The returned bool must match whether the row expects acceptance. The outputs are
        // compared only after a success.
        QCOMPARE(Platform::parseHostPort(text, &parsedHost, &parsedPort), !host.isNull());
        if (host.isNull())
            return;
        QCOMPARE(parsedHost, host);
        QCOMPARE(parsedPort, port);
    }
};

QTEST_GUILESS_MAIN(TestHostPort)
#include "tst_hostport.moc"
