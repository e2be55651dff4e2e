/*
 * Connects the cadastral-area editor window to its form and the store. It reloads through
 * DocumentWidget::slotRecordChanged whenever the hub emits cadasterAreaChanged. Deletion, stored
 * state and the read-failure flag all go to Db::Database by the integer form of the id.
 */
#include "registers/documentkatastr.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentkatastrform.h"

DocumentKatastr::DocumentKatastr(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentKatastrForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::cadasterAreaChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentKatastr::~DocumentKatastr() = default;

QString DocumentKatastr::settingsName() const
{
    return QStringLiteral("document_katastr");
}

bool DocumentKatastr::deleteDocument(const QVariant &id)
{
    // The callback tells deleteCadasterArea whether this window still has id loaded.
    return Db::Database::database(nullptr)->deleteCadasterArea(id.toInt(), [this, id] { return stillLoaded(id); });
}

std::optional<QByteArray> DocumentKatastr::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    // The area's rows as read by id become bytes through RegisterForm::rowState and rowBytes.
    return RegisterForm::rowState(db->cadasterAreas(id.toInt()), [&](const Db::dbt_cadaster_areas &r) {
        return RegisterForm::rowBytes(r);
    });
}

bool DocumentKatastr::storeUnread() const
{
    // The flag of the most recent select, set by the read in storedState.
    return Db::Database::lastSelectFailed();
}
