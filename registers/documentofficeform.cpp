/*
 * Edits one cadastral office: load fills the fields from the row with the given id, record builds
 * a row back from them, and save stores it in one transaction through
 * RegisterForm::saveInTransaction. The number, name and e-mail are mandatory. The parent number
 * has no field and passes from load to record through m_parentNumber, as the row's id does through
 * m_id, which is 0 until an id is loaded.
 */
#include "registers/documentofficeform.h"

#include "db/database.h"
#include "registers/registerform.h"
#include "ui_documentofficeform.h"

DocumentOfficeForm::DocumentOfficeForm(QWidget *parent)
    : DocumentForm(parent), m_ui(std::make_unique<Ui::DocumentOfficeForm>())
{
    m_ui->setupUi(this);
    addMandatory(m_ui->f_number);
    addMandatory(m_ui->f_name);
    addMandatory(m_ui->f_email);
}

DocumentOfficeForm::~DocumentOfficeForm() = default;

QString DocumentOfficeForm::title()
{
    return tr("Katastrální pracoviště");
}

QString DocumentOfficeForm::label() const
{
    return m_ui->f_name->text();
}

void DocumentOfficeForm::load(const QVariant &id)
{
    // m_id is set before the read, so an id that matches no row is still the one record() writes.
    m_id = id.toInt();
    const QList<Db::dbt_cadaster_offices> rows = Db::Database::database(nullptr)->cadasterOffices(m_id);
    // Zero or several rows leave the fields exactly as they were; nothing is cleared here.
    if (rows.size() == 1)
        load(rows.first());
}

void DocumentOfficeForm::load(const Db::dbt_cadaster_offices &row)
{
    m_id = row.office;
    m_parentNumber = row.parent_number;
    m_ui->f_number->setText(row.number);
    m_ui->f_name->setText(row.name);
    m_ui->f_address->setPlainText(row.address);
    m_ui->f_telephone->setText(row.telephone);
    m_ui->f_email->setText(row.email);
    m_ui->f_ds->setText(row.ds);
}

Db::dbt_cadaster_offices DocumentOfficeForm::record() const
{
    Db::dbt_cadaster_offices row;
    row.office = m_id;
    row.number = m_ui->f_number->text();
    row.parent_number = m_parentNumber;
    row.name = m_ui->f_name->text();
    row.address = m_ui->f_address->toPlainText();
    row.telephone = m_ui->f_telephone->text();
    row.email = m_ui->f_email->text();
    row.ds = m_ui->f_ds->text();
    return row;
}

QVariant DocumentOfficeForm::save()
{
    return RegisterForm::saveInTransaction(&Db::Database::saveCadasterOffice, record());
}

void DocumentOfficeForm::dropEvent(QDropEvent *event)
{
    // The base class's drop handling is bypassed, so nothing dropped onto this form changes it.
    Q_UNUSED(event)
}
