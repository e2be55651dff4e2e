/*
 * Builds a form-urlencoded support report and posts it to the service's upload address while the
 * dialog shows the upload's progress. reportBody() writes name=value& pairs: version and contact
 * fields, the log file and the memory log as FILE[0] and FILE[1], then any attached files from
 * FILE[2] on, with file contents as percent-encoded base64, ending in "END=". Only one reply is
 * tracked, in m_reply: accept() ignores clicks while it is set, reject() aborts it silently,
 * slotFinished() accepts the dialog on success, and fail() releases it, enables Send again and
 * warns.
 */
#include "support/logsender.h"
#include "ui_logsender.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrl>

#include "core/dialogs.h"
#include "core/log.h"
#include "delivery/networkerror.h"
#include "login/currentuser.h"
#include "support/service.h"

namespace {

const QString ProgramVersion = QStringLiteral("0.3.37");
constexpr int TransferTimeoutMs = 120000;
int timeoutForTesting = 0;
// A multiple of 3, so the base64 of the pieces joins into that of the whole.
constexpr qint64 PieceSize = 3 * 256 * 1024;

void appendField(QByteArray &body, const QByteArray &name, const QString &value)
{
    body += name + '=' + QUrl::toPercentEncoding(value) + '&';
}

// Base64 of the file's bytes, percent-encoded ("+", "/" and "=" are the only
// characters base64 adds that need it); empty when the file cannot be read whole.
void appendFileData(QByteArray &body, const QByteArray &name, const QString &path)
{
    body += name + '=';
    // Remembered so that a read error part-way through can drop every piece already appended and
    // leave "name=" with an empty value.
    const qsizetype start = body.size();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            // Each full piece of 786432 bytes becomes exactly 1048576 base64 characters with no
            // '=' padding, so only the last piece can carry padding and the joined text equals the
            // base64 of the whole file.
            const QByteArray piece = file.read(PieceSize);
            if (piece.isEmpty() && file.error() != QFileDevice::NoError) {
                body.truncate(start);
                break;
            }
            body += QUrl::toPercentEncoding(QString::fromLatin1(piece.toBase64()));
        }
    }
    // The separator is written even when the file could not be opened, so the following fields
    // keep their place.
    body += '&';
}

