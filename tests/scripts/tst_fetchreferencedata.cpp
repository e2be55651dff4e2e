#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The reference-data script's derivation, run on the raw code lists the build's
// data came from: its three CSV files must equal the build's byte for byte.
class TestFetchReferenceData : public QObject
{
    Q_OBJECT
    QTemporaryDir m_out;

    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QProcess script;
        script.start(QStringLiteral(STILMAR_TEST_SOURCE_DIR "/../scripts/fetch-reference-data"),
                     {QStringLiteral("--derive"), QStringLiteral(STILMAR_DATA_DIR "/cuzk"), m_out.path()});
        QVERIFY(script.waitForFinished(120000));
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
                 script.readAllStandardError().constData());
    }

    void derivationGivesTheBuildsFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("areas") << "cadastral_areas.csv";
        QTest::newRow("offices, addresses composed") << "cadastral_offices.csv";
        QTest::newRow("data-box ids carried by the script") << "cadastral_offices_ds.csv";
    }

    void derivationGivesTheBuildsFiles()
    {
        QFETCH(QString, name);
        const QByteArray expected = bytes(QStringLiteral(STILMAR_DATA_DIR "/") + name);
        QVERIFY(!expected.isEmpty());
        QVERIFY(bytes(m_out.filePath(name)) == expected);
    }
};

QTEST_GUILESS_MAIN(TestFetchReferenceData)
#include "tst_fetchreferencedata.moc"
