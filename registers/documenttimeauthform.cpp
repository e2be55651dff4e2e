/*
 * Edits one time-stamp authority: load fills the fields from the stored row, record builds a row
 * back, and save checks it with TimeAuthLogin::refusal before storing it in one transaction. Two
 * checkable group boxes choose password or certificate login, and two slots keep them opposite.
 * The certificate choice is filled from TimeAuthLogin::offeredCertificates at construction and
 * again on every certificate change. m_storedPassword carries the loaded password column through
 * to the saved row.
 */
#include "registers/documenttimeauthform.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/timeauthlogin.h"
#include "ui_documenttimeauthform.h"

DocumentTimeAuthForm::DocumentTimeAuthForm(QWidget *parent)
    : DocumentForm(parent), m_ui(std::make_unique<Ui::DocumentTimeAuthForm>())
{
    m_ui->setupUi(this);
    // The unread-password notice shows only after a load finds the stored password unreadable.
    m_ui->f_password_unread->hide();
    addMandatory(m_ui->f_name);
    // Each toggle sets the other box to its opposite. Example: checking certificate unchecks
    // password, whose toggled(false) sets certificate checked again; it already is, so no further
    // signal follows.
    connect(m_ui->f_use_cert, &QGroupBox::toggled, this, &DocumentTimeAuthForm::slotCertToggled);
    connect(m_ui->f_use_pass, &QGroupBox::toggled, this, &DocumentTimeAuthForm::slotPassToggled);
    connect(MsgCenter::instance(), &MsgCenter::certificateChanged, this,
            &DocumentTimeAuthForm::slotLoadCertificates);
    // Filled once here, since the certificate signal arrives only on a change.
    slotLoadCertificates();
}

DocumentTimeAuthForm::~DocumentTimeAuthForm() = default;

QString DocumentTimeAuthForm::title()
{
    return tr("Autorita pro časová razítka");
}

QString DocumentTimeAuthForm::label() const
{
    return m_ui->f_name->text();
}

void DocumentTimeAuthForm::slotCertToggled(bool on)
{
    m_ui->f_use_pass->setChecked(!on);
}

void DocumentTimeAuthForm::slotPassToggled(bool on)
{
    m_ui->f_use_cert->setChecked(!on);
}

void DocumentTimeAuthForm::slotLoadCertificates()
{
    QComboBox *box = m_ui->f_certificate;
    // An empty box has index -1 and gives 0.
    const int current = box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
    box->clear();
    const QList<Db::dbt_certificates> offered =
        TimeAuthLogin::offeredCertificates(Db::Database::database(nullptr)->certificates(0));
    for (const Db::dbt_certificates &c : offered)
        box->addItem(c.toString(), c.certificate);
    // A previous certificate no longer offered gets findData's -1, leaving no selection. With no
    // previous choice, the box keeps the first added item, which QComboBox makes current.
    if (current > 0)
        selectCertificate(current);
}

void DocumentTimeAuthForm::selectCertificate(int id)
{
    m_ui->f_certificate->setCurrentIndex(m_ui->f_certificate->findData(id));
}

void DocumentTimeAuthForm::load(const QVariant &id)
{
    m_id = id.toInt();
    m_ui->f_name->clear();
    m_ui->f_url->clear();
    m_ui->f_url2->clear();
    m_ui->f_username->clear();
    m_ui->f_password->clear();
    // The stored secret is reset too, so an id that matches no row carries none of the previous
    // authority's password.
    m_storedPassword = Db::StoredSecret();
    m_ui->f_password_unread->hide();
    // Password login is the state for an authority with no stored row.
    m_ui->f_use_pass->setChecked(true);
    m_ui->f_use_cert->setChecked(false);
    const QList<Db::dbt_timeauths> rows = Db::Database::database(nullptr)->timeauths(m_id);
    if (rows.size() == 1)
        load(rows.first());
}

void DocumentTimeAuthForm::load(const Db::dbt_timeauths &row)
{
    m_id = row.timeauth;
    m_ui->f_name->setText(row.name);
    m_ui->f_url->setText(row.url);
    m_ui->f_url2->setText(row.url2);
    m_ui->f_username->setText(row.username);
    m_ui->f_password->setText(row.password);
    m_storedPassword = row.stored_password;
    m_ui->f_password_unread->setVisible(row.stored_password.unread);
    // A certificate not among the offered ones selects nothing, because findData gives -1.
    selectCertificate(row.certificate);
    // Both boxes are set explicitly, so the result does not depend on which toggle slot runs
    // first.
    m_ui->f_use_pass->setChecked(!row.use_certificate);
    m_ui->f_use_cert->setChecked(row.use_certificate);
}

Db::dbt_timeauths DocumentTimeAuthForm::record() const
{
    Db::dbt_timeauths row;
    row.timeauth = m_id;
    row.name = m_ui->f_name->text();
    row.url = m_ui->f_url->text();
    row.url2 = m_ui->f_url2->text();
    row.username = m_ui->f_username->text();
    row.password = m_ui->f_password->text();
    row.stored_password = m_storedPassword;
    row.use_certificate = m_ui->f_use_cert->isChecked();
    const QComboBox *box = m_ui->f_certificate;
    // TimeAuthLogin::storedCertificate decides from the login kind which certificate id is stored;
    // with no selection it receives 0.
    row.certificate =
        TimeAuthLogin::storedCertificate(row.use_certificate, box->currentIndex() >= 0 ? box->currentData().toInt() : 0);
    return row;
}

QVariant DocumentTimeAuthForm::save()
{
    const Db::dbt_timeauths row = record();
    // The refusal text is kept for saveError, and a non-empty one stops the save before anything
    // is written.
    m_saveError = TimeAuthLogin::refusal(row);
    if (!m_saveError.isEmpty())
        return QVariant();
    return RegisterForm::saveInTransaction(&Db::Database::saveTimeauth, row);
}

QString DocumentTimeAuthForm::saveError() const
{
    return m_saveError;
}

void DocumentTimeAuthForm::dropEvent(QDropEvent *event)
{
    Q_UNUSED(event)
}
