#include "registers/documentcertification.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentcertificationform.h"

DocumentCertification::DocumentCertification(QWidget *parent)
    : DocumentWidget(parent), m_form(new DocumentCertificationForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::certificationChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentCertification::~DocumentCertification() = default;

QString DocumentCertification::settingsName() const
{
    return QStringLiteral("document_certification");
}

void DocumentCertification::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteCertification(id.toInt());
}

std::optional<QByteArray> DocumentCertification::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->certifications(id.toInt()), [&](const Db::dbt_certifications &r) {
        return RegisterForm::packed(r.number, r.year, r.project, r.name, r.gp_name, r.notice, r.type, r.certifier_name,
                                    r.cadaster_area, r.cadaster_office, r.confirm_number, r.confirm_date,
                                    r.confirmator_name, r.dates);
    });
}
