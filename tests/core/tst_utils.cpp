/*
 * Tests the helper functions. Each _data slot fills a table of rows, and the slot of the same name
 * fetches each row in turn and compares the helper's result with it. The remaining slots check
 * path resolution, recursive signal blocking and temporary-name generation directly, each in a
 * temporary directory of its own.
 */
#include "core/utils.h"

#include <QTemporaryDir>
#include <QtTest>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void hash_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // Even a null text is expected to give a fixed, non-empty result.
        QTest::newRow("empty") << QString() << QStringLiteral("1Z141Z4");
        QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("2CE1WF6");
    }
    void hash()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(Utils::hash(text), result);
    }

    void regexpCapture_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("group") << QStringLiteral("CN=Jan Novák,O=X") << QStringLiteral("CN=([^,]*)")
                               << QStringLiteral("Jan Novák") << false;
        QTest::newRow("no match") << QStringLiteral("O=X") << QStringLiteral("CN=([^,]*)") << QString() << true;
        // A match without a group is expected to give an empty but non-null string, which tells it
        // apart from no match (null).
        QTest::newRow("match without group") << QStringLiteral("O=X") << QStringLiteral("O=") << QString() << false;
        // Matching is case-sensitive, so lower-case "cn=" does not match "CN=".
        QTest::newRow("case-sensitive") << QStringLiteral("cn=a") << QStringLiteral("CN=(.*)") << QString() << true;
        // Only the first match counts: "a1 a2" gives "1", not "2".
        QTest::newRow("first match") << QStringLiteral("a1 a2") << QStringLiteral("a(\\d)") << QStringLiteral("1")
                                     << false;
    }
    void regexpCapture()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(QString, result);
        QFETCH(bool, isNull);
        const QString actual = Utils::regexpCapture(text, pattern);
        QCOMPARE(actual, result);
        // Needed because QString equality treats null and empty as equal, so the comparison above
        // cannot tell the "no match" and "match without group" rows apart.
        QCOMPARE(actual.isNull(), isNull);
    }

    void czechCount_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // The expected forms: 1 takes the first form, 2 to 4 the second, and 0, 5 and above the
        // third. 21 and 22 also take the third, so the form depends on the whole count, not on its
        // last digit.
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 kritických");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 kritická");
        QTest::newRow("2") << qint64(2) << QStringLiteral("2 kritické");
        QTest::newRow("4") << qint64(4) << QStringLiteral("4 kritické");
        QTest::newRow("5") << qint64(5) << QStringLiteral("5 kritických");
        QTest::newRow("11") << qint64(11) << QStringLiteral("11 kritických");
        QTest::newRow("21 as many") << qint64(21) << QStringLiteral("21 kritických");
        QTest::newRow("22 as many") << qint64(22) << QStringLiteral("22 kritických");
    }
    void czechCount()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(Utils::czechCount(count, QStringLiteral("kritická"), QStringLiteral("kritické"),
                                   QStringLiteral("kritických")),
                 text);
    }

    void textToHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // In a run of two blanks the first stays a plain space and the second becomes &nbsp;,
        // while a single leading blank is left as it is.
        QTest::newRow("two blanks") << QStringLiteral("a  b") << QStringLiteral("a &nbsp;b");
        QTest::newRow("leading blank stays") << QStringLiteral(" a") << QStringLiteral(" a");
        // Both CRLF and LF become <br />, and every blank right after a break becomes &nbsp;.
        QTest::newRow("blanks after line break")
            << QStringLiteral("a\r\n  b\nc") << QStringLiteral("a<br />&nbsp;&nbsp;b<br />c");
        QTest::newRow("fraction slash") << QStringLiteral("1\u20442") << QStringLiteral("1/2");
        QTest::newRow("mail") << QStringLiteral("psát na info@stilmar.cz")
                              << QStringLiteral("psát na <a href=\"mailto:info@stilmar.cz\">info@stilmar.cz</a>");
        QTest::newRow("web at start") << QStringLiteral("https://stilmar.cz/a?b=1 dál")
                                      << QStringLiteral("<a href=\"https://stilmar.cz/a?b=1\">https://stilmar.cz/a?b=1</a> dál");
        // An address glued to a preceding letter is not linked.
        QTest::newRow("address inside a word") << QStringLiteral("xhttp://a.cz") << QStringLiteral("xhttp://a.cz");
        // Text that is already HTML keeps its blanks and line breaks; only bare addresses outside
        // an existing anchor get a link.
        QTest::newRow("html keeps blanks and breaks")
            << QStringLiteral("<p>a  b\nc</p>") << QStringLiteral("<p>a  b\nc</p>");
        QTest::newRow("html link after tag")
            << QStringLiteral("<div>http://a.cz</div>") << QStringLiteral("<div><a href=\"http://a.cz\">http://a.cz</a></div>");
        QTest::newRow("html existing anchor untouched")
            << QStringLiteral("<a href=\"x\">http://a.cz</a>") << QStringLiteral("<a href=\"x\">http://a.cz</a>");
    }
    void textToHtml()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(Utils::textToHtml(text), html);
    }

    void htmlToPlainText()
    {
        QCOMPARE(Utils::htmlToPlainText(QStringLiteral("<b>Soubor</b> &amp; <i>podpis</i>")),
                 QStringLiteral("Soubor & podpis"));
        QCOMPARE(Utils::htmlToPlainText(QString()), QString());
    }

    void nativeAbsolutePaths()
    {
        QTemporaryDir dir;
        // Changes the working directory of the whole test process, so the relative names below
        // resolve inside the temporary directory.
        QDir::setCurrent(dir.path());
        QCOMPARE(Utils::nativeAbsolutePath(QDir(QStringLiteral("sub"))), dir.filePath(QStringLiteral("sub")));
        QCOMPARE(Utils::nativeAbsoluteFilePath(QFile(QStringLiteral("a.pdf"))), dir.filePath(QStringLiteral("a.pdf")));
    }

    void blockSignalsRecursive()
    {
        QObject root;
        QObject *child = new QObject(&root);
        QObject *grandchild = new QObject(child);
        QObject *second = new QObject(&root);
        // Expected to reach every descendant, including the grandchild, not just the direct
        // children.
        Utils::blockSignalsRecursive(&root);
        for (QObject *o : {&root, child, grandchild, second})
            QVERIFY(o->signalsBlocked());
    }

    void tempPathInstance()
    {
        QTemporaryDir dir;
        // The six X characters are a template. The test expects them replaced, no file left at the
        // returned name, and a different name on a second call.
        const QString name = Utils::tempPathInstance(dir.filePath(QStringLiteral("stilmar-XXXXXX.zip")));
        QVERIFY(name.startsWith(dir.filePath(QStringLiteral("stilmar-"))));
        QVERIFY(name.endsWith(QStringLiteral(".zip")));
        QVERIFY(!name.contains(QStringLiteral("XXXXXX")));
        QVERIFY(!QFile::exists(name));
        QVERIFY(name != Utils::tempPathInstance(dir.filePath(QStringLiteral("stilmar-XXXXXX.zip"))));
    }

    void tempPathInstanceInUnwritableDirectory()
    {
        QTemporaryDir dir;
        // A path below a plain file cannot hold files, whoever runs the test.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Both debug lines must be emitted exactly as given, or QtTest fails the slot.
        QTest::ignoreMessage(QtDebugMsg, "Utils::tempPathInstance() Could not open temporary file");
        QTest::ignoreMessage(QtDebugMsg, "Utils::tempPathInstance() Not absolute path: ");
        QCOMPARE(Utils::tempPathInstance(dir.filePath(QStringLiteral("plain/stilmar-XXXXXX.zip"))), QString());
    }
};

QTEST_MAIN(TestUtils)
#include "tst_utils.moc"
