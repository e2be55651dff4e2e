/*
 * Supports the data-box tests with a mock ISDS process and with helpers that inspect what the
 * client sent. MockPki::create builds a test PKI under a directory and writes certificate-plus-key
 * PEM files, which MockIsds::start passes to the mock process through --cert. The mock stores each
 * request it receives as a numbered file in a temporary directory, and requests() reads these back
 * in order. RecordedRequest::parse splits one request into its request line, headers and body, and
 * reads the envelope and attached files from the SOAP XML. createMessageDocument lifts the
 * CreateMessage element out on its own so that validateAgainstSchema can check it with xmllint.
 */
#include "mockisds.h"

#include "tests/fixtures/testpki.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Both parse and createMessageDocument compare element namespaces against this, so elements from
// any other namespace are never read as envelope data.
const QString isdsNs = QStringLiteral("http://isds.czechpoint.cz/v20");
const QString xsiNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// Returns true only when the whole buffer was written, so a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that cannot be opened gives an empty array, which looks the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

bool MockPki::create(const QString &dir)
{
    TestPki pki(dir + QStringLiteral("/pki"));
    if (!pki.create(&error))
        return false;
    // The CA paths are TestPki's own files; only the two server PEM files below are written here.
    caPem = pki.caCertificate();
    otherCaPem = pki.untrustedCaCertificate();
    serverPem = dir + QStringLiteral("/server.pem");
    wrongNamePem = dir + QStringLiteral("/wrongname.pem");
    // Each output file holds the certificate followed by its key, so a single --cert argument
    // gives the mock both.
    return writeFile(serverPem, readFile(pki.serverCertificate()) + readFile(pki.serverKey()))
           && writeFile(wrongNamePem, readFile(pki.otherHostCertificate()) + readFile(pki.otherHostKey()));
}

// The mock is killed rather than asked to stop, and the wait is capped at 5 s so that a hung
// process cannot stall teardown.
MockIsds::~MockIsds()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool MockIsds::start(const QString &pem, const QStringList &arguments)
{
    m_process.setProgram(QStringLiteral(ISDSMOCK_PATH));
    // The fixed arguments come first and the caller's extra arguments follow them; --record points
    // the mock at the temporary directory that requests() reads.
    m_process.setArguments(QStringList{QStringLiteral("--cert"), pem, QStringLiteral("--record"), m_records.path(),
                                       QStringLiteral("--lifetime"), QStringLiteral("60")}
                           + arguments);
    // Keeping the channels separate leaves stdout with only the port line, while stderr is added
    // to the error text if start-up fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    QByteArray out;
    // Reads until the first newline arrives or a 5 s wait gets nothing. For example, an output of
    // "PORT 43117\n" passes the prefix check, and mid(5) plus trimming gives 43117.
    while (!out.contains('\n') && m_process.waitForReadyRead(5000))
        out += m_process.readAllStandardOutput();
    if (!out.startsWith("PORT ")) {
        m_error = QString::fromLocal8Bit(out + m_process.readAllStandardError());
        return false;
    }
    // toInt yields 0 for text that is not a number, so such output makes start return false.
    m_port = out.mid(5).trimmed().toInt();
    return m_port > 0;
}

QList<QByteArray> MockIsds::requests() const
{
    QList<QByteArray> result;
    QDir dir(m_records.path());
    // Files are numbered from 1, and reading stops at the first missing number, so a gap hides
    // every later request.
    for (int i = 1;; ++i) {
        const QString name = dir.filePath(QStringLiteral("request-%1.http").arg(i));
        if (!QFile::exists(name))
            break;
        result << readFile(name);
    }
    return result;
}

