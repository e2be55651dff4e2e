// The client against a scripted server: reply parsing, the failure signals
// of every step, the time-outs and the data as it reaches the server.
#include <QElapsedTimer>
#include <QtTest>

#include "delivery/mail/emailaddress.h"
#include "delivery/mail/mimemessage.h"
#include "delivery/mail/mimetext.h"
#include "delivery/mail/mimefile.h"
#include "delivery/mail/mimemultipart.h"
#include "delivery/mail/smtpclient.h"
#include "scriptedserver.h"
#include "tests/fixtures/peernames.h"

namespace {

// Keeps a message together with the addresses and text it is built from. The message is handed
// their addresses, so they must live as long as it does. unsafeAddressNeverSent changes to after
// construction and expects the message to see that change.
struct Mail {
    EmailAddress from{"me@x.test", "Me"};
    EmailAddress to{"to@x.test", "To"};
    EmailAddress cc{"cc@x.test", ""};
    EmailAddress bcc{"bcc@x.test", "Bcc"};
    MimeText text;
    MimeMessage message{false};
    explicit Mail(const QString &body, bool recipients = true) : text(body)
    {
        message.setSender(&from);
        // Without recipients the transaction goes from MAIL FROM straight to DATA. Scripts for
        // such mail, as in dotStuffing and replyLines, therefore carry three fewer "250" replies.
        if (recipients) {
            message.addTo(&to);
            message.addCc(&cc);
            message.addBcc(&bcc);
        }
        message.setSubject("S");
        message.setContent(&text);
    }
};

// Holds what one converse call observed: client state read right after its last step, and the
// server's record read after a short wait.
struct Run {
    QString failedAt; // "connect", "login", "send" or empty
    // Each smtpError signal as an int, in the order it was emitted. One step can emit two signals:
    // a refused login gives 5 and then 3 in these rows.
    QList<int> errors;
    // Each item the server recorded. Commands appear without their CR LF, and the message data is
    // one item (wholeDialogue reads it at index 7).
    QByteArrayList received;
    QString responseText;
    int responseCode = 0;
    qint64 elapsed = 0;
    bool connectionMade = false;
    // Only the initial value; converse always overwrites it from client.endOfData(), whichever
    // step failed.
    SmtpClient::EndOfData endOfData = SmtpClient::EndOfData::NotWritten;
};

// beforeQuit: ms the socket waits for the server's data or close before QUIT,
// as an event loop in between would.
Run converse(const QByteArrayList &replies, MimeMessage &message, SmtpClient::ConnectionType type = SmtpClient::TcpConnection,
             SmtpClient::AuthMethod method = SmtpClient::AuthPlain, const QString &user = "alice", int sendTimeout = 2000,
             int beforeQuit = 0)
{
    // The server plays the scripted replies in turn. Bracketed items such as "<stall>", "<drop>"
    // or "<pause 800>" steer the server and are not reply text.
    ScriptedServer server(replies);
    const quint16 port = server.startServer();
    SmtpClient client("127.0.0.1", port, type);
    // Short limits keep each run to a few seconds: 1500 ms to connect and 400 ms for a command
    // reply. lateReplies shows the reply after the data may take longer than 800 ms, while an
    // ordinary reply fails at 700 ms.
    client.setConnectionTimeout(1500);
    client.setResponseTimeout(400);
    client.setResponseTimeoutCRLF(1500);
    // The default of 2000 ms is lowered to 500 by sendTimeout and endOfData, so a server that
    // stops reading ends the write quickly.
    client.setSendMessageTimeout(sendTimeout);
    Run run;
    // The lambda holds run by reference. That is sound because the client is destroyed before
    // converse returns run.
    QObject::connect(&client, &SmtpClient::smtpError, [&run](SmtpClient::SmtpError e) { run.errors.append(int(e)); });
    QElapsedTimer timer;
    timer.start();
    // Each step runs only if the one before returned true, and failedAt names the first step that
    // returned false. QUIT is sent only after sendMail succeeded. An empty user is paired with an
    // empty password, which the "empty login" row relies on.
    if (!client.connectToHost())
        run.failedAt = "connect";
    else if (!client.login(user, user.isEmpty() ? QString() : "secret", method))
        run.failedAt = "login";
    else if (!client.sendMail(message))
        run.failedAt = "send";
    else {
        // Gives the socket up to beforeQuit ms to see data or a close that follows the last reply.
        // This lets the "closed after the message was taken" row meet an already closed connection
        // at QUIT.
        if (beforeQuit > 0)
            client.getSocket()->waitForReadyRead(beforeQuit);
        client.quit();
    }
    // The timing covers connect through quit but not the 50 ms wait below.
    run.elapsed = timer.elapsed();
    run.responseText = client.getResponseText();
    run.responseCode = client.getResponseCode();
    run.connectionMade = client.connectionMade();
    run.endOfData = client.endOfData();
    // Let the last command arrive before the server stops.
    QTest::qWait(50);
    run.received = server.received();
    return run;
}

// A line of /proc/self/status in KiB ("VmHWM", the peak resident size since
// the last reset, or "VmRSS"); -1 when it cannot be read.
qint64 statusKiB(const QByteArray &name)
{
    // For a line "VmHWM:\t  2048 kB", the text after "VmHWM:" trims to "2048 kB", and its first
    // word gives 2048. A missing file or line yields -1, which boundedReplies rejects through
    // before > 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Matching the name plus ':' stops one key from matching a longer key that merely begins
        // with it.
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak resident size afresh (Linux: "5" to clear_refs).
bool resetResidentPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opens and the single byte is written. boundedReplies fails on false,
    // so the peak check depends on a kernel that offers this file.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A one-line greeting reused by most scripts.
const QByteArray Greeting = "220 scripted ESMTP";
// A three-line EHLO reply that advertises both login methods used here. Its last line, "250 SIZE
// 1000", is what getResponseText keeps (see wholeDialogue).
const QByteArray Ehlo = "250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000";

} // namespace

// Each slot with a _data twin runs once per row of that table. The PKI fields serve only
// serverNames.
class TestSmtpClient : public QObject
{
    Q_OBJECT
private slots:
    void dialogue_data();
    void dialogue();
    void wholeDialogue();
    void authLogin();
    void dotStuffing();
    void lateReplies_data();
    void lateReplies();
    void sendTimeout();
    void endOfData_data();
    void endOfData();
    void replyLines_data();
    void replyLines();
    void boundedReplies_data();
    void boundedReplies();
    void unsafeAddressNeverSent();
    void connectionRefused();
    void negativeTimeoutMeansDefault();
    void serverNames_data();
    void serverNames();

private:
    // Removed with the test object, taking the generated certificate files with it.
    QTemporaryDir m_dir;
    // Created on the first serverNames_data call, under m_dir, and kept for serverNames, which
    // reads its CA certificate.
    std::unique_ptr<TestPki> m_pki;
};

void TestSmtpClient::dialogue_data()
{
    // "type" holds a ConnectionType as an int. "lastCommand" is the item after which no further
    // command may reach the server; it is empty when nothing may be received at all, and "Posted
    // data" when the message itself comes last.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("failedAt");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<QByteArray>("lastCommand");

    const int tcp = SmtpClient::TcpConnection;
    // Replies in order: greeting, an EHLO reply whose last line is a bare "250", 235 for AUTH, 250
    // for MAIL FROM, 250 for each of three RCPT, 354 for DATA and 250 after the data. The next
    // command is QUIT.
    QTest::newRow("accepted, final line with the code alone")
        << QByteArrayList{Greeting, "250-x\r\n250", "235 ok", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"}
        << tcp << "alice" << "" << QList<int>{} << QByteArray("QUIT");
    // One signal for one refusal, however many lines it has.
    QTest::newRow("greeting 554") << QByteArrayList{"554 go away"} << tcp << "alice" << "connect" << QList<int>{5} << QByteArray();
    QTest::newRow("greeting 554 on two lines") << QByteArrayList{"554-no\r\n554 go away"} << tcp << "alice" << "connect"
                                               << QList<int>{5} << QByteArray();
    // A 250 where the greeting belongs fails connect with 4, the same int as the 4xx rows.
    QTest::newRow("greeting 250") << QByteArrayList{"250 not a greeting"} << tcp << "alice" << "connect" << QList<int>{4}
                                  << QByteArray();
    // The client does not fall back to HELO after a 502, so EHLO is the last command.
    QTest::newRow("EHLO 502, no HELO") << QByteArrayList{Greeting, "502 no"} << tcp << "alice" << "connect" << QList<int>{5}
                                       << QByteArray("EHLO localhost");
    // TlsConnection sends STARTTLS after EHLO. A 454 ends the connect step before any login.
    QTest::newRow("STARTTLS 454")
        << QByteArrayList{Greeting, Ehlo, "454 TLS not available"} << int(SmtpClient::TlsConnection) << "alice" << "connect"
        << QList<int>{4} << QByteArray("STARTTLS");
    // The server answers 220 but never starts a handshake. This is signalled as 0, and no command
    // follows STARTTLS.
    QTest::newRow("no TLS handshake after STARTTLS")
        << QByteArrayList{Greeting, Ehlo, "220 go ahead"} << int(SmtpClient::TlsConnection) << "alice" << "connect" << QList<int>{0}
        << QByteArray("STARTTLS");
    // Bytes sent in clear behind the 220 would pass for the reply to the
    // encrypted EHLO.
    QTest::newRow("data before the TLS handshake")
        << QByteArrayList{Greeting, Ehlo, "220 go ahead\r\n250 INJECTED-BEFORE-TLS"} << int(SmtpClient::TlsConnection) << "alice"
        << "connect" << QList<int>{4} << QByteArray("STARTTLS");
    // The AUTH PLAIN argument is fixed by the user "alice" and the password converse passes. A
    // refused login emits 5 for the reply and then 3.
    QTest::newRow("login refused") << QByteArrayList{Greeting, Ehlo, "535 bad credentials"} << tcp << "alice" << "login"
                                   << QList<int>{5, 3} << QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==");
    // Empty credentials still produce an AUTH PLAIN line instead of skipping the login.
    QTest::newRow("empty login sent as it is") << QByteArrayList{Greeting, Ehlo, "535 no"} << tcp << "" << "login"
                                               << QList<int>{5, 3} << QByteArray("AUTH PLAIN AAA=");
    // The 451 answers MAIL FROM, so no RCPT follows it.
    QTest::newRow("multi-line 4xx signalled once") << QByteArrayList{Greeting, Ehlo, "235 ok", "451-busy\r\n451 try later"} << tcp
                                                   << "alice" << "send" << QList<int>{4} << QByteArray("MAIL FROM: <me@x.test>");
    QTest::newRow("recipient refused") << QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "550 no such user"} << tcp
                                       << "alice" << "send" << QList<int>{5} << QByteArray("RCPT TO: <to@x.test>");
    // Bare "250" replies to the three RCPT commands show that a code alone is accepted there.
    QTest::newRow("data refused") << QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "552 too big"} << tcp
                                  << "alice" << "send" << QList<int>{5} << QByteArray("DATA");
    QTest::newRow("message refused after data")
        << QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "354 go", "554 rejected"} << tcp << "alice"
        << "send" << QList<int>{5} << QByteArray("Posted data");
    // "<stall>" keeps the connection open and silent, so the wait ends by time-out, signalled as
    // 1.
    QTest::newRow("silent greeting") << QByteArrayList{"<stall>"} << tcp << "alice" << "connect" << QList<int>{1} << QByteArray();
    // A close is no time-out: the server or the network ended the connection.
    const int closed = SmtpClient::ConnectionClosedError;
    QTest::newRow("dropped at greeting") << QByteArrayList{"<drop>"} << tcp << "alice" << "connect" << QList<int>{closed}
                                         << QByteArray();
    // A reset is signalled like an orderly drop: ConnectionClosedError, not a time-out.
    QTest::newRow("reset on EHLO") << QByteArrayList{Greeting, "<reset>"} << tcp << "alice" << "connect" << QList<int>{closed}
                                   << QByteArray("EHLO localhost");
    // A login that times out or loses the connection still gets the second signal, 3.
    QTest::newRow("silent on AUTH") << QByteArrayList{Greeting, Ehlo, "<stall>"} << tcp << "alice" << "login" << QList<int>{1, 3}
                                    << QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==");
    QTest::newRow("dropped on AUTH") << QByteArrayList{Greeting, Ehlo, "<drop>"} << tcp << "alice" << "login"
                                     << QList<int>{closed, 3} << QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==");
    QTest::newRow("dropped after data")
        << QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "354 go", "<drop>"} << tcp << "alice" << "send"
        << QList<int>{closed} << QByteArray("Posted data");
    // Closed once the message was taken: what fails at QUIT is no error.
    QTest::newRow("closed after the message was taken")
        << QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "354 go", "250 queued<close>"} << tcp << "alice"
        << "" << QList<int>{} << QByteArray("Posted data");
}

