// The message text is a wire format: these cases pin it byte for byte.
#include <QRegularExpression>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "delivery/mail/emailaddress.h"
#include "delivery/mail/mimefile.h"
#include "delivery/mail/mimemessage.h"
#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/mimetext.h"
#include "delivery/mail/quotedprintable.h"

#include <sys/stat.h>

// Qt Test case. QtTest runs each slot once per row that its _data slot adds, and QFETCH reads that
// row's columns.
class TestMime : public QObject
{
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void longHeadersFold();
    void runsWithoutBlanks();
    void attachmentNames_data();
    void attachmentNames();
    void textPart();
    void attachmentFromBytes();
    void base64Folding_data();
    void base64Folding();
    void fileStreamMatchesBytes_data();
    void fileStreamMatchesBytes();
    void unreadableFile();
    void unreadableFileSaysWhy_data();
    void unreadableFileSaysWhy();
    void zeroCharacterCutsText();
    void preparedOnce();
    void multipartWithoutParts();
    void wholeMessage();
    void quotedPrintable_data();
    void quotedPrintable();
    void quotedPrintableFolding_data();
    void quotedPrintableFolding();
    void quotedPrintableText_data();
    void quotedPrintableText();
};

namespace {
// Date and Message-ID change with every message: checked, then taken out.
const QRegularExpression stampLines("Date: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n"
                                    "Message-ID: <[0-9a-f]+\\.\\d+@[a-z.]+>\r\n");

// If the stamp lines are missing or malformed, this returns a marked copy of the text, so the
// QCOMPARE fails and shows what was produced.
QString withoutStamp(QString text)
{
    if (!stampLines.match(text).hasMatch())
        return QStringLiteral("no Date and Message-ID in: ") + text;
    return text.remove(stampLines);
}
} // namespace

using Mailboxes = QList<QPair<QString, QString>>; // address, name

// encoding is an int cast to MimePart::Encoding. The rows label 2 as base64 and 3 as
// quoted-printable. With 1, ASCII names stay plain and non-ASCII ones become B words.
void TestMime::headers_data()
{
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<Mailboxes>("to");
    QTest::addColumn<Mailboxes>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("expected");

    const Mailboxes none;
    // A sender without a name keeps only the angle-bracket address, and an empty To field has no
    // blank after its colon.
    QTest::newRow("sender without name, no recipients")
        << QString() << none << none << "Hi" << 1
        << QByteArray("From: <me@x.test>\r\nTo:\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n");
    // headers() always adds a Bcc recipient, and no expected text contains it.
    QTest::newRow("two named To, Bcc hidden")
        << "Me" << Mailboxes{{"a@x.test", "Jan"}, {"b@x.test", "Eva"}} << none << "Hi" << 1
        << QByteArray("From: Me <me@x.test>\r\nTo: Jan <a@x.test>, Eva <b@x.test>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n");
    // An empty subject still writes "Subject: " with its blank.
    QTest::newRow("unnamed To and Cc")
        << "Me" << Mailboxes{{"a@x.test", ""}, {"b@x.test", ""}} << Mailboxes{{"c@x.test", "C"}} << "" << 1
        << QByteArray("From: Me <me@x.test>\r\nTo: <a@x.test>, <b@x.test>\r\nCc: C <c@x.test>\r\nSubject: \r\nMIME-Version: 1.0\r\n");
    QTest::newRow("Czech name and subject become encoded words")
        << "Jiří Novák" << Mailboxes{{"a@x.test", "KP Praha"}} << none << "Žádost o zápis"
        << 1
        << QByteArray("From: =?utf-8?B?SmnFmcOtIE5vdsOhaw==?= <me@x.test>\r\nTo: KP Praha <a@x.test>\r\n"
                      "Subject: =?utf-8?B?xb3DoWRvc3QgbyB6w6FwaXM=?=\r\nMIME-Version: 1.0\r\n");
    QTest::newRow("base64 header encoding, empty subject")
        << "Me" << none << none << "" << 2
        << QByteArray("From: =?utf-8?B?TWU=?= <me@x.test>\r\nTo:\r\nSubject: =?utf-8?B?" "?=\r\nMIME-Version: 1.0\r\n");
    // In Q words a blank becomes "_", and ':', '?' and '_' are escaped as =XX with the ASCII hex
    // code.
    QTest::newRow("quoted-printable header encoding")
        << "A b:c?_" << none << none << "x y" << 3
        << QByteArray("From: =?utf-8?Q?A_b=3Ac=3F=5F?= <me@x.test>\r\nTo:\r\nSubject: =?utf-8?Q?x_y?=\r\nMIME-Version: 1.0\r\n");
    // ASCII names containing specials such as '.', ',' or '"' go into a quoted string, with each
    // quote and backslash preceded by a backslash.
    QTest::newRow("ASCII names with specials quoted")
        << "Ing. Jan Hrubes, Ph.D." << Mailboxes{{"a@x.test", "Kat. \"Praha\" \\ 1"}} << none << "Hi" << 1
        << QByteArray("From: \"Ing. Jan Hrubes, Ph.D.\" <me@x.test>\r\nTo: \"Kat. \\\"Praha\\\" \\\\ 1\" <a@x.test>\r\n"
                      "Subject: Hi\r\nMIME-Version: 1.0\r\n");
}

