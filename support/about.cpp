/*
 * Fills the About dialog with the escaped HTML about text, the licence read from a resource and a
 * link to the log file, and runs remote help through a helper program without waiting for it. A
 * start first runs the helper with "-run"; only when that exits with code 0 is m_running set and a
 * second helper started with "-connect" and the server. stop() sets m_stopping first, so the
 * ending connection and a crash of the killed server are not reported. Hiding the dialog kills
 * through a tracked helper, while quitting or destruction starts a detached "-kill".
 */
#include "support/about.h"
#include "ui_about.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHideEvent>
#include <QRegularExpression>
#include <QUrl>

#include "core/dialogs.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/splash.h"
#include "core/utils.h"
#include "platform/launcher.h"
#include "support/logsender.h"
#include "support/service.h"

// Set by the constructor and cleared by the destructor only while it still points at that dialog,
// so instance() makes a new one once the old one is gone.
About *About::m_instance = nullptr;

namespace {

const QString ProgramVersion = QStringLiteral("0.3.37");
const QString HelperName = QStringLiteral("stilmar-remote-help");

QString link(const QUrl &url, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped());
}

// Accepts exactly one '@' with a non-empty run on each side free of whitespace, angle brackets,
// quotes, parentheses, backslash, comma, semicolon and colon; "a@b" matches, while "a b@c" and
// "a@@b" do not.
bool isMailAddress(const QString &email)
{
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@<>\"'()\\\\,;:]+@[^\\s@<>\"'()\\\\,;:]+")));
    return form.match(email).hasMatch();
}

} // namespace

About *About::instance()
{
    // The constructor records itself in m_instance, so the result of new need not be kept here;
    // the splash, as parent, owns the dialog.
    if (!m_instance)
        new About(Splash::instance());
    return m_instance;
}

