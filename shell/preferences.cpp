/*
 * Builds the preferences dialog around its generated form, fills the widgets from MSettings and
 * writes them back on OK. loadSettings reads each key, with its table default, into its widget.
 * saveSettings first derives the SMTP password to store, then snapshots every key it touches,
 * writes and syncs them, and restores the snapshot when the store reports a failure. accept runs
 * saveSettings and only on success closes the dialog, emits preferencesChanged (forwarded to
 * MsgCenter) and schedules deletion.
 */
#include "shell/preferences.h"

#include <QGridLayout>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "framework/documentlistdelegate.h"
#include "projects/documentprojectform.h"
#include "registers/documentlistkatastr.h"
#include "registers/documentlistoffice.h"
#include "registers/documentlisttimeauth.h"
#include "registers/documentlistuser.h"
#include "core/settingkeys.h"
#include "ui_preferences.h"

using namespace PreferenceKeys;

namespace {

// The list fills its page; its object name and saved states follow the page's name.
void hostList(QWidget *page, QWidget *list)
{
    // Precondition: the page is laid out with a QGridLayout in the form. The margins are zeroed so
    // the list reaches the tab's edges.
    auto *grid = qobject_cast<QGridLayout *>(page->layout());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(list, 0, 0);
}

} // namespace

Preferences::Preferences(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Preferences>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(m_ui->f_ok, &QPushButton::clicked, this, &Preferences::accept);
    connect(m_ui->f_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog's signal is chained to the hub's signal of the same name, so listeners subscribe
    // to MsgCenter rather than to a dialog that deletes itself.
    connect(this, &Preferences::preferencesChanged, MsgCenter::instance(), &MsgCenter::preferencesChanged);

    // Each list is parented to its tab, so the dialog owns it through the form and it is destroyed
    // with the dialog.
    hostList(m_ui->f_tab_users, new DocumentListUser(m_ui->f_tab_users, false));
    hostList(m_ui->tab_3, new DocumentListKatastr(m_ui->tab_3, false));
    hostList(m_ui->tab_4, new DocumentListOffice(m_ui->tab_4, false));
    hostList(m_ui->f_tab_timeauthorities, new DocumentListTimeAuth(m_ui->f_tab_timeauthorities, false));
    // The dialog always starts on the general tab; openDialog may switch to another tab
    // afterwards.
    m_ui->f_tabwidget->setCurrentWidget(m_ui->f_tab_general);

    loadSettings();
}

Preferences::~Preferences() = default;

QString Preferences::anoZnak()
{
    return DocumentlistDelegate::yesMark();
}

void Preferences::showTabTimeauthorities()
{
    m_ui->f_tabwidget->setCurrentWidget(m_ui->f_tab_timeauthorities);
}

void Preferences::showTabUsers()
{
    m_ui->f_tabwidget->setCurrentWidget(m_ui->f_tab_users);
}

void Preferences::openDialog(QWidget *parent, bool atTimeauthorities)
{
    auto *dialog = new Preferences(parent);
    if (atTimeauthorities)
        dialog->showTabTimeauthorities();
    // Dialogs::exec runs the dialog modally and returns only after it has closed.
    Dialogs::exec(dialog);
    // accept() schedules it too; a second request is harmless.
    dialog->deleteLater();
}

void Preferences::installOpeners()
{
    // The project form calls the stored opener with its own widget as the parent; this opener
    // always lands on the time-stamp authorities tab.
    DocumentProjectForm::setTimeauthoritiesOpener([](QWidget *parent) { openDialog(parent, true); });
}

void Preferences::loadSettings()
{
    const MSettings *s = MSettings::instance();
    // apply puts the stored value, or the table default when the key is absent, into the widget
    // the table entry knows how to fill.
    IconSize.apply(m_ui->f_iconsize, s->value(IconSize.key, IconSize.defaultValue));
    ToolbarStyle.apply(m_ui->f_toolbarstyle, s->value(ToolbarStyle.key, ToolbarStyle.defaultValue));
    m_ui->f_showsplash->setChecked(s->value(ShowSplash.key, ShowSplash.defaultValue).toBool());
    m_ui->f_check_new_version->setChecked(s->value(CheckNewVersion.key, CheckNewVersion.defaultValue).toBool());
    m_ui->f_check_certifications->setChecked(
        s->value(CheckCertifications.key, CheckCertifications.defaultValue).toBool());
    m_ui->f_exit_dontask->setChecked(s->value(ExitDontAsk.key, ExitDontAsk.defaultValue).toBool());
    m_ui->f_check24hours->setChecked(s->value(Check24Hours.key, Check24Hours.defaultValue).toBool());
    m_ui->f_smtp_host->setText(s->value(SmtpHost.key, SmtpHost.defaultValue).toString());
    SmtpPort.apply(m_ui->f_smtp_port, s->value(SmtpPort.key, SmtpPort.defaultValue));
    m_ui->f_smtp_user->setText(s->value(SmtpUser.key, SmtpUser.defaultValue).toString());
    // setText leaves the field unmodified: only typing counts as a new password.
    m_ui->f_smtp_password->setText(smtpPasswordForField(s->value(SmtpPassword)));
    SmtpAuthMethod.apply(m_ui->f_smtp_authmethod, s->value(SmtpAuthMethod.key, SmtpAuthMethod.defaultValue));
    // The connection value is read without a default and passed through smtpConnection() before it
    // selects the combo entry.
    SmtpConnection.apply(m_ui->f_smtp_connection, smtpConnection(s->value(SmtpConnection.key)));
    SmtpConnectionTimeout.apply(m_ui->f_smtp_connectionTimeout,
                                s->value(SmtpConnectionTimeout.key, SmtpConnectionTimeout.defaultValue));
    SmtpResponseTimeout.apply(m_ui->f_smtp_responseTimeout,
                              s->value(SmtpResponseTimeout.key, SmtpResponseTimeout.defaultValue));
    SmtpResponseTimeoutCRLF.apply(m_ui->f_smtp_responseTimeoutCRLF,
                                  s->value(SmtpResponseTimeoutCRLF.key, SmtpResponseTimeoutCRLF.defaultValue));
    SmtpSendMessageTimeout.apply(m_ui->f_smtp_sendMessageTimeout,
                                 s->value(SmtpSendMessageTimeout.key, SmtpSendMessageTimeout.defaultValue));
    AnoZnak.apply(m_ui->f_ano_znak, s->value(AnoZnak.key, AnoZnak.defaultValue));
}

bool Preferences::saveSettings()
{
    MSettings *s = MSettings::instance();
    // The password first: when it cannot be stored protected nothing is written.
    QString password;
    QString error;
    // The stored value, the field's modified flag and its text together decide the result, so a
    // field the user never typed into keeps the stored password.
    if (!smtpPasswordToStore(s->value(SmtpPassword), m_ui->f_smtp_password->isModified(),
                             m_ui->f_smtp_password->text(), &password, &error)) {
        Dialogs::warning(this, tr("Nastavení"), error);
        return false;
    }

    // What "OK" writes or removes, as it was: a refused save puts it back,
    // so nothing the user was told is not saved stays in use.
    const MSettings::Held before = s->held(
        {IconSize.key, ToolbarStyle.key, ShowSplash.key, CheckNewVersion.key, CheckCertifications.key,
         ExitDontAsk.key, Check24Hours.key, SmtpHost.key, SmtpPort.key, SmtpUser.key, SmtpPassword,
         SmtpAuthMethod.key, SmtpConnection.key, SmtpConnectionTimeout.key, SmtpResponseTimeout.key,
         SmtpResponseTimeoutCRLF.key, SmtpSendMessageTimeout.key, AnoZnak.key, LogInclude, LogExclude});
    s->setValue(IconSize.key, m_ui->f_iconsize->value());
    // Combo indexes are turned into stored values through each table's valueAt; the toolbar style
    // is stored as an int, and the other combos as strings.
    s->setValue(ToolbarStyle.key, ToolbarStyle.valueAt(m_ui->f_toolbarstyle->currentIndex()).toInt());
    s->setValue(ShowSplash.key, m_ui->f_showsplash->isChecked());
    s->setValue(CheckNewVersion.key, m_ui->f_check_new_version->isChecked());
    s->setValue(CheckCertifications.key, m_ui->f_check_certifications->isChecked());
    s->setValue(ExitDontAsk.key, m_ui->f_exit_dontask->isChecked());
    s->setValue(Check24Hours.key, m_ui->f_check24hours->isChecked());
    s->setValue(SmtpHost.key, m_ui->f_smtp_host->text());
    s->setValue(SmtpPort.key, m_ui->f_smtp_port->value());
    s->setValue(SmtpUser.key, m_ui->f_smtp_user->text());
    s->setValue(SmtpPassword, password);
    s->setValue(SmtpAuthMethod.key, SmtpAuthMethod.valueAt(m_ui->f_smtp_authmethod->currentIndex()).toString());
    s->setValue(SmtpConnection.key, SmtpConnection.valueAt(m_ui->f_smtp_connection->currentIndex()).toString());
    s->setValue(SmtpConnectionTimeout.key, m_ui->f_smtp_connectionTimeout->value());
    s->setValue(SmtpResponseTimeout.key, m_ui->f_smtp_responseTimeout->value());
    s->setValue(SmtpResponseTimeoutCRLF.key, m_ui->f_smtp_responseTimeoutCRLF->value());
    s->setValue(SmtpSendMessageTimeout.key, m_ui->f_smtp_sendMessageTimeout->value());
    s->setValue(AnoZnak.key, AnoZnak.valueAt(m_ui->f_ano_znak->currentIndex()).toString());

    // Both log filter keys are dropped on every successful OK, whatever they held.
    s->remove(LogInclude);
    s->remove(LogExclude);
    s->sync();
    // sync flushes the writes; isSaved reports whether that worked and fills error with the reason
    // when it did not.
    const bool saved = s->isSaved(&error);
    // The typed values stay in the dialog, so "OK" can be tried again.
    if (!saved)
        s->restore(before);
    // This runs on both paths, so the lists show the yes-mark now in effect: the new one, or the
    // restored one after a failure.
    DocumentlistDelegate::reloadYesMark();
    if (!saved) {
        Dialogs::warning(this, tr("Nastavení"), tr("%1\nNastavení nebylo uloženo.").arg(error));
        return false;
    }
    return true;
}

void Preferences::accept()
{
    // When the save fails, the dialog stays open and preferencesChanged is not emitted.
    if (!saveSettings())
        return;
    QDialog::accept();
    emit preferencesChanged();
    // Deletion is deferred to the event loop, so openDialog can still use the pointer after exec
    // returns.
    deleteLater();
}