void TestSmtpClient::dialogue()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(int, type);
    QFETCH(QString, user);
    QFETCH(QString, failedAt);
    QFETCH(QList<int>, errors);
    QFETCH(QByteArray, lastCommand);

    Mail mail("Posted data");
    // Every row uses a 2000 ms send time-out and waits up to 300 ms before QUIT.
    const Run run = converse(replies, mail.message, SmtpClient::ConnectionType(type), SmtpClient::AuthPlain, user, 2000, 300);
    QCOMPARE(run.failedAt, failedAt);
    QCOMPARE(run.errors, errors);
    // The worst row waits about one 1500 ms limit, so 3000 ms catches any step that waits twice or
    // longer.
    QVERIFY2(run.elapsed < 3000, "no wait beyond the time-outs");
    QVERIFY(run.connectionMade);
    // An empty lastCommand means the client failed before writing anything.
    if (lastCommand.isEmpty())
        QVERIFY(run.received.isEmpty());
    else if (lastCommand == "Posted data")
        QVERIFY(run.received.last().endsWith("Posted data\r\n\r\n"));
    else {
        // Nothing but TLS handshake bytes follows the last command.
        const qsizetype at = run.received.lastIndexOf(lastCommand);
        // lastIndexOf compares whole items, so the command must have been recorded exactly as
        // written here.
        QVERIFY2(at >= 0, lastCommand.constData());
        // Four capitals at the start of a later item would be another command such as AUTH or
        // QUIT. Latin-1 conversion accepts any bytes, including handshake records.
        for (const QByteArray &later : run.received.mid(at + 1))
            QVERIFY2(!QRegularExpression("^[A-Z]{4}").match(QString::fromLatin1(later)).hasMatch(), later.constData());
    }
}

