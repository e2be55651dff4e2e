/*
 * Edits one user profile: identity, directories, mail template, data-box login, default
 * certificate and authority, and the user's certificate list. load resets every field, refills the
 * choice boxes, fills the fields from the single matching row and then loads the certificate list.
 * save passes the password through UserRules::passwordToStore, checks the certificate list, and
 * stores the row and its certificates in one transaction. Once load has run, MsgCenter's
 * certificate and authority changes refill the choice boxes through refillChoices. A login is
 * requested after a save while nobody is logged in, and on destruction when m_requestLoginOnClose
 * is set.
 */
#include "registers/documentuserform.h"

#include <QDir>
#include <QDropEvent>
#include <QTimer>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "db/database.h"
#include "login/currentuser.h"
#include "login/password.h"
#include "registers/changepassworddialog.h"
#include "registers/formlistcertificates.h"
#include "registers/userrules.h"
#include "ui_documentuserform.h"

namespace {

Db::Database *database()
{
    return Db::Database::database(nullptr);
}

// Makes the item whose data is id current; none when no item holds it.
void selectById(QComboBox *box, int id)
{
    // An id of 0 or less clears the selection without searching; an id no item holds gets
    // findData's -1, with the same result.
    box->setCurrentIndex(id > 0 ? box->findData(id) : -1);
}

int currentId(const QComboBox *box)
{
    // No selection reads as 0, the same value selectById treats as none.
    return box->currentIndex() < 0 ? 0 : box->currentData().toInt();
}

} // namespace

DocumentUserForm::DocumentUserForm(QWidget *parent)
    : DocumentForm(parent), m_ui(std::make_unique<Ui::DocumentUserForm>())
{
    m_ui->setupUi(this);
    // Sets both unread notices from the default secrets before any load.
    showUnread();
    m_ui->f_certificate_unread->hide();

    addMandatory(m_ui->f_name);
    addMandatory(m_ui->f_email);
    addMandatory(m_ui->f_mail_subject);
    addMandatory(m_ui->f_mail_zipname);

    connect(m_ui->f_selectDirTarget, &QToolButton::clicked, this, &DocumentUserForm::slotSelectDirTarget);
    connect(m_ui->f_selectDirSource, &QToolButton::clicked, this, &DocumentUserForm::slotSelectDirSource);
    connect(m_ui->f_password, &QPushButton::clicked, this, &DocumentUserForm::slotSetPassword);
    connect(m_ui->f_dir_usetarget, &QRadioButton::clicked, this, &DocumentUserForm::slotSubdirsChanged);
    connect(m_ui->f_dir_usesubdir, &QRadioButton::clicked, this, &DocumentUserForm::slotSubdirsChanged);
    // The form's loginRqst is forwarded only when a message center exists.
    if (MsgCenter *hub = MsgCenter::instance())
        connect(this, &DocumentUserForm::loginRqst, hub, &MsgCenter::loginRqst);
    connect(m_ui->f_mail_zipname, &QLineEdit::editingFinished, this, &DocumentUserForm::slotCheckZipname);
    // The certificate list shows or hides this notice itself whenever its current certificate
    // changes.
    connect(m_ui->f_certificates, &FormlistCertificates::currentUnreadChanged, m_ui->f_certificate_unread,
            &QWidget::setVisible);
    // Choices of other records follow their store, so the form never offers
    // (and "Uložit" never stores) one that was deleted.
    if (MsgCenter *hub = MsgCenter::instance()) {
        connect(hub, &MsgCenter::certificateChanged, this,
                [this] { refillChoices(m_ui->f_def_certificate, &DocumentUserForm::slotLoadCertificates); });
        connect(hub, &MsgCenter::timeauthorityChanged, this,
                [this] { refillChoices(m_ui->f_def_timeauth, &DocumentUserForm::slotLoadTimeauthorities); });
    }

    m_ui->f_dir_usesubdir->setChecked(true);
    m_ui->f_dir_subdir->setText(tr("vystup"));
    // Called directly, since setChecked does not emit clicked.
    slotSubdirsChanged();

    const QString variables =
        tr("Je možné použít některé proměnné pro vytvoření předmětu automaticky:\n"
           " - %KU  - číslo katastrálního území\n"
           " - %KUN - název katastrálního území\n"
           " - %KP  - číslo katastrálního pracoviště\n"
           " - %KPN - název katastrálního pracoviště\n"
           " - %GP  - číslo GP\n"
           " - %ZPMZ  - číslo ZPMZ");
    m_ui->f_mail_subject->setToolTip(variables);
    m_ui->f_mail_body->setToolTip(variables);
}

