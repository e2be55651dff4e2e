/*
 * Asks before the program ends unless "general/exit-dontask" is set. The dialog's checkbox writes
 * that setting the moment it is toggled.
 */
#include "shell/reallyexit.h"

#include "core/dialogs.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "ui_reallyexit.h"

ReallyExit::ReallyExit(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_ui(std::make_unique<Ui::ReallyExit>())
{
    m_ui->setupUi(this);
    connect(m_ui->f_exit_dontask, &QCheckBox::toggled, this, &ReallyExit::slotExitDontAskToggled);
}

ReallyExit::~ReallyExit() = default;

bool ReallyExit::ask(QWidget *parent)
{
    // When the setting is true, no dialog is built at all.
    if (MSettings::instance()->value(PreferenceKeys::ExitDontAsk.key, PreferenceKeys::ExitDontAsk.defaultValue).toBool())
        return true;
    ReallyExit dialog(parent);
    return Dialogs::exec(&dialog) == QDialog::Accepted;
}

void ReallyExit::slotExitDontAskToggled(bool checked)
{
    // The setting is written on every toggle, even if the user then answers No and the program
    // keeps running.
    MSettings::instance()->setValue(PreferenceKeys::ExitDontAsk.key, checked);
}
