/*
 * Wraps the generated form: the getters report which radio button is checked, the setters preset
 * them, and a toggle of any of the four buttons accepts the dialog.
 */
#include "projects/changetypedialog.h"

#include "ui_changetypedialog.h"

ChangeTypeDialog::ChangeTypeDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_ui(std::make_unique<Ui::ChangeTypeDialog>())
{
    m_ui->setupUi(this);
    // Qt closes a dialog in done(); the presets' accept() must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // toggled fires for the button being unchecked as well as for the one being checked, so one
    // click calls accept twice.
    for (QRadioButton *button : {m_ui->f_zpmz, m_ui->f_gp, m_ui->f_rqst, m_ui->f_other})
        connect(button, &QRadioButton::toggled, this, &QDialog::accept);
}

ChangeTypeDialog::~ChangeTypeDialog() = default;

bool ChangeTypeDialog::zpmz() const
{
    return m_ui->f_zpmz->isChecked();
}

bool ChangeTypeDialog::gp() const
{
    return m_ui->f_gp->isChecked();
}

bool ChangeTypeDialog::request() const
{
    return m_ui->f_rqst->isChecked();
}

void ChangeTypeDialog::setZpmz(bool on)
{
    m_ui->f_zpmz->setChecked(on);
}

void ChangeTypeDialog::setGp(bool on)
{
    m_ui->f_gp->setChecked(on);
}

void ChangeTypeDialog::setRequest(bool on)
{
    m_ui->f_rqst->setChecked(on);
}