void TestMime::headers()
{
    QFETCH(QString, senderName);
    QFETCH(Mailboxes, to);
    QFETCH(Mailboxes, cc);
    QFETCH(QString, subject);
    QFETCH(int, encoding);
    QFETCH(QByteArray, expected);

    MimeMessage message(false);
    EmailAddress sender("me@x.test", senderName);
    EmailAddress hidden("hidden@x.test", "Hidden");
    // emplace_back returns a reference to the stored pointer, so each address is both recorded for
    // deletion and passed to the message.
    QList<EmailAddress *> owned;
    message.setSender(&sender);
    for (const auto &m : to)
        message.addTo(owned.emplace_back(new EmailAddress(m.first, m.second)));
    for (const auto &m : cc)
        message.addRecipient(owned.emplace_back(new EmailAddress(m.first, m.second)), MimeMessage::Cc);
    message.addBcc(&hidden);
    message.setSubject(subject);
    message.setHeaderEncoding(MimePart::Encoding(encoding));

    QCOMPARE(withoutStamp(QString::fromUtf8(message.headerBytes())), QString::fromUtf8(expected));
    QCOMPARE(message.toString().toUtf8(), message.headerBytes()); // no content, the same stamp
    qDeleteAll(owned);
}

// Long names and subjects: encoded words of at most 75 characters, lines of
// at most 78, and the words decode to the text again.
void TestMime::longHeadersFold()
{
    // A subject well over one line, with a character outside the BMP, so folding must keep every
    // character decodable.
    const QString subject = QString("Žádost o potvrzení geometrického plánu pro katastrální území Žďár nad Sázavou 😀 ").repeated(4);
    const QString name = QString("Katastrální pracoviště Žďár nad Sázavou ").repeated(3).trimmed();
    MimeMessage message(false);
    EmailAddress sender("me@x.test", name);
    // The trailing blank must survive inside the quotes, as checked at the end.
    EmailAddress to("a@x.test", "Ing. Jan Hrubes, Ph.D. ");
    message.setSender(&sender);
    message.addTo(&to);
    // The sender is also a To recipient, so the long encoded name is folded inside the To field
    // too.
    message.addTo(&sender);
    message.setSubject(subject);
    const QString header = QString::fromUtf8(message.headerBytes());
    for (const QString &line : header.split("\r\n"))
        QVERIFY2(line.size() <= 78, qPrintable(line));
    const QRegularExpression word("=\\?utf-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    auto decoded = [&](const QString &field) {
        // CR LF is prepended so that a field on the first line also matches. The field runs up to
        // the first CR LF not followed by a blank, and the folds are then removed.
        const QString unfolded = ("\r\n" + header).section("\r\n" + field + ":", 1).section(QRegularExpression("\r\n(?! )"), 0, 0).remove("\r\n");
        QByteArray bytes;
        // The payloads are joined as bytes and decoded once, so the result is compared with the
        // original text.
        for (const QRegularExpressionMatch &m : word.globalMatch(unfolded)) {
            if (m.capturedLength(0) > 75)
                return QString("word too long: ") + m.captured(0);
            bytes += QByteArray::fromBase64(m.captured(1).toLatin1());
        }
        return QString::fromUtf8(bytes);
    };
    QCOMPARE(decoded("Subject"), subject);
    QCOMPARE(decoded("From"), name);
    QVERIFY(header.contains("\"Ing. Jan Hrubes, Ph.D. \" <a@x.test>"));
}

