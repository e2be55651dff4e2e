/*
 * Shows one certification-book entry as labels. slotLoad clears every label, reads the entry by id
 * and fills them. The date is the latest of the entry's dates, and the project appears as a link
 * only while the store still has it. Activating that link passes through
 * CertificationBook::linkedProject and opens the project's editor window under this pane.
 */
#include "registers/documentpreviewcertification.h"

#include "core/utils.h"
#include "db/database.h"
#include "framework/documentfactory.h"
#include "registers/certificationbook.h"
#include "ui_documentpreviewcertification.h"

DocumentPreviewCertification::DocumentPreviewCertification(QWidget *parent)
    : AbstractDocumentPreview(parent), m_ui(std::make_unique<Ui::DocumentPreviewCertification>())
{
    m_ui->setupUi(this);
    // Only the project label carries a link, so only its activation is connected.
    connect(m_ui->f_project, &QLabel::linkActivated, this, &DocumentPreviewCertification::slotOpenLink);
}

DocumentPreviewCertification::~DocumentPreviewCertification() = default;

void DocumentPreviewCertification::slotLoad(const QVariant &id)
{
    // This list must name every label filled below, or a label would keep the previous entry's
    // text when the next id matches nothing.
    const QList<QLabel *> values = {m_ui->f_number,           m_ui->f_year,          m_ui->f_project,
                                    m_ui->f_date,             m_ui->f_name,          m_ui->f_notice,
                                    m_ui->f_type,             m_ui->f_certifier_name, m_ui->f_cadaster_area,
                                    m_ui->f_cadaster_office,  m_ui->f_confirm_number, m_ui->f_confirm_date,
                                    m_ui->f_confirmator_name, m_ui->f_gp_name};
    for (QLabel *label : values)
        label->clear();
    Db::Database *db = Db::Database::database(nullptr);
    const QList<Db::dbt_certifications> rows = db->certifications(id.toInt());
    if (rows.size() != 1)
        return;
    const Db::dbt_certifications &e = rows.first();
    QString project;
    if (e.project > 0 && !db->projects(e.project).isEmpty())
        project = QStringLiteral("<a href=\"project:///%1\">%1</a>").arg(e.project);
    m_ui->f_number->setText(QString::number(e.number));
    m_ui->f_year->setText(QString::number(e.year));
    m_ui->f_project->setText(project);
    // Of the entry's dates only the one CertificationBook::latestDate picks is shown.
    m_ui->f_date->setText(Utils::dateTimeText(CertificationBook::latestDate(e.dates)));
    m_ui->f_name->setText(e.name);
    m_ui->f_notice->setText(e.notice);
    m_ui->f_type->setText(e.type);
    m_ui->f_certifier_name->setText(e.certifier_name);
    m_ui->f_cadaster_area->setText(e.cadaster_area);
    m_ui->f_cadaster_office->setText(e.cadaster_office);
    m_ui->f_confirm_number->setText(e.confirm_number);
    m_ui->f_confirm_date->setText(Utils::dateTimeText(e.confirm_date));
    m_ui->f_confirmator_name->setText(e.confirmator_name);
    m_ui->f_gp_name->setText(e.gp_name);
}

void DocumentPreviewCertification::slotOpenLink(const QString &link)
{
    const int project = CertificationBook::linkedProject(link);
    if (project <= 0)
        return;
    // Nothing opens until the project window is entered into the factory.
    openDocumentWindow("project", this, QVariant(project));
}
