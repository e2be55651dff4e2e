#pragma once
// Asks for the password that opens a PKCS #12 key-store file. The user's
// certificate list and the first-run wizard run it through Dialogs::exec
// and read password() once it is accepted; "Storno" or closing rejects it.
#include <QDialog>

#include "ui_certificatepassworddialog.h"

class CertificatePasswordDialog : public QDialog, public Ui::CertificatePasswordDialog
{
    Q_OBJECT
public:
    explicit CertificatePasswordDialog(QWidget *parent = nullptr);

    // The typed password; empty (not null) when nothing was typed.
    QString password() const;
};