RecordedRequest RecordedRequest::parse(const QByteArray &raw)
{
    RecordedRequest r;
    // If there is no blank line ending the headers, the result comes back with parsed false and
    // every field empty.
    const int split = raw.indexOf("\r\n\r\n");
    if (split < 0)
        return r;
    // Lines are split on '\n' and then trimmed, which removes the trailing '\r'. Header names are
    // lower-cased, and a repeated header keeps only its last value because QMap::insert replaces.
    const QList<QByteArray> lines = raw.left(split).split('\n');
    r.requestLine = lines.value(0).trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // colon > 0 skips lines that have no colon or no name before it.
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // The +4 skips the four bytes of the blank-line separator.
    r.body = raw.mid(split + 4);

    // The envelope and files are read in a single pass over the body, keyed by local element names
    // in the ISDS namespace.
    QXmlStreamReader xml(r.body);
    bool inEnvelope = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.namespaceUri() == isdsNs) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("dmEnvelope")) {
                inEnvelope = true;
            } else if (name == QLatin1String("dmFile")) {
                File f;
                for (const QXmlStreamAttribute &a : xml.attributes())
                    f.attributes.insert(a.name().toString(), a.value().toString());
                r.files << f;
            } else if (name == QLatin1String("dmEncodedContent") && !r.files.isEmpty()) {
                r.files.last().encodedContent = QByteArray::fromBase64(xml.readElementText().toLatin1());
            } else if (name == QLatin1String("dmXMLContent") && !r.files.isEmpty()) {
                r.files.last().hasXmlContent = true;
            } else if (inEnvelope) {
                // Elements marked xsi:nil="true" are recorded by name only, so the envelope map
                // holds only elements that carry text.
                if (xml.attributes().value(xsiNs, QStringLiteral("nil")) == QLatin1String("true"))
                    r.nilElements << name;
                else
                    r.envelope.insert(name, xml.readElementText());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("dmEnvelope")) {
            // The end tag is matched by local name only, whatever its namespace.
            inEnvelope = false;
        }
    }
    // parsed reflects only XML well-formedness; a body without an envelope still counts as parsed.
    r.parsed = !xml.hasError();
    return r;
}

QByteArray RecordedRequest::createMessageDocument() const
{
    QByteArray out;
    QXmlStreamReader xml(body);
    QXmlStreamWriter writer(&out);
    // depth counts open elements inside CreateMessage, and 0 means outside it. For
    // <CreateMessage><a/></CreateMessage>, depth goes 1, 2, 1, 0, and the document is closed at 0.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (depth == 0) {
            // Every token before the CreateMessage start, such as the SOAP envelope and body, is
            // dropped.
            if (xml.isStartElement() && xml.namespaceUri() == isdsNs
                && xml.name() == QLatin1String("CreateMessage")) {
                writer.writeStartDocument();
                writer.writeCurrentToken(xml);
                depth = 1;
            }
            continue;
        }
        // Once depth is back to 0 after the end tag, the tokens that follow are skipped by the
        // branch above.
        writer.writeCurrentToken(xml);
        if (xml.isStartElement())
            ++depth;
        else if (xml.isEndElement() && --depth == 0)
            writer.writeEndDocument();
    }
    return out;
}

QString validateAgainstSchema(const QByteArray &document)
{
    // The temporary file is deleted when the function returns; flush makes sure xmllint sees every
    // byte.
    QTemporaryFile file;
    if (!file.open() || file.write(document) != document.size())
        return QStringLiteral("cannot write the document");
    file.flush();
    QProcess p;
    // Merged channels put xmllint's diagnostics and its other output together in the returned
    // report.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmllint"),
            {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
             QStringLiteral(STILMAR_DATA_DIR "/isds/dmBaseTypes.xsd"), file.fileName()});
    // waitForFinished also returns false if xmllint could not be started, so that case gives this
    // message too.
    if (!p.waitForFinished(20000))
        return QStringLiteral("xmllint did not finish");
    // A crash or any nonzero exit returns xmllint's output, while an empty string means the
    // document is valid.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAll());
    return QString();
}

int closedPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port; once the server is closed, nothing listens on it.
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}
