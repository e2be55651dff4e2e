/*
 * Gives every MWizard the same look in its constructor: the classic style, the logo from the
 * resources and Czech texts for all six standard buttons.
 */
#include "shell/mwizard.h"

#include <QPixmap>

MWizard::MWizard(QWidget *parent, Qt::WindowFlags flags) : QWizard(parent, flags)
{
    setWizardStyle(QWizard::ClassicStyle);
    setPixmap(QWizard::LogoPixmap, QPixmap(QStringLiteral(":/kalvetra-big.svg")));
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    // With this option off, the Back button on the last page is hidden by the option above rather
    // than shown greyed out.
    setOption(QWizard::DisabledBackButtonOnLastPage, false);
    setButtonText(QWizard::BackButton, tr("< &Zpět"));
    setButtonText(QWizard::NextButton, tr("&Další >"));
    setButtonText(QWizard::CommitButton, tr("&Provést >"));
    setButtonText(QWizard::FinishButton, tr("&Dokončit"));
    setButtonText(QWizard::CancelButton, tr("Storno"));
    setButtonText(QWizard::HelpButton, tr("&Nápověda"));
}
