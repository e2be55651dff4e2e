#pragma once
// The support report: the log file, the in-memory log, the version, the
// logged-in user's contact and optionally the files a problem concerns,
// posted as one URL-encoded form to "/support.php" of the upload service.
// The dialog stays open with a message when the upload fails; "Storno"
// aborts a running upload.
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <memory>

class QNetworkReply;

namespace Ui {
class LogSender;
}

class LogSender : public QDialog
{
    Q_OBJECT
public:
    LogSender(QWidget *parent, const QStringList &files);
    ~LogSender() override;

    // What a report carries; the dialog fills it from the log, the current
    // user and its files.
    struct Report
    {
        QString logFile;
        QString memoryLog;
        QString phone;
        QString email;
        QString userName;
        QStringList files; // empty unless the files are to be attached
    };
    // The request body. Every value is percent-encoded (base64 included, so a
    // form parser does not turn "+" into a blank); a file that cannot be read
    // gives an empty value. Files are read in pieces, so the body is the only
    // large buffer.
    static QByteArray reportBody(const Report &report);

    // The transfer time-out of the next uploads (0: back to 120 s).
    static void setTimeoutForTesting(int ms);

public slots:
    void accept() override;
    void reject() override;
    void slotProgress(qint64 sent, qint64 total);

private slots:
    void slotFinished();

private:
    void fail(const QString &reason);
    // The reason a reply failed, in the user's words where the network layer has none.
    static QString networkErrorText(const QNetworkReply *reply);
    void growToFit();

    const std::unique_ptr<Ui::LogSender> m_ui;
    QStringList m_files;
    QPointer<QNetworkReply> m_reply;
};
