/*
 * Runs a local time-stamp server as a python3 child process and steers it through files in a
 * per-instance directory under the PKI. start() writes an openssl ts configuration that points at
 * the PKI's time-stamping certificate and key, seeds the serial file and sets the mode to Grant.
 * It then launches the script and reads the port the script announces on its first line of
 * standard output. setMode() rewrites the mode file the script was given, and log() reads its log
 * file. stop() kills the process and clears the port; the destructor calls it.
 */
#include "tests/support/testtsa.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

TestTsa::TestTsa(const TestPki &pki, const Options &options)
    : m_pki(pki), m_options(options)
{
    // Several authorities may share one PKI; each keeps its own files.
    static int instances = 0;
    // The counter is shared by all instances and never goes back, so the first object gets tsa1,
    // the second tsa2, and a directory is never reused within one test process.
    m_dir = pki.path(QStringLiteral("tsa%1").arg(++instances));
}

TestTsa::~TestTsa() { stop(); }

bool TestTsa::start(QString *error)
{
    const QString dir = m_dir;
    // The result of mkpath is not checked; a failure shows up when tsa.cnf cannot be opened.
    QDir().mkpath(dir);
    const QString config = dir + QStringLiteral("/tsa.cnf");
    QFile cnf(config);
    if (!cnf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = cnf.errorString();
        return false;
    }
    // %1 is the directory that holds the serial file, %2 the time-stamping certificate, %3 the CA
    // certificate and %4 the time-stamping key.
    cnf.write(QStringLiteral(
                  "[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\n"
                  "serial = %1/tsaserial\ncrypto_device = builtin\nsigner_cert = %2\ncerts = %3\nsigner_key = %4\n"
                  "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1.1\ndigests = sha256, sha384, sha512\n"
                  "accuracy = secs:1\nclock_precision_digits = 0\nordering = yes\ntsa_name = yes\n"
                  "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
                  .arg(dir, m_pki.tsaCertificate(), m_pki.caCertificate(), m_pki.tsaKey())
                  .toUtf8());
    cnf.close();
    QFile serial(dir + QStringLiteral("/tsaserial"));
    // The serial is seeded only when the file is missing, so a restart in the same directory keeps
    // counting.
    if (!serial.exists() && serial.open(QIODevice::WriteOnly))
        serial.write("01\n");
    serial.close();
    // The old log is removed so that log() returns only this run's lines.
    QFile::remove(dir + QStringLiteral("/server.log"));
    // Grant is written before the process starts, so the first request gets a valid token.
    setMode(Mode::Grant);

    QStringList args{QStringLiteral(STILMAR_TSA_SERVER_SCRIPT), QStringLiteral("--config"), config,
                     QStringLiteral("--mode-file"), dir + QStringLiteral("/mode"),
                     QStringLiteral("--log-file"), dir + QStringLiteral("/server.log")};
    if (m_options.https) {
        args << QStringLiteral("--cert") << m_pki.serverCertificate() << QStringLiteral("--key") << m_pki.serverKey();
        if (m_options.requireClientCertificate)
            args << QStringLiteral("--client-ca") << m_pki.caCertificate();
    }
    if (!m_options.user.isEmpty())
        args << QStringLiteral("--user") << m_options.user << QStringLiteral("--password") << m_options.password;

    m_process = std::make_unique<QProcess>();
    // Separate channels keep stderr out of the port line that is read below.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Debian's own interpreter: the one first on PATH may be another.
    m_process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("time-stamp server did not start: %1").arg(m_process->errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // Reads stdout until it contains a newline or 10 s have passed, and stops early if the process
    // has exited.
    while (!out.contains('\n') && timer.elapsed() < 10000) {
        if (!m_process->waitForReadyRead(500) && m_process->state() == QProcess::NotRunning)
            break;
        out += m_process->readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        *error = QStringLiteral("time-stamp server gave no port: %1 %2")
                     .arg(QString::fromLocal8Bit(out), QString::fromLocal8Bit(m_process->readAllStandardError()));
        stop();
        return false;
    }
    // For example, "PORT 43127\n" gives mid(5) = "43127\n", which trims to 43127.
    m_port = out.mid(5).trimmed().toInt();
    // toInt gives 0 for text that is not a number, so start then returns false.
    return m_port > 0;
}

void TestTsa::stop()
{
    // Does nothing when start never made a process or stop has already run.
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waits up to 5 s for the killed process to end.
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_port = 0;
}

void TestTsa::setMode(Mode mode)
{
    // Indexed by the enum's value, so this list must keep Mode's declaration order, Grant through
    // Error.
    static const char *const names[] = {"grant", "chunked", "reject", "garbage", "silent", "error"};
    QFile f(m_dir + QStringLiteral("/mode"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(names[static_cast<int>(mode)]);
}

QString TestTsa::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/tsa").arg(m_options.https ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

QStringList TestTsa::log() const
{
    QFile f(m_dir + QStringLiteral("/server.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A missing log gives an empty list, and blank lines are dropped.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
