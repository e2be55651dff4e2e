// The ISDS client layer: records, the ring of files, logging, and
// CreateMessage against the mock ISDS service.
#include "delivery/isds/isds.h"
#include "tests/fixtures/mockisds.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Everything written to standard error while it lives.
class StderrCapture
{
public:
    // Flushes stderr before redirecting so output buffered earlier is not written into the
    // capture. Then it saves the real descriptor with dup and points descriptor 2 at the temporary
    // file.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    // Restores stderr only once: m_saved is -1 after the first call, so the destructor's call
    // after an explicit finish() only reads the file again.
    QByteArray finish()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        // Reads the file again by name because the bytes went straight to the descriptor and not
        // through m_file's QIODevice.
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Restores stderr even when a QVERIFY returns early from the test function. Otherwise the rest
    // of the run would write into the temporary file.
    ~StderrCapture() { finish(); }

private:
    // Receives everything written to descriptor 2 between construction and finish().
    QTemporaryFile m_file;
    // The saved original stderr descriptor, or -1 once it has been restored.
    int m_saved = -1;
};

// Sets the layer's global debug level for one scope. On leaving, it always returns to -1, which
// the logLevels "default" row shows prints no tagged lines.
struct Level
{
    explicit Level(int level) { isds_set_debug_level(level); }
    ~Level() { isds_set_debug_level(-1); }
};

// Joins the descriptions in iteration order: a ring of files "a", "b", "c" gives "abc". A null
// ring gives an empty string because a new iterator on nullptr is already finished.
QString ringNames(isds_file *ring)
{
    QString names;
    isds_files_iter *iter = isds_files_iter_new(ring);
    for (; !isds_files_iter_finished(iter); isds_files_iter_next(iter))
        names += QString::fromUtf8(isds_files_iter_file(iter)->description);
    isds_files_iter_delete(iter);
    return names;
}

const char *const boxUser = "usr123";
const char *const boxPassword = "Tajne-heslo-9";
// The explicit length keeps the bytes after the embedded zero byte; the constructor without a
// length stops at the first zero.
const QByteArray pdf("%PDF-1.4\n\x00\x01\xfe\xff\n%%EOF\n", 19);

} // namespace

class TestIsdsLayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Holds the server and CA PEM data created once in initTestCase and used by every connection.
    MockPki m_pki;

    // A connection with credentials to a freshly started mock.
    isds_conn *connect(MockIsds &mock, const QStringList &arguments)
    {
        // Starts the mock with the shared user and password followed by the caller's extra
        // arguments, and returns nullptr if it fails to start; callers then print mock.error().
        // The connection gets the same credentials, so a test changes them only when it needs a
        // refused login.
        if (!mock.start(m_pki.serverPem, QStringList{QStringLiteral("--user"), QString::fromUtf8(boxUser),
                                                      QStringLiteral("--password"), QString::fromUtf8(boxPassword)}
                                             + arguments))
            return nullptr;
        // The CA comes from m_pki, so the layer checks the mock's server certificate against it
        // the way it would check a real server.
        isds_conn *conn = isds_conn_new(m_pki.caPem.toUtf8().constData(), mock.hostUtf8().constData());
        if (conn) {
            isds_conn_set_credentials(conn, boxUser, boxPassword);
            // Short timeouts limit how long a test can hang on a mock that stops answering.
            isds_conn_set_timeouts(conn, 3, 3, 3);
        }
        return conn;
    }

    // Fills out with one recipient, an annotation and file as its only PDF attachment. Both out
    // and file must outlive the send: file points into pdf's data and is linked into out's ring by
    // its address.
    static void mainPdf(isds_out *out, isds_file *file)
    {
        isds_out_init(out);
        out->db_id_recipient = "abc12de";
        out->dm_annotation = "Žádost";
        isds_file_init(file);
        file->data = pdf.constData();
        file->length = int(pdf.size());
        file->description = "zadost.pdf";
        file->mime_type = "application/pdf";
        file->file_meta_type = 1;
        isds_out_add(out, file);
    }

