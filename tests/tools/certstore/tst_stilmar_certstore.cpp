/*
 * Runs the built stilmar-certstore binary as a separate process, with XDG_DATA_HOME and
 * XDG_CONFIG_HOME pointed into one temporary directory that lives as long as the test object.
 * TestCertificates builds PKCS#12 data and writeP12 puts it in that directory. run starts the
 * tool, passes the file password only through STILMAR_CERTSTORE_PASSWORD, and returns the exit
 * code, standard output and standard error. The store carries over between test functions, which
 * run in declaration order: importListRemove expects exactly two entries because it imports first
 * into an empty store. Refused command lines end with code 2, other failures with code 1.
 */
#include "tests/platform/certstore/testcertificates.h"
#include "tests/fixtures/testfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs stilmar-certstore as a user would, against the test's own store.
class TstStilmarCertstore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // code stays -1 when the tool timed out or did not exit normally, so such a run never looks
    // like a real exit code.
    struct Result {
        int code = -1;
        QString out;
        QString err;
    };

    Result run(const QStringList &args, const QString &password = QString())
    {
        QProcess p;
        // A null password leaves the variable unset, while an empty string sets it to empty. Any
        // value from the outer environment is removed first so it cannot reach the tool. Standard
        // input is the null device, so a tool that tried to prompt reads end of file instead of
        // waiting. After 20 s the tool is killed and the default Result comes back.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.remove("STILMAR_CERTSTORE_PASSWORD");
        if (!password.isNull())
            env.insert("STILMAR_CERTSTORE_PASSWORD", password);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(STILMAR_BIN_DIR "/stilmar-certstore"), args);
        Result r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(1000);
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A file that cannot be opened is not reported here. The path is returned anyway, and the
    // tool's own error then shows up in the test.
    QString writeP12(const QString &name, const TestCertificates::Made &made)
    {
        const QString path = m_home.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(made.pkcs12);
        return path;
    }

