#pragma once
// The About dialog: version, the maker's addresses (from the service
// settings; lines without a value are left out), the licence, the log file,
// the support report and remote help. Remote help runs the helper
// "stilmar-remote-help" next to the program ("-run", "-connect host:port",
// "-kill") without blocking; it is stopped when the dialog hides and when the
// program ends.
#include <QDialog>
#include <QPointer>
#include <QProcess>

#include <memory>

namespace Ui {
class About;
}

class About : public QDialog
{
    Q_OBJECT
public:
    // The one dialog, made on first use as a child of the splash; not shown.
    static About *instance();

    explicit About(QWidget *parent);
    ~About() override;

    // The about text for the given values; each value is escaped, empty ones
    // leave their line out, web addresses count only when https.
    static QString aboutText(const QString &version, const QString &webUrl, const QString &company,
                             const QString &email);
    // The link to the log file (escaped; empty for no file).
    static QString logFileLink(const QString &path);

protected:
    void hideEvent(QHideEvent *event) override;

private slots:
    void slotRemoteStart();
    void slotRemoteStop();
    void slotError(QProcess::ProcessError error);
    void slotSendLog();
    void slotQuit();

private:
    QProcess *helper(const QStringList &arguments);
    void report(const QString &description);
    void stop(bool detached);

    const std::unique_ptr<Ui::About> m_ui;
    QString m_program;
    QPointer<QProcess> m_connect;
    bool m_running = false;
    bool m_stopping = false;

    static About *m_instance;
};