// ASCII with a run no fold can split: a subject over a line goes out as Q
// words; a name only when a line of 998 octets could not hold it (shorter
// names stay as they are, since parsers read split names with blanks added).
void TestMime::runsWithoutBlanks()
{
    // 1200 characters of 'x' cannot fit on one line. The 1000-character name is over 998, while
    // the 200-character name fits.
    const QString subject = QString(1200, QLatin1Char('x'));
    const QString longName = QString(1000, QLatin1Char('n'));
    const QString name = QString(200, QLatin1Char('m'));
    MimeMessage message(false);
    EmailAddress sender("me@x.test", longName);
    EmailAddress to("a@x.test", name);
    message.setSender(&sender);
    message.addTo(&to);
    message.setSubject(subject);
    const QString header = QString::fromUtf8(message.headerBytes());
    auto field = [&](const QString &key) {
        return ("\r\n" + header).section("\r\n" + key + ":", 1).section(QRegularExpression("\r\n(?! )"), 0, 0);
    };
    for (const QString &line : header.split("\r\n"))
        QVERIFY2(line.size() <= (line.contains(name) ? 998 : 78), qPrintable(line));
    // Removes each Q word opener, together with the fold before it, and each "?=" closer, leaving
    // the payload. A run of 'x' or 'n' needs no escapes, so it must equal the input.
    const QRegularExpression qWords("\\s*=\\?utf-8\\?Q\\?|\\?=");
    QCOMPARE(field("Subject").remove(qWords), subject);
    QCOMPARE(field("From").remove(qWords).remove("\r\n"), longName + " <me@x.test>");
    QCOMPARE(field("To").remove("\r\n"), " " + name + " <a@x.test>");
}

void TestMime::attachmentNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("disposition");
    QTest::newRow("ASCII") << "vystup.zip" << "name=\"vystup.zip\"" << "filename=\"vystup.zip\"";
    // A quote inside an ASCII name is escaped with a backslash in both parameters.
    QTest::newRow("quote in an ASCII name") << "a\"b.pdf" << "name=\"a\\\"b.pdf\"" << "filename=\"a\\\"b.pdf\"";
    // The non-ASCII name appears as a quoted encoded word in the type and as an RFC 2231
    // percent-encoded value in the disposition.
    QTest::newRow("Czech") << "Žádost.pdf" << "name=\"=?utf-8?B?xb3DoWRvc3QucGRm?=\""
                           << "filename*=UTF-8''%C5%BD%C3%A1dost.pdf";
    // A long name needs two encoded words in one quoted value, and numbered filename*N* pieces in
    // which only the first carries the charset prefix.
    QTest::newRow("long Czech name in pieces")
        << "Žádost o ověření č. 1234 – Žďár.pdf"
        << "name=\"=?utf-8?B?xb3DoWRvc3QgbyBvdsSbxZllbsOtIMSNLiAxMjM0IOKAkyDFvcSPw6Fy?= =?utf-8?B?LnBkZg==?=\""
        << "filename*0*=UTF-8''%C5%BD%C3%A1dost%20o%20ov%C4%9B%C5%99en%C3%AD%20; filename*1*=%C4%8D.%201234%20%E2%80%93%20%C5%BD%C4%8F%C3%A1r.p;"
           " filename*2*=df";
}

// A name must reach every client whole: quoted when ASCII, else encoded
// (RFC 2047 in the type, RFC 2231 in the disposition).
void TestMime::attachmentNames()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, disposition);
    MimeAttachment part(QByteArray("abc"), name);
    part.setContentType("application/pdf");
    const QString text = part.toString();
    for (const QString &line : text.split("\r\n"))
        QVERIFY2(line.size() <= 78, qPrintable(line));
    // Unfolding first means the checks do not depend on where the folds fall.
    const QString unfolded = QString(text).replace("\r\n ", " ");
    QVERIFY2(unfolded.startsWith("Content-Type: application/pdf; " + type + "\r\n"), qPrintable(unfolded));
    // The disposition is the last header, followed by the blank line that ends the header block.
    QVERIFY2(unfolded.contains("\r\nContent-Disposition: attachment; " + disposition + "\r\n\r\n"), qPrintable(unfolded));
}

