#include "registers/documentoffice.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentofficeform.h"

DocumentOffice::DocumentOffice(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentOfficeForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::cadasterOfficeChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentOffice::~DocumentOffice() = default;

QString DocumentOffice::settingsName() const
{
    return QStringLiteral("document_office");
}

void DocumentOffice::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteCadasterOffice(id.toInt());
}

std::optional<QByteArray> DocumentOffice::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->cadasterOffices(id.toInt()), [&](const Db::dbt_cadaster_offices &r) {
        return RegisterForm::packed(r.number, r.parent_number, r.name, r.address, r.telephone, r.email, r.ds);
    });
}