void TestSmtpClient::wholeDialogue()
{
    Mail mail("Body");
    // Default send time-out and no wait before QUIT.
    const Run run = converse({Greeting, Ehlo, "235 ok", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"}, mail.message);
    QCOMPARE(run.failedAt, QString());
    // The envelope lists To, Cc and Bcc in that order, each as its own RCPT.
    QCOMPARE(run.received.mid(0, 7),
             (QByteArrayList{"EHLO localhost", "AUTH PLAIN AGFsaWNlAHNlY3JldA==", "MAIL FROM: <me@x.test>", "RCPT TO: <to@x.test>",
                             "RCPT TO: <cc@x.test>", "RCPT TO: <bcc@x.test>", "DATA"}));
    // The Bcc recipient is in the envelope only.
    QString data = QString::fromLatin1(run.received.at(7));
    // Date and Message-ID differ on each run, so they are matched by pattern and then removed to
    // allow an exact comparison. The Message-ID ends in the sender's domain.
    const QRegularExpression stamp("Date: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n"
                                   "Message-ID: <[0-9a-f]+\\.\\d+@x\\.test>\r\n");
    QVERIFY2(stamp.match(data).hasMatch(), qPrintable(data));
    data.remove(stamp);
    // Fixed header order: From, To, Cc, Subject, then the MIME headers. The body is followed by
    // two CR LF in the recorded data.
    QCOMPARE(data, QString("From: Me <me@x.test>\r\nTo: To <to@x.test>\r\nCc: <cc@x.test>\r\nSubject: S\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\nBody\r\n\r\n"));
    // QUIT is the ninth item, and no reply is scripted for it.
    QCOMPARE(run.received.at(8), QByteArray("QUIT"));

    // A multi-line reply is one reply; the last line stays.
    Mail other("x");
    // Stalling on AUTH makes login time out while the EHLO reply is still the latest complete
    // reply.
    const Run ehloOnly = converse({Greeting, Ehlo, "<stall>"}, other.message);
    QCOMPARE(ehloOnly.failedAt, QString("login"));
    QCOMPARE(ehloOnly.received.first(), QByteArray("EHLO localhost"));
    // The time-out leaves the previous reply's text and code in place. The text keeps its final CR
    // LF and holds only the last line.
    QCOMPARE(ehloOnly.responseText, QString("250 SIZE 1000\r\n"));
    QCOMPARE(ehloOnly.responseCode, 250);
}

void TestSmtpClient::authLogin()
{
    Mail mail("x");
    // Two 334 prompts, 235 for the login and 250 for MAIL FROM. The stall on the first RCPT makes
    // sendMail fail, which is enough to inspect the login lines.
    const Run run = converse({Greeting, Ehlo, "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "250 ok", "<stall>"}, mail.message,
                             SmtpClient::TcpConnection, SmtpClient::AuthLogin);
    QCOMPARE(run.failedAt, QString("send"));
    // AUTH LOGIN sends the user name and the password each as a line of its own, encoded from the
    // fixed inputs.
    QCOMPARE(run.received.mid(1, 4), (QByteArrayList{"AUTH LOGIN", "YWxpY2U=", "c2VjcmV0", "MAIL FROM: <me@x.test>"}));

    const Run refused = converse({Greeting, Ehlo, "334 VXNlcm5hbWU6", "535 no"}, mail.message, SmtpClient::TcpConnection,
                                 SmtpClient::AuthLogin);
    QCOMPARE(refused.failedAt, QString("login"));
    QCOMPARE(refused.errors, (QList<int>{5, 3}));
    // Code and text come from the refusing reply, which arrived after the user name.
    QCOMPARE(refused.responseCode, 535);
    QCOMPARE(refused.responseText, QString("535 no\r\n"));
}

void TestSmtpClient::dotStuffing()
{
    // The body mixes line endings and leading periods: CR LF, a lone LF, a lone CR, and a period
    // at the very end with no line end.
    Mail mail(".\r\n.x\r\na.b\r\nlone\n.feed\r\nbare\rcr\r\n.", false);
    const Run run = converse({Greeting, Ehlo, "235 ok", "250 ok", "354 go", "250 queued"}, mail.message);
    QCOMPARE(run.failedAt, QString());
    // No recipient: MAIL FROM goes straight to DATA. Lone line ends go out
    // as CR LF, so no server reads a lone period as the end of the data.
    QCOMPARE(run.received.at(3), QByteArray("DATA"));
    // Trace: "." becomes ".."; ".x" becomes "..x"; "a.b" is kept because its period is not at a
    // line start; "lone\n" gains a CR; ".feed" is doubled even after a lone LF; "bare\rcr" splits
    // at CR LF; and the closing "." becomes ".." plus CR LF.
    QVERIFY2(run.received.at(4).endsWith("\r\n\r\n..\r\n..x\r\na.b\r\nlone\r\n..feed\r\nbare\r\ncr\r\n..\r\n\r\n"), run.received.at(4).constData());
}

void TestSmtpClient::lateReplies_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("failedAt");
    QTest::addColumn<QList<int>>("errors");
    // Scripts the dialogue up to the 354 after DATA, with bare 250 replies for the three RCPT
    // commands.
    const QByteArrayList upToData{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "354 go"};
    // Pausing 800 ms passes and 1800 ms fails with 1. The allowance for the reply after the data
    // therefore lies between the two, while a command reply already fails at 700 ms.
    QTest::newRow("end-of-data reply waits longer") << (upToData + QByteArrayList{"<pause 800>250 queued"}) << "" << QList<int>{};
    QTest::newRow("end-of-data reply too late") << (upToData + QByteArrayList{"<pause 1800>250 queued"}) << "send" << QList<int>{1};
    QTest::newRow("command reply too late") << QByteArrayList{Greeting, Ehlo, "<pause 700>235 ok"} << "login" << QList<int>{1, 3};
    QTest::newRow("slow multi-line reply keeps arriving")
        << QByteArrayList{Greeting, "250-a<pause 150>\r\n250-b<pause 150>\r\n250-c<pause 150>\r\n250-d<pause 150>\r\n250-e<pause 150>\r\n250 f",
                          "<stall>"} << "login"
        << QList<int>{1, 3};
}

void TestSmtpClient::lateReplies()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, failedAt);
    QFETCH(QList<int>, errors);
    Mail mail("x");
    // Defaults: 2000 ms send time-out and no wait before QUIT.
    const Run run = converse(replies, mail.message);
    QCOMPARE(run.failedAt, failedAt);
    QCOMPARE(run.errors, errors);
}