DocumentUserForm::~DocumentUserForm()
{
    if (m_requestLoginOnClose)
        if (MsgCenter *hub = MsgCenter::instance())
            emit hub->loginRqst();
}

QString DocumentUserForm::title()
{
    return tr("Uživatel");
}

QString DocumentUserForm::label() const
{
    return m_ui->f_name->text();
}

QWidget *DocumentUserForm::firstField()
{
    return m_ui->f_name;
}

FormlistCertificates *DocumentUserForm::certificates() const
{
    return m_ui->f_certificates;
}

void DocumentUserForm::showCertificates()
{
    m_ui->f_tabwidget->setCurrentWidget(m_ui->f_tab_certificates);
}

void DocumentUserForm::dropEvent(QDropEvent *event)
{
    event->ignore();
}

void DocumentUserForm::load(const QVariant &id)
{
    m_id = id.toInt();
    // From here on, certificate and authority changes refill the boxes; before it, refillChoices
    // does nothing.
    m_choicesFilled = true;
    // m_id is already set, as slotLoadCertificates lists this user's certificates. Filling both
    // boxes before the fields lets selectById below find the stored defaults.
    slotLoadCertificates();
    slotLoadTimeauthorities();

    m_ui->f_name->clear();
    m_ui->f_company->clear();
    m_ui->f_idnumber->clear();
    m_ui->f_address->clear();
    m_ui->f_email->clear();
    m_ui->f_phone->clear();
    // Defaults for a profile with no stored row: the home directory for source and target, and
    // output to the subdirectory Výstup.
    m_ui->f_dir_source->setText(QDir::homePath());
    m_ui->f_dir_target->setText(QDir::homePath());
    m_ui->f_dir_subdir->setText(QStringLiteral("Výstup"));
    m_ui->f_dir_usesubdir->setChecked(true);
    m_ui->f_mail_subject->clear();
    m_ui->f_mail_body->clear();
    slotSubdirsChanged();
    m_ui->f_ds_username->clear();
    m_ui->f_ds_password->clear();
    // Reset so a new profile carries none of the previously loaded user's secrets.
    m_storedPassword = Db::StoredSecret();
    m_storedDsPassword = Db::StoredSecret();
    showUnread();
    m_ui->f_certificate_unread->hide(); // until the list loads the user's rows

    // Ids below 1 are never read, so a new profile keeps the defaults.
    const QList<Db::dbt_users> rows = m_id >= 1 ? database()->users(m_id) : QList<Db::dbt_users>();
    if (rows.size() != 1)
        return;
    const Db::dbt_users &u = rows.first();
    // m_storedRow tells save and slotSetPassword that this profile has a stored row.
    m_storedRow = true;
    // The password lives outside the fields; only slotSetPassword and a successful save change it.
    m_password = u.password;
    m_storedPassword = u.stored_password;
    m_storedDsPassword = u.stored_ds_password;
    showUnread();
    m_ui->f_name->setText(u.name);
    m_ui->f_company->setText(u.company);
    m_ui->f_idnumber->setText(u.idnumber);
    m_ui->f_address->setPlainText(u.address);
    m_ui->f_email->setText(u.email);
    m_ui->f_phone->setText(u.phone);
    m_ui->f_dir_source->setText(u.dir_source);
    m_ui->f_dir_target->setText(u.dir_target);
    m_ui->f_dir_subdir->setText(u.dir_subdir);
    m_ui->f_mail_subject->setText(u.mail_subject);
    m_ui->f_mail_body->setPlainText(u.mail_body);
    m_ui->f_mail_zipname->setText(u.mail_zipname);
    m_ui->f_ds_username->setText(u.ds_username);
    m_ui->f_ds_password->setText(u.ds_password);
    // The two buttons exclude each other: the separate directory only when
    // it alone is set, the subdirectory in every other case.
    if (u.dir_use_target && !u.dir_use_subdir)
        m_ui->f_dir_usetarget->setChecked(true);
    else
        m_ui->f_dir_usesubdir->setChecked(true);
    selectById(m_ui->f_def_certificate, u.default_certificate);
    selectById(m_ui->f_def_timeauth, u.default_timeauth);
    // Run again because the stored button choice was set by setChecked, which emits no clicked.
    slotSubdirsChanged();
    // A stored zip name that UserRules::zipName would change is corrected as it loads.
    slotCheckZipname();
    // The certificate list loads last, for an id known to have one stored row.
    m_ui->f_certificates->load(m_id);
}

