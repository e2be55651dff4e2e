/*
 * Keeps the single CurrentUser object, which holds the logged-in user's id and a copy of that
 * user's row. login runs the login dialog and passes its result to setUser, which fills or resets
 * the row, stores the id in the settings and emits loggedIn or loggedOut. The constructor forwards
 * both signals to the message hub and ties loggedIn to the certificate check, while the hub's
 * userChanged refreshes the copied row. The output-directory helpers work out where a run writes
 * from the row's directory settings and refuse a result that is the input directory.
 */
#include "login/currentuser.h"

#include <QDebug>
#include <QDialog>
#include <QFileInfo>
#include <QPointer>

#include "certificates/certificatewcs.h"
#include "core/dialogs.h"
#include "core/log.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "login/logindialog.h"

CurrentUser *CurrentUser::m_instance = nullptr;

namespace {

const QString LastUserKey = QStringLiteral("general/lastuser");
const QString FileDialogPathKey = QStringLiteral("general/filedialog-path");

// Equal path texts match at once. Two existing directories are compared by canonical path, so
// links resolve; two missing ones are compared by cleaned absolute path, so "x/../in" and "in"
// under one base match; one existing and one missing never match. Case is ignored only on Windows.
bool sameDirectory(const QDir &a, const QDir &b)
{
    if (a.path() == b.path())
        return true;
    const Qt::CaseSensitivity cs =
#ifdef Q_OS_WIN
        Qt::CaseInsensitive;
#else
        Qt::CaseSensitive;
#endif
    const bool aExists = a.exists();
    const bool bExists = b.exists();
    if (aExists && bExists)
        return a.canonicalPath().compare(b.canonicalPath(), cs) == 0;
    if (!aExists && !bExists)
        return QDir::cleanPath(a.absolutePath()).compare(QDir::cleanPath(b.absolutePath()), cs) == 0;
    return false;
}

} // namespace

CurrentUser *currentUser(QObject *parent)
{
    return CurrentUser::instance(parent);
}

CurrentUser *CurrentUser::instance(QObject *parent)
{
    if (!m_instance) {
        // Only the first call needs a parent; qFatal ends the program without one.
        if (!parent)
            qFatal("currentUser(parent) == NULL");
        new CurrentUser(parent);
    }
    return m_instance;
}

CurrentUser::CurrentUser(QObject *parent) : QObject(parent)
{
    m_user.clear();
    // The constructor registers itself, so instance() can return the object that new created
    // without keeping the pointer.
    m_instance = this;
    connect(this, &CurrentUser::loggedIn, MsgCenter::instance(), &MsgCenter::loggedIn);
    connect(this, &CurrentUser::loggedOut, MsgCenter::instance(), &MsgCenter::loggedOut);
    connect(MsgCenter::instance(), &MsgCenter::userChanged, this, &CurrentUser::slotUserChanged);
    // A failed connect is only logged, and logins then skip the certificate check.
    if (!connect(this, &CurrentUser::loggedIn, this, &CurrentUser::checkCertificates))
        qDebug().noquote() << STILMAR_FUNC << "connect(CurrentUser::loggedIn, CurrentUser::checkCertificates)";
}

CurrentUser::~CurrentUser()
{
    // Clears the pointer only when this object is the registered one.
    if (m_instance == this)
        m_instance = nullptr;
}

void CurrentUser::login(QWidget *parent)
{
    // Dialogs::exec runs a nested event loop, so a second login arriving meanwhile returns here at
    // once instead of opening another dialog.
    if (m_busy)
        return;
    m_busy = true;
    // QPointer turns null if the dialog is destroyed during exec; the check below then logs out
    // rather than reading a dead object.
    QPointer<LoginDialog> dialog = LoginDialog::instance(parent);
    const bool accepted = Dialogs::exec(dialog) == QDialog::Accepted;
    // A cancelled or vanished dialog gives setUser(0), a logout, even when someone was logged in
    // before.
    setUser(accepted && dialog ? dialog->acceptedId() : 0);
    // Deleted later, so the next login gets a fresh dialog from LoginDialog::instance.
    if (dialog)
        dialog->deleteLater();
    m_busy = false;
}