void TestSmtpClient::sendTimeout()
{
    // A server that stops reading: the message cannot leave the socket.
    EmailAddress from("me@x.test", "");
    EmailAddress to("to@x.test", "");
    MimeMultiPart content(MimeMultiPart::Mixed);
    // 12 MiB of attachment is more than socket buffers take in, so the write blocks once the
    // server stops reading.
    MimeAttachment big(QByteArray(12 * 1024 * 1024, 'z'), "big.zip");
    content.addPart(&big);
    MimeMessage message(false);
    message.setSender(&from);
    message.addTo(&to);
    message.setContent(&content);
    // The server stops reading after its 354. The 500 ms send limit then decides the outcome,
    // signalled as 2.
    const Run run = converse({Greeting, Ehlo, "235 ok", "250 ok", "250 ok", "354 go<noread>"}, message, SmtpClient::TcpConnection,
                             SmtpClient::AuthPlain, "alice", 500);
    QCOMPARE(run.failedAt, QString("send"));
    QCOMPARE(run.errors, QList<int>{2});
    // With a 500 ms limit, staying under 5000 ms shows the write was abandoned instead of waiting
    // out other limits.
    QVERIFY2(run.elapsed < 5000, qPrintable(QString::number(run.elapsed)));
}

// Whether the server may hold the message: only once the final "." left the
// socket, and then until a complete 250 or 4xx/5xx reply says so; and what
// ended the exchange: a close is told from a time-out, an unreadable reply
// from a continuation line.
void TestSmtpClient::endOfData_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<SmtpClient::EndOfData>("endOfData");
    QTest::addColumn<QList<int>>("errors");
    const QByteArrayList upToData{Greeting, Ehlo, "235 ok", "250 ok", "250", "250", "250", "354 go"};
    // Drops the final 354, so the row's extra item answers DATA itself.
    const QByteArrayList upToDataCommand = upToData.mid(0, upToData.size() - 1);
    // Larger than the socket buffers of both ends.
    const int big = 12 * 1024 * 1024;
    using E = SmtpClient::EndOfData;
    const int silent = SmtpClient::ResponseTimeoutError;
    const int closed = SmtpClient::ConnectionClosedError;
    const int unreadable = SmtpClient::UnreadableReplyError;
    QTest::newRow("accepted") << (upToData + QByteArrayList{"250 queued"}) << 10 << E::Accepted << QList<int>{};
    QTest::newRow("554") << (upToData + QByteArrayList{"554 rejected"}) << 10 << E::Refused << QList<int>{5};
    QTest::newRow("451 on two lines") << (upToData + QByteArrayList{"451-busy\r\n451 try later"}) << 10 << E::Refused
                                      << QList<int>{4};
    QTest::newRow("silent after the end") << (upToData + QByteArrayList{"<stall>"}) << 10 << E::Unconfirmed << QList<int>{silent};
    QTest::newRow("dropped after the end") << (upToData + QByteArrayList{"<drop>"}) << 10 << E::Unconfirmed << QList<int>{closed};
    QTest::newRow("reset after the end") << (upToData + QByteArrayList{"<reset>"}) << 10 << E::Unconfirmed << QList<int>{closed};
    // "<repeat>x" makes a line that never ends. The exchange stops with ReplyTooLongError, and the
    // message's fate stays Unconfirmed.
    QTest::newRow("endless line after the end") << (upToData + QByteArrayList{"250 <repeat>x"}) << 10 << E::Unconfirmed
                                                << QList<int>{SmtpClient::ReplyTooLongError};
    // A continuation line with no final line is not taken as a refusal; the wait ends by time-out.
    QTest::newRow("554 never finished") << (upToData + QByteArrayList{"554-rejected"}) << 10 << E::Unconfirmed
                                        << QList<int>{silent};
    QTest::newRow("554 cut short") << (upToData + QByteArrayList{"554-rejected<close>"}) << 10 << E::Unconfirmed
                                   << QList<int>{closed};
    // A line that looks like success without a three-digit reply code is still unreadable.
    QTest::newRow("enhanced status code without a reply code")
        << (upToData + QByteArrayList{"2.0.0 Ok: queued"}) << 10 << E::Unconfirmed << QList<int>{unreadable};
    QTest::newRow("ok without a code") << (upToData + QByteArrayList{"ok"}) << 10 << E::Unconfirmed << QList<int>{unreadable};
    // A refused DATA means no body was ever written.
    QTest::newRow("DATA refused") << (upToDataCommand + QByteArrayList{"552 too big"}) << 10 << E::NotWritten << QList<int>{5};
    QTest::newRow("silent after 354, nothing read")
        << (upToDataCommand + QByteArrayList{"354 go<noread>"}) << big << E::NotWritten << QList<int>{SmtpClient::SendDataTimeoutError};
    // The 554 follows the 354 at once while the server stops reading. A reply that arrives during
    // the body is signalled as EarlyReplyError, and the end is never written.
    QTest::newRow("reply during the body")
        << (upToDataCommand + QByteArrayList{"354 go\r\n554 too big<noread>"}) << big << E::NotWritten
        << QList<int>{SmtpClient::EarlyReplyError};
    QTest::newRow("cut during the body") << (upToDataCommand + QByteArrayList{"354 go<cut 300>"}) << big << E::NotWritten
                                         << QList<int>{closed};
}

