/*
 * Builds the password dialog from its designer form and returns the typed text.
 */
#include "registers/certificatepassworddialog.h"

CertificatePasswordDialog::CertificatePasswordDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setupUi(this);
}

QString CertificatePasswordDialog::password() const
{
    return f_password->text();
}
