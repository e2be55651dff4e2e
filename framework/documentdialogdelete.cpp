/*
 * Yes/no deletion question whose accept and reject overrides record the answer in m_confirmed
 * before the dialog closes, so ask() can read the answer after the dialog has ended.
 */
#include "framework/documentdialogdelete.h"

#include "core/dialogs.h"
#include "ui_documentdialogdelete.h"

DocumentDialogDelete::DocumentDialogDelete(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint),
      m_ui(std::make_unique<Ui::DocumentDialogDelete>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DocumentDialogDelete"));
    m_ui->setupUi(this);
}

DocumentDialogDelete::~DocumentDialogDelete() = default;

void DocumentDialogDelete::accept()
{
    m_confirmed = true;
    QDialog::accept();
}

void DocumentDialogDelete::reject()
{
    m_confirmed = false;
    QDialog::reject();
}

bool DocumentDialogDelete::ask(QWidget *parent)
{
    DocumentDialogDelete dialog(parent);
    // A test's handler may press a button or only return a result code.
    const int result = Dialogs::exec(&dialog);
    // Either sign counts as yes: the flag set by a pressed "Ano" button, or an Accepted code from
    // a handler that presses nothing. A rejected or closed dialog gives false.
    return dialog.confirmed() || result == QDialog::Accepted;
}
