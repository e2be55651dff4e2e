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

void DocumentUser::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteUser(id.toInt());
}

void DocumentUser::showCertificates()
{
    m_form->showCertificates();
}

bool DocumentUser::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        const auto *change = static_cast<QDynamicPropertyChangeEvent *>(event);
        if (change->propertyName() == LoginDialog::LoginOnCloseProperty)
            m_form->setLoginOnClose(property(LoginDialog::LoginOnCloseProperty).toBool());
    }
    return DocumentWidget::event(event);
}

std::optional<QByteArray> DocumentUser::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->users(id.toInt()), [&](const Db::dbt_users &r) {
        QList<int> certificates;
        for (const Db::dbt_certificates &c : db->userCertificates(r.user))
            certificates << c.certificate;
        return RegisterForm::packed(r.name, r.company, r.idnumber, r.address, r.email, r.phone, r.password, r.dir_source,
                                    r.dir_target, r.dir_subdir, r.dir_use_target, r.dir_use_subdir, r.mail_subject,
                                    r.mail_body, r.mail_zipname, r.default_certificate, r.default_timeauth,
                                    r.ds_username, r.ds_password, certificates);
    });
}