void CurrentUser::setUser(int id)
{
    if (id < 1) {
        m_loggedIn = false;
        m_id = 0;
        // A fresh row rather than clear(), which keeps the data-box login:
        // nothing of the previous user's secrets stays behind a logout.
        m_user = Db::dbt_users();
        emit loggedOut();
        return;
    }
    m_loggedIn = true;
    m_id = id;
    const QList<Db::dbt_users> rows = Db::Database::database(nullptr)->users(id);
    if (!rows.isEmpty())
        m_user = rows.first();
    // The login dialog reads this key to preselect this user next time.
    MSettings::instance()->setValue(LastUserKey, id);
    emit loggedIn(id);
}

QList<Db::dbt_certificates> CurrentUser::certificates() const
{
    if (m_id < 1)
        return {};
    return Db::Database::database(nullptr)->userCertificates(m_id);
}

QString CurrentUser::storedDirectory(QString Db::dbt_users::*field) const
{
    // Reads the row from the database rather than m_user, so a directory saved since the login is
    // returned.
    if (m_loggedIn) {
        const QList<Db::dbt_users> rows = Db::Database::database(nullptr)->users(m_id);
        if (!rows.isEmpty())
            return rows.first().*field;
    }
    return MSettings::instance()->value(FileDialogPathKey).toString();
}

QString CurrentUser::sourceDirectory() const
{
    return storedDirectory(&Db::dbt_users::dir_source);
}

QString CurrentUser::targetDirectory() const
{
    return storedDirectory(&Db::dbt_users::dir_target);
}

QString CurrentUser::outputDirectory(const QDir &inputDir) const
{
    // When dir_use_target is off, the target is passed empty and the three-argument form does not
    // use it.
    return outputDirectory(m_user, m_user.dir_use_target ? targetDirectory() : QString(), inputDir);
}

QString CurrentUser::outputDirectory(const Db::dbt_users &user, const QDir &inputDir)
{
    return outputDirectory(user, user.dir_target, inputDir);
}

QString CurrentUser::outputDirectory(const Db::dbt_users &user, const QString &target, const QDir &inputDir)
{
    QString result;
    // Example with inputDir "/data/in": a subdirectory "out" gives "/data/in/out", an absolute one
    // is taken as it is, and "." cleans to "/data/in" and throws below.
    if (user.dir_use_target) {
        result = target;
    } else {
        if (user.dir_subdir.isEmpty())
            throw WorkerMessage(WorkerMessage::Error, tr("Nebyl zadán výstupní podadresář."),
                                tr("Nastavte výstupní adresář."));
        result = QDir::isAbsolutePath(user.dir_subdir) ? user.dir_subdir
                                                       : QDir::cleanPath(inputDir.absoluteFilePath(user.dir_subdir));
    }
    // The check covers the target directory as well as the subdirectory.
    if (sameDirectory(QDir(result), inputDir))
        throw WorkerMessage(WorkerMessage::Error, tr("Výstupní adresář je totožný se vstupním adresářem."),
                            tr("Nastavte jiný výstupní adresář."));
    return QDir::toNativeSeparators(result);
}

void CurrentUser::checkCertificates() const
{
    const QList<Db::dbt_certificates> rows = certificates();
    for (const Db::dbt_certificates &row : rows) {
        // Only certificates kept in the Windows system store are checked.
        if (row.keystore_type != QLatin1String("Windows-MY"))
            continue;
        // The object lives for one iteration only, so its messages are forwarded only while init
        // runs.
        CertificateWcs certificate;
        // Forwarding a signal changes no state of ours, so the slot stays const.
        auto *self = const_cast<CurrentUser *>(this);
        if (!connect(&certificate, &Certificate::sigMessage, self, &CurrentUser::sigMessage))
            qDebug().noquote() << STILMAR_FUNC << "connect(CertificateWcs::sigMessage, CurrentUser::sigMessage)";
        certificate.init(row);
    }
}

void CurrentUser::slotUserChanged(int id)
{
    qDebug().noquote() << STILMAR_FUNC << id;
    // Id 0 may be ours too: a rolled-back save, or a delete that reset every
    // user's default certificate or authority.
    if (!m_loggedIn || (id != m_id && id != 0))
        return;
    // Rereads the current user's row; if it is gone, the old copy stays.
    const QList<Db::dbt_users> rows = Db::Database::database(nullptr)->users(m_id);
    if (!rows.isEmpty())
        m_user = rows.first();
}
