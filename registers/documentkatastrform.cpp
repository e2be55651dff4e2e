/*
 * Moves a cadastral area between its stored row and the form's two fields. record() rebuilds the
 * row from the widgets plus the carried m_id and m_officeNumber, and save() writes that row
 * through RegisterForm::saveInTransaction with Database::saveCadasterArea.
 */
#include "registers/documentkatastrform.h"

#include "db/database.h"
#include "registers/registerform.h"
#include "ui_documentkatastrform.h"

DocumentKatastrForm::DocumentKatastrForm(QWidget *parent)
    : DocumentForm(parent), m_ui(std::make_unique<Ui::DocumentKatastrForm>())
{
    m_ui->setupUi(this);
    // Both fields are registered as mandatory with the base form.
    addMandatory(m_ui->f_name);
    addMandatory(m_ui->f_number);
}

DocumentKatastrForm::~DocumentKatastrForm() = default;

QString DocumentKatastrForm::title()
{
    return tr("Katastrální území");
}

QString DocumentKatastrForm::label() const
{
    return m_ui->f_name->text();
}

void DocumentKatastrForm::load(const QVariant &id)
{
    m_id = id.toInt();
    // Cleared first, so an id that matches no row shows empty fields and not the previous area.
    m_ui->f_number->clear();
    m_ui->f_name->clear();
    const QList<Db::dbt_cadaster_areas> rows = Db::Database::database(nullptr)->cadasterAreas(m_id);
    // Zero or several rows leave the fields empty, although m_id keeps the requested id.
    if (rows.size() == 1)
        load(rows.first());
}

void DocumentKatastrForm::load(const Db::dbt_cadaster_areas &row)
{
    m_id = row.cadaster;
    // Has no widget; kept here so record() writes it back unchanged.
    m_officeNumber = row.office_number;
    m_ui->f_number->setText(row.number);
    m_ui->f_name->setText(row.name);
}

Db::dbt_cadaster_areas DocumentKatastrForm::record() const
{
    Db::dbt_cadaster_areas row;
    row.cadaster = m_id;
    row.number = m_ui->f_number->text();
    row.name = m_ui->f_name->text();
    row.office_number = m_officeNumber;
    return row;
}

QVariant DocumentKatastrForm::save()
{
    return RegisterForm::saveInTransaction(&Db::Database::saveCadasterArea, record());
}

void DocumentKatastrForm::dropEvent(QDropEvent *event)
{
    Q_UNUSED(event)
}
