/*
 * Keeps the new-password fields and OK disabled until the text in f_pass0 verifies against the
 * stored value. Each verdict from Password::verify is cached in m_checked under the typed text, so
 * returning to an earlier text needs no new check. A hashed stored value delays the check behind a
 * single-shot timer that each edit restarts; any other stored value is checked at once.
 * setPassword must run first, since it sets m_stored and empties the cache.
 */
#include "registers/changepassworddialog.h"

#include <QTimer>

#include "login/password.h"
#include "ui_changepassworddialog.h"

ChangePasswordDialog::ChangePasswordDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_ui(std::make_unique<Ui::ChangePasswordDialog>()), m_checkTimer(new QTimer(this))
{
    // Everything past the old-password field starts disabled; nothing can match before setPassword
    // supplies a stored value.
    m_ui->setupUi(this);
    m_ui->f_ok->setEnabled(false);
    m_ui->f_pass1->setEnabled(false);
    m_ui->f_pass2->setEnabled(false);
    m_ui->f_pasl1->setEnabled(false);
    m_ui->f_pasl2->setEnabled(false);

    // Single-shot and restarted by each edit in f_pass0, so the check fires once, CheckDelayMs
    // after the last keystroke.
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(CheckDelayMs);
    connect(m_checkTimer, &QTimer::timeout, this, &ChangePasswordDialog::slotPasswordChanged);
    connect(m_ui->f_pass0, &QLineEdit::textEdited, this, &ChangePasswordDialog::slotOldPasswordEdited);
    connect(m_ui->f_pass1, &QLineEdit::textEdited, this, &ChangePasswordDialog::updateFields);
    connect(m_ui->f_pass2, &QLineEdit::textEdited, this, &ChangePasswordDialog::updateFields);
    connect(m_ui->f_ok, &QPushButton::clicked, this, &QDialog::accept);
}

ChangePasswordDialog::~ChangePasswordDialog() = default;

void ChangePasswordDialog::setPassword(const QString &stored)
{
    m_stored = stored;
    // Verdicts cached against a previous stored value would be wrong for the new one.
    m_checked.clear();
    slotPasswordChanged();
}

QString ChangePasswordDialog::password() const
{
    return m_ui->f_pass1->text();
}

void ChangePasswordDialog::slotPasswordChanged()
{
    // Stopped so that a timeout still pending after an immediate check cannot run the same check
    // again.
    m_checkTimer->stop();
    const QString typed = m_ui->f_pass0->text();
    // Example: type "ab" and pause, then "abc", then back to "ab"; the second "ab" is found in the
    // cache and verify is not called.
    if (!m_checked.contains(typed))
        m_checked.insert(typed, Password::verify(typed, m_stored));
    updateFields();
}

void ChangePasswordDialog::slotOldPasswordEdited()
{
    // A plain stored value compares at once; only a hash waits for a pause.
    if (m_checked.contains(m_ui->f_pass0->text()) || !Password::isHash(m_stored)) {
        slotPasswordChanged();
        return;
    }
    updateFields();
    m_checkTimer->start();
}

void ChangePasswordDialog::updateFields()
{
    // A text with no cached verdict counts as false, so the fields stay off while a hash check is
    // still waiting.
    const bool matches = m_checked.value(m_ui->f_pass0->text(), false);
    m_ui->f_pass1->setEnabled(matches);
    m_ui->f_pass2->setEnabled(matches);
    m_ui->f_pasl1->setEnabled(matches);
    m_ui->f_pasl2->setEnabled(matches);
    // OK also needs the two new entries to be equal; two empty fields are equal and enable it.
    m_ui->f_ok->setEnabled(matches && m_ui->f_pass1->text() == m_ui->f_pass2->text());
}