About::About(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_ui(std::make_unique<Ui::About>())
{
    m_instance = this;
    m_ui->setupUi(this);
    m_ui->f_label->setText(aboutText(ProgramVersion, Service::text(Service::WebUrlKey),
                                     Service::text(Service::CompanyKey), Service::text(Service::EmailKey)));
    QFile license(QStringLiteral(":/license.html"));
    if (license.open(QIODevice::ReadOnly | QIODevice::Text))
        m_ui->f_license->setHtml(QString::fromUtf8(license.readAll()));
    setWindowIcon(QIcon(QStringLiteral(":/kalvetra-help.svg")));
    m_ui->f_remote_help->addItems(Service::remoteHelpServers());
    m_ui->f_remote_help->setCurrentIndex(0);
    connect(m_ui->f_start, &QPushButton::clicked, this, &About::slotRemoteStart);
    connect(m_ui->f_stop, &QPushButton::clicked, this, &About::slotRemoteStop);
    // Falls back to the bare name when the helper is not found; m_program only feeds the
    // FailedToStart message, while helper() itself passes HelperName to Platform::prepare.
    const QString found = Platform::findProgram(HelperName);
    m_program = found.isEmpty() ? HelperName : found;
    connect(m_ui->f_log, &QPushButton::clicked, this, &About::slotSendLog);
    m_ui->f_logfile->setText(logFileLink(Log::logFileName()));
    // Quitting while remote help runs stops it through a detached "-kill", because a helper owned
    // by this dialog would not outlive it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &About::slotQuit);
}

About::~About()
{
    if (m_running)
        stop(true);
    if (m_instance == this)
        m_instance = nullptr;
}

QString About::aboutText(const QString &version, const QString &webUrl, const QString &company,
                         const QString &email)
{
    const QUrl product = Service::endpointOf(webUrl, QStringLiteral("/stilmar"));
    const QUrl manual = Service::endpointOf(webUrl, QStringLiteral("/files/stilmar.pdf"));
    const QUrl site = Service::endpointOf(webUrl, QString());

    QString text = tr("<h3>Podepisujte své dokumenty elektronicky</h3>");
    text += QStringLiteral("<p>") + tr("Verze %1").arg(version.toHtmlEscaped());
    if (!product.isEmpty())
        text += QStringLiteral("<br>") + link(product, product.toString());
    text += QStringLiteral("</p>");

    // Each line is added only for a non-blank value: a company of " X " appears as "X", and an
    // email that fails isMailAddress is left out instead of becoming a broken mailto link.
    QStringList maker;
    if (!company.trimmed().isEmpty())
        maker << company.trimmed().toHtmlEscaped();
    if (isMailAddress(email.trimmed()))
        maker << link(QUrl(QStringLiteral("mailto:") + email.trimmed()), email.trimmed());
    if (!site.isEmpty())
        maker << link(site, site.toString());
    if (!maker.isEmpty())
        text += QStringLiteral("<p>") + maker.join(QStringLiteral("<br>")) + QStringLiteral("</p>");

    if (!manual.isEmpty())
        text += QStringLiteral("<p>") + tr("Dokumentace") + QStringLiteral("<br>") + link(manual, manual.toString())
            + QStringLiteral("</p>");
    return text;
}

QString About::logFileLink(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return link(QUrl::fromLocalFile(path), QDir::toNativeSeparators(path));
}

// The process is a child of the dialog and deletes itself once it has finished; errors go to
// slotError, and nothing here waits for the outcome.
QProcess *About::helper(const QStringList &arguments)
{
    auto *process = new QProcess(this);
    connect(process, &QProcess::errorOccurred, this, &About::slotError);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    Platform::prepare(*process, HelperName, arguments);
    process->start();
    return process;
}

void About::slotRemoteStart()
{
    qDebug().noquote() << STILMAR_FUNC;
    const QString server = m_ui->f_remote_help->currentText().trimmed();
    if (!Service::parseHostPort(server)) {
        Dialogs::warning(this, windowTitle(), tr("Zadejte server vzdálené pomoci ve tvaru adresa:port."));
        return;
    }
    // "-run" prepares the server; the connection follows only once that succeeded,
    // and nothing here waits for either.
    m_stopping = false;
    QProcess *run = helper({QStringLiteral("-run")});
    connect(run, &QProcess::finished, this, [this, run, server](int code, QProcess::ExitStatus status) {
        // helper() already queued deleteLater on finished, but deletion is deferred, so the
        // standard error of run can still be read inside this lambda.
        if (status != QProcess::NormalExit || code != 0) {
            report(tr("Pomocný program skončil s chybou %1.").arg(code) + QStringLiteral("\n\n")
                   + QString::fromLocal8Bit(run->readAllStandardError()));
            return;
        }
        m_running = true;
        m_connect = helper({QStringLiteral("-connect"), server});
        QProcess *connection = m_connect;
        connect(connection, &QProcess::finished, this, [this, connection](int code, QProcess::ExitStatus status) {
            if (m_stopping || (status == QProcess::NormalExit && code == 0))
                return;
            report(tr("Pomocný program skončil s chybou %1.").arg(code) + QStringLiteral("\n\n")
                   + QString::fromLocal8Bit(connection->readAllStandardError()));
        });
    });
}

void About::slotRemoteStop()
{
    stop(false);
}

void About::stop(bool detached)
{
    // Set before any kill, so the end of the connection and the crash of the server count as
    // expected in the handlers above and in slotError.
    m_stopping = true;
    m_running = false;
    if (detached) {
        // The program is ending: the helper outlives it long enough to stop the server.
        const QString program = Platform::findProgram(HelperName);
        if (!program.isEmpty())
            QProcess::startDetached(program, {QStringLiteral("-kill")});
        return;
    }
    helper({QStringLiteral("-kill")});
}

void About::hideEvent(QHideEvent *event)
{
    if (m_running)
        stop(false);
    QDialog::hideEvent(event);
}

void About::slotQuit()
{
    if (m_running)
        stop(true);
    m_running = false;
}

void About::slotError(QProcess::ProcessError error)
{
    QString description = Utils::processErrorText(error);
    // FailedToStart names the program that was looked for, so the user sees which helper could not
    // be started.
    if (error == QProcess::FailedToStart)
        description += QStringLiteral("\n\n\"%1\"").arg(m_program);
    // A stop request ends the running server; that is no crash.
    if (error == QProcess::Crashed && m_stopping)
        return;
    report(description);
}

void About::report(const QString &description)
{
    qDebug().noquote() << STILMAR_FUNC << "The x11vnc server failed to start:\n\n" + Log::quoted(description);
    MessageDialog::addEvent(Message(tr("Server x11vnc havaroval při startu"),
                                    tr("Server x11vnc havaroval při startu:\n\n%1").arg(description)));
}

void About::slotSendLog()
{
    // An empty file list hides the attach option, so this report carries only the log file and the
    // memory log.
    auto *sender = new LogSender(this, QStringList());
    Dialogs::exec(sender);
    sender->deleteLater();
}
