/*
 * Makes the editor window of one cadastral office around a DocumentOfficeForm. It follows
 * MsgCenter's office-change signal, deletes through the data store, and gives a row's stored state
 * as the bytes of RegisterForm::rowBytes.
 */
#include "registers/documentoffice.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentofficeform.h"

DocumentOffice::DocumentOffice(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentOfficeForm(this))
{
    setForm(m_form);
    // Any office change announced by MsgCenter reaches DocumentWidget::slotRecordChanged.
    connect(MsgCenter::instance(), &MsgCenter::cadasterOfficeChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentOffice::~DocumentOffice() = default;

QString DocumentOffice::settingsName() const
{
    return QStringLiteral("document_office");
}

bool DocumentOffice::deleteDocument(const QVariant &id)
{
    // The lambda captures this and a copy of id and lets the store ask stillLoaded(id) whether
    // this window still holds that office.
    return Db::Database::database(nullptr)->deleteCadasterOffice(id.toInt(), [this, id] { return stillLoaded(id); });
}

std::optional<QByteArray> DocumentOffice::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->cadasterOffices(id.toInt()), [&](const Db::dbt_cadaster_offices &r) {
        return RegisterForm::rowBytes(r);
    });
}

bool DocumentOffice::storeUnread() const
{
    // Reads the store's flag for its last failed select, not any state of this window.
    return Db::Database::lastSelectFailed();
}