void TestMime::textPart()
{
    // The CR LF in the text stays a line break, while non-ASCII bytes are escaped. The body ends
    // with CR LF.
    MimeText text("Dobrý den,\r\nposílám.");
    QCOMPARE(text.toString(), QString("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                      "Dobr=C3=BD den,\r\npos=C3=ADl=C3=A1m.\r\n"));
    MimeHtml html("<p>x</p>");
    QCOMPARE(html.toString(), QString("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>x</p>\r\n"));
}

void TestMime::attachmentFromBytes()
{
    MimeAttachment part(QByteArray("abc"), "a.zip");
    part.setContentType("application/zip");
    QCOMPARE(part.toString(), QString("Content-Type: application/zip; name=\"a.zip\"\r\nContent-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment; filename=\"a.zip\"\r\n\r\nYWJj\r\n"));
    // After prepare(), getHeader holds only the Content-Disposition line. The type and encoding
    // lines are not part of it.
    part.prepare();
    QCOMPARE(part.getHeader(), QString("Content-Disposition: attachment; filename=\"a.zip\"\r\n"));

    QTemporaryDir dir;
    QFile file(dir.filePath("b.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    // The name comes from the file path and the type defaults to application/octet-stream. The
    // inline disposition has no filename, and the Content-ID is written in angle brackets.
    MimeInlineFile inlined(new QFile(file.fileName()));
    inlined.setContentId("img");
    QCOMPARE(inlined.toString(), QString("Content-Type: application/octet-stream; name=\"b.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                                         "Content-ID: <img>\r\nContent-Disposition: inline\r\n\r\nYWJj\r\n"));
}

void TestMime::base64Folding_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("lines");
    // Every 3 bytes become 4 characters, so 57 bytes fill exactly one line of 76.
    QTest::newRow("57 bytes, one line") << 57 << QList<int>{76};
    // 58 bytes give one full line of 76 and then 1 byte left over, which pads out to 4 characters.
    QTest::newRow("58 bytes, two lines") << 58 << QList<int>{76, 4};
    // An empty body is just CR LF, and splitting the empty rest gives one line of length 0.
    QTest::newRow("empty") << 0 << QList<int>{0};
}

void TestMime::base64Folding()
{
    QFETCH(int, size);
    QFETCH(QList<int>, lines);
    MimeFile part(QByteArray(size, 'x'), "x");
    const QString text = part.toString();
    // The body starts after the blank line that ends the headers. Its final CR LF is cut off
    // before splitting.
    const QString body = text.mid(text.indexOf("\r\n\r\n") + 4);
    QVERIFY(body.endsWith("\r\n"));
    const QStringList got = body.chopped(2).split("\r\n");
    QList<int> lengths;
    for (const QString &line : got)
        lengths.append(line.size());
    QCOMPARE(lengths, lines);
}

// A file is encoded block by block; the result must equal encoding it whole,
// also across the blocks' seams.
void TestMime::fileStreamMatchesBytes_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("58 bytes") << 58;
    // 786532 bytes, which leaves one byte over a multiple of 3, so the last group is padded.
    QTest::newRow("over one read block") << 3 * 256 * 1024 + 100;
}

void TestMime::fileStreamMatchesBytes()
{
    QFETCH(int, size);
    QByteArray bytes(size, Qt::Uninitialized);
    // 131 is odd, so any 256 consecutive values of i give every byte value once.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xFF);
    QTemporaryDir dir;
    QFile file(dir.filePath("data.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    MimeAttachment fromFile(new QFile(file.fileName()));
    MimeAttachment fromBytes(bytes, "data.zip");
    QCOMPARE(fromFile.toBytes(), fromBytes.toBytes());
    // readOk is checked after toBytes, since reading happens while the text is produced.
    QVERIFY(fromFile.readOk());
}

void TestMime::unreadableFile()
{
    // Even with an unreadable path the headers are complete, with the name taken from the path.
    // The body is empty.
    MimeAttachment part(new QFile("/nonexistent/dir/a.zip"));
    QCOMPARE(part.toString(), QString("Content-Type: application/octet-stream; name=\"a.zip\"\r\nContent-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment; filename=\"a.zip\"\r\n\r\n\r\n"));
    QVERIFY(!part.readOk());
    QVERIFY(!part.readError().isEmpty());
}

// The reason a file could not be read reaches the sender's message in
// Czech, whatever the encoding; a pipe nobody writes to is refused at once.
void TestMime::unreadableFileSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // Shared by the folder row and the pipe row.
    const QString notRegular = "Nejde o obyčejný soubor (je to například složka nebo roura).";
    QTest::newRow("missing") << "chybí.zip" << "Soubor nebo adresář neexistuje.";
    // The path runs through the regular file "soubor" as if it were a directory.
    QTest::newRow("behind a file") << "soubor/výstup.zip" << "Část cesty není adresář.";
    QTest::newRow("a folder") << "složka" << notRegular;
    QTest::newRow("a pipe") << "roura.zip" << notRegular;
}

void TestMime::unreadableFileSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("soubor"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir("složka"));
    // A FIFO with no writer: opening it for reading could wait forever, so the part must refuse it
    // before reading.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("roura.zip")).constData(), 0600), 0);
    // Both encodings are run so that the reported reason does not depend on the body encoder.
    for (const MimePart::Encoding encoding : {MimePart::EncBase64, MimePart::Enc8Bit}) {
        MimeAttachment part(new QFile(dir.filePath(name)));
        part.setEncoding(encoding);
        // The result is discarded; the call is only there to make the part try the read.
        part.toString();
        QVERIFY(!part.readOk());
        QCOMPARE(part.readError(), reason);
    }
}

void TestMime::zeroCharacterCutsText()
{
    MimeText text(QString("before") + QChar(0) + "after");
    // Text after the NUL character is dropped, leaving only "before".
    QVERIFY(text.toString().endsWith("\r\n\r\nbefore\r\n"));
    MimeMultiPart multi(MimeMultiPart::Mixed);
    MimeText inner(QString("x") + QChar(0) + "y");
    multi.addPart(&inner);
    const QString out = multi.toString();
    // The boundary is the 32 characters after "boundary=". The inner body "x" must be followed
    // straight by the closing delimiter.
    QVERIFY2(out.endsWith("Content-Transfer-Encoding: quoted-printable\r\n\r\nx\r\n--" + out.mid(out.indexOf("boundary=") + 9, 32) + "--\r\n\r\n"),
             qPrintable(out));
}

void TestMime::preparedOnce()
{
    MimeText text("one");
    const QString first = text.toString();
    // The first toString prepared the content, so setText has no effect until prepare() runs
    // again.
    text.setText("two");
    QCOMPARE(text.toString(), first);
    text.prepare();
    QVERIFY(text.toString().endsWith("two\r\n"));
}

void TestMime::multipartWithoutParts()
{
    MimeMultiPart multi(MimeMultiPart::Alternative);
    const QString out = multi.toString();
    // The back-reference makes sure the closing delimiter uses the same 32-hex-digit boundary as
    // the header.
    const QRegularExpression shape("^Content-Type: multipart/alternative; boundary=([0-9a-f]{32})\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n\r\n--\\1--\r\n\r\n$");
    QVERIFY2(shape.match(out).hasMatch(), qPrintable(out));
    // getContent holds only the closing delimiter line when there are no parts.
    QCOMPARE(multi.getContent(), "--" + shape.match(out).captured(1).toLatin1() + "--\r\n");
}

void TestMime::wholeMessage()
{
    MimeMessage message(false);
    EmailAddress sender("me@x.test", "Me");
    EmailAddress to("kp@x.test", "");
    MimeMultiPart content(MimeMultiPart::Mixed);
    MimeText body("Text");
    MimeAttachment file(QByteArray("abc"), "a.pdf");
    message.setSender(&sender);
    message.addTo(&to);
    message.setSubject("S");
    message.setContent(&content);
    message.addPart(&body);
    message.addPart(&file);
    // Counts the parts added to the multipart container, not the container itself.
    QCOMPARE(message.getParts().size(), 2);

    const QString out = message.toString();
    const QString b = out.mid(out.indexOf("boundary=") + 9, 32);
    // The attachment had no setContentType call, so it is written as application/octet-stream.
    QCOMPARE(withoutStamp(out), QString("From: Me <me@x.test>\r\nTo: <kp@x.test>\r\nSubject: S\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=%1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                          "--%1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nText\r\n"
                          "--%1\r\nContent-Type: application/octet-stream; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nYWJj\r\n--%1--\r\n\r\n").arg(b));
    QCOMPARE(message.toString(), out); // headers rebuilt, content prepared once

    // Parts added to anything but a plain multipart container are dropped.
    MimeMessage single(false);
    MimeText only("x");
    single.setContent(&only);
    single.addPart(&body);
    // With a single-part content, getParts reports only that part.
    QCOMPARE(single.getParts(), QList<MimePart *>{&only});
}

void TestMime::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoded");
    // '=' becomes =3D, while printable characters, the blank and '~' stay as they are.
    QTest::newRow("printable stays, = escaped") << QByteArray("a b=c~") << "a b=3Dc~";
    // This byte-level encode escapes CR and LF as well, unlike encodeText, which turns them into
    // line breaks.
    QTest::newRow("controls and high bytes") << QByteArray("\r\n\x7f\xc5\xbe") << "=0D=0A=7F=C5=BE";
    // encode keeps a trailing blank; encodeText escapes a blank before a break.
    QTest::newRow("trailing blank kept") << QByteArray("x ") << "x ";
}

void TestMime::quotedPrintable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoded);
    QCOMPARE(QuotedPrintable::encode(bytes), encoded);
    // Each row must also decode back to the original bytes.
    QCOMPARE(QuotedPrintable::decode(encoded), bytes);
}

void TestMime::quotedPrintableFolding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // 75 characters and the soft-break "=" make a line of 76; the other 25 go to the next line.
    QTest::newRow("100 letters") << QString(100, 'a') << QString(75, 'a') + "=\r\n" + QString(25, 'a');
    // Adding "=C5" after 73 characters would leave no room for the "=" soft break, so the whole
    // escape moves down.
    QTest::newRow("escape moves whole to the next line")
        << QString(73, 'a') + "=C5" << QString(73, 'a') + "=\r\n=C5";
    // The LF stays as it is and counting starts again after it, so 76 'c' split into 75 and 1.
    QTest::newRow("line feed restarts the count") << "ab\n" + QString(76, 'c') << "ab\n" + QString(75, 'c') + "=\r\nc";
}

