#include "registers/documentcertification.h"

#include "db/database.h"
#include "registers/documentcertificationform.h"

DocumentCertification::DocumentCertification(QWidget *parent)
    : DocumentWidget(parent), m_form(new DocumentCertificationForm(this))
{
    setForm(m_form);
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