void appendData(QByteArray &body, const QByteArray &name, const QByteArray &data)
{
    body += name + '=' + QUrl::toPercentEncoding(QString::fromLatin1(data.toBase64())) + '&';
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

LogSender::LogSender(QWidget *parent, const QStringList &files)
    : QDialog(parent), m_ui(std::make_unique<Ui::LogSender>()), m_files(files)
{
    m_ui->setupUi(this);
    m_ui->f_progressbar->hide();
    m_ui->f_attach_files->setVisible(!m_files.isEmpty());
    connect(m_ui->f_send, &QPushButton::clicked, this, &LogSender::accept);
    connect(m_ui->f_storno, &QPushButton::clicked, this, &LogSender::reject);
}

LogSender::~LogSender() = default;

QByteArray LogSender::reportBody(const Report &report)
{
    // Sized up front: the body is the one big buffer, grown only once.
    qint64 expected = 4096 + report.memoryLog.size() * 3 * 2 + fileSize(report.logFile) * 2;
    for (const QString &f : report.files)
        expected += 256 + fileSize(f) * 2;
    QByteArray body;
    body.reserve(qsizetype(expected));

    appendField(body, "LOGFILE", report.logFile);
    appendField(body, "VERSION", ProgramVersion);
    appendField(body, "PHONE", report.phone);
    appendField(body, "EMAIL", report.email);
    appendField(body, "USERNAME", report.userName);
    body += "FILE[0][name]=stilmar.log.txt&";
    appendFileData(body, "FILE[0][data]", report.logFile);
    body += "FILE[1][name]=memorylog.txt&";
    appendData(body, "FILE[1][data]", report.memoryLog.toUtf8());
    // Attached files are numbered after the two fixed entries; two attachments become FILE[2] and
    // FILE[3].
    int n = 2;
    for (const QString &path : report.files) {
        appendField(body, QStringLiteral("FILE[%1][name]").arg(n).toLatin1(), QFileInfo(path).fileName());
        appendFileData(body, QStringLiteral("FILE[%1][data]").arg(n).toLatin1(), path);
        ++n;
    }
    body += "END=";
    return body;
}

void LogSender::accept()
{
    // A second click while an upload is pending is ignored; m_reply is cleared only by
    // slotFinished, reject and fail.
    if (m_reply)
        return;
    const QUrl url = Service::endpoint(Service::UploadUrlKey, QStringLiteral("/support.php"));
    if (url.isEmpty()) {
        Dialogs::warning(this, windowTitle(), tr("Adresa pro odeslání hlášení není nastavena."));
        return;
    }
    const Db::dbt_users &user = currentUser()->record();
    Report report;
    report.logFile = Log::logFileName();
    report.memoryLog = Log::memoryLog();
    report.phone = user.phone;
    report.email = user.email;
    report.userName = user.name;
    if (m_ui->f_attach_files->isChecked())
        report.files = m_files;

    m_ui->f_progressbar->show();
    // The bar adds a line; the dialog grows so that none of its texts is cut.
    growToFit();
    m_ui->f_send->setEnabled(false);
    auto *manager = new QNetworkAccessManager(this);
    QNetworkRequest request =
        Service::request(url, timeoutForTesting > 0 ? timeoutForTesting : TransferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = reportBody(report);
    // QProgressBar takes int, so a body above INT_MAX clamps the range; slotProgress later resets
    // it from the reported total.
    m_ui->f_progressbar->setRange(0, int(qMin<qint64>(body.size(), INT_MAX)));
    m_ui->f_progressbar->setValue(0);
    m_reply = manager->post(request, body);
    if (!m_reply) {
        fail(QStringLiteral("reply == NULL"));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(networkErrorText(m_reply));
        return;
    }
    connect(m_reply, &QNetworkReply::uploadProgress, this, &LogSender::slotProgress);
    connect(m_reply, &QNetworkReply::finished, this, &LogSender::slotFinished);
}

void LogSender::reject()
{
    if (m_reply) {
        // Storno during the upload ends it; its reply reports nothing more.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        qDebug().noquote() << STILMAR_FUNC << "upload aborted";
    }
    QDialog::reject();
}

void LogSender::slotProgress(qint64 sent, qint64 total)
{
    // The network layer reports 0 of 0 around the transfer; the range stays.
    if (total <= 0)
        return;
    m_ui->f_progressbar->setMinimum(0);
    m_ui->f_progressbar->setMaximum(int(qMin<qint64>(total, INT_MAX)));
    m_ui->f_progressbar->setValue(int(qMin<qint64>(sent, INT_MAX)));
}

void LogSender::slotFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    // deleteLater only queues deletion, so the reply stays readable for the rest of this slot.
    const QByteArray answer = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP status was received and falls through to the error check; 204 passes,
    // while 302 or 500 fails.
    if (status != 0 && (status < 200 || status > 299)) {
        // Redirects are not followed: the report did not reach the service.
        qDebug().noquote() << STILMAR_FUNC << "Network reply status:" << status;
        fail(tr("Služba odpověděla stavem HTTP %1.").arg(status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << STILMAR_FUNC << "Network reply error number:" << int(reply->error())
                           << Log::quoted(reply->errorString());
        fail(networkErrorText(reply));
        return;
    }
    qDebug().noquote() << STILMAR_FUNC << "Network reply:" << Log::quoted(QString::fromUtf8(answer));
    m_ui->f_progressbar->setValue(m_ui->f_progressbar->maximum());
    QDialog::accept();
}

QString LogSender::networkErrorText(const QNetworkReply *reply)
{
    // Only the transfer time-out cancels a reply here: Storno disconnects first.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return tr("Služba neodpověděla včas.");
    return NetworkError::name(reply->error()) + QLatin1Char('.');
}

void LogSender::growToFit()
{
    // Activating the layout first makes the size hints include the progress bar just shown; the
    // dialog only grows, never shrinks.
    layout()->activate();
    const int width = qMax(this->width(), minimumSizeHint().width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    resize(width, qMax(this->height(), height));
}

void LogSender::fail(const QString &reason)
{
    // The dialog stays open: the reply is released and Send enabled again so the user can retry.
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_ui->f_send->setEnabled(true);
    Dialogs::warning(this, windowTitle(), tr("Hlášení o chybě se nepodařilo odeslat: %1").arg(reason));
}

void LogSender::setTimeoutForTesting(int ms)
{
    timeoutForTesting = ms;
}
