/*
 * Makes the editor window of one time-stamp authority around a DocumentTimeAuthForm. It follows
 * MsgCenter's authority-change signal, deletes through the data store, and gives a row's stored
 * state as the bytes of RegisterForm::rowBytes.
 */
#include "registers/documenttimeauth.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documenttimeauthform.h"

DocumentTimeAuth::DocumentTimeAuth(QWidget *parent)
    : DocumentWidget(parent), m_form(new DocumentTimeAuthForm(this))
{
    setForm(m_form);
    // Every authority change announced by MsgCenter reaches DocumentWidget::slotRecordChanged.
    connect(MsgCenter::instance(), &MsgCenter::timeauthorityChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentTimeAuth::~DocumentTimeAuth() = default;

QString DocumentTimeAuth::settingsName() const
{
    return QStringLiteral("document_timeauth");
}

bool DocumentTimeAuth::deleteDocument(const QVariant &id)
{
    // The lambda captures this and a copy of id and lets the store ask stillLoaded(id) whether
    // this window still holds the authority.
    return Db::Database::database(nullptr)->deleteTimeauth(id.toInt(), [this, id] { return stillLoaded(id); });
}

std::optional<QByteArray> DocumentTimeAuth::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->timeauths(id.toInt()), [&](const Db::dbt_timeauths &r) {
        return RegisterForm::rowBytes(r);
    });
}

bool DocumentTimeAuth::storeUnread() const
{
    return Db::Database::lastSelectFailed();
}