void TestSmtpClient::endOfData()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(int, bodySize);
    QFETCH(SmtpClient::EndOfData, endOfData);
    QFETCH(QList<int>, errors);
    // bodySize 'x' characters: 10 for a quick body, 12 MiB where the body must fill the socket.
    Mail mail(QString(bodySize, QLatin1Char('x')));
    const Run run = converse(replies, mail.message, SmtpClient::TcpConnection, SmtpClient::AuthPlain, "alice", 500);
    // Every state but Accepted comes from a failed sendMail.
    QCOMPARE(run.failedAt, QString(endOfData == SmtpClient::EndOfData::Accepted ? "" : "send"));
    QCOMPARE(run.endOfData, endOfData);
    QCOMPARE(run.errors, errors);
}

// Every reply line begins with three digits followed by a blank, "-" or the
// line's end; any other line ends the exchange as unreadable, never waited
// past as a continuation nor taken for an answer.
void TestSmtpClient::replyLines_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("failedAt");
    QTest::addColumn<QList<int>>("errors");
    // 250 is the code of the final "250 queued" in a complete run. An unreadable greeting leaves
    // the code at 0.
    QTest::addColumn<int>("responseCode");
    const QList<int> unreadable{SmtpClient::UnreadableReplyError};
    QTest::newRow("code and text") << QByteArray("220 ready") << "" << QList<int>{} << 250;
    QTest::newRow("code alone") << QByteArray("220") << "" << QList<int>{} << 250;
    // A continuation line with no text after "220-" is still readable.
    QTest::newRow("continuation lines") << QByteArray("220-one\r\n220-\r\n220 three") << "" << QList<int>{} << 250;
    QTest::newRow("enhanced status code") << QByteArray("2.0.0 ready") << "connect" << unreadable << 0;
    QTest::newRow("no code") << QByteArray("ok") << "connect" << unreadable << 0;
    QTest::newRow("empty line") << QByteArray("") << "connect" << unreadable << 0;
    QTest::newRow("text right after the code") << QByteArray("220ready") << "connect" << unreadable << 0;
    QTest::newRow("blank before the code") << QByteArray(" 220 ready") << "connect" << unreadable << 0;
    QTest::newRow("sign before the code") << QByteArray("+22 ready") << "connect" << unreadable << 0;
    QTest::newRow("two digits") << QByteArray("22 ready") << "connect" << unreadable << 0;
    QTest::newRow("four digits") << QByteArray("2200 ready") << "connect" << unreadable << 0;
    // One unreadable line fails the whole reply; it is not skipped.
    QTest::newRow("unreadable line among continuations") << QByteArray("220-one\r\nready\r\n220 three") << "connect"
                                                         << unreadable << 0;
}

