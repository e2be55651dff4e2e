#include "registers/documentoffice.h"

#include "db/database.h"
#include "registers/documentofficeform.h"

DocumentOffice::DocumentOffice(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentOfficeForm(this))
{
    setForm(m_form);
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

bool DocumentOffice::recordExists(const QVariant &id)
{
    return !Db::Database::database(nullptr)->cadasterOffices(id.toInt()).isEmpty();
}
