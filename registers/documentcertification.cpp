#include "registers/documentcertification.h"

#include "core/msgcenter.h"
#include "db/database.h"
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

bool DocumentCertification::recordExists(const QVariant &id)
{
    return !Db::Database::database(nullptr)->certifications(id.toInt()).isEmpty();
}