void TestSmtpClient::replyLines()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, failedAt);
    QFETCH(QList<int>, errors);
    QFETCH(int, responseCode);
    Mail mail("x", false);
    // A complete script after the greeting, for mail without recipients.
    const Run run = converse({greeting, Ehlo, "235 ok", "250 ok", "354 go", "250 queued"}, mail.message);
    QCOMPARE(run.failedAt, failedAt);
    QCOMPARE(run.errors, errors);
    QCOMPARE(run.responseCode, responseCode);
    // A failed greeting means the client wrote nothing, not even EHLO.
    if (!failedAt.isEmpty())
        QVERIFY(run.received.isEmpty());
}

// A reply line of 600 octets passes (servers exceed RFC 5321's 512); a
// longer line than the limit, or a reply past its total size, ends the
// exchange at once, whatever the server keeps sending, and the memory the
// reply takes stays small.
void TestSmtpClient::boundedReplies_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("failedAt");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<int>("bodySize"); // octets of the message text
    // "250-" plus 596 octets makes 600 octets per line before CR LF.
    const QByteArray x600 = QByteArray(596, 'x');
    const QByteArrayList accepted{"250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"};
    QByteArray manyLines;
    // 50 lines of 602 octets with CR LF make 30,100 octets, each line within the line limit.
    for (int i = 0; i < 50; ++i)
        manyLines += "250-" + x600 + "\r\n";
    QByteArray tooManyLines;
    // At 602 octets a line, these lines total a little more than twice MaxReply, while every line
    // stays under the line limit.
    for (int i = 0; i < 2 * SmtpClient::MaxReply / 600; ++i)
        tooManyLines += "250-" + x600 + "\r\n";
    const int tooLong = SmtpClient::ReplyTooLongError;

    // accepted answers MAIL FROM, three RCPT, DATA and the data.
    QTest::newRow("600-octet greeting") << (QByteArrayList{"220 " + x600, Ehlo, "235 ok"} + accepted) << "" << QList<int>{} << 1;
    QTest::newRow("50 continuation lines of 600 octets")
        << (QByteArrayList{Greeting, manyLines + "250 AUTH PLAIN", "235 ok"} + accepted) << "" << QList<int>{} << 1;
    // The limit counts CR LF: 4 + 4090 + 2 octets pass, one more does not.
    QTest::newRow("greeting of exactly 4,096 octets")
        << (QByteArrayList{"220 " + QByteArray(4090, 'x'), Ehlo, "235 ok"} + accepted) << "" << QList<int>{} << 1;
    QTest::newRow("greeting of 4,097 octets") << QByteArrayList{"220 " + QByteArray(4091, 'x')} << "connect"
                                              << QList<int>{tooLong} << 1;
    QTest::newRow("5,000-octet greeting") << QByteArrayList{"220 " + QByteArray(4996, 'x')} << "connect" << QList<int>{tooLong} << 1;
    QTest::newRow("5,000-octet continuation line")
        << QByteArrayList{Greeting, "250-" + QByteArray(4996, 'x') + "\r\n250 ok"} << "connect" << QList<int>{tooLong} << 1;
    QTest::newRow("endless greeting line") << QByteArrayList{"220 <repeat>x"} << "connect" << QList<int>{tooLong} << 1;
    // Continuation lines repeated without end, each short enough to pass alone.
    QTest::newRow("endless continuation lines")
        << QByteArrayList{"<repeat>220-" + x600 + "\r\n"} << "connect" << QList<int>{tooLong} << 1;
    QTest::newRow("reply past the total size")
        << QByteArrayList{Greeting, tooManyLines + "250 ok"} << "connect" << QList<int>{tooLong} << 1;
    // Said as it is: not as a refused login.
    QTest::newRow("endless line answering the login")
        << QByteArrayList{Greeting, Ehlo, "235 <repeat>x"} << "login" << QList<int>{tooLong} << 1;
    QTest::newRow("endless line after the data")
        << (QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 <repeat>x"})
        << "send" << QList<int>{tooLong} << 1;
    // Flooding from the 354 on while the body goes out slowly: nobody reads
    // replies while writing, so the flood ends the exchange at once.
    QTest::newRow("flood while the body is written")
        << (QByteArrayList{Greeting, Ehlo, "235 ok", "250 ok", "250 ok", "250 ok", "250 ok", "<slowread>354 go\r\n<repeat>x"})
        << "send" << QList<int>{SmtpClient::EarlyReplyError} << 8 * 1024 * 1024;
}

