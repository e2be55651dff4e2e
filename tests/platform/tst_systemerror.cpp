// The reasons of failed file work in Czech, a share that dropped included:
// none of them may fall through to the system's English words.
#include "platform/systemerror.h"

#include <QtTest>

#include <cerrno>

class TestSystemError : public QObject
{
    Q_OBJECT
private slots:
    void czechReasons_data();
    void czechReasons();
};

void TestSystemError::czechReasons_data()
{
    QTest::addColumn<int>("errnum");
    QTest::addColumn<QString>("text");
    const QString dropped = QStringLiteral("Síťové úložiště není dostupné (spojení se přerušilo). Zkontrolujte "
                                           "připojení k síti a ke sdílené složce.");
    // smbnetfs ended while a run wrote.
    QTest::newRow("ENOTCONN") << ENOTCONN << dropped;
    // gvfsd-fuse ended while a run wrote.
    QTest::newRow("ECONNABORTED") << ECONNABORTED << dropped;
    QTest::newRow("ECONNRESET") << ECONNRESET << dropped;
    QTest::newRow("EHOSTDOWN") << EHOSTDOWN << dropped;
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << dropped;
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << dropped;
    QTest::newRow("ESTALE") << ESTALE << QStringLiteral("Soubor na síťovém úložišti mezitím zmizel nebo byl nahrazen.");
}

void TestSystemError::czechReasons()
{
    QFETCH(int, errnum);
    QFETCH(QString, text);
    const QString said = systemErrorText(errnum);
    QCOMPARE(said, text);
    QVERIFY2(!said.startsWith(QStringLiteral("Systémová chyba")), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestSystemError)
#include "tst_systemerror.moc"
