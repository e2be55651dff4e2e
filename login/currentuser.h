#pragma once
// The logged-in user: who it is (a copy of the users row), every login and
// logout announced on the hub, the login itself through the login dialog, the
// check of the user's system-store certificates after each login, and the
// directories file dialogs and processing runs start from.
#include <QDir>
#include <QList>
#include <QObject>
#include <QString>

#include "core/workermessage.h"
#include "db/records.h"

class QWidget;

class CurrentUser : public QObject
{
    Q_OBJECT
public:
    explicit CurrentUser(QObject *parent);
    ~CurrentUser() override;

    // The one object; the first call creates it with the parent (the splash
    // object at start-up). A first call without a parent ends the program.
    static CurrentUser *instance(QObject *parent = nullptr);

    bool isLoggedIn() const { return m_loggedIn; }
    // 0 when nobody is logged in.
    int id() const { return m_id; }
    // The copy of the user's row, read at login and again whenever the row
    // is saved; a fresh, empty row while nobody is logged in. Both names are in use.
    const Db::dbt_users &user() const { return m_user; }
    const Db::dbt_users &record() const { return m_user; }

    // Runs the login dialog and logs in the accepted user, or logs out when it
    // is cancelled. A call while the dialog is open is ignored.
    void login(QWidget *parent);
    // An id of 1 or more logs that user in (without a logout first); anything
    // smaller logs out, also when nobody was logged in.
    void setUser(int id);

    // The user's certificate rows; empty when nobody is logged in.
    QList<Db::dbt_certificates> certificates() const;
    // The user's directories as stored now; "general/filedialog-path" when
    // nobody is logged in or the row is gone. An empty stored value stays empty.
    QString sourceDirectory() const;
    QString targetDirectory() const;

    // Where a run on the files of inputDir writes, by the logged-in user's
    // settings, with native separators; empty when the user's target
    // directory is used and empty. Throws a WorkerMessage (error) when no
    // output subdirectory is set or the result is the input directory.
    QString outputDirectory(const QDir &inputDir) const;
    // The same rule on a copy of a row (the target directory is the row's
    // own); reads nothing else, so any thread may call it.
    static QString outputDirectory(const Db::dbt_users &user, const QDir &inputDir);

signals:
    void loggedIn(int id);
    void loggedOut();
    void sigMessage(WorkerMessage message);

public slots:
    // Reports every system-store certificate of the user that the store does
    // not hold exactly once; runs after every login.
    void checkCertificates() const;

private slots:
    void slotUserChanged(int id);

private:
    // The field of the user's row as stored now, or the file-dialog path.
    QString storedDirectory(QString Db::dbt_users::*field) const;
    static QString outputDirectory(const Db::dbt_users &user, const QString &target, const QDir &inputDir);

    bool m_loggedIn = false;
    bool m_busy = false;
    int m_id = 0;
    Db::dbt_users m_user;

    static CurrentUser *m_instance;
};

// The accessor the rest of the program uses: CurrentUser::instance(parent).
CurrentUser *currentUser(QObject *parent = nullptr);