private slots:
    // The PKI is created once for the whole run; if creation fails, the test reports m_pki.error.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_pki.create(m_dir.path()), qPrintable(m_pki.error));
    }

    void endpoints_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("base");
        QTest::newRow("no scheme") << QByteArray("ws1.czebox.cz") << QStringLiteral("https://ws1.czebox.cz");
        QTest::newRow("https") << QByteArray("https://127.0.0.1:8443") << QStringLiteral("https://127.0.0.1:8443");
        QTest::newRow("http") << QByteArray("http://localhost") << QStringLiteral("http://localhost");
    }

    // Each of the four endpoints is the base plus a fixed path. After isds_conn_done, soap and
    // host are null, which shows the struct's resources were released.
    void endpoints()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, base);
        isds_conn conn;
        QCOMPARE(isds_conn_init(&conn, m_pki.caPem.toUtf8().constData(), host.constData()), 0);
        QCOMPARE(QString::fromUtf8(conn.dm_info_endpoint), base + QStringLiteral("/DS/dx"));
        QCOMPARE(QString::fromUtf8(conn.dm_operation_endpoint), base + QStringLiteral("/DS/dz"));
        QCOMPARE(QString::fromUtf8(conn.dm_search_endpoint), base + QStringLiteral("/DS/df"));
        QCOMPARE(QString::fromUtf8(conn.dm_manage_endpoint), base + QStringLiteral("/DS/DsManage"));
        isds_conn_done(&conn);
        QVERIFY(!conn.soap && !conn.host);
    }

    // A null host falls back to the default test host.
    void defaultHostIsTestEnvironment()
    {
        isds_conn *conn = isds_conn_new(m_pki.caPem.toUtf8().constData(), nullptr);
        QVERIFY(conn);
        QCOMPARE(QByteArray(conn->host), QByteArray("ws1.czebox.cz"));
        isds_conn_delete(conn);
    }

    // Three ways to have no usable CA: a null pointer, an empty name, and a path that does not
    // exist.
    void badCaFile_data()
    {
        QTest::addColumn<QByteArray>("caFile");
        QTest::addColumn<bool>("none");
        QTest::newRow("none given") << QByteArray() << true;
        QTest::newRow("empty name") << QByteArray("") << false;
        QTest::newRow("missing") << QByteArray("/nonexistent/ca.pem") << false;
    }

    // No CA file means no connection: nothing falls back to an unchecked
    // server or to a file in the working directory.
    void badCaFile()
    {
        QFETCH(QByteArray, caFile);
        QFETCH(bool, none);
        isds_conn conn;
        // Silences the error lines the failed init writes to stderr, so they do not clutter the
        // test output.
        StderrCapture quiet;
        // Return code and conn.error both equal 3. Every pointer stays null, so a failed init
        // leaves nothing to free.
        QCOMPARE(isds_conn_init(&conn, none ? nullptr : caFile.constData(), "127.0.0.1"), 3);
        QCOMPARE(conn.error, 3);
        QVERIFY(!conn.soap && !conn.host && !conn.cacerts_file && !conn.dm_operation_endpoint);
        // isds_conn_new fails in the same way and returns null instead of a half-built connection.
        QVERIFY(!isds_conn_new(none ? nullptr : caFile.constData(), "127.0.0.1"));
    }

    void tlsCannotBeSwitchedOff()
    {
        // Asking to turn TLS off returns 1, and TLS stays on.
        QCOMPARE(isds_set_tls(0), 1);
        QCOMPARE(isds_get_tls(), 1);
    }

    // Indices outside the ring (equal to size, negative, or any index on an empty ring) remove
    // nothing, return null and leave the ring as it was.
    void ringRemove_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("left");
        QTest::newRow("only file") << 1 << 0 << QStringLiteral("a") << QString();
        QTest::newRow("second of two") << 2 << 1 << QStringLiteral("b") << QStringLiteral("a");
        QTest::newRow("first of three") << 3 << 0 << QStringLiteral("a") << QStringLiteral("bc");
        QTest::newRow("middle of three") << 3 << 1 << QStringLiteral("b") << QStringLiteral("ac");
        QTest::newRow("past the end") << 2 << 2 << QString() << QStringLiteral("ab");
        QTest::newRow("negative") << 2 << -1 << QString() << QStringLiteral("ab");
        QTest::newRow("empty ring") << 0 << 0 << QString() << QString();
    }

    // Builds a ring of size files in add order and removes the one at index. For example, "middle
    // of three" removes "b", leaving "ac" with a count of 2.
    void ringRemove()
    {
        QFETCH(int, size);
        QFETCH(int, index);
        QFETCH(QString, removed);
        QFETCH(QString, left);
        const char *names[] = {"a", "b", "c"};
        isds_file files[3];
        isds_out out;
        isds_out_init(&out);
        for (int i = 0; i < size; ++i) {
            isds_file_init(&files[i]);
            files[i].description = names[i];
            isds_out_add(&out, &files[i]);
        }
        isds_file *file = isds_out_remove(&out, index);
        QCOMPARE(file ? QString::fromUtf8(file->description) : QString(), removed);
        QCOMPARE(ringNames(out.files), left);
        QCOMPARE(isds_out_files_count(&out), int(left.size()));
        // Removal must relink neighbours so the ring stays circular and doubly linked in both
        // directions from the head.
        if (!left.isEmpty()) {
            // The ring still closes both ways.
            QCOMPARE(out.files->prev->next, out.files);
            QCOMPARE(out.files->next->prev, out.files);
        }
    }

    // The first file added is the head. next() returns true while it moves to a different file,
    // and false when it would wrap back to the head; after that, finished() is true.
    void iteration()
    {
        isds_files_iter *empty = isds_files_iter_new(nullptr);
        QVERIFY(isds_files_iter_finished(empty));
        isds_files_iter_delete(empty);

        const char *names[] = {"a", "b", "c"};
        isds_file files[3];
        isds_file *ring = nullptr;
        for (int i = 0; i < 3; ++i) {
            isds_file_init(&files[i]);
            files[i].description = names[i];
            isds_files_add(&ring, &files[i]);
        }
        isds_files_iter *iter = isds_files_iter_new(ring);
        QCOMPARE(isds_files_iter_file(iter), &files[0]);
        QVERIFY(isds_files_iter_next(iter));
        QCOMPARE(isds_files_iter_file(iter), &files[1]);
        QVERIFY(isds_files_iter_next(iter));
        QCOMPARE(isds_files_iter_file(iter), &files[2]);
        QVERIFY(!isds_files_iter_finished(iter));
        QVERIFY(!isds_files_iter_next(iter));
        QVERIFY(isds_files_iter_finished(iter));
        isds_files_iter_delete(iter);
    }

    // -1 prints no tagged lines, 3 prints ERROR lines only, and 7 prints every level.
    void logLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("errors");
        QTest::addColumn<bool>("debug");
        QTest::newRow("default") << -1 << false << false;
        QTest::newRow("errors only") << 3 << true << false;
        QTest::newRow("everything") << 7 << true << true;
    }

    void logLevels()
    {
        QFETCH(int, level);
        QFETCH(bool, errors);
        QFETCH(bool, debug);
        QByteArray text;
        {
            Level l(level);
            StderrCapture capture;
            // Fails (an ERROR line) after its start line (DEBUG); the
            // credentials log the deprecated log-out (WARNING).
            QVERIFY(!isds_conn_new("/nonexistent/ca.pem", "127.0.0.1"));
            isds_conn conn;
            // Zeroing lets isds_conn_done run on a struct that was never initialised, because
            // every pointer it might release is null.
            std::memset(&conn, 0, sizeof conn);
            isds_conn_set_credentials(&conn, "a", "b");
            isds_conn_done(&conn);
            text = capture.finish();
        }
        // The runtime's own fault report is printed whatever the level; only
        // the layer's tagged lines follow the level.
        QByteArrayList lines;
        // Keeps only lines with the layer's level tags, leaving out the runtime's own report.
        for (const QByteArray &line : text.split('\n'))
            if (line.startsWith("ERROR ") || line.startsWith("WARNING ") || line.startsWith("INFO ")
                || line.startsWith("DEBUG "))
                lines << line;
        QCOMPARE(lines.contains("ERROR isds_conn_new(): initialization failed"), errors);
        QCOMPARE(lines.contains("DEBUG isds_conn_new(): start"), debug);
        // The WARNING line follows the debug flag: it is hidden at level 3 and shown at 7.
        QCOMPARE(lines.contains("WARNING isds_conn_logout(): function is depredecated"), debug);
        if (level < 0)
            QVERIFY(lines.isEmpty());
        // At level 3, every tagged line must be an ERROR line.
        if (level == 3)
            for (const QByteArray &line : lines)
                QVERIFY2(line.startsWith("ERROR "), line.constData());
    }

    // Each --answer value selects a mock reply. The columns give the expected returned id,
    // conn->error, soap_code, status code and message, and refused_id.
    void createMessage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("soapCode");
        QTest::addColumn<QByteArray>("statusCode");
        QTest::addColumn<QString>("statusMessage");
        QTest::addColumn<QByteArray>("refusedId");
        const QString missingBox = QStringLiteral("Datová schránka příjemce neexistuje.");
        QTest::newRow("accepted") << QStringLiteral("ok") << QByteArray(boxPassword) << QByteArray("4711081") << 0
                                  << 0 << QByteArray("0000") << QStringLiteral("Provedeno úspěšně.") << QByteArray();
        QTest::newRow("status without id") << QStringLiteral("status") << QByteArray(boxPassword) << QByteArray()
                                           << 0 << 0 << QByteArray("1216") << missingBox << QByteArray();
        // A status code longer than the layer accepts gives error 8, and no status code or message
        // is kept.
        QTest::newRow("status code too long") << QStringLiteral("longstatus") << QByteArray(boxPassword)
                                              << QByteArray() << 8 << 0 << QByteArray() << QString() << QByteArray();
        // Strict reading: an answer without its required status is refused
        // even though it carries a message id (44: the runtime's occurrence error).
        QTest::newRow("answer without status") << QStringLiteral("nostatus") << QByteArray(boxPassword)
                                               << QByteArray() << 5 << 44 << QByteArray() << QString() << QByteArray();
        // The wrong password makes the mock refuse the login: soap_code 401, error 5 and no id.
        QTest::newRow("refused login") << QStringLiteral("ok") << QByteArray("wrong") << QByteArray() << 5 << 401
                                       << QByteArray() << QString() << QByteArray();
        // An id is a delivery only with the status 0000 and HTTP 200; one
        // that came with anything else is kept to tell the user.
        QTest::newRow("empty id with 1216") << QStringLiteral("emptyid") << QByteArray(boxPassword) << QByteArray()
                                            << 0 << 0 << QByteArray("1216") << missingBox << QByteArray();
        QTest::newRow("blank id with 1216") << QStringLiteral("blankid") << QByteArray(boxPassword) << QByteArray()
                                            << 0 << 0 << QByteArray("1216") << missingBox << QByteArray();
        QTest::newRow("<dmID/> with 0000") << QStringLiteral("selfclosingid") << QByteArray(boxPassword) << QByteArray()
                                           << 0 << 0 << QByteArray("0000")
                                           << QStringLiteral("Zpráva byla úspěšně odeslána") << QByteArray();
        // The id arrived with status 1216, so it is not returned as a delivery; it is kept in
        // refused_id as "123".
        QTest::newRow("id 123 with 1216") << QStringLiteral("id1216") << QByteArray(boxPassword) << QByteArray() << 0
                                          << 0 << QByteArray("1216") << missingBox << QByteArray("123");
        // A normal 0000 answer sent with HTTP 500 is still no delivery: error 5, soap_code 500,
        // and the id goes to refused_id.
        QTest::newRow("normal answer with HTTP 500") << QStringLiteral("ok500") << QByteArray(boxPassword)
                                                     << QByteArray() << 5 << 500 << QByteArray("0000")
                                                     << QStringLiteral("Provedeno úspěšně.") << QByteArray("4711081");
    }

    void createMessage()
    {
        QFETCH(QString, answer);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, id);
        QFETCH(int, error);
        QFETCH(int, soapCode);
        QFETCH(QByteArray, statusCode);
        QFETCH(QString, statusMessage);
        QFETCH(QByteArray, refusedId);

        MockIsds mock;
        isds_conn *conn = connect(mock, {QStringLiteral("--answer"), answer});
        QVERIFY2(conn, qPrintable(mock.error()));
        // Sets the row's password after connect, so the "refused login" row sends "wrong" while
        // the mock still expects the real one.
        isds_conn_set_credentials(conn, boxUser, password.constData());
        isds_out out;
        isds_file file;
        mainPdf(&out, &file);
        // The returned id belongs to the caller and is released with std::free. A null result
        // becomes an empty QByteArray, which matches the rows with no id.
        char *result = ws_create_message(conn, &out);
        QCOMPARE(QByteArray(result), id);
        std::free(result);
        QCOMPARE(conn->error, error);
        QCOMPARE(conn->soap_code, soapCode);
        QCOMPARE(QByteArray(conn->status_code), statusCode);
        // A null status_message maps to a null QString, so the rows without a message compare
        // equal.
        QCOMPARE(conn->status_message ? QString::fromUtf8(conn->status_message) : QString(), statusMessage);
        // A null refused_id also maps to an empty array, which matches an empty refusedId.
        QCOMPARE(QByteArray(conn->refused_id), refusedId);
        isds_conn_delete(conn);
    }

    // An id made only of white space or characters that show as nothing
    // names no message, whatever the status.
    void invisibleIdIsNoId_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("no-break space") << QStringLiteral("\u00a0") << false;
        QTest::newRow("en quad and hair space") << QStringLiteral("\u2000\u200a") << false;
        QTest::newRow("zero-width space") << QStringLiteral("\u200b") << false;
        QTest::newRow("narrow no-break and medium mathematical space") << QStringLiteral("\u202f\u205f") << false;
        QTest::newRow("ideographic space between tabs") << QStringLiteral("\t\u3000\t") << false;
        QTest::newRow("byte order mark") << QStringLiteral("\ufeff") << false;
        QTest::newRow("a digit among them") << QStringLiteral("\u00a01\u200b") << true;
        QTest::newRow("a letter next to them") << QStringLiteral("\u3000\u017e") << true;
    }

    // The mock answers 0000 with the given id. When the id is invisible, it comes back neither as
    // a delivery nor in refused_id, and error stays 0. When the id holds a digit or letter, it
    // comes back exactly as given, invisible characters included.
    void invisibleIdIsNoId()
    {
        QFETCH(QString, given);
        QFETCH(bool, delivered);
        MockIsds mock;
        isds_conn *conn = connect(mock, {QStringLiteral("--answer"), QStringLiteral("givenid"), QStringLiteral("--id"), given});
        QVERIFY2(conn, qPrintable(mock.error()));
        isds_out out;
        isds_file file;
        mainPdf(&out, &file);
        char *result = ws_create_message(conn, &out);
        QCOMPARE(QString::fromUtf8(result), delivered ? given : QString());
        std::free(result);
        QCOMPARE(conn->error, 0);
        QCOMPARE(QByteArray(conn->status_code), QByteArray("0000"));
        QVERIFY(!conn->refused_id);
        isds_conn_delete(conn);
    }

    // file_meta_type 5 is refused with error 9 before anything is sent: the mock has recorded no
    // request.
    void invalidMetaTypeIsNotSent()
    {
        MockIsds mock;
        isds_conn *conn = connect(mock, {});
        QVERIFY2(conn, qPrintable(mock.error()));
        isds_out out;
        isds_file file;
        mainPdf(&out, &file);
        file.file_meta_type = 5;
        QVERIFY(!ws_create_message(conn, &out));
        QCOMPARE(conn->error, 9);
        QCOMPARE(mock.requests().size(), 0);
        isds_conn_delete(conn);
    }

    // Every optional envelope field and a second file with XML content: what
    // goes out is what the schema allows.
    void fullEnvelope()
    {
        // Starts a mock with default arguments; it answers with an id that the test only checks is
        // not null.
        MockIsds mock;
        isds_conn *conn = connect(mock, {});
        QVERIFY2(conn, qPrintable(mock.error()));
        isds_out out;
        isds_file file;
        mainPdf(&out, &file);
        // yes is 7, yet it goes out as "true", so any nonzero flag counts as true.
        int yes = 7, no = 0;
        long unitNum = 42, law = 12345678901L, year = 2024;
        // Optional fields are pointers, where null means leave the element out. Here every one is
        // set, and the locals must live until the send.
        out.dm_ovm = &yes;
        out.dm_personal_delivery = &no;
        out.dm_allow_subst_delivery = &yes;
        out.dm_sender_org_unit = "Kancelář";
        out.dm_sender_org_unit_num = &unitNum;
        out.dm_recipient_org_unit = "Podatelna";
        out.dm_recipient_org_unit_num = &unitNum;
        out.dm_to_hands = "Jan Novák";
        out.dm_recipient_ref_number = "KP-1/2024";
        out.dm_recipient_ident = "R-1";
        out.dm_sender_ref_number = "S-1";
        out.dm_sender_ident = "I-1";
        out.dm_legal_title_law = &law;
        out.dm_legal_title_year = &year;
        out.dm_legal_title_sect = "16";
        out.dm_legal_title_par = "3";
        out.dm_legal_title_point = "a";
        const QByteArray xml("<meta xmlns=\"urn:stilmar:test\">ověření</meta>");
        isds_file meta;
        isds_file_init(&meta);
        // With content_kind 1, the second file must travel as XML content (hasXmlContent), and its
        // raw bytes appear in the body unchanged.
        meta.content_kind = 1;
        meta.data = xml.constData();
        meta.length = int(xml.size());
        meta.description = "meta.xml";
        meta.mime_type = "application/xml";
        meta.file_meta_type = 4;
        // file_guid and up_file_guid are passed through as given on the second file.
        meta.file_guid = "g2";
        meta.up_file_guid = "g1";
        isds_out_add(&out, &meta);

        char *id = ws_create_message(conn, &out);
        QVERIFY(id);
        std::free(id);
        const QList<QByteArray> requests = mock.requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest request = RecordedRequest::parse(requests.first());
        // No element may be sent as nil; optional elements are either filled or left out.
        QVERIFY(request.nilElements.isEmpty());
        QCOMPARE(request.envelope.value(QStringLiteral("dmLegalTitleLaw")), QStringLiteral("1234567890"));
        QCOMPARE(request.envelope.value(QStringLiteral("dmOVM")), QStringLiteral("true"));
        QCOMPARE(request.envelope.value(QStringLiteral("dmPersonalDelivery")), QStringLiteral("false"));
        QCOMPARE(request.envelope.value(QStringLiteral("dmToHands")), QStringLiteral("Jan Novák"));
        QCOMPARE(request.files.size(), 2);
        QCOMPARE(request.files.at(1).attributes.value(QStringLiteral("dmFileMetaType")), QStringLiteral("meta"));
        QVERIFY(request.files.at(1).hasXmlContent);
        QVERIFY(request.body.contains(xml));
        // Validates the whole CreateMessage document against the schema; an empty report means it
        // passed.
        const QString report = validateAgainstSchema(request.createMessageDocument());
        QVERIFY2(report.isEmpty(), qPrintable(report));
        isds_conn_delete(conn);
    }

    // Turns on the HTTP dump and checks that the dumped traffic shows the request but never the
    // login.
    void httpDumpHidesLogin()
    {
        MockIsds mock;
        isds_conn *conn = connect(mock, {});
        QVERIFY2(conn, qPrintable(mock.error()));
        isds_conn_set_dump_http(conn, 1);
        // Enabling the dump twice must leave send_hook unchanged, so the second call does not wrap
        // the hook a second time.
        const isds_send_hook runtimeSend = conn->send_hook;
        isds_conn_set_dump_http(conn, 1);
        QVERIFY(conn->send_hook == runtimeSend);

        isds_out out;
        isds_file file;
        mainPdf(&out, &file);
        QByteArray dumped;
        {
            // Level 7 lets the dump reach stderr while it is captured.
            Level l(7);
            StderrCapture capture;
            char *id = ws_create_message(conn, &out);
            std::free(id);
            dumped = capture.finish();
        }
        QVERIFY(dumped.contains(">>>>>>>>__SEND__>>>>>>>>"));
        QVERIFY(dumped.contains("<<<<<<<<__RECEIVE__<<<<<<<<"));
        QVERIFY(dumped.contains("POST /DS/dz"));
        // The Authorization header is masked. Neither the password nor the Base64 of user:password
        // appears in the dump.
        QVERIFY(dumped.contains("Authorization: ********"));
        QVERIFY(!dumped.contains(boxPassword));
        QVERIFY(!dumped.contains((QByteArray(boxUser) + ':' + boxPassword).toBase64()));

        // With the dump off, no SEND marker appears. The mock's count of 2 shows that both calls
        // still sent their request.
        isds_conn_set_dump_http(conn, 0);
        {
            Level l(7);
            StderrCapture capture;
            char *id = ws_create_message(conn, &out);
            std::free(id);
            dumped = capture.finish();
        }
        QVERIFY(!dumped.contains("__SEND__"));
        QCOMPARE(mock.requests().size(), 2);
        isds_conn_delete(conn);
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestIsdsLayer)
#include "tst_isdslayer.moc"
