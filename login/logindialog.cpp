#include "login/logindialog.h"
#include "ui_logindialog.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/log.h"
#include "core/msettings.h"
#include "db/database.h"
#include "login/password.h"
#include "platform/dataprotection.h"

LoginDialog *LoginDialog::m_instance = nullptr;
const char *const LoginDialog::LoginOnCloseProperty = "loginOnClose";

LoginDialog *LoginDialog::instance(QWidget *parent)
{
    if (!m_instance)
        new LoginDialog(parent);
    return m_instance;
}

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_ui(std::make_unique<Ui::LoginDialog>())
{
    m_instance = this;
    m_ui->setupUi(this);
    connect(m_ui->f_ok, &QPushButton::clicked, this, &LoginDialog::accept);
    connect(m_ui->f_new, &QPushButton::clicked, this, &LoginDialog::newUser);
    QTimer::singleShot(0, this, &LoginDialog::init);
    m_ui->f_password->setFocus(Qt::OtherFocusReason);
}

LoginDialog::~LoginDialog()
{
    if (m_instance == this)
        m_instance = nullptr;
}

void LoginDialog::init()
{
    const QList<Db::dbt_users> rows = Db::Database::database(nullptr)->users(0);
    for (const Db::dbt_users &row : rows)
        m_ui->f_user->addItem(row.name, row.user);
    const int last = MSettings::instance()->value(QStringLiteral("general/lastuser"), 0).toInt();
    const int index = m_ui->f_user->findData(last, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_ui->f_user->setCurrentIndex(index >= 0 ? index : 0);
}

void LoginDialog::accept()
{
    const int id = m_ui->f_user->currentData(Qt::UserRole).toInt();
    // Id 0 would read every row: with a single profile that one would answer.
    const QList<Db::dbt_users> rows = id > 0 ? Db::Database::database(nullptr)->users(id) : QList<Db::dbt_users>();
    if (rows.size() != 1) {
        m_ui->f_msg->setText(tr("Neznámý uživatel"));
        return;
    }
    const Db::dbt_users &row = rows.first();
    const QString typed = m_ui->f_password->text();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool matches = Password::verify(typed, row.password);
    if (matches && Password::needsRehash(row.password)) {
        // A password left in the clear by an older database is replaced by
        // its hash now rather than at the profile's next save.
        const QString hashed = Password::hash(typed);
        if (hashed.isNull() || !Db::Database::database(nullptr)->saveUserPassword(id, hashed))
            qWarning().noquote() << STILMAR_FUNC << "the password of user" << id << "stays unhashed";
    }
    QGuiApplication::restoreOverrideCursor();
    if (!matches && row.password.isNull() && Platform::DataProtection::isKeyLost()) {
        // The stored password was protected with a key that is gone: no typed
        // password can match, and "wrong password" would send the user guessing.
        // A key file only others' access keeps from use is no lost key.
        const QString keyMode = Platform::DataProtection::keyFileModeProblem();
        m_ui->f_msg->setText(!keyMode.isEmpty()
                                 ? keyMode
                                 : tr("Heslo nelze ověřit: klíč, kterým bylo chráněno, se ztratil. Vraťte soubory "
                                      "klíčů ze zálohy do složky %1 pod jejich názvy (soubor stilmar.key smíte "
                                      "přepsat, jiné soubory klíčů nemažte), nebo založte uživatele znovu.")
                                       .arg(QDir::toNativeSeparators(
                                           QFileInfo(Platform::DataProtection::keyFilePath()).absolutePath())));
        return;
    }
    if (!matches) {
        m_ui->f_msg->setText(tr("Heslo bylo zadáno špatně"));
        return;
    }
    m_acceptedId = id;
    QDialog::accept();
}

void LoginDialog::reject()
{
    QDialog::reject();
    if (m_warnRejected)
        Dialogs::warning(this, tr("Žádný přihlášený uživatel"),
                         tr("Bez přihlášeného uživatele nebudete moci provádět některé operace."));
}

void LoginDialog::newUser()
{
    QWidget *window = DocumentRegistry::createWindow("user", nativeParentWidget());
    if (!window) {
        // Without a user editor the dialog stays, so the way to a login stays open.
        qDebug().noquote() << STILMAR_FUNC << "no editor window for \"user\"";
        m_ui->f_msg->setText(tr("Nového uživatele teď nelze založit."));
        return;
    }
    window->show();
    QMetaObject::invokeMethod(window, "slotLoad", Qt::DirectConnection, Q_ARG(QVariant, QVariant()));
    window->setProperty(LoginOnCloseProperty, true);
    m_warnRejected = false;
    reject();
}
