#include <QDir>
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

    void failedFetchLeavesNoHalfMadeFolder_data()
    {
        QTest::addColumn<bool>("earlier"); // a folder of the name is there from before
        QTest::newRow("new folder") << false;
        QTest::newRow("earlier folder stays as it was") << true;
    }

    // A download that fails (here at once: every request goes to a closed
    // port through the proxy variables) leaves neither a part of the data
    // nor the script's working folder; an earlier folder keeps its files.
    void failedFetchLeavesNoHalfMadeFolder()
    {
        QFETCH(bool, earlier);
        QTemporaryDir parent;
        const QString target = parent.filePath(QStringLiteral("referenční data"));
        if (earlier) {
            QVERIFY(QDir().mkpath(target));
            QFile old(target + QStringLiteral("/cadastral_areas.csv"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("number\n");
        }
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            environment.insert(QLatin1String(name), QStringLiteral("http://127.0.0.1:9"));
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("NO_PROXY"));
        script.setProcessEnvironment(environment);
        script.start(QStringLiteral(STILMAR_TEST_SOURCE_DIR "/../scripts/fetch-reference-data"), {target});
        QVERIFY(script.waitForFinished(120000));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QVERIFY(script.exitCode() != 0);
        QVERIFY2(script.readAllStandardError().contains("nelze stáhnout"), "no reason given");
        const QStringList left = QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, earlier ? QStringList{QStringLiteral("referenční data")} : QStringList{});
        if (earlier)
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("cadastral_areas.csv")});
    }
};

QTEST_GUILESS_MAIN(TestFetchReferenceData)
#include "tst_fetchreferencedata.moc"