void TestSmtpClient::boundedReplies()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, failedAt);
    QFETCH(QList<int>, errors);
    QFETCH(int, bodySize);
    // The message is encoded before the peak is measured: only what the
    // exchange itself takes counts.
    Mail mail(QString(bodySize, QLatin1Char('x')));
    mail.message.contentBytes();
    // The peak is reset first, so grown is how far it rose above the resident size measured just
    // before the run.
    QVERIFY(resetResidentPeak());
    const qint64 before = statusKiB("VmRSS");
    const Run run = converse(replies, mail.message);
    // Both values are in KiB, so the bound below is 16 MiB.
    const qint64 grown = statusKiB("VmHWM") - before;
    QVERIFY(before > 0);
    QCOMPARE(run.failedAt, failedAt);
    QCOMPARE(run.errors, errors);
    QVERIFY2(run.elapsed < 3000, qPrintable(QString::number(run.elapsed)));
    // The peak grew by far less than the flood (the server stops at 64 MiB).
    QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
    // A reply cut off as too long leaves no text, unlike the time-out in wholeDialogue, so nothing
    // of it is kept.
    if (!errors.isEmpty())
        QCOMPARE(run.responseText, QString());
}

void TestSmtpClient::unsafeAddressNeverSent()
{
    Mail mail("x");
    // The address carries CR LF and a second RCPT line.
    mail.to.setAddress("to@x.test>\r\nRCPT TO: <evil@x.test");
    const Run run = converse({Greeting, Ehlo, "235 ok", "250 ok", "250 ok", "250 ok"}, mail.message);
    QCOMPARE(run.failedAt, QString("send"));
    // Not even MAIL FROM went out, so the address is rejected before the transaction starts and
    // the scripted 250 replies go unused.
    QCOMPARE(run.received.last(), QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA=="));
}

void TestSmtpClient::connectionRefused()
{
    quint16 port;
    {
        // Starts a server and destroys it to obtain a port with no listener. The 100 ms wait comes
        // before the port is reused.
        ScriptedServer server({});
        port = server.startServer();
    }
    QTest::qWait(100);
    // Refused and not found are told apart from a time-out.
    const QList<QPair<QString, QAbstractSocket::SocketError>> hosts{
        {"127.0.0.1", QAbstractSocket::ConnectionRefusedError}, {"no-such-host.invalid", QAbstractSocket::HostNotFoundError}};
    for (const auto &[host, reason] : hosts) {
        SmtpClient client(host, port, SmtpClient::TcpConnection);
        client.setConnectionTimeout(2000);
        QList<int> errors;
        connect(&client, &SmtpClient::smtpError, [&errors](SmtpClient::SmtpError e) { errors.append(int(e)); });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!client.connectToHost());
        // Either cause gives one ConnectionFailedError, and connectionError tells the causes
        // apart.
        QCOMPARE(errors, QList<int>{SmtpClient::ConnectionFailedError});
        QCOMPARE(client.connectionError(), reason);
        QVERIFY(!client.connectionMade());
        // Only a loose bound: the 2000 ms connection limit plus margin.
        QVERIFY(timer.elapsed() < 3000);
    }
}

