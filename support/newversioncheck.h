#pragma once
// Asks the version service once whether a newer version of the program is
// out and announces it in the message dialog (unless "general/check-new-version"
// is off). Failures go to the log only. The object deletes itself at every
// end: reply handled, failure, or 120 s without an answer.
#include <QObject>
#include <QString>

class QNetworkReply;

class NewVersionCheck : public QObject
{
    Q_OBJECT
public:
    // Sends the request at once; with no version service set it logs that
    // the check is off and sends nothing.
    explicit NewVersionCheck(QObject *parent);

    // Whether the version (three decimal parts) is later than the program's.
    static bool isNewer(const QString &version);
    // The announcement: every value escaped, the link shown only when it is https.
    static QString newVersionText(const QString &version, const QString &link, const QString &whatsnew);

    // Shortens the 120 s life of the next checks (0: back to 120 s).
    static void setTimeoutForTesting(int ms);

private slots:
    void slotFinished(QNetworkReply *reply);

private:
    static bool checkEnabled();
    static void showNewVersion(const QString &version, const QString &link, const QString &whatsnew);
};
