/*
 * Shows one time-stamp authority. slotLoad clears the labels and hides the certificate part, reads
 * the authority by id and shows its name, URLs and login kind. For a certificate login it also
 * shows the certificate part, filled with that certificate's text when the row names one that
 * reads as exactly one row.
 */
#include "registers/documentpreviewtimeauth.h"

#include "db/database.h"
#include "ui_documentpreviewtimeauth.h"

DocumentPreviewTimeAuth::DocumentPreviewTimeAuth(QWidget *parent)
    : AbstractDocumentPreview(parent), m_ui(std::make_unique<Ui::DocumentPreviewTimeAuth>())
{
    m_ui->setupUi(this);
}

DocumentPreviewTimeAuth::~DocumentPreviewTimeAuth() = default;

void DocumentPreviewTimeAuth::showCertificate(bool visible)
{
    m_ui->f_certlabel->setVisible(visible);
    m_ui->f_certtext->setVisible(visible);
}

void DocumentPreviewTimeAuth::slotLoad(const QVariant &id)
{
    m_ui->f_name->clear();
    m_ui->f_url->clear();
    m_ui->f_url2->clear();
    m_ui->f_login->clear();
    m_ui->f_certtext->clear();
    // Hidden first, so a password-login authority shown after a certificate one shows no
    // certificate part.
    showCertificate(false);
    Db::Database *db = Db::Database::database(nullptr);
    const QList<Db::dbt_timeauths> rows = db->timeauths(id.toInt());
    if (rows.size() != 1)
        return;
    const Db::dbt_timeauths &row = rows.first();
    m_ui->f_name->setText(row.name);
    m_ui->f_url->setText(row.url);
    m_ui->f_url2->setText(row.url2);
    if (!row.use_certificate) {
        m_ui->f_login->setText(tr("Heslem"));
        return;
    }
    m_ui->f_login->setText(tr("Certifikátem"));
    showCertificate(true);
    // A certificate login with no certificate set (0) shows the part with empty text.
    if (row.certificate == 0)
        return;
    const QList<Db::dbt_certificates> certificates = db->certificates(row.certificate);
    if (certificates.size() == 1)
        m_ui->f_certtext->setText(certificates.first().toString());
}