// -1 would otherwise wait for ever on a silent server.
void TestSmtpClient::negativeTimeoutMeansDefault()
{
    // The constructor and getters only are used; nothing connects to port 25.
    SmtpClient client("127.0.0.1", 25, SmtpClient::TcpConnection);
    const int connection = client.getConnectionTimeout();
    const int response = client.getResponseTimeout();
    const int send = client.getSendMessageTimeout();
    // Each negative value leaves the earlier value unchanged, whether -1 or -5.
    client.setConnectionTimeout(-1);
    client.setResponseTimeout(-1);
    client.setSendMessageTimeout(-5);
    QCOMPARE(client.getConnectionTimeout(), connection);
    QCOMPARE(client.getResponseTimeout(), response);
    QCOMPARE(client.getSendMessageTimeout(), send);
}

void TestSmtpClient::serverNames_data()
{
    QString error;
    // The PKI is built once and reused by every row and by serverNames.
    if (!m_pki) {
        m_pki = std::make_unique<TestPki>(m_dir.filePath("pki"));
        QVERIFY2(m_pki->create(&error), qPrintable(error));
    }
    QVERIFY2(PeerNames::addRows(*m_pki, false, &error), qPrintable(error));
}

// Implicit TLS to a server whose certificate names the host only to a lax
// check: the handshake fails before EHLO, let alone the login.
void TestSmtpClient::serverNames()
{
    QFETCH(PeerNames::Case, row);
    PeerNames::Probe probe(*m_pki, row, "220 probe ESMTP");
    QString error;
    QVERIFY2(probe.start(&error), qPrintable(error));
    // The extra CA is set only around construction and then cleared, so clients created later in
    // the run do not receive it.
    SmtpClient::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(m_pki->caCertificate()));
    SmtpClient client(row.host, probe.port(), SmtpClient::SslConnection);
    SmtpClient::setExtraCaCertificatesForTesting({});
    client.setConnectionTimeout(3000);
    client.setResponseTimeout(400);
    // The result is not checked; the outcome is judged by what the probe saw.
    client.connectToHost();
    PeerNames::expectQtToTakeCommonName();
    QVERIFY2(probe.requestAsExpected(&error), qPrintable(error));
    // When no request bytes reached the probe, the client must report a failed handshake.
    if (probe.requestBytes() == 0)
        QCOMPARE(client.connectionError(), QAbstractSocket::SslHandshakeFailedError);
}

// Runs the tests with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestSmtpClient)
#include "tst_smtpclient.moc"