Db::dbt_users DocumentUserForm::record() const
{
    Db::dbt_users u;
    // Every member not set below keeps what clear() gave it.
    u.clear();
    u.user = m_id;
    u.name = m_ui->f_name->text();
    u.company = m_ui->f_company->text();
    u.idnumber = m_ui->f_idnumber->text();
    u.email = m_ui->f_email->text();
    u.phone = m_ui->f_phone->text();
    u.dir_source = m_ui->f_dir_source->text();
    u.dir_target = m_ui->f_dir_target->text();
    u.dir_subdir = m_ui->f_dir_subdir->text();
    u.mail_subject = m_ui->f_mail_subject->text();
    u.mail_zipname = m_ui->f_mail_zipname->text();
    u.ds_username = m_ui->f_ds_username->text();
    u.ds_password = m_ui->f_ds_password->text();
    u.address = m_ui->f_address->toPlainText();
    u.mail_body = m_ui->f_mail_body->toPlainText();
    u.password = m_password;
    u.stored_password = m_storedPassword;
    u.stored_ds_password = m_storedDsPassword;
    // The two flags come from buttons that exclude each other, so at most one is true.
    u.dir_use_target = m_ui->f_dir_usetarget->isChecked();
    u.dir_use_subdir = m_ui->f_dir_usesubdir->isChecked();
    // No selection stores 0 for both defaults.
    u.default_certificate = currentId(m_ui->f_def_certificate);
    u.default_timeauth = currentId(m_ui->f_def_timeauth);
    return u;
}

QVariant DocumentUserForm::save()
{
    m_saveError.clear();
    Db::dbt_users u = record();
    bool hashed = false;
    u.password = UserRules::passwordToStore(u.password, m_storedRow, &hashed);
    // Without a value from passwordToStore, nothing is written.
    if (!hashed) {
        m_saveError = tr("Heslo se nepodařilo zabezpečit.");
        return QVariant();
    }
    // Refused before anything is written: each refusal shows its reason.
    if (!m_ui->f_certificates->canRemoveDeleted(m_id)) {
        m_saveError = tr("Odebraný certifikát se stále používá, proto nelze uložit změny.");
        return QVariant();
    }

    Db::Database *db = database();
    // Every failure from here on gives the same message and an invalid id.
    const auto failed = [this] {
        m_saveError = tr("Změny uživatele ani jeho certifikátů nebyly uloženy.");
        return QVariant();
    };
    // Without a transaction of its own the user's row and certificates would
    // each be stored alone, while the user reads that nothing was.
    if (!db->begin())
        return failed();
    const QVariant id = db->saveUser(u);
    QList<int> certificateIds;
    // The id must be a positive row id before the certificates are saved under it; the && chain
    // skips the certificate save otherwise.
    bool ok = id.isValid() && id.toInt() > 0 && m_ui->f_certificates->save(id, &certificateIds);
    if (ok)
        ok = db->commit(); // a failed commit rolls back itself
    else
        db->rollback();
    if (!ok) {
        // Whatever announced a change inside the transaction was undone.
        emit db->certificateChanged(0);
        emit db->userChanged(0);
        return failed();
    }
    // Only after a commit does the list learn which certificate ids are now stored.
    m_ui->f_certificates->setStoredIds(certificateIds);
    // m_password now holds the value the store holds.
    m_password = u.password;
    m_storedRow = true;

    if (!currentUser()->isLoggedIn())
        QTimer::singleShot(10, this, &DocumentUserForm::loginRqst);
    return id;
}

