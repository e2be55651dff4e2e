/*
 * Shows one user's name, company, id number, address, e-mail and phone. slotLoad clears the six
 * labels and fills them only when exactly one user has the id.
 */
#include "registers/documentpreviewuser.h"

#include "db/database.h"
#include "ui_documentpreviewuser.h"

DocumentPreviewUser::DocumentPreviewUser(QWidget *parent)
    : AbstractDocumentPreview(parent), m_ui(std::make_unique<Ui::DocumentPreviewUser>())
{
    m_ui->setupUi(this);
}

DocumentPreviewUser::~DocumentPreviewUser() = default;

void DocumentPreviewUser::slotLoad(const QVariant &id)
{
    QLabel *const labels[] = {m_ui->f_name, m_ui->f_company, m_ui->f_idnumber, m_ui->f_address, m_ui->f_email, m_ui->f_phone};
    for (QLabel *label : labels)
        label->clear();
    const QList<Db::dbt_users> rows = Db::Database::database(nullptr)->users(id.toInt());
    if (rows.size() != 1)
        return;
    const Db::dbt_users &u = rows.first();
    // values must stay in the order of labels: the loop pairs them by index, and both arrays hold
    // six entries.
    const QString values[] = {u.name, u.company, u.idnumber, u.address, u.email, u.phone};
    for (int i = 0; i < 6; ++i)
        labels[i]->setText(values[i]);
}
