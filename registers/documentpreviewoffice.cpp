/*
 * Shows one cadastral office in six labels. slotLoad clears them all, reads the office by id and
 * fills them only when exactly one row matches, so a missing office leaves the pane empty.
 */
#include "registers/documentpreviewoffice.h"

#include "db/database.h"
#include "ui_documentpreviewoffice.h"

DocumentPreviewOffice::DocumentPreviewOffice(QWidget *parent)
    : AbstractDocumentPreview(parent), m_ui(std::make_unique<Ui::DocumentPreviewOffice>())
{
    m_ui->setupUi(this);
}

DocumentPreviewOffice::~DocumentPreviewOffice() = default;

void DocumentPreviewOffice::slotLoad(const QVariant &id)
{
    m_ui->f_number->clear();
    m_ui->f_name->clear();
    m_ui->f_adresa->clear();
    m_ui->f_telefon->clear();
    m_ui->f_email->clear();
    m_ui->f_ds->clear();
    const QList<Db::dbt_cadaster_offices> rows = Db::Database::database(nullptr)->cadasterOffices(id.toInt());
    // Zero rows and several rows alike return with every label already cleared.
    if (rows.size() != 1)
        return;
    const Db::dbt_cadaster_offices &row = rows.first();
    m_ui->f_number->setText(row.number);
    m_ui->f_name->setText(row.name);
    m_ui->f_adresa->setText(row.address);
    m_ui->f_telefon->setText(row.telephone);
    m_ui->f_email->setText(row.email);
    m_ui->f_ds->setText(row.ds);
}
