/*
 * These tests exercise MZip::zip, which packs files of a directory by running an external zip
 * program, checks the archive it made and puts it at the target, throwing a WorkerMessage on any
 * failure. Real packing is checked with unzip and Python's zipfile. Fake zip scripts, written to a
 * fresh folder and searched first through Platform::setSearchDirectoriesForTesting, record the
 * command line or simulate exit codes, crashes, hangs and crafted archives. init puts back the
 * process-wide overrides before each slot. The slots that change PATH, REAL_ZIP or TMPDIR restore
 * them right after the call.
 */
#include "certificates/mzip.h"
#include "core/workermessage.h"
#include "platform/launcher.h"
#include "tests/fixtures/toolenvironment.h"
#include "tests/fixtures/testfiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Packs with Debian's zip and checks the archives with unzip; stand-in zip
// scripts cover the failures of the program itself.
class TstMZip : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Folder of the latest fake zip script, which is searched instead of PATH.
    QString m_fakeDir;
    // Shell: an empty but valid archive at the target zip was given.
    static constexpr const char *EmptyZip = "printf 'PK\\005\\006\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
                                            "\\000\\000\\000\\000\\000\\000\\000\\000' > \"$2\"";

    // Creates any missing parent folders first, then replaces any file already at the path.
    static void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // A stand-in "zip" with the given shell body, searched before PATH.
    void useFakeZip(const QByteArray &body)
    {
        // Each call gets a new folder named by the current millisecond.
        m_fakeDir = m_tmp.filePath(QStringLiteral("fake%1").arg(QDateTime::currentMSecsSinceEpoch()));
        QDir().mkpath(m_fakeDir);
        write(m_fakeDir + "/zip", "#!/bin/sh\n" + body + "\n");
        // Owner execute permission lets the shebang script be launched as the zip program.
        QFile::setPermissions(m_fakeDir + "/zip", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Platform::setSearchDirectoriesForTesting({m_fakeDir});
    }

    // Returns only stdout and waits at most 20 s; the exit code is stored only when a pointer is
    // given.
    static QString run(const QString &program, const QStringList &args, int *code = nullptr)
    {
        QProcess p;
        // With a UTF-8 locale, unzip prints the Czech names as UTF-8, matching the fromUtf8
        // decoding below.
        p.setProcessEnvironment(ToolEnvironment::withUtf8Locale());
        p.start(program, args);
        p.waitForFinished(20000);
        if (code)
            *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The names in the archive, as unzip -Z1 lists them.
    static QStringList listing(const QString &archive)
    {
        // -Z1 prints one bare name per line; sorting lets comparisons ignore the archive's order.
        QStringList names = run("unzip", {"-Z1", archive}).split('\n', Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

private slots:
    // Before each slot the overrides that other slots set are put back: an empty search list, a
    // timeout of 0, free space of -1 and a slow-link rate of 0.
    void init()
    {
        Platform::setSearchDirectoriesForTesting({});
        MZip::setTimeoutForTesting(0);
        MZip::setTemporaryFreeSpaceForTesting(-1);
        Platform::setSlowLinkRateForTesting(0);
    }

    void packs_data()
    {
        QTest::addColumn<QString>("dirName");
        QTest::addColumn<QStringList>("files");      // relative to the directory; "" = the directory itself
        QTest::addColumn<QStringList>("expected");   // names in the archive
        // "-T" must be packed as a file, not read as an option, and the folder "gp" expands to its
        // own entry plus its contents.
        QTest::newRow("czech name, option-like name, named subfolder")
            << "out" << QStringList{"Žádost č. 1.pdf", "-T", "gp"}
            << QStringList{"-T", "gp/", "gp/GP 12.pdf", "Žádost č. 1.pdf"};
        QTest::newRow("directory path with regexp characters")
            << "v (1)+[x].d" << QStringList{"Overeni_UOZI.txt", "zpmz/a.vfk"}
            << QStringList{"Overeni_UOZI.txt", "zpmz/a.vfk"};
        // "." packs the whole directory, directory entries included but not the archive being
        // made.
        QTest::newRow("whole directory") << "all" << QStringList{"."}
            << QStringList{"-T", "gp/", "gp/GP 12.pdf", "zpmz/", "zpmz/a.vfk", "Overeni_UOZI.txt", "Žádost č. 1.pdf"};
    }

    void packs()
    {
        QFETCH(QString, dirName);
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        const QString dir = m_tmp.filePath(dirName);
        // Every row writes all five files, but only the listed ones may appear in the archive.
        for (const char *name : {"Žádost č. 1.pdf", "-T", "gp/GP 12.pdf", "zpmz/a.vfk", "Overeni_UOZI.txt"})
            write(dir + "/" + QString::fromUtf8(name), QByteArray("obsah ") + name);
        // The earlier file is not a ZIP, so the unzip test passes only if it was replaced.
        write(dir + "/vystup.zip", "staré"); // an earlier archive is replaced

        QStringList absolute;
        for (const QString &f : files)
            absolute << (f == "." ? f : dir + "/" + f);
        bool ok = false;
        try {
            // The two-argument call packs the whole directory; the relative target ends up inside
            // dir, as the path below shows.
            ok = files == QStringList{"."} ? MZip::zip("vystup.zip", dir) : MZip::zip("vystup.zip", dir, absolute);
        } catch (const WorkerMessage &m) {
            QFAIL(qPrintable(m.title));
        }
        QVERIFY(ok);
        const QString archive = dir + "/vystup.zip";
        int code = -1;
        // unzip -tq checks every entry's CRC and exits with 0 only when all of them pass.
        run("unzip", {"-tq", archive}, &code);
        QCOMPARE(code, 0);
        expected.sort();
        QCOMPARE(listing(archive), expected);
    }

    void commandLine()
    {
        // Records what it was given and where, then makes the archive.
        const QString log = m_tmp.filePath("args.txt");
        const QByteArray logWord = TestFiles::shellQuoted(log).toUtf8();
        // The script logs its working directory, each argument in brackets and the mode of the
        // archive's folder, then writes an empty archive at $2.
        useFakeZip("pwd > " + logWord + "; for a in \"$@\"; do echo \"[$a]\" >> " + logWord +
                   "; done; ls -ld \"$(dirname \"$2\")\" >> " + logWord + "; " + EmptyZip);
        const QString dir = m_tmp.filePath("cmd");
        const QString outside = m_tmp.filePath("elsewhere.txt");
        write(dir + "/a.txt", "a");
        write(dir + "/-TTx", "b");
        write(outside, "c");
        try {
            QVERIFY(MZip::zip(dir + "/out.zip", dir, {dir + "/a.txt", dir + "/-TTx", outside}));
        } catch (const WorkerMessage &m) {
            QFAIL(qPrintable(m.title));
        }

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // Seven lines: working directory, -r, the temporary archive, three entries and the ls
        // line.
        QCOMPARE(lines.size(), 7);
        // zip runs inside the packed directory, so entries there can be given relative.
        QCOMPARE(lines[0], QDir(dir).absolutePath());
        QCOMPARE(lines[1], QStringLiteral("[-r]"));
        // The temporary archive sits in a private directory of its own.
        const QRegularExpressionMatch m =
            QRegularExpression("^\\[(.*)/stilmar-[^/]{6}\\.zip\\]$").match(lines[2]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[2]));
        QVERIFY(m.captured(1) != QDir::tempPath());
        // A file inside dir is passed relative; one whose name begins with "-" gets "./" so zip
        // cannot take it as an option; a file outside dir keeps its absolute path.
        QCOMPARE(lines[3], QStringLiteral("[a.txt]"));
        QCOMPARE(lines[4], QStringLiteral("[./-TTx]"));
        QCOMPARE(lines[5], "[" + outside + "]");
        // drwx------ means only the owner can enter the folder that holds the temporary archive.
        QCOMPARE(lines[6].left(10), QStringLiteral("drwx------"));
    }

    void entryOutsideKeepsItsPath()
    {
        const QString log = m_tmp.filePath("args2.txt");
        // $3 and $4 are the first two entries, right after -r and the archive.
        useFakeZip("echo \"$3|$4\" > " + TestFiles::shellQuoted(log).toUtf8() + "; " + EmptyZip);
        const QString dir = m_tmp.filePath("keep");
        write(dir + "/x", "x");
        // A folder whose name merely begins with the directory's name is outside it.
        write(m_tmp.filePath("keepsake/y"), "y");
        try {
            QVERIFY(MZip::zip("o.zip", dir, {m_tmp.filePath("keepsake/y"), dir + "/x"}));
        } catch (const WorkerMessage &m) {
            QFAIL(qPrintable(m.title));
        }
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // "keepsake/y" stays absolute even though its path begins with ".../keep", while x inside
        // dir becomes relative, and the given order is kept.
        QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), m_tmp.filePath("keepsake/y") + "|x");
    }

    // Names that are not ASCII carry the UTF-8 flag in both headers, as
    // Python's zipfile reads them; ASCII names stay unflagged.
    void utf8Names()
    {
        const QString dir = m_tmp.filePath("utf8");
        const QStringList names{"Žádost o potvrzení GP.pdf", "a.txt", "gp/Náčrt.pdf"};
        QStringList absolute;
        for (const QString &name : names) {
            write(dir + "/" + name, "obsah " + name.toUtf8());
            absolute << dir + "/" + name;
        }
        try {
            QVERIFY(MZip::zip("vystup.zip", dir, absolute));
        } catch (const WorkerMessage &m) {
            QFAIL(qPrintable(m.title));
        }
        // For each entry the script prints the name, the UTF-8 bit (0x800) of the central header,
        // the same bit in the local header's flags read at offset 6, and the content. testzip
        // returns None when every CRC matches.
        const QString script = QStringLiteral(
            "import sys, zipfile, struct\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "raw = open(sys.argv[1], 'rb').read()\n"
            "for i in z.infolist():\n"
            "    local = struct.unpack('<H', raw[i.header_offset + 6:i.header_offset + 8])[0]\n"
            "    print('%s|%d|%d|%s' % (i.filename, i.flag_bits & 0x800, local & 0x800, z.read(i).decode()))\n"
            "print('test', z.testzip())\n");
        QProcess python;
        python.start("python3", {"-c", script, dir + "/vystup.zip"});
        QVERIFY(python.waitForFinished(20000));
        QCOMPARE(python.exitCode(), 0);
        QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.takeLast(), QString("test None"));
        lines.sort();
        // 2048 is 0x800: both headers are flagged for the non-ASCII names, and neither is flagged
        // for a.txt.
        QCOMPARE(lines, (QStringList{"a.txt|0|0|obsah a.txt", "gp/Náčrt.pdf|2048|2048|obsah gp/Náčrt.pdf",
                                     "Žádost o potvrzení GP.pdf|2048|2048|obsah Žádost o potvrzení GP.pdf"}));
    }

    // An archive of one stored entry with a Czech name whose central header
    // sends the local header's offset to the ZIP64 extra field (as zip does
    // beyond 4 GiB); extra and comment are the central header's.
    static QByteArray zip64Archive(const QByteArray &extra, const QByteArray &comment)
    {
        // Little-endian encoding of value in size bytes; for example, le(20, 2) gives the bytes
        // 0x14 0x00.
        const auto le = [](quint64 value, int size) {
            QByteArray bytes;
            for (int i = 0; i < size; ++i)
                bytes += char((value >> (8 * i)) & 0xFF);
            return bytes;
        };
        const QByteArray name = QString("Náčrt.txt").toUtf8();
        const QByteArray data = "obsah";
        const quint32 crc = 0x25574D8C; // of "obsah"
        // Local header: version 20, no flags, stored method, zero time and date, CRC, both sizes
        // equal to 5, name length, no extra field, then name and data.
        QByteArray zip = "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(data.size(), 4)
                         + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
        // Central header whose local-header offset is 0xFFFFFFFF, which sends a reader to the
        // ZIP64 extra field for the real offset.
        const QByteArray central = "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4)
                                   + le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2)
                                   + le(extra.size(), 2) + le(comment.size(), 2) + le(0, 2) + le(0, 2) + le(0, 4)
                                   + le(0xFFFFFFFF, 4) + name + extra + comment;
        // The central directory starts right after the single local entry.
        const quint64 offset = quint64(zip.size());
        zip += central;
        // End record: one entry on this disk and in total, the central directory's size and
        // offset, and no comment.
        zip += "PK\x05\x06" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(central.size(), 4) + le(offset, 4)
               + le(0, 2);
        return zip;
    }

    void zip64Offsets_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("accepted");
        // Header id 1 (ZIP64) followed by a data size of 8.
        const QByteArray field("\x01\x00\x08\x00", 4); // ZIP64, 8 bytes
        const QByteArray zero(8, '\0');
        // Eight zero bytes in the field give offset 0, the local header at the start of the
        // archive.
        QTest::newRow("offset in the ZIP64 field") << zip64Archive(field + zero, QByteArray()) << true;
        // The offset read from the comment would be taken for the entry's.
        QTest::newRow("ZIP64 field longer than its extra field") << zip64Archive(field, zero) << false;
        // With nothing after it, the claimed 8 bytes would be read from the end record.
        QTest::newRow("ZIP64 field running past the directory") << zip64Archive(field, QByteArray()) << false;
    }

    // The local header is found through the ZIP64 field only when that field
    // lies within its extra field; a malformed archive is refused.
    void zip64Offsets()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, accepted);
        const QString dir = m_tmp.filePath(QStringLiteral("zip64-%1").arg(QTest::currentDataTag()));
        write(dir + "/a.txt", "a");
        write(dir + "/crafted.zip", archive);
        // The fake zip copies the crafted archive to the target zip was given ($2).
        useFakeZip("cp " + TestFiles::shellQuoted(dir + "/crafted.zip").toUtf8() + " \"$2\"");
        QString thrown;
        try {
            MZip::zip("out.zip", dir, {dir + "/a.txt"});
        } catch (const WorkerMessage &m) {
            thrown = m.title;
        }
        if (!accepted) {
            // A refused archive leaves nothing at the target.
            QCOMPARE(thrown, QString("ZIP archiv vytvořený programem zip nelze přečíst."));
            QVERIFY(!QFile::exists(dir + "/out.zip"));
            return;
        }
        QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        QFile out(dir + "/out.zip");
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray packed = out.readAll();
        // The same size shows that only flag bits were changed in place, with no bytes added.
        QCOMPARE(packed.size(), archive.size());
        // Flags sit at offset 6 of the local header and offset 8 of the central one; bit 11
        // (0x800) is 0x08 in their high bytes, at 7 and 9.
        QCOMPARE(quint8(packed.at(7)) & 0x08, 0x08); // local header, bit 11
        const int central = packed.indexOf("PK\x01\x02");
        QCOMPARE(quint8(packed.at(central + 9)) & 0x08, 0x08);
    }

    // zip reads options from ZIP and ZIPOPT; ours must not be changed by
    // them ("-m" would move the outputs into the archive).
    void environmentIgnored_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("ZIP=1") << QByteArray("ZIP") << QByteArray("1");
        QTest::newRow("ZIPOPT=-m") << QByteArray("ZIPOPT") << QByteArray("-m");
    }

    void environmentIgnored()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        const QString dir = m_tmp.filePath("env-" + QString::fromLatin1(variable));
        write(dir + "/a.txt", "a");
        // Set only for the call and cleared before QVERIFY, so a failing check cannot leave it set
        // for later slots.
        qputenv(variable.constData(), value);
        bool ok = false;
        try {
            ok = MZip::zip("vystup.zip", dir, {dir + "/a.txt"});
        } catch (const WorkerMessage &m) {
            // Only warned, so that QVERIFY(ok) below reports the failure.
            QWARN(qPrintable(m.title + " " + m.detail));
        }
        qunsetenv(variable.constData());
        QVERIFY(ok);
        QCOMPARE(listing(dir + "/vystup.zip"), QStringList{"a.txt"});
        // Had -m been honoured, a.txt would be gone; exactly the source and the archive must
        // remain.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.txt", "vystup.zip"}));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("fakeZip");  // empty: the real zip; "-": no zip program at all
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("vanished");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no zip program") << QByteArray("-") << "out.zip" << false
                                        << "Nelze spustit proces zabalení do ZIP archivu." << "";
        // zip's stderr lines become the detail after "Program zip: ", the stdout "adding" line is
        // left out, and the exit code goes into the title.
        QTest::newRow("exit code, zip's error told")
            << QByteArray("echo '  adding: a.txt (stored 0%)'; echo 'zip I/O error: No space left on device' >&2; "
                          "echo 'zip error: Output file write failure (write error on zip file)' >&2; "
                          "echo partial > \"$2\"; exit 14")
            << "out.zip" << false << "Proces zabalení do ZIP archivu selhal s chybou 14."
            << "Program zip: zip I/O error: No space left on device\n"
               "zip error: Output file write failure (write error on zip file)";
        QTest::newRow("crash") << QByteArray("echo partial > \"$2\"; kill -SEGV $$") << "out.zip" << false
                               << "Proces zabalení do ZIP archivu spadl." << "";
        // exec makes sleep the process itself, so stopping it at the time-out ends the sleep; the
        // 500 ms limit set in failures is shown as 1 s.
        QTest::newRow("time-out") << QByteArray("echo partial > \"$2\"; exec sleep 20") << "out.zip" << false
                                  << "Proces zabalení do ZIP archivu nebyl dokončen v časovém limitu (1 s) a byl ukončen."
                                  << "Disk nebo síťové úložiště je příliš pomalé.";
        QTest::newRow("no archive made") << QByteArray("exit 0") << "out.zip" << false
                                         << "Program zip nevytvořil ZIP archiv." << "";
        QTest::newRow("not an archive") << QByteArray("echo zip > \"$2\"") << "out.zip" << false
                                        << "ZIP archiv vytvořený programem zip nelze přečíst." << "";
        // The real zip runs here; the title is matched only by its beginning, and the detail is
        // the reason for the missing folder.
        QTest::newRow("target folder missing") << QByteArray() << "chybi/out.zip" << false
                                               << "ZIP archiv se nepodařilo uložit do"
                                               << "Soubor nebo adresář neexistuje.";
        // gone.pdf is listed but never written.
        QTest::newRow("file vanished") << QByteArray() << "out.zip" << true
                                       << "určený k zabalení do ZIP archivu neexistuje" << "";
    }

    void failures()
    {
        QFETCH(QByteArray, fakeZip);
        QFETCH(QString, target);
        QFETCH(bool, vanished);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const QString dir = m_tmp.filePath(QStringLiteral("fail-%1").arg(QTest::currentDataTag()));
        write(dir + "/a.txt", "a");
        const QString targetPath = QDir(dir).absoluteFilePath(target);
        // The old archive is written only where its folder exists, so every row can check that it
        // was removed.
        if (QFileInfo(targetPath).dir().exists())
            write(targetPath, "old archive");
        const QByteArray savedPath = qgetenv("PATH");
        if (fakeZip == "-") {
            // Both the search list and PATH point to a folder with no zip, so the program cannot
            // be found either way.
            Platform::setSearchDirectoriesForTesting({m_tmp.filePath("empty")});
            qputenv("PATH", m_tmp.filePath("empty").toLocal8Bit());
        } else if (!fakeZip.isEmpty()) {
            useFakeZip(fakeZip);
        }
        MZip::setTimeoutForTesting(500);
        QStringList files{dir + "/a.txt"};
        if (vanished)
            files << dir + "/gone.pdf";

        QString thrown;
        QString thrownDetail;
        try {
            MZip::zip(target, dir, files);
        } catch (const WorkerMessage &m) {
            thrown = m.title;
            thrownDetail = m.detail;
            // Every failure is thrown with the Error type.
            QCOMPARE(m.type, qint32(WorkerMessage::Error));
        }
        // PATH is restored before the checks, so a failing check cannot leave it changed.
        qputenv("PATH", savedPath);
        // contains() lets a row give only part of the title, as the rows with a file path do.
        QVERIFY2(thrown.contains(title), qPrintable(thrown));
        QCOMPARE(thrownDetail, detail);
        // The earlier archive is gone either way, and nothing partial took its place.
        QVERIFY(!QFile::exists(targetPath));
    }

    void waitGrowsWithEntries_data()
    {
        QTest::addColumn<int>("entryBytes");  // in two files, one in a subfolder
        QTest::addColumn<QByteArray>("zipBody");
        QTest::addColumn<bool>("packed");
        QTest::addColumn<int>("atLeastMs");  // the time taken before the archive or the stop
        QTest::addColumn<QString>("title");
        // A base of 500 ms and 100,000 bytes a second: 200,000 bytes of
        // entries wait 2500 ms in all; a share that slow reads them in 1.5 s.
        const QByteArray slowThenZip = "sleep 1.5; exec \"$REAL_ZIP\" \"$@\"";
        // exec makes sleep the process that the time-out has to stop.
        const QByteArray hangs = "exec sleep 30";
        // 200,000 bytes give 500 + 2000 = 2500 ms, so zip may sleep 1.5 s and still finish; the
        // elapsed time must be at least that sleep.
        QTest::newRow("large entries on a slow share: packed after the base")
            << 200000 << slowThenZip << true << 1500 << QString();
        // The 2500 ms limit is shown as 3 s in the title.
        QTest::newRow("large entries, zip hangs: stopped after their time")
            << 200000 << hangs << false << 2500
            << "Proces zabalení do ZIP archivu nebyl dokončen v časovém limitu (3 s) a byl ukončen.";
        // 2 bytes add about 0.02 ms to the 500 ms base, shown as 1 s.
        QTest::newRow("small entries, zip hangs: stopped at the base")
            << 2 << hangs << false << 500
            << "Proces zabalení do ZIP archivu nebyl dokončen v časovém limitu (1 s) a byl ukončen.";
    }

    // zip reads every entry from the output folder: on an office share a
    // large output takes longer than any fixed wait, and everything was
    // already signed and stamped when packing starts.
    void waitGrowsWithEntries()
    {
        QFETCH(int, entryBytes);
        QFETCH(QByteArray, zipBody);
        QFETCH(bool, packed);
        QFETCH(int, atLeastMs);
        QFETCH(QString, title);
        // The fake script execs the real zip through REAL_ZIP once its delay is over.
        const QString realZip = QStandardPaths::findExecutable("zip");
        QVERIFY2(!realZip.isEmpty(), "Debian's zip is needed");
        const QString dir = m_tmp.filePath(QStringLiteral("pomalý disk %1").arg(QTest::currentDataTag()));
        // Spaces, parentheses, an ampersand and quotes in the names must survive the script's "$@"
        // unchanged.
        write(dir + "/gp/plán (1).pdf", QByteArray(entryBytes / 2, 'g'));
        write(dir + "/zpmz/nárt & 'x'.pdf", QByteArray(entryBytes - entryBytes / 2, 'z'));
        useFakeZip(zipBody);
        MZip::setTimeoutForTesting(500);
        // 100,000 bytes a second, the rate the row comments count with.
        Platform::setSlowLinkRateForTesting(100000);
        const QByteArray savedRealZip = qgetenv("REAL_ZIP");
        qputenv("REAL_ZIP", QFile::encodeName(realZip));

        QElapsedTimer timer;
        timer.start();
        QString thrown;
        QString detail;
        bool ok = false;
        try {
            // Folders are passed, so zip must recurse into them.
            ok = MZip::zip("vystup.zip", dir, {dir + "/gp", dir + "/zpmz"});
        } catch (const WorkerMessage &m) {
            thrown = m.title;
            detail = m.detail;
        }
        const qint64 elapsed = timer.elapsed();
        qputenv("REAL_ZIP", savedRealZip);
        if (packed) {
            QVERIFY2(ok, qPrintable(thrown + " " + detail));
            QCOMPARE(listing(dir + "/vystup.zip"),
                     (QStringList{"gp/", "gp/plán (1).pdf", "zpmz/", "zpmz/nárt & 'x'.pdf"}));
            QVERIFY2(elapsed >= atLeastMs, qPrintable(QString::number(elapsed)));
            return;
        }
        QCOMPARE(thrown, title);
        QVERIFY2(elapsed >= atLeastMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(detail, QStringLiteral("Disk nebo síťové úložiště je příliš pomalé."));
        QVERIFY(!QFile::exists(dir + "/vystup.zip"));
        // Stopped at its limit, not at the stand-in's own end.
        QVERIFY2(elapsed < atLeastMs + 10000, qPrintable(QString::number(elapsed)));
    }

    void fullTemporaryDirectory_data()
    {
        QTest::addColumn<QString>("how");     // "tmpfs": real zip on a small tmpfs; else a failing stand-in
        QTest::addColumn<qint64>("free");     // free bytes the temporary directory is taken to have
        QTest::addColumn<bool>("toldFull");
        const QByteArray noSpace = "echo 'zip I/O error: No space left on device' >&2; exit 14";
        // Real zip on a 1 MiB tmpfs cannot hold the 3 MiB entry; free space is not overridden
        // here.
        QTest::newRow("temporary directory on a full tmpfs") << "tmpfs" << qint64(-1) << true;
        // 1000 bytes are less than the 3 MiB entry, so the failure is put down to the temporary
        // directory.
        QTest::newRow("less free than the files take") << QString(noSpace) << qint64(1000) << true;
        // With 1 TiB free, the failure stays zip's own, reported with its exit code.
        QTest::newRow("room enough: zip's own failure") << QString(noSpace) << (qint64(1) << 40) << false;
    }

    // zip builds the whole archive in the temporary directory first; when
    // that is what filled up, the user is told which directory and what to
    // do, not zip's English words about some device.
    void fullTemporaryDirectory()
    {
        QFETCH(QString, how);
        QFETCH(qint64, free);
        QFETCH(bool, toldFull);
        const QString dir = m_tmp.filePath(QStringLiteral("plny %1").arg(QTest::currentDataTag()));
        // Random bytes do not compress: 3 MiB stay 3 MiB in the archive.
        QByteArray content(3 << 20, '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(QRandomGenerator::global()->generate());
        write(dir + "/Žádost.pdf", content);
        QString tempDir = m_tmp.filePath(QStringLiteral("dočasný"));
        QDir().mkpath(tempDir);
        bool mounted = false;
        if (how == "tmpfs") {
            // Mounting a tmpfs needs root.
            if (geteuid() != 0)
                QSKIP("A full temporary directory needs a small tmpfs, which only root can mount here.");
            int code = -1;
            const QString said = run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", tempDir}, &code);
            if (code != 0)
                QSKIP(qPrintable("No tmpfs could be mounted: " + said));
            mounted = true;
        } else {
            useFakeZip(how.toUtf8());
            // The overridden free space decides how the fake's failure is explained.
            MZip::setTemporaryFreeSpaceForTesting(free);
        }
        const QByteArray savedTmp = qgetenv("TMPDIR");
        // TMPDIR points zip's working archive, and the directory named in the message, at tempDir.
        qputenv("TMPDIR", QFile::encodeName(tempDir));
        QString title;
        QString detail;
        try {
            MZip::zip("vystup.zip", dir, {dir + "/Žádost.pdf"});
        } catch (const WorkerMessage &m) {
            title = m.title;
            detail = m.detail;
        }
        qputenv("TMPDIR", savedTmp);
        // Unmounted before the checks, so a failing check cannot leave the tmpfs mounted.
        if (mounted)
            run("umount", {tempDir});
        const QString full = QStringLiteral("V dočasném adresáři %1 není dost místa pro ZIP archiv. Uvolněte v něm "
                                            "místo, nebo nastavte proměnnou prostředí TMPDIR na adresář na jiném "
                                            "disku.")
                                 .arg(tempDir);
        // Either way, the title is in Czech and zip's English text is kept out of it.
        QCOMPARE(title, toldFull ? full : QStringLiteral("Proces zabalení do ZIP archivu selhal s chybou 14."));
        // zip's own words stay in the detail.
        QVERIFY2(detail.contains("zip I/O error"), qPrintable(detail));
        QVERIFY(!QFile::exists(dir + "/vystup.zip"));
    }
};

// A QCoreApplication is enough, since no slot paints or opens windows.
QTEST_GUILESS_MAIN(TstMZip)
#include "tst_mzip.moc"