private slots:
    void importListRemove()
    {
        // The first subject has a comma in its CN, which list must quote, and its friendly name
        // becomes its alias. The second certificate is imported without a friendly name, and the
        // sorted aliases show that its CN is used instead.
        const QString a = writeP12("a.p12", TestCertificates::make({{"C", "CZ"}, {"CN", "Ing. Jan Novák, Ph.D."}}, "tajné heslo"));
        const QString b = writeP12("b.p12", TestCertificates::make({{"CN", "Petr Dvořák"}}, "jine"));

        Result r = run({"import", a, "--friendly-name", "Podpis Nováka"}, "tajné heslo");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("Podpis Nováka"));
        r = run({"import", b}, "jine");
        QCOMPARE(r.code, 0);

        r = run({"list"});
        QCOMPARE(r.code, 0);
        // Each list line has four tab-separated columns: the thumbprint taken by remove, the
        // alias, an unchecked column, and the subject.
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QStringList aliases;
        QString thumbOfNovak;
        for (const QString &line : lines) {
            const QStringList cols = line.split('\t');
            QCOMPARE(cols.size(), 4);
            aliases << cols[1];
            if (cols[1] == "Podpis Nováka") {
                thumbOfNovak = cols[0];
                QCOMPARE(cols[3], QStringLiteral("C=CZ, CN=\"Ing. Jan Novák, Ph.D.\""));
            }
        }
        aliases.sort();
        QCOMPARE(aliases, (QStringList{"Petr Dvořák", "Podpis Nováka"}));
        // The store lists in file-name order, which is thumbprint order.
        QVERIFY(lines[0] < lines[1]);

        r = run({"remove", thumbOfNovak});
        QCOMPARE(r.code, 0);
        r = run({"list"});
        QVERIFY(!r.out.contains("Podpis Nováka"));
        QVERIFY(r.out.contains("Petr Dvořák"));
    }

    void passwordFromTheTerminal()
    {
        const QString file = writeP12("prompt.p12", TestCertificates::make({{"CN", "Terminál"}}, "tajne"));
        const QString tool = QStringLiteral(STILMAR_BIN_DIR "/stilmar-certstore");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.remove("STILMAR_CERTSTORE_PASSWORD");

        // Typed on a terminal (script gives the tool one), not echoed.
        QProcess p;
        p.setProcessEnvironment(env);
        // script -qec runs the tool under a pseudo-terminal and sends the typescript to /dev/null.
        // The tool and file are shell-quoted because script takes one command string. The loop
        // reads for up to 15 s until the prompt appears, then types the password, which must not
        // show up in the output.
        p.start("script", {"-qec", TestFiles::shellQuoted(tool) + " import " + TestFiles::shellQuoted(file), "/dev/null"});
        QVERIFY(p.waitForStarted(5000));
        QByteArray out;
        QDeadlineTimer deadline(15000);
        while (!out.contains("Heslo k souboru") && !deadline.hasExpired() && p.waitForReadyRead(500))
            out += p.readAllStandardOutput();
        QVERIFY2(out.contains("Heslo k souboru"), out.constData());
        p.write("tajne\n");
        if (!p.waitForFinished(15000))
            p.kill();
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains("Terminál") && !out.contains("tajne"), out.constData());

        // Without a terminal and without the variable there is nothing to ask.
        QProcess q;
        q.setProcessEnvironment(env);
        q.setStandardInputFile(QProcess::nullDevice());
        // setsid -w starts the tool without a controlling terminal and waits for it. With the null
        // device as input and no variable, the import must fail with code 1 and name the variable
        // on standard error.
        q.start("setsid", {"-w", tool, "import", file});
        QVERIFY(q.waitForFinished(15000));
        QCOMPARE(q.exitCode(), 1);
        QVERIFY(QString::fromUtf8(q.readAllStandardError()).contains("STILMAR_CERTSTORE_PASSWORD"));
    }

    // Asked-for help and version go to standard output and succeed.
    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help") << "--help" << "stilmar-certstore import SOUBOR.p12";
        // STILMAR_VERSION is joined into the expected text by the preprocessor, so the version
        // line must match the build's version exactly, newline included.
        QTest::newRow("--version") << "--version" << "stilmar-certstore " STILMAR_VERSION "\n";
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        const Result r = run({option});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out));
        QVERIFY(r.err.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Values starting with "@" are placeholders that failures() turns into real paths. The
        // "remove unknown" row passes 40 'B' characters, which name nothing in the store.
        QTest::newRow("no command") << QStringList() << QString() << 2 << "Použití";
        QTest::newRow("unknown command") << QStringList{"export"} << QString() << 2 << "Použití";
        QTest::newRow("password as an argument is refused")
            << QStringList{"import", "x.p12", "--password", "tajne"} << QString() << 2 << "Použití";
        // The system's reason in Czech.
        QTest::newRow("missing file") << QStringList{"import", "/nonexistent/x.p12"} << "x" << 1
                                      << "Soubor /nonexistent/x.p12 nelze číst: Soubor nebo adresář neexistuje.";
        QTest::newRow("file behind a file") << QStringList{"import", "@good/x.p12"} << "x" << 1
                                            << "good.p12/x.p12 nelze číst: Část cesty není adresář.";
        QTest::newRow("a folder") << QStringList{"import", "@folder"} << "x" << 1
                                  << "nelze číst: Nejde o obyčejný soubor (je to například složka nebo roura).";
        QTest::newRow("wrong password") << QStringList{"import", "@good"} << "spatne" << 1 << "Nesprávné heslo";
        QTest::newRow("damaged file") << QStringList{"import", "@damaged"} << "x" << 1 << "poškozený";
        QTest::newRow("remove unknown") << QStringList{"remove", QString(40, 'B')} << QString() << 1 << "není";
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, message);
        const auto made = TestCertificates::make({{"CN", "A"}}, "x");
        // "@good/x.p12" puts a path under a regular file, and "@folder" is the temporary directory
        // itself. "@damaged" keeps only the first 40 bytes of valid PKCS#12 data, with the second
        // member empty. The certificate is made once per row with the password the rows hand over,
        // except in the wrong-password row.
        for (QString &a : args) {
            if (a == "@good")
                a = writeP12("good.p12", made);
            else if (a == "@good/x.p12")
                a = writeP12("good.p12", made) + "/x.p12";
            else if (a == "@folder")
                a = m_home.path();
            else if (a == "@damaged")
                a = writeP12("damaged.p12", {made.pkcs12.left(40), {}});
        }
        const Result r = run(args, password);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }
};

// QTEST_GUILESS_MAIN gives a main with a QCoreApplication, which is enough for QProcess.
QTEST_GUILESS_MAIN(TstStilmarCertstore)
#include "tst_stilmar_certstore.moc"
