#include "registers/documentuser.h"

#include <QDynamicPropertyChangeEvent>

#include "core/msgcenter.h"
#include "db/database.h"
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

bool DocumentUser::recordExists(const QVariant &id)
{
    return !Db::Database::database(nullptr)->users(id.toInt()).isEmpty();
}
