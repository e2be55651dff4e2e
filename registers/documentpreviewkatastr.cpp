/*
 * Shows one cadastral area's number, name and office number. slotLoad clears the three labels,
 * reads the area by id and fills them only when exactly one row matches.
 */
#include "registers/documentpreviewkatastr.h"

#include "db/database.h"
#include "ui_documentpreviewkatastr.h"

DocumentPreviewKatastr::DocumentPreviewKatastr(QWidget *parent)
    : AbstractDocumentPreview(parent), m_ui(std::make_unique<Ui::DocumentPreviewKatastr>())
{
    m_ui->setupUi(this);
}

DocumentPreviewKatastr::~DocumentPreviewKatastr() = default;

void DocumentPreviewKatastr::slotLoad(const QVariant &id)
{
    // Clearing comes first, so an area deleted meanwhile does not leave the previous one on show.
    m_ui->f_number->clear();
    m_ui->f_name->clear();
    m_ui->f_office->clear();
    const QList<Db::dbt_cadaster_areas> rows = Db::Database::database(nullptr)->cadasterAreas(id.toInt());
    if (rows.size() != 1)
        return;
    m_ui->f_number->setText(rows.first().number);
    m_ui->f_name->setText(rows.first().name);
    m_ui->f_office->setText(rows.first().office_number);
}
