/*
 * Makes the editor window of one user profile around a DocumentUserForm. It follows MsgCenter's
 * user-change signal, deletes through the data store, opens the form's certificates tab on
 * request, and passes the login dialog's login-on-close mark on to the form. Its stored state is
 * the user's row bytes followed by the packed ids of the user's certificates, so it covers both.
 */
#include "registers/documentuser.h"

#include <QDynamicPropertyChangeEvent>

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "login/logindialog.h"
#include "registers/documentuserform.h"

DocumentUser::DocumentUser(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentUserForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::userChanged, this, &DocumentWidget::slotRecordChanged);
}

QString DocumentUser::settingsName() const
{
    return QStringLiteral("document_user");
}

bool DocumentUser::deleteDocument(const QVariant &id)
{
    return Db::Database::database(nullptr)->deleteUser(id.toInt(), [this, id] { return stillLoaded(id); });
}

void DocumentUser::showCertificates()
{
    m_form->showCertificates();
}

bool DocumentUser::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        const auto *change = static_cast<QDynamicPropertyChangeEvent *>(event);
        // The event carries only the property's name, so the value is read back from the window.
        if (change->propertyName() == LoginDialog::LoginOnCloseProperty)
            m_form->setLoginOnClose(property(LoginDialog::LoginOnCloseProperty).toBool());
    }
    // The event always goes on to DocumentWidget afterwards, whatever property changed.
    return DocumentWidget::event(event);
}

std::optional<QByteArray> DocumentUser::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->users(id.toInt()), [&](const Db::dbt_users &r) {
        QList<int> certificates;
        // Ids are collected in the order userCertificates returns them.
        for (const Db::dbt_certificates &c : db->userCertificates(r.user))
            certificates << c.certificate;
        return RegisterForm::rowBytes(r) + RegisterForm::packed(certificates);
    });
}

bool DocumentUser::storeUnread() const
{
    return Db::Database::lastSelectFailed();
}
