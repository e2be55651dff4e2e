// Files that appear only whole: temporary names within the folder's name
// limit, a directory flush that fails after the rename, and the sweep of a
// killed writer's temporaries that leaves the user's own hidden files.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include "platform/partfile.h"
#include "tests/fixtures/testfiles.h"

class TestPartFile : public QObject
{
    Q_OBJECT

private slots:
    void temporaryName_data();
    void temporaryName();
    void longNameWritten_data();
    void longNameWritten();
    void directoryFlushFails();
    void sweep();
};

void TestPartFile::temporaryName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nameMax");
    QTest::addColumn<QString>("kept"); // the part of the name the temporary keeps

    const QString ascii = TestFiles::nameOfBytes("601527_ZPMZ_00012_", "a", ".txt", 255);
    // Two-byte letters from an even offset: 239 bytes end inside a letter.
    const QString czech = TestFiles::nameOfBytes("601527_ZPMZ_00012_", "č", ".txt", 255);
    // Four-byte characters (two UTF-16 units each).
    const QString emoji = TestFiles::nameOfBytes("plán ", QString::fromUtf8("\xF0\x9F\x93\x90"), ".pdf", 200);
    QTest::newRow("short name kept whole") << "plán.pdf" << 255 << "plán.pdf";
    QTest::newRow("239 bytes fit on ext4") << ascii.left(239) << 255 << ascii.left(239);
    QTest::newRow("255 ASCII bytes on ext4") << ascii << 255 << ascii.left(239);
    QTest::newRow("255 Czech bytes on ext4: no half letter") << czech << 255 << czech.left(18 + 110);
    QTest::newRow("Czech name on eCryptfs (143 bytes)") << czech << 143 << czech.left(18 + 54);
    QTest::newRow("four-byte characters not split") << emoji << 120 << emoji.left(5 + 2 * 24);
}

void TestPartFile::temporaryName()
{
    QFETCH(QString, name);
    QFETCH(int, nameMax);
    QFETCH(QString, kept);
    const QString temporary = PartFile::temporaryName(name, nameMax, "k1ll3d");
    QCOMPARE(temporary, "." + kept + ".stilmar-k1ll3d");
    QVERIFY(temporary.toUtf8().size() <= nameMax);
    QCOMPARE(QString::fromUtf8(temporary.toUtf8()), temporary);
}

void TestPartFile::longNameWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("255 ASCII bytes") << TestFiles::nameOfBytes("601527_ZPMZ_00012_", "a", ".txt", 255);
    QTest::newRow("255 Czech bytes") << TestFiles::nameOfBytes("601527_ZPMZ_00012_", "č", ".txt", 255);
}

// A name the folder takes is written through its temporary and copied.
void TestPartFile::longNameWritten()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString target = dir.filePath(name);
    PartFile part(target);
    QVERIFY2(part.open(), qPrintable(QString::number(part.error())));
    QVERIFY(QFileInfo(part.temporaryPath()).fileName().toUtf8().size() <= 255);
    QVERIFY(part.write("obsah\n"));
    QVERIFY(part.commit(true));
    QCOMPARE(TestFiles::readFile(target), QByteArray("obsah\n"));

    const QString copy = dir.filePath("kopie/" + name);
    QDir().mkpath(dir.filePath("kopie"));
    int reason = 0;
    QVERIFY2(PartFile::copy(target, copy, &reason) == PartFile::CopyResult::Copied,
             qPrintable(QString::number(reason)));
    QCOMPARE(TestFiles::readFile(copy), QByteArray("obsah\n"));
    QCOMPARE(QDir(dir.filePath("kopie")).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

// The file is whole under its name; the failed flush is reported, not taken
// for a failed write.
void TestPartFile::directoryFlushFails()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("Overeni_UOZI.txt");
    PartFile::setDirectorySyncForTesting([](int) { return EIO; });
    PartFile part(target);
    const bool opened = part.open() && part.write("obsah\n");
    const bool committed = part.commit(true);
    PartFile::setDirectorySyncForTesting({});
    QVERIFY(opened);
    QVERIFY(committed);
    QCOMPARE(part.syncError(), EIO);
    QCOMPARE(TestFiles::readFile(target), QByteArray("obsah\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Overeni_UOZI.txt"});

    PartFile again(target);
    QVERIFY(again.open() && again.commit(true));
    QCOMPARE(again.syncError(), 0);
}

// What a killed writer left goes, shortened names included; a user's hidden
// files that only look alike stay.
void TestPartFile::sweep()
{
    QTemporaryDir dir;
    const QString longName = TestFiles::nameOfBytes("601527_GP_00012_", "č", ".pdf", 250);
    const QStringList stale{".plan.pdf.stilmar-abc123", PartFile::temporaryName(longName, 255, "x0y1z2")};
    const QStringList users{".plan.backup", ".plan.pdf.ABC123", ".plan.pdf.stilmar-ABC123", ".plan.pdf.stilmar-abc12",
                            "plan.pdf.stilmar-abc123", ".stilmar-abc123"};
    for (const QString &name : stale + users)
        QVERIFY(TestFiles::writeFile(dir.filePath(name), "x"));
    QVERIFY(TestFiles::writeFile(dir.filePath(".kept.pdf.stilmar-aaaaaa"), "x"));
    PartFile::removeStale(dir.path(), [](const QString &path) { return path.endsWith("/.kept.pdf.stilmar-aaaaaa"); });
    QStringList expected = users + QStringList{".kept.pdf.stilmar-aaaaaa"};
    expected.sort();
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QCOMPARE(left, expected);
}

QTEST_MAIN(TestPartFile)
#include "tst_partfile.moc"