void DocumentUserForm::showUnread()
{
    m_ui->f_password_unread->setVisible(m_storedPassword.unread);
    m_ui->f_ds_password_unread->setVisible(m_storedDsPassword.unread);
}

void DocumentUserForm::slotSelectDirSource()
{
    const QString dir = Dialogs::existingDirectory(this, tr("Zdrojový adresář"), m_ui->f_dir_source->text());
    // An empty result from the dialog leaves the field as it was.
    if (!dir.isEmpty())
        m_ui->f_dir_source->setText(dir);
}

void DocumentUserForm::slotSelectDirTarget()
{
    const QString dir = Dialogs::existingDirectory(this, tr("Cílový adresář"), m_ui->f_dir_target->text());
    if (!dir.isEmpty())
        m_ui->f_dir_target->setText(dir);
}

void DocumentUserForm::slotSetPassword()
{
    ChangePasswordDialog dialog(this);
    // A profile not stored yet has no password to confirm; a stored NULL
    // (or unreadable) one matches nothing.
    dialog.setPassword(!m_storedRow && m_password.isNull() ? QStringLiteral("") : m_password);
    if (Dialogs::exec(&dialog) != QDialog::Accepted)
        return;
    const QString hashed = Password::hash(dialog.password());
    // A null hash keeps the previous m_password, so the profile's password is unchanged.
    if (hashed.isNull()) {
        Dialogs::warning(this, tr("Nastavení hesla"), tr("Heslo se nepodařilo zabezpečit, zůstává původní."));
        return;
    }
    m_password = hashed;
}

void DocumentUserForm::slotSubdirsChanged()
{
    const bool target = m_ui->f_dir_usetarget->isChecked();
    // The target directory and the subdirectory are never enabled at the same time.
    m_ui->f_dir_label_target->setEnabled(target);
    m_ui->f_dir_target->setEnabled(target);
    m_ui->f_dir_label_subdir->setEnabled(!target);
    m_ui->f_dir_subdir->setEnabled(!target);
}

// The layout may not cut a choice: a certificate's name with its date or an
// authority's long name must read whole.
void DocumentUserForm::keepWhole(QComboBox *box)
{
    box->setMinimumWidth(0);
    box->setMinimumWidth(box->sizeHint().width());
}

void DocumentUserForm::slotLoadCertificates()
{
    // The current id is read before clear(), which would lose it.
    const int current = currentId(m_ui->f_def_certificate);
    m_ui->f_def_certificate->clear();
    // Only this user's certificates are offered as the default.
    for (const Db::dbt_certificates &c : database()->userCertificates(m_id))
        m_ui->f_def_certificate->addItem(c.toString(), c.certificate);
    // With no previous choice, selectById with 0 clears the index QComboBox gave the first added
    // item, so no default is picked by itself.
    selectById(m_ui->f_def_certificate, current);
    keepWhole(m_ui->f_def_certificate);
}

void DocumentUserForm::slotLoadTimeauthorities()
{
    const int current = currentId(m_ui->f_def_timeauth);
    m_ui->f_def_timeauth->clear();
    // Every authority is offered, read with id 0.
    for (const Db::dbt_timeauths &t : database()->timeauths(0))
        m_ui->f_def_timeauth->addItem(t.name, t.timeauth);
    selectById(m_ui->f_def_timeauth, current);
    keepWhole(m_ui->f_def_timeauth);
}

// A refill keeps the current choice while it exists and is no change of the
// user's: a box that held what was loaded counts as unmodified again (its
// index or text may have moved), so an unmodified editor still takes its
// row's next change. A new user's boxes stay empty until the user is stored.
void DocumentUserForm::refillChoices(QComboBox *box, void (DocumentUserForm::*fill)())
{
    if (!m_choicesFilled)
        return;
    // Read before the refill, which itself changes the box's items and index.
    const bool asLoaded = !isFieldModified(box);
    (this->*fill)();
    if (asLoaded)
        markFieldUnmodified(box);
}

void DocumentUserForm::slotCheckZipname()
{
    const QString name = m_ui->f_mail_zipname->text();
    const QString checked = UserRules::zipName(name);
    // The field is rewritten only when zipName changed the text.
    if (checked != name)
        m_ui->f_mail_zipname->setText(checked);
}