void TestMime::quotedPrintableFolding()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(MimeContentFormatter(76).format(input, true), expected);
}

void TestMime::quotedPrintableText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    // 160 = 75 + 75 + 10, with a soft break after each full line.
    QTest::newRow("long line gets soft breaks") << QByteArray(160, 'a')
                                                << QByteArray(75, 'a') + "=\r\n" + QByteArray(75, 'a') + "=\r\n" + QByteArray(10, 'a');
    // After 73 characters only one escape of 3 would fit without room for the "=", so both escapes
    // move to the next line.
    QTest::newRow("escape never split") << QByteArray(73, 'a') + "\xc5\xbe" << QByteArray(73, 'a') + "=\r\n=C5=BE";
    // A lone LF, a lone CR and CR LF each become one CR LF.
    QTest::newRow("every line break becomes CR LF") << QByteArray("a\nb\rc\r\nd") << QByteArray("a\r\nb\r\nc\r\nd");
    // A blank before a break, and a tab at the end of the text, are escaped as =20 and =09.
    QTest::newRow("blank before a break escaped") << QByteArray("a \nb\t") << QByteArray("a=20\r\nb=09");
    QTest::newRow("inner blanks and = ") << QByteArray("x = y") << QByteArray("x =3D y");
}

void TestMime::quotedPrintableText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QuotedPrintable::encodeText(text), encoded);
}

// Supplies main with a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestMime)
#include "tst_mime.moc"
