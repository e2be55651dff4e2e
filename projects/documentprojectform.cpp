/*
 * Runs the editor page of one project. It loads the project row, its files and owner in one go,
 * and saves the row and file list in one transaction. It keeps the mail texts as templates filled
 * from the files and the chosen office, applies ProjectFormRules to the six processing options,
 * and runs processing on its own thread. A run goes from slotZpracovat to a worker moved onto
 * m_thread, then through slotStep for each finished step, which saves dates and writes the book
 * entry while the worker waits on m_bookEntryGate, to slotWorkerFinished. m_loading keeps load's
 * own changes from counting as the user's. m_processing locks the pages and defers register
 * refills until the run ends.
 */
#include "projects/documentprojectform.h"

#include <QCollator>
#include <QComboBox>
#include <QDebug>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalBlocker>
#include <QUrl>

#include <utility>

#include "certificates/certificate.h"
#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/log.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "core/msgcenter.h"
#include "core/waitnotice.h"
#include "db/conversions.h"
#include "db/database.h"
#include "framework/documentfactory.h"
#include "framework/documentwidget.h"
#include "framework/mandatoryfields.h"
#include "login/currentuser.h"
#include "projects/dialogoutputdirexists.h"
#include "projects/formlistfile.h"
#include "projects/outputlocation.h"
#include "projects/projectformrules.h"
#include "support/logsender.h"
#include "ui_documentprojectform.h"

using ProjectFormRules::Option;

namespace {

// One opener shared by every form, set from outside through setTimeauthoritiesOpener. Until then
// it is empty and slotChangeTimeauthorities does nothing.
std::function<void(QWidget *)> &timeauthoritiesOpener()
{
    static std::function<void(QWidget *)> opener;
    return opener;
}

Db::Database *db()
{
    return Db::Database::database(nullptr);
}

} // namespace

DocumentProjectForm::DocumentProjectForm(QWidget *window)
    : DocumentForm(window)
    , m_ui(std::make_unique<Ui::DocumentProjectForm>())
{
    m_ui->setupUi(this);

    // Five fields must be filled before a run. m_mandatory->check() at the end of the constructor
    // marks the empty ones, and allFilled() gates the "Zpracovat" button.
    m_mandatory = new MandatoryFields(this);
    for (QWidget *field : std::initializer_list<QWidget *>{m_ui->f_name, m_ui->f_certificate, m_ui->f_mail_office,
                                                           m_ui->f_mail_subject, m_ui->f_mail_body})
        m_mandatory->add(field);

    // Taken as valid until the number is checked. The spin boxes receive their values below,
    // before they are connected, so construction runs no check.
    m_numberOk = true;
    m_ui->f_progressbar->hide();
    // The creation time of a new project; load replaces it with the stored one.
    m_zalozeno = QDateTime::currentDateTime();

    m_ui->f_problems->setModel(&m_ui->f_files->problems);
    m_ui->f_cadastrals->setModel(&m_ui->f_files->cadastrals);

    // One thread for the form's whole life: each run's worker is moved onto it, and the destructor
    // quits and joins it.
    m_thread.start(QThread::InheritPriority);

    const Db::dbt_users &user = currentUser()->user();
    // A new project belongs to whoever is logged in; load replaces the owner with the stored user.
    m_ownerId = currentUser()->id();
    takeOwner(user);
    m_ui->f_mail_subject->setText(user.mail_subject);
    // The template is kept apart from the shown text: slotChangeMail fills its placeholders, and
    // record() stores the template, not the filled text.
    m_subjectTemplate = user.mail_subject;
    m_ui->f_mail_body->setPlainText(user.mail_body);
    m_bodyTemplate = user.mail_body;

    const int year = QDate::currentDate().year();
    m_ui->f_rok->setValue(year);
    // Proposes the next free certification number of the current year.
    m_ui->f_overeni->setValue(db()->nextCertificationNumber(year));
    m_ui->f_overeni_err->setStyleSheet(QStringLiteral("color:red"));

    m_ui->f_mail_zipname->setText(user.mail_zipname);
    m_ui->f_send_errors->hide();
    // Brings the stored zip name into the form withZipSuffix gives it before anything reads it.
    slotCheckZipname();

    connect(m_ui->f_mail_zipname, &QLineEdit::editingFinished, this, &DocumentProjectForm::slotCheckZipname);
    connect(m_ui->f_send_errors, &QPushButton::clicked, this, &DocumentProjectForm::slotSendErrors);
    // One button serves two purposes: slotPageChanged switches it between "Další" and "Zpracovat",
    // and slotNextPage acts by the current page.
    m_pageButton = new QPushButton(QIcon(QStringLiteral(":/next.svg")), tr("Další"), this);
    m_pageButton->setObjectName(QStringLiteral("f_page"));
    if (DocumentWidget *owner = documentWidget()) {
        owner->addButton(m_pageButton);
        // Once the record is reported removed, recordGone() turns true, and recomputing the button
        // disables "Zpracovat".
        connect(owner, &DocumentWidget::recordRemoved, this,
                [this] { slotPageChanged(m_ui->f_tab_widget->currentIndex()); });
    }
    connect(m_pageButton, &QPushButton::clicked, this, &DocumentProjectForm::slotNextPage);
    connect(m_ui->f_tab_widget, &QTabWidget::currentChanged, this, &DocumentProjectForm::slotPageChanged);
    // Changing certificates or time authorities opens other editors, so it is offered only to a
    // logged-in user.
    m_ui->f_certificate_change->setEnabled(currentUser()->isLoggedIn());
    m_ui->f_timeauthority_change->setEnabled(currentUser()->isLoggedIn());
    connect(m_ui->f_certificate_change, &QToolButton::clicked, this, &DocumentProjectForm::slotChangeCertificates);
    connect(MsgCenter::instance(), &MsgCenter::certificateChanged, this, &DocumentProjectForm::slotLoadCertificates);
    connect(m_ui->f_timeauthority_change, &QToolButton::clicked, this,
            &DocumentProjectForm::slotChangeTimeauthorities);
    connect(MsgCenter::instance(), &MsgCenter::timeauthorityChanged, this,
            &DocumentProjectForm::slotLoadTimeauthorities);
    connect(MsgCenter::instance(), &MsgCenter::cadasterOfficeChanged, this, &DocumentProjectForm::slotOfficesStored);
    connect(MsgCenter::instance(), &MsgCenter::userChanged, this, &DocumentProjectForm::slotUserStored);
    connect(m_ui->f_files, &FormlistFile::zpmzChanged, m_ui->f_zpmz, &QLabel::setText);
    // Declining an output dialog closes the window only when nothing would be lost.
    connect(m_ui->f_files, &FormlistFile::rejected, this, &DocumentProjectForm::slotFilesRejected);
    // Connected after the label's own setText above. Connections run in order, so slotZpmzChanged
    // and slotChangeMail already read the new number from f_zpmz.
    connect(m_ui->f_files, &FormlistFile::zpmzChanged, this, &DocumentProjectForm::slotZpmzChanged);
    connect(m_ui->f_files, &FormlistFile::officeNumberChanged, this, &DocumentProjectForm::slotOfficeNumberChanged);
    // Changing the office refills the recipient lines, the mail texts and the data-box option.
    connect(m_ui->f_mail_office, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DocumentProjectForm::slotOfficeChanged);
    // Both spin boxes recheck the number-and-year pair, since the book is searched by both.
    connect(m_ui->f_overeni, qOverload<int>(&QSpinBox::valueChanged), this, &DocumentProjectForm::slotOvereniChanged);
    connect(m_ui->f_rok, qOverload<int>(&QSpinBox::valueChanged), this, &DocumentProjectForm::slotOvereniChanged);
    connect(m_ui->f_zprac_sign, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracSign);
    connect(m_ui->f_zprac_mail, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracMail);
    connect(m_ui->f_zprac_zip, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracZip);
    connect(m_ui->f_zprac_pdf, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracPdf);
    connect(m_ui->f_zprac_pdfmail, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracPdfMail);
    connect(m_ui->f_zprac_pdfds, &QCheckBox::clicked, this, &DocumentProjectForm::slotToggledZpracPdfDs);
    connect(m_ui->f_mail_subject, &QLineEdit::textEdited, this, &DocumentProjectForm::slotMailSubjectEdited);
    connect(m_ui->f_mail_body, &QPlainTextEdit::textChanged, this, &DocumentProjectForm::slotMailBodyEdited);
    connect(m_ui->f_gp_number, &QLineEdit::textEdited, this, &DocumentProjectForm::slotChangeMail);
    connect(m_ui->f_type_zpmz, &QRadioButton::toggled, this, &DocumentProjectForm::slotChangeType);
    connect(m_ui->f_type_dsps, &QRadioButton::toggled, this, &DocumentProjectForm::slotChangeType);

    // What counts as the user's change, for the exit check: only signals that
    // user input emits, and changes of the file list outside a load.
    for (QLineEdit *edit : {m_ui->f_name, m_ui->f_gp_number, m_ui->f_mail_subject, m_ui->f_mail_zipname})
        connect(edit, &QLineEdit::textEdited, this, &DocumentProjectForm::setModified);
    // A plain-text edit has no signal that only typing emits. Focus tells typing apart from
    // setPlainText during a load or a substitution.
    for (QPlainTextEdit *edit : {m_ui->f_notice, m_ui->f_mail_body})
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] {
            if (edit->hasFocus())
                setModified();
        });
    // Spin boxes are likewise told apart by focus: load and resetToUserDefaults set their values
    // without focus.
    for (QSpinBox *box : {m_ui->f_overeni, m_ui->f_rok})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this, box] {
            if (box->hasFocus())
                setModified();
        });
    // activated is emitted only by the user's choice, not by setCurrentIndex in load or refill.
    for (QComboBox *combo : {m_ui->f_certificate, m_ui->f_timeauthority, m_ui->f_mail_office})
        connect(combo, qOverload<int>(&QComboBox::activated), this, &DocumentProjectForm::setModified);
    // clicked is not emitted by setChecked, so the rule-driven ticking in applyOptionClick and
    // load does not count as a change.
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *>{
             m_ui->f_zprac_sign, m_ui->f_zprac_zip, m_ui->f_zprac_mail, m_ui->f_zprac_pdf, m_ui->f_zprac_pdfmail,
             m_ui->f_zprac_pdfds, m_ui->f_type_zpmz, m_ui->f_type_dsps, m_ui->f_mail_copytome})
        connect(button, &QAbstractButton::clicked, this, &DocumentProjectForm::setModified);
    // Any change to the file list counts, including ones from dialogs. Only a change made while
    // m_loading is set is ignored.
    QAbstractItemModel *files = m_ui->f_files->model();
    connect(files, &QAbstractItemModel::rowsInserted, this, &DocumentProjectForm::setModified);
    connect(files, &QAbstractItemModel::rowsRemoved, this, &DocumentProjectForm::setModified);
    connect(files, &QAbstractItemModel::dataChanged, this, &DocumentProjectForm::setModified);

    // The three lists are filled before the options are set. With nothing chosen yet, refill picks
    // the user's default certificate and time authority.
    slotLoadCertificates();
    slotLoadTimeauthorities();
    slotLoadOffices();
    m_ui->f_zprac_pdf->setEnabled(true);
    m_ui->f_zprac_pdfmail->setEnabled(true);
    // Set directly with setChecked, so neither ProjectFormRules nor setModified is involved in
    // these defaults.
    m_ui->f_zprac_sign->setChecked(true);
    m_ui->f_zprac_zip->setChecked(true);
    m_ui->f_zprac_mail->setChecked(true);
    // At construction, the recipient's data-box id is still empty, so the data-box option starts
    // disabled.
    updateDataBoxOption();
    m_mandatory->check();
    // Nothing set up so far is the user's change.
    m_modified = false;
}

DocumentProjectForm::~DocumentProjectForm()
{
    qDebug().noquote() << STILMAR_FUNC;
    // A run waiting for its book entry gets none and stops; a run still
    // going is waited for, so no queued event of it finds a destroyed member.
    if (m_bookEntryGate)
        m_bookEntryGate->open(tr("Okno projektu bylo zavřeno, záznam do knihy ověření nebyl zapsán."));
    m_thread.quit();
    m_thread.wait();
    // After wait(), slotWorkerFinished can no longer arrive, so the running mark in the registry
    // is cleared here instead.
    if (m_processing)
        DocumentRegistry::setRunning(QByteArrayLiteral("project"), m_projectId, false);
}

QString DocumentProjectForm::title()
{
    return tr("Projekt");
}

QString DocumentProjectForm::label() const
{
    return m_ui->f_name->text();
}

void DocumentProjectForm::setModified()
{
    // Load's widget and model updates emit the same signals as the user's edits. This flag alone
    // keeps them from counting.
    if (m_loading)
        return;
    m_modified = true;
    // Counts every change besides marking the form modified, so two states with equal flags can
    // still be told apart.
    ++m_changes;
}

void DocumentProjectForm::takeOwner(const Db::dbt_users &user)
{
    // The owner's name, e-mail and data-box login are kept apart from the widgets:
    // updateDataBoxOption, registersAsStored and the worker read these members.
    m_ownerName = user.name;
    m_ownerEmail = user.email;
    m_ownerDsLogin = user.ds_username;
    m_ownerDsPassword = user.ds_password;
    m_ui->f_mail_sender->setText(QStringLiteral("%1 <%2>").arg(m_ownerName, m_ownerEmail));
}

void DocumentProjectForm::setCommandLineMode()
{
    m_ui->f_files->setCommandLineMode();
}

void DocumentProjectForm::addFiles(const QVariant &paths)
{
    m_ui->f_files->addFiles(paths);
}

// ---- load and save ----

void DocumentProjectForm::resetToUserDefaults()
{
    // Clears what a stored project may leave empty, so a loaded project that lacks a value does
    // not keep the one shown before. The proposed number is overwritten by load right after.
    const Db::dbt_users &user = currentUser()->user();
    m_ui->f_name->clear();
    m_ui->f_notice->clear();
    const int year = QDate::currentDate().year();
    m_ui->f_rok->setValue(year);
    m_ui->f_overeni->setValue(db()->nextCertificationNumber(year));
    m_ui->f_mail_subject->setText(user.mail_subject);
    m_subjectTemplate = user.mail_subject;
    m_ui->f_mail_body->setPlainText(user.mail_body);
    m_bodyTemplate = user.mail_body;
    m_ui->f_mail_zipname->setText(user.mail_zipname);
    m_ui->f_gp_number->clear();
}

// Every read happens before anything is shown, and a failed select at any step gives nullopt. An
// owner that matches no row, or several, is not a failure: the owner stays empty and load stops
// early.
std::optional<DocumentProjectForm::StoredProject> DocumentProjectForm::readProject(int id) const
{
    Db::Database *database = db();
    StoredProject stored;
    const QList<Db::dbt_projects> rows = database->projects(id);
    if (rows.size() != 1 || readFailed())
        return std::nullopt;
    stored.row = rows.first();
    stored.files = database->projectFiles(id);
    if (readFailed())
        return std::nullopt;
    const QList<Db::dbt_users> owners = database->users(stored.row.user);
    if (readFailed())
        return std::nullopt;
    // Only a single match counts as the owner. Other counts are logged with the user id being
    // looked up.
    if (owners.size() == 1)
        stored.owner = owners.first();
    else
        qDebug().noquote() << STILMAR_FUNC << owners.size() << stored.row.user;
    return stored;
}

bool DocumentProjectForm::readFailed() const
{
    // A select that fails returns no rows, as one that finds none; the
    // store's report of the failure is what tells them apart.
    return Db::Database::lastSelectFailed();
}

void DocumentProjectForm::load(const QVariant &id)
{
    // Read whole before anything shown changes: a read that fails, or finds
    // no row, keeps the window as it is, so that a later save can store
    // neither an emptied file list nor blank fields.
    m_projectId = id.toInt();
    const std::optional<StoredProject> stored = readProject(m_projectId);
    if (!stored)
        return;
    // From here until the flag drops, setModified ignores every signal the loading code causes.
    m_loading = true;
    m_storedZalozeno.clear();
    m_ownerId = currentUser()->id();
    resetToUserDefaults();
    slotLoadCertificates();

    const Db::dbt_projects &p = stored->row;
    m_ui->f_name->setText(p.name);
    m_ui->f_notice->setPlainText(p.notice);
    // A row without a valid creation time gets the current time, so the form always holds one.
    m_zalozeno = p.zalozeno.isValid() ? p.zalozeno : QDateTime::currentDateTime();
    // Kept as the stored text. runProjectStored and storedState compare this text, not a re-parsed
    // time.
    m_storedZalozeno = p.stored_zalozeno;
    m_overeno = p.overeno;
    m_podepsano = p.podepsano;
    m_razitko = p.razitko;
    m_odeslano = p.odeslano;
    m_autorizovano = p.autorizovano;
    m_predano = p.predano;
    m_archivovano = p.archivovano;
    // An id that is not in the list selects nothing (findData gives -1), so currentId() returns 0
    // for it.
    selectId(m_ui->f_certificate, p.certificate);
    selectId(m_ui->f_mail_office, p.office);
    m_ownerId = p.user;
    // refill keeps whatever is now selected by its id, so the stored certificate chosen above
    // survives the reload.
    slotLoadCertificates();
    m_ui->f_mail_subject->setText(p.email_subject);
    m_subjectTemplate = p.email_subject;
    m_ui->f_mail_body->setPlainText(p.email_text);
    m_bodyTemplate = p.email_text;
    m_ui->f_overeni->setValue(p.overeni);
    m_ui->f_rok->setValue(p.rok);
    // Unchanged values emit nothing (a stored number equal to the proposal),
    // and a number stored apart from the project's book entry shows at once.
    slotOvereniChanged();
    m_ui->f_mail_copytome->setChecked(p.copy_to_me);
    m_ui->f_gp_number->setText(p.gp_number);
    selectId(m_ui->f_timeauthority, p.timeauth);
    m_ui->f_mail_zipname->setText(p.output_zip);
    m_ui->f_zprac_sign->setChecked(p.check_sign);
    m_ui->f_zprac_zip->setChecked(p.check_zip);
    m_ui->f_zprac_mail->setChecked(p.check_mail);
    m_ui->f_zprac_pdfds->setChecked(p.check_ds);
    // Any type other than "dsps", empty included, is shown as ZPMZ.
    if (p.type == QLatin1String("dsps"))
        m_ui->f_type_dsps->setChecked(true);
    else
        m_ui->f_type_zpmz->setChecked(true);

    // The file list's model signals arrive while m_loading is still set, so the loaded files do
    // not count as a change.
    m_ui->f_files->load(stored->files);

    // Without an owner row, the load ends here. The sender and data-box credentials keep what
    // takeOwner last set, and the recipient, zip name, data-box option and mandatory marks are not
    // refreshed.
    if (!stored->owner) {
        m_loading = false;
        m_modified = false;
        return;
    }
    takeOwner(*stored->owner);

    // Run after takeOwner, since updateDataBoxOption needs both the owner's credentials and the
    // office's data-box id.
    slotOfficeChanged();
    slotCheckZipname();
    updateDataBoxOption();
    if (p.check_ds) {
        // check_ds alone records the request-PDF mode with data-box delivery.
        slotToggledZpracPdf(true);
        slotToggledZpracPdfDs(true);
        updateDataBoxOption();
    }
    m_mandatory->check();
    m_loading = false;
    m_modified = false;
}

Db::dbt_projects DocumentProjectForm::record() const
{
    // Built from the widgets and members. An empty choice in a combo gives id 0, and the mail
    // fields are the templates with their placeholders.
    Db::dbt_projects p;
    p.project = m_projectId;
    p.user = m_ownerId;
    p.certificate = currentId(m_ui->f_certificate);
    p.office = currentId(m_ui->f_mail_office);
    p.name = m_ui->f_name->text();
    p.notice = m_ui->f_notice->toPlainText();
    p.zalozeno = m_zalozeno;
    p.stored_zalozeno = m_storedZalozeno;
    p.overeno = m_overeno;
    p.podepsano = m_podepsano;
    p.razitko = m_razitko;
    p.odeslano = m_odeslano;
    p.autorizovano = m_autorizovano;
    p.predano = m_predano;
    p.archivovano = m_archivovano;
    p.email_subject = m_subjectTemplate;
    p.email_text = m_bodyTemplate;
    p.overeni = m_ui->f_overeni->value();
    p.rok = m_ui->f_rok->value();
    p.copy_to_me = m_ui->f_mail_copytome->isChecked();
    p.gp_number = m_ui->f_gp_number->text();
    p.timeauth = currentId(m_ui->f_timeauthority);
    p.output_zip = m_ui->f_mail_zipname->text();
    p.check_sign = m_ui->f_zprac_sign->isChecked();
    p.check_zip = m_ui->f_zprac_zip->isChecked();
    p.check_mail = m_ui->f_zprac_mail->isChecked();
    p.check_ds = m_ui->f_zprac_pdfds->isChecked();
    // Stored as the text "zpmz" or "dsps"; load reads anything but "dsps" as ZPMZ.
    p.type = m_ui->f_type_zpmz->isChecked() ? QStringLiteral("zpmz") : QStringLiteral("dsps");
    return p;
}

QVariant DocumentProjectForm::save()
{
    Db::Database *database = db();
    DocumentWidget *owner = documentWidget();
    // A transaction that cannot start stores nothing and leaves every member as it was.
    if (!database->begin())
        return QVariant();
    // A project read from the store updates only its own row: gone, the
    // window says so (whichever way it saves) and nothing is made again.
    const Db::dbt_projects project = record();
    // A row stored without a creation time gets one with this save: the
    // window's own change, which it must not take for another writer's.
    const QString storedBefore = m_storedZalozeno;
    if (project.project > 0 && storedBefore.isEmpty())
        m_storedZalozeno = Db::Conv::dateText(m_zalozeno);
    // An invalid or non-positive id means the row was not written: for a loaded project, no row
    // with its id and creation time was found.
    const QVariant id = database->saveProject(project);
    // Without the project's id no file row may be written (it would land
    // under another project), and the form keeps the id it had.
    if (!id.isValid() || id.toInt() <= 0) {
        // Rolled back and restored, so a later save repeats the creation-time step from the same
        // empty value.
        database->rollback();
        m_storedZalozeno = storedBefore;
        if (owner)
            owner->noteRecordGone();
        return QVariant();
    }
    // The file rows go into the same transaction under the id just returned. A failure rolls the
    // project row back with them.
    if (!m_ui->f_files->save(QVariant(id.toInt()))) {
        database->rollback();
        m_storedZalozeno = storedBefore;
        return QVariant();
    }
    // After a failed commit, the creation time is restored as on the other paths.
    if (!database->commit()) {
        m_storedZalozeno = storedBefore;
        return QVariant();
    }
    m_projectId = id.toInt();
    // Read back in the form the store wrote it. value(0) gives an empty row when the read finds
    // none.
    m_storedZalozeno = database->projects(m_projectId).value(0).stored_zalozeno;
    m_modified = false;
    // A new project is this window's from now on: opening it again raises it,
    // and "Odstranit" deletes it.
    DocumentRegistry::enterWindow(QByteArrayLiteral("project"), m_projectId, owner);
    if (owner)
        owner->takeStoredRecord(QVariant(m_projectId));
    return QVariant(m_projectId);
}

// ---- choices ----

int DocumentProjectForm::currentId(const QComboBox *combo) const
{
    // No selection gives 0, as does the office list's "----" entry, whose data is 0.
    return combo->currentIndex() < 0 ? 0 : combo->currentData().toInt();
}

void DocumentProjectForm::selectId(QComboBox *combo, int id)
{
    // An id that is not listed gives index -1, which clears the selection.
    combo->setCurrentIndex(combo->findData(id));
}

void DocumentProjectForm::refill(QComboBox *combo, const QList<QPair<QString, int>> &entries, int defaultId)
{
    // Keeps the current choice by its id. The default applies only when nothing was selected.
    // After clear(), the first added entry becomes current; then a positive id that is no longer
    // listed leaves no selection, and an id of 0 keeps the first entry.
    const int id = combo->currentIndex() >= 0 ? combo->currentData().toInt() : defaultId;
    combo->clear();
    for (const auto &entry : entries)
        combo->addItem(entry.first, entry.second);
    if (id > 0)
        selectId(combo, id);
}

void DocumentProjectForm::slotLoadCertificates()
{
    QList<QPair<QString, int>> entries;
    for (const Db::dbt_certificates &c : db()->userCertificates(currentUser()->id()))
        entries.append({c.toString(), c.certificate});
    // A user without a default certificate (id 0) gets the first certificate in the list.
    refill(m_ui->f_certificate, entries, currentUser()->user().default_certificate);
}

void DocumentProjectForm::slotLoadTimeauthorities()
{
    QList<QPair<QString, int>> entries;
    for (const Db::dbt_timeauths &t : db()->timeauths(0))
        entries.append({t.name, t.timeauth});
    refill(m_ui->f_timeauthority, entries, currentUser()->user().default_timeauth);
}

void DocumentProjectForm::slotLoadOffices()
{
    // In Czech order, as the lists sort ("Jihočeský" before "Jihomoravský").
    QList<Db::dbt_cadaster_offices> offices = db()->cadasterOffices(0);
    // A failed read leaves the list and m_offices as they were, rather than emptying the
    // recipient's source.
    if (readFailed())
        return;
    const QCollator collator(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    // stable_sort keeps the store's order for names that compare equal.
    std::stable_sort(offices.begin(), offices.end(),
                     [&collator](const Db::dbt_cadaster_offices &a, const Db::dbt_cadaster_offices &b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    const int id = currentId(m_ui->f_mail_office);
    {
        // Emptied on the way: the recipient, and with it the data-box
        // option, must not follow an empty choice.
        const QSignalBlocker quiet(m_ui->f_mail_office);
        m_offices.clear();
        m_ui->f_mail_office->clear();
        // The "----" entry carries id 0, which every caller treats as no office.
        m_ui->f_mail_office->addItem(tr("----"), 0);
        for (const Db::dbt_cadaster_offices &o : qAsConst(offices)) {
            m_offices.insert(o.office, o);
            m_ui->f_mail_office->addItem(o.name, o.office);
        }
        if (id > 0)
            selectId(m_ui->f_mail_office, id);
    }
    // Called once by hand after the blocker ends, so the recipient follows only the final choice.
    slotOfficeChanged();
    m_mandatory->check();
}

void DocumentProjectForm::slotOfficesStored()
{
    // During a run, the refill waits: the run still reads the owner and office members.
    // slotWorkerFinished applies it.
    if (m_processing) {
        m_officesChanged = true;
        return;
    }
    sayDataBoxGone(refillRegisters(true, false));
}

void DocumentProjectForm::slotUserStored(int id)
{
    // Id 0 is taken as a change to any user, so the owner is reread whatever it is; any other id
    // counts only when it is the owner's.
    if (id != 0 && id != m_ownerId)
        return;
    if (m_processing) {
        m_ownerChanged = true;
        return;
    }
    sayDataBoxGone(refillRegisters(false, true));
}

bool DocumentProjectForm::refillRegisters(bool offices, bool owner)
{
    // Remembered so that losing the tick can be reported. The result is true only when the box was
    // ticked before and is unticked after.
    const bool boxTicked = m_ui->f_zprac_pdfds->isChecked();
    if (offices)
        slotLoadOffices();
    if (owner) {
        const QList<Db::dbt_users> rows = db()->users(m_ownerId);
        // The owner stays as it was when the read fails or does not find exactly one row.
        if (rows.size() == 1 && !readFailed())
            takeOwner(rows.first());
    }
    updateDataBoxOption();
    return boxTicked && !m_ui->f_zprac_pdfds->isChecked();
}

QString DocumentProjectForm::dataBoxGoneText()
{
    return tr("Doručení do datové schránky už nelze použít: katastrální pracoviště nemá uložené ID datové schránky, "
              "nebo odesílatel nemá uložené přihlašovací údaje. Zkontrolujte záložku „Pošta“.");
}

void DocumentProjectForm::sayDataBoxGone(bool unticked)
{
    if (unticked)
        Dialogs::warning(this, tr("Projekt"), dataBoxGoneText());
}

// Checks just before a run that the shown office and owner still match the store. On a mismatch it
// reloads both and warns. A failed read returns false without reloading.
bool DocumentProjectForm::registersAsStored()
{
    Db::Database *database = db();
    bool same = true;
    // With no office chosen, only the owner is compared.
    if (const int officeId = currentId(m_ui->f_mail_office); officeId != 0) {
        const QList<Db::dbt_cadaster_offices> rows = database->cadasterOffices(officeId);
        if (readFailed())
            return false;
        // An office missing from m_offices gives an empty row here, so it differs from any stored
        // one and counts as changed.
        const Db::dbt_cadaster_offices shown = m_offices.value(officeId);
        same = rows.size() == 1 && rows.first().name == shown.name && rows.first().number == shown.number
               && rows.first().email == shown.email && rows.first().ds == shown.ds;
    }
    const QList<Db::dbt_users> owners = database->users(m_ownerId);
    if (readFailed())
        return false;
    // A missing owner row leaves the result as the office check left it.
    if (owners.size() == 1) {
        const Db::dbt_users &u = owners.first();
        same = same && u.name == m_ownerName && u.email == m_ownerEmail && u.ds_username == m_ownerDsLogin
               && u.ds_password == m_ownerDsPassword;
    }
    if (same)
        return true;
    qDebug().noquote() << STILMAR_FUNC << "the office or the sender changed in the store";
    QString text = tr("Údaje katastrálního pracoviště nebo odesílatele se mezitím změnily. Okno teď ukazuje uložené "
                      "údaje; zkontrolujte je na záložce „Pošta“ a spusťte zpracování znovu.");
    // Both are reloaded. If the data-box tick is lost as a result, the reason is added to the same
    // warning.
    if (refillRegisters(true, true))
        text += QStringLiteral("\n\n") + dataBoxGoneText();
    Dialogs::warning(this, tr("Zpracovat"), text);
    return false;
}

void DocumentProjectForm::slotOfficeChanged()
{
    // The labels are cleared first, and the recipient members too when the office is 0 or unknown,
    // so the worker never gets the previous office's address.
    m_ui->f_mail_recipient->clear();
    m_ui->f_ds_recipient->clear();
    const int id = currentId(m_ui->f_mail_office);
    if (id != 0 && m_offices.contains(id)) {
        const Db::dbt_cadaster_offices &office = m_offices[id];
        m_ui->f_mail_recipient->setText(QStringLiteral("%1 <%2>").arg(office.name, office.email));
        m_ui->f_ds_recipient->setText(office.ds);
        m_recipientName = office.name;
        m_recipientEmail = office.email;
        m_recipientDs = office.ds;
        // The mail texts are refilled with the new office's name and number.
        slotChangeMail();
        updateDataBoxOption();
        return;
    }
    m_recipientName.clear();
    m_recipientEmail.clear();
    m_recipientDs.clear();
    updateDataBoxOption();
}

void DocumentProjectForm::slotOfficeNumberChanged(const QString &number)
{
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(number);
    // A null number means the files gave none, so nothing is looked up.
    if (number.isNull())
        return;
    // Fills only an empty choice and never overrides an office the user or the load selected.
    if (currentId(m_ui->f_mail_office) != 0)
        return;
    const QList<Db::dbt_cadaster_offices> offices = db()->cadasterOfficesByNumber(number);
    // Only a unique match is taken. Several offices with the same number leave the choice empty.
    if (offices.size() == 1)
        selectId(m_ui->f_mail_office, offices.first().office);
}

void DocumentProjectForm::slotChangeCertificates()
{
    // The user editor belongs to the registers; it is reached by its record
    // kind so that this layer does not depend on it.
    if (DocumentWidget *window = openDocumentWindow(QByteArrayLiteral("user"), this, QVariant(currentUser()->id())))
        QMetaObject::invokeMethod(window, "showCertificates");
}

void DocumentProjectForm::setTimeauthoritiesOpener(std::function<void(QWidget *parent)> opener)
{
    timeauthoritiesOpener() = std::move(opener);
}

void DocumentProjectForm::slotChangeTimeauthorities()
{
    if (timeauthoritiesOpener())
        timeauthoritiesOpener()(this);
}

// ---- options ----

void DocumentProjectForm::applyOptionClick(int option, bool checked)
{
    // All six ticks are collected, passed through the rules with the clicked option, and written
    // back with setChecked. That emits no clicked, so the slots do not run again.
    ProjectFormRules::Options o;
    o.sign = m_ui->f_zprac_sign->isChecked();
    o.zip = m_ui->f_zprac_zip->isChecked();
    o.mail = m_ui->f_zprac_mail->isChecked();
    o.pdf = m_ui->f_zprac_pdf->isChecked();
    o.pdfMail = m_ui->f_zprac_pdfmail->isChecked();
    o.pdfDs = m_ui->f_zprac_pdfds->isChecked();
    o = ProjectFormRules::clicked(o, Option(option), checked);
    m_ui->f_zprac_sign->setChecked(o.sign);
    m_ui->f_zprac_zip->setChecked(o.zip);
    m_ui->f_zprac_mail->setChecked(o.mail);
    m_ui->f_zprac_pdf->setChecked(o.pdf);
    m_ui->f_zprac_pdfmail->setChecked(o.pdfMail);
    m_ui->f_zprac_pdfds->setChecked(o.pdfDs);
}

void DocumentProjectForm::slotToggledZpracSign(bool checked)
{
    applyOptionClick(int(Option::Sign), checked);
}

void DocumentProjectForm::slotToggledZpracMail(bool checked)
{
    applyOptionClick(int(Option::Mail), checked);
}

void DocumentProjectForm::slotToggledZpracZip(bool checked)
{
    applyOptionClick(int(Option::Zip), checked);
}

void DocumentProjectForm::slotToggledZpracPdf(bool checked)
{
    applyOptionClick(int(Option::Pdf), checked);
}

void DocumentProjectForm::slotToggledZpracPdfMail(bool checked)
{
    applyOptionClick(int(Option::PdfMail), checked);
}

void DocumentProjectForm::slotToggledZpracPdfDs(bool checked)
{
    applyOptionClick(int(Option::PdfDs), checked);
}

void DocumentProjectForm::updateDataBoxOption()
{
    // Delivery to a data box needs the owner's login and password and the recipient's data-box id.
    // Lacking any of them, the option is disabled and unticked.
    const bool available = !m_ownerDsLogin.isEmpty() && !m_ownerDsPassword.isEmpty() && !m_recipientDs.isEmpty();
    m_ui->f_zprac_pdfds->setEnabled(available);
    if (!available)
        m_ui->f_zprac_pdfds->setChecked(false);
}

// ---- mail texts ----

void DocumentProjectForm::slotChangeMail()
{
    ProjectFormRules::MailValues values;
    // Only the first cadastral area of the files goes into the texts.
    const QStringList areas = m_ui->f_files->cadastralAreas();
    if (!areas.isEmpty())
        values.firstArea = areas.first();
    const int office = currentId(m_ui->f_mail_office);
    if (office != 0 && m_offices.contains(office)) {
        values.hasOffice = true;
        values.officeName = m_offices[office].name;
        values.officeNumber = m_offices[office].number;
    }
    values.gpNumber = m_ui->f_gp_number->text();
    values.zpmzNumber = m_ui->f_zpmz->text();
    // Filled from the templates each time, so a text shown earlier is never filled a second time.
    m_ui->f_mail_subject->setText(ProjectFormRules::substitute(m_subjectTemplate, values));
    m_ui->f_mail_body->setPlainText(ProjectFormRules::substitute(m_bodyTemplate, values));
}

void DocumentProjectForm::slotMailSubjectEdited(const QString &text)
{
    // textEdited comes only from typing, so the typed subject becomes the template, while
    // substituted text set by code does not.
    m_subjectTemplate = text;
}

void DocumentProjectForm::slotMailBodyEdited()
{
    // setPlainText from slotChangeMail also emits textChanged. Only the focused edit is the
    // user's, so the filled text never replaces the template.
    if (m_ui->f_mail_body->hasFocus())
        m_bodyTemplate = m_ui->f_mail_body->toPlainText();
}

void DocumentProjectForm::slotCheckZipname()
{
    const QString name = m_ui->f_mail_zipname->text();
    // setText is called only when the suffix changed something, so an already correct name is left
    // as the user typed it.
    const QString checked = ProjectFormRules::withZipSuffix(name);
    if (checked != name)
        m_ui->f_mail_zipname->setText(checked);
}

// ---- number, type, drops ----

void DocumentProjectForm::slotOvereniChanged()
{
    const int number = m_ui->f_overeni->value();
    const int year = m_ui->f_rok->value();
    const QList<Db::dbt_certifications> entries = db()->certificationsByNumber(number, year);
    // A book that cannot be read says nothing about the number (the store
    // has said why): what the window showed of it stays.
    m_numberUnread = readFailed();
    if (m_numberUnread)
        return;
    // The entry the project's runs extend: its number is the one they certify.
    std::optional<Db::dbt_certifications> own;
    // Only a stored project can own a book entry; a new project (id 0) is checked against the book
    // alone.
    if (m_projectId > 0) {
        const QList<Db::dbt_certifications> owned = db()->projectCertifications(m_projectId);
        m_numberUnread = readFailed();
        if (m_numberUnread)
            return;
        // A project's runs extend one entry, so only the first is passed to the rules.
        if (!owned.isEmpty())
            own = owned.first();
    }
    const bool enforce = MSettings::instance()
                             ->value(PreferenceKeys::CheckCertifications.key, PreferenceKeys::CheckCertifications.defaultValue)
                             .toBool();
    // The next free number is looked up only when no entry holds the pair and checking is on;
    // otherwise the rules get 0.
    const int next = entries.isEmpty() && enforce ? db()->nextCertificationNumber(year) : 0;
    const ProjectFormRules::NumberProblem problem =
        ProjectFormRules::certificationNumberProblem(entries, own, m_projectId, number, year, next, enforce);
    m_ui->f_overeni_err->setText(problem.shown);
    m_numberRefusal = problem.refusal;
    // No problem means the number is fine, and the "Zpracovat" button may be enabled.
    m_numberOk = problem.isEmpty();
}

void DocumentProjectForm::slotZpmzChanged(const QString &number)
{
    // A GP number is proposed only into an empty field, so one the user typed or the load filled
    // is never replaced.
    if (m_ui->f_gp_number->text().isEmpty()) {
        const QString proposed = ProjectFormRules::proposedGpNumber(number, m_ui->f_rok->value());
        if (!proposed.isNull())
            m_ui->f_gp_number->setText(proposed);
    }
    slotChangeMail();
}

void DocumentProjectForm::slotChangeType(bool checked)
{
    qDebug().noquote() << STILMAR_FUNC;
    // toggled fires for both radio buttons of a switch. Only the newly checked one acts, so the
    // files are rechecked once.
    if (!checked)
        return;
    // 0 marks a ZPMZ project and 1 a DSPS one, as the worker's setting in slotZpracovat does.
    m_ui->f_files->dsps = m_ui->f_type_zpmz->isChecked() ? 0 : 1;
    m_ui->f_files->findErrors();
}

void DocumentProjectForm::dropEvent(QDropEvent *event)
{
    // Links that are not local files are skipped, and paths get native separators before they are
    // added.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            m_ui->f_files->addFile(QDir::toNativeSeparators(url.toLocalFile()), 0);
    m_ui->f_files->findErrors();
    event->acceptProposedAction();
}

void DocumentProjectForm::slotFilesRejected()
{
    // Only a project never saved (id 0) that holds no files closes its window. Anything else keeps
    // the window, so nothing entered is lost.
    if (m_projectId == 0 && m_ui->f_files->files(true).isEmpty())
        if (DocumentWidget *owner = documentWidget())
            owner->deleteLater();
}

// ---- processing run ----

void DocumentProjectForm::slotPageChanged(int index)
{
    // During a run the button stays disabled on every page.
    if (m_processing) {
        m_pageButton->setEnabled(false);
        return;
    }
    // Page 3 is the last one. "Zpracovat" is enabled only with the mandatory fields filled, the
    // number valid and the record still present.
    if (index == 3) {
        m_pageButton->setText(tr("Zpracovat"));
        m_pageButton->setEnabled(m_mandatory->allFilled() && m_numberOk && !recordGone());
        return;
    }
    m_pageButton->setText(tr("Další"));
    m_pageButton->setEnabled(true);
}

void DocumentProjectForm::slotNextPage()
{
    QTabWidget *tabs = m_ui->f_tab_widget;
    if (tabs->currentIndex() == 3) {
        slotZpracovat();
        return;
    }
    // Moves to the next page. On the GP page the cursor goes before the last slash: for "12/3" it
    // lands at 2, and without a slash it lands at 0.
    tabs->setCurrentIndex(tabs->currentIndex() + 1);
    if (tabs->currentIndex() == 1) {
        m_ui->f_gp_number->setFocus();
        const int slash = m_ui->f_gp_number->text().lastIndexOf(QLatin1Char('/'));
        m_ui->f_gp_number->setCursorPosition(slash < 0 ? 0 : slash);
    } else if (tabs->currentIndex() == 2) {
        m_ui->f_mail_subject->setFocus();
    }
}

QString DocumentProjectForm::runRefusal() const
{
    // The output directory is derived from the input folder; with no request, GP or ZPMZ file
    // there is none to derive from.
    if (ProjectFormRules::inputFolder(m_ui->f_files->files(true)).isNull())
        return tr("Zpracování nelze spustit: projekt nemá žádost, geometrický plán ani soubor ZPMZ, "
                  "podle kterého se určuje výstupní adresář.");
    // Any delivery option needs a chosen office, since the recipient comes from it.
    const bool delivers = m_ui->f_zprac_mail->isChecked() || m_ui->f_zprac_pdfmail->isChecked()
                          || m_ui->f_zprac_pdfds->isChecked();
    if (delivers && currentId(m_ui->f_mail_office) == 0)
        return tr("Zpracování nelze spustit: výsledek se má odeslat, ale není vybráno katastrální pracoviště.");
    return QString();
}

void DocumentProjectForm::slotZpracovat()
{
    qDebug().noquote() << STILMAR_FUNC;
    // A second start during a run, or a start for a deleted record, is ignored without a message.
    if (m_processing || recordGone())
        return;
    // Refused before anything is saved or disabled: the user fixes the form.
    const QString refusal = runRefusal();
    if (!refusal.isEmpty()) {
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(refusal);
        Dialogs::warning(this, tr("Zpracovat"), refusal);
        return;
    }
    // Another window may have taken the number since it was last checked.
    slotOvereniChanged();
    // The number's check could not read the book, so the run is refused with the generic save
    // failure.
    if (m_numberUnread) {
        Dialogs::warning(this, title(), tr("Záznam se nepodařilo uložit."));
        return;
    }
    if (!m_numberOk) {
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(m_numberRefusal);
        // Stays disabled until slotPageChanged runs again, e.g. after the number is changed.
        m_pageButton->setEnabled(false);
        Dialogs::warning(this, tr("Zpracovat"), m_numberRefusal);
        return;
    }
    // The window's record as another writer may have left it, then the
    // office and sender: the run sends what the window shows.
    if (DocumentWidget *owner = documentWidget()) {
        // Any result but Store stops the run; only TookStored gets this message here.
        const DocumentWidget::StoreCheck check = owner->checkStore(false);
        if (check == DocumentWidget::StoreCheck::TookStored)
            Dialogs::warning(this, tr("Zpracovat"),
                             tr("Projekt byl mezitím změněn jinde. Okno teď ukazuje uložený stav; zkontrolujte ho a "
                                "spusťte zpracování znovu."));
        if (check != DocumentWidget::StoreCheck::Store)
            return;
    }
    if (!registersAsStored())
        return;
    // Returns false only when the user declines or cancels the question about another project's
    // output folder.
    if (!mayUseOutputFolder())
        return;
    // Without the project's row the run could record neither its dates nor
    // its book entry.
    const QVariant saved = save();
    if (!saved.isValid() || saved.toInt() <= 0) {
        qDebug().noquote() << STILMAR_FUNC << "the project was not saved";
        // The window has said that its project was deleted meanwhile.
        if (recordGone())
            return;
        Dialogs::warning(this, tr("Zpracovat"), tr("Projekt se nepodařilo uložit, zpracování nebylo spuštěno."));
        return;
    }
    m_ui->f_send_errors->hide();
    // The failure counters start anew, since slotWorkerFinished counts this run's failed date
    // saves.
    m_runFailed = false;
    m_failedRunSaves = 0;
    // The project is marked running in the registry before the worker exists, so deletion is
    // refused from now on.
    setRunning(true);

    // Made without a parent so it can move to the thread. deleteLater on sigFinished frees it
    // there.
    auto *worker = new DocumentProjectWorker();
    worker->moveToThread(&m_thread);
    connect(worker, &DocumentProjectWorker::sigProgress, this, &DocumentProjectForm::slotProgress);
    // Both receivers get sigFinished. The form's slot runs in the GUI thread, the deletion in the
    // worker's.
    connect(worker, &DocumentProjectWorker::sigFinished, this, &DocumentProjectForm::slotWorkerFinished);
    connect(worker, &DocumentProjectWorker::sigFinished, worker, &QObject::deleteLater);
    connect(worker, &DocumentProjectWorker::sigMessage, this, &DocumentProjectForm::slotMessage);
    connect(worker, &DocumentProjectWorker::sigStep, this, &DocumentProjectForm::slotStep);

    worker->setProjectId(m_projectId);
    worker->setProjectCreation(m_storedZalozeno);
    worker->setCertificate(currentId(m_ui->f_certificate));
    worker->setTimeAuthority(currentId(m_ui->f_timeauthority));
    worker->setFiles(m_ui->f_files->files(false));
    worker->setInputDir(inputDir());
    worker->setZpmzNumber(m_ui->f_zpmz->text());
    worker->setZip(m_ui->f_zprac_zip->isChecked());
    worker->setPackIntoRequest(m_ui->f_zprac_pdf->isChecked());
    // Either mail option sends an e-mail. What differs between them reaches the worker through
    // setPackIntoRequest.
    worker->setSendMail(m_ui->f_zprac_mail->isChecked() || m_ui->f_zprac_pdfmail->isChecked());
    worker->setSendDataMailbox(m_ui->f_zprac_pdfds->isChecked());
    worker->setSender(m_ownerEmail, m_ownerName);
    worker->setDataMailboxCredentials(m_ownerDsLogin, m_ownerDsPassword);
    worker->setRecipient(m_recipientEmail, m_recipientName);
    worker->setDataMailboxRecipient(m_recipientDs);
    worker->setSubject(m_ui->f_mail_subject->text());
    worker->setBody(m_ui->f_mail_body->toPlainText());
    worker->setCopyToMe(m_ui->f_mail_copytome->isChecked());
    worker->setZipName(m_ui->f_mail_zipname->text());
    // The book step writes what the manifest certifies, not what the window shows by then.
    m_runNumber = m_ui->f_overeni->value();
    m_runYear = m_ui->f_rok->value();
    worker->setCertificationNumber(m_runNumber);
    worker->setCertificationYear(m_runYear);
    // A new gate for each run, shared with the worker. slotStep opens it once the book entry is
    // written or refused.
    m_bookEntryGate = std::make_shared<StepGate>();
    worker->setBookEntryGate(m_bookEntryGate);
    MSettings *settings = MSettings::instance();
    worker->testDataMailbox = settings->value(QStringLiteral("datovka/test"), false).toBool();
    worker->check24Hours =
        settings->value(PreferenceKeys::Check24Hours.key, PreferenceKeys::Check24Hours.defaultValue).toBool();
    worker->dsps = m_ui->f_type_zpmz->isChecked() ? 0 : 1;

    // The log shows only this run's messages.
    m_ui->f_log->clear();
    // Delivered to the processing thread: the run starts after this returns.
    QMetaObject::invokeMethod(worker, &DocumentProjectWorker::start, Qt::QueuedConnection);
}

QDir DocumentProjectForm::inputDir() const
{
    const QDir dir(ProjectFormRules::inputFolder(m_ui->f_files->files(true)));
    qDebug().noquote() << STILMAR_FUNC << "NALEZENY vystupni adresar" << Log::quoted(dir.absolutePath());
    return dir;
}

void DocumentProjectForm::slotStep(DocumentProjectWorker::Step step)
{
    qDebug().noquote() << STILMAR_FUNC << int(step);
    // The run's own saves wait over its window, whichever window the user is in.
    WaitNotice::Over over(this);
    switch (step) {
    case DocumentProjectWorker::StepSigned:
        // The date of each step is taken here, when the step reports, and stored alone through
        // saveRunDates.
        m_podepsano = QDateTime::currentDateTime();
        saveRunDates(tr("datum podpisu"));
        break;
    case DocumentProjectWorker::StepTimestamped: {
        // The run waits for this: packing and delivery follow only a written entry.
        QString failure;
        QString detail;
        // The project must still be the one this run saved, with the same id and creation time,
        // before anything is written for it.
        if (!runProjectStored()) {
            // The entry would point at no project, or at the new one that got its id.
            failure = tr("Projekt byl během zpracování odstraněn z databáze, záznam do knihy ověření nebyl zapsán.");
        } else if (saveCertification(&failure, &detail)) {
            m_razitko = QDateTime::currentDateTime();
            saveRunDates(tr("datum časového razítka"));
        }
        // Opened in every case. failure stays empty when the entry was written, and carries the
        // reason otherwise.
        if (m_bookEntryGate)
            m_bookEntryGate->open(failure, detail);
        break;
    }
    // Packing records no date.
    case DocumentProjectWorker::StepPacked:
        break;
    case DocumentProjectWorker::StepMailed:
        m_odeslano = QDateTime::currentDateTime();
        saveRunDates(tr("datum odeslání"));
        break;
    }
}

bool DocumentProjectForm::recordGone() const
{
    const DocumentWidget *owner = documentWidget();
    // A form without an owning window never counts as gone.
    return owner && owner->isRecordGone();
}

bool DocumentProjectForm::runProjectStored() const
{
    // Compared as stored: a time in the repeated autumn hour reads back an hour off.
    const QList<Db::dbt_projects> rows = db()->projects(m_projectId);
    return rows.size() == 1 && rows.first().stored_zalozeno == m_storedZalozeno;
}

bool DocumentProjectForm::saveRunDates(const QString &what)
{
    // The three dates alone, not the whole form; and a project deleted
    // meanwhile (Gone) is told apart from a failed write.
    const Db::Database::RowUpdate result = db()->saveProjectRunDates(record());
    if (result == Db::Database::RowUpdate::Updated) {
        // The window's own run: no other writer's change, so nothing to reload or ask.
        if (DocumentWidget *owner = documentWidget())
            owner->takeStoredRecord(QVariant(m_projectId));
        return true;
    }
    const QString text = result == Db::Database::RowUpdate::Gone
                             ? tr("Projekt byl během zpracování odstraněn z databáze, %1 nebylo uloženo.").arg(what)
                             : tr("Do projektu se nepodařilo uložit %1.").arg(what);
    qWarning().noquote() << STILMAR_FUNC << m_projectId << Log::quoted(text);
    m_ui->f_log->slotMessage(WorkerMessage(WorkerMessage::Error, text));
    // Counted as a critical failure of the run in slotWorkerFinished, even if the worker itself
    // succeeded.
    ++m_failedRunSaves;
    return false;
}

bool DocumentProjectForm::saveCertification(QString *failure, QString *detail)
{
    Db::Database *database = db();
    const int certificateId = currentId(m_ui->f_certificate);
    const QList<Db::dbt_certificates> rows = database->certificates(certificateId);
    // The certificate is built from its keystore type only to read its common name. A missing row
    // or an unknown type gives an entry without a certifier name.
    std::unique_ptr<Certificate> certificate(rows.isEmpty() ? nullptr
                                                            : Certificate::create(rows.first().keystore_type));
    if (rows.isEmpty())
        qDebug().noquote() << STILMAR_FUNC << "no certificate row" << certificateId
                           << "- the entry gets no certifier name";
    else if (!certificate)
        qDebug().noquote() << STILMAR_FUNC << "unknown keystore type" << Log::quoted(rows.first().keystore_type)
                           << "- the entry gets no certifier name";
    // Its messages go nowhere: only the name is read.
    if (certificate)
        certificate->init(rows.first());

    const QStringList areas = m_ui->f_files->cadastralAreas();
    const QString area = areas.isEmpty() ? QString() : areas.first();
    // Read, compared and written in one write transaction: the book's editor
    // cannot renumber the entry in between.
    Db::Transaction book(database);
    const QList<Db::dbt_certifications> entries =
        book.isActive() ? database->projectCertifications(m_projectId) : QList<Db::dbt_certifications>();
    if (!book.isActive() || readFailed()) {
        book.rollback();
        *failure = tr("Záznam do knihy ověření se nepodařilo uložit.");
        *detail = QString();
        qWarning().noquote() << STILMAR_FUNC << Log::quoted(*failure);
        return false;
    }
    Db::dbt_certifications entry;
    // No entry yet: one is made with the run's number and year. Its type is "A" for ZPMZ and "C"
    // for DSPS, and its first date is now.
    if (entries.isEmpty()) {
        entry.number = m_runNumber;
        entry.year = m_runYear;
        entry.type = m_ui->f_type_zpmz->isChecked() ? QStringLiteral("A") : QStringLiteral("C");
        entry.project = m_projectId;
        entry.name = m_ui->f_name->text();
        entry.gp_name = m_ui->f_gp_number->text();
        entry.certifier_name = certificate ? certificate->commonName() : QString();
        entry.cadaster_area = area;
        // Not the choice's placeholder.
        const int office = currentId(m_ui->f_mail_office);
        entry.cadaster_office = office == 0 ? QString() : m_ui->f_mail_office->currentText();
        entry.dates = {QDateTime::currentDateTime()};
    } else {
        // The existing entry gets one more date and the current cadastral area. Its name, GP
        // number, certifier and office stay as first written.
        entry = entries.first();
        // The manifest is signed and stamped with the run's number: an entry
        // under another one would list a date for a number it does not hold.
        if (entry.number != m_runNumber || entry.year != m_runYear) {
            book.rollback();
            *failure = tr("Projekt je v knize ověření zapsán pod číslem %1/%2, ale toto zpracování ověřuje číslo "
                          "%3/%4. Záznam do knihy ověření nebyl zapsán.")
                           .arg(entry.number)
                           .arg(entry.year)
                           .arg(m_runNumber)
                           .arg(m_runYear);
            *detail = tr("Nastavte na záložce \"Nastavení\" číslo ověření %1/%2 a spusťte zpracování znovu.")
                          .arg(entry.number)
                          .arg(entry.year);
            qWarning().noquote() << STILMAR_FUNC << Log::quoted(*failure);
            return false;
        }
        entry.dates.append(QDateTime::currentDateTime());
        entry.cadaster_area = area;
    }
    return writeCertification(book, entry, failure, detail);
}

bool DocumentProjectForm::writeCertification(Db::Transaction &book, const Db::dbt_certifications &entry,
                                             QString *failure, QString *detail)
{
    Db::Database *database = db();
    bool saved = false;
    {
        // The database's own text goes to the log; the run's log gets ours.
        Db::QuietQueryErrors quiet;
        // A valid id from saveCertification means the entry was written.
        saved = database->saveCertification(entry).isValid();
    }
    if (saved) {
        // A failed commit rolls back itself.
        book.commit();
        // A commit that fails leaves isOk() false and falls through to the holder lookup below.
        if (book.isOk())
            return true;
    } else {
        book.rollback();
    }
    // After the rollback, so the holders are the store's, not the failed write's.
    const QList<Db::dbt_certifications> holders = database->certificationsByNumber(entry.number, entry.year);
    // If the number is held by another project, the user is told to choose another number: e.g.
    // the run certifies 12/7, and the book lists 12/7 under project 5 while this is project 8.
    if (!holders.isEmpty() && holders.first().project != m_projectId) {
        *failure = tr("Číslo ověření %1/%2 už je v knize ověření zapsané u jiného projektu.")
                       .arg(entry.number)
                       .arg(entry.year);
        *detail = tr("Zvolte na záložce \"Nastavení\" jiné číslo ověření a spusťte zpracování znovu.");
    } else {
        *failure = tr("Záznam do knihy ověření se nepodařilo uložit.");
        *detail = QString();
    }
    qWarning().noquote() << STILMAR_FUNC << Log::quoted(*failure);
    return false;
}

void DocumentProjectForm::slotProgress(int progress, int size, const QString &step)
{
    QString name = step;
    // The progress bar's format treats % specially, so the step's own % signs are doubled: "50%
    // hotovo" becomes "50%% hotovo".
    m_ui->f_progressbar->setFormat(name.replace(QLatin1Char('%'), QLatin1String("%%")) + QStringLiteral(" – %p %"));
    m_ui->f_progressbar->setRange(0, size);
    m_ui->f_progressbar->setValue(progress);
}

void DocumentProjectForm::setRunning(bool running)
{
    // The registry changes only when the state does, so a repeated call cannot mark or unmark the
    // project twice.
    if (running != m_processing)
        DocumentRegistry::setRunning(QByteArrayLiteral("project"), m_projectId, running);
    m_processing = running;
    // Pages and options are disabled as a whole, so each keeps its own state
    // for the end of the run; the tabs stay, so every page can be looked at.
    for (QWidget *locked : std::initializer_list<QWidget *>{m_ui->tab, m_ui->tab_2, m_ui->tab_4, m_ui->f_run_options})
        locked->setEnabled(!running);
    if (running) {
        // A range of 0 to 1 at 0 shows an empty bar until the worker reports its first step.
        m_ui->f_progressbar->setRange(0, 1);
        m_ui->f_progressbar->setValue(0);
        m_ui->f_progressbar->setFormat(tr("Spouštím zpracování"));
        m_pageButton->setEnabled(false);
    } else {
        // At the end, the page button follows the current page again.
        slotPageChanged(m_ui->f_tab_widget->currentIndex());
    }
    m_ui->f_progressbar->setVisible(running);
}

void DocumentProjectForm::slotMessage(WorkerMessage message)
{
    m_ui->f_log->slotMessage(message);
}

void DocumentProjectForm::slotWorkerFinished(bool ok, int warnings)
{
    // A date the run could not record counts as its failure; the delivery
    // went out all the same, and the user must not send it twice.
    const int critical = (ok ? 0 : 1) + m_failedRunSaves;
    const bool clean = critical == 0;
    m_ui->f_log->slotMessage(WorkerMessage(WorkerMessage::Info, QString()));
    m_ui->f_log->slotMessage(WorkerMessage(WorkerMessage::Info, DocumentProjectWorker::summary(warnings, critical)));
    const bool mailed = m_ui->f_zprac_mail->isChecked() || m_ui->f_zprac_pdfmail->isChecked();
    const bool boxed = m_ui->f_zprac_pdfds->isChecked();
    QString end;
    // The end line is picked by case: clean; failed in the worker or nothing delivered; or failed
    // after delivery, which names what was sent, so it is not run again.
    if (clean)
        end = tr("Zpracování proběhlo v pořádku");
    else if (!ok || (!mailed && !boxed))
        end = tr("Zpracování bylo ukončeno chybou");
    else if (mailed && boxed)
        end = tr("Zpracování skončilo chybou, e-mail i zpráva do datové schránky však byly odeslány: nespouštějte "
                 "je znovu, odešly by podruhé.");
    else if (mailed)
        end = tr("Zpracování skončilo chybou, e-mail však byl odeslán: nespouštějte je znovu, odešel by podruhé.");
    else
        end = tr("Zpracování skončilo chybou, zpráva do datové schránky však byla odeslána: nespouštějte je znovu, "
                 "odešla by podruhé.");
    // The button for sending the error log shows only after a run that was not clean.
    m_ui->f_send_errors->setVisible(!clean);
    // A failed run closes with an error line, so it stands out in the log.
    m_ui->f_log->slotMessage(WorkerMessage(clean ? WorkerMessage::Info : WorkerMessage::Error, end));
    setRunning(false);
    m_runFailed = !clean;
    // Only the form's reference is dropped; the worker may still hold its own.
    m_bookEntryGate.reset();
    // Announced while the run read the window's values.
    if (m_officesChanged || m_ownerChanged)
        sayDataBoxGone(refillRegisters(std::exchange(m_officesChanged, false), std::exchange(m_ownerChanged, false)));
    // DocumentProject closes its window on a clean run or shows the log on a failed one, if the
    // user chose to wait.
    emit processingFinished(clean);
}

void DocumentProjectForm::showLog()
{
    m_ui->f_tab_widget->setCurrentWidget(m_ui->tab_3);
}

void DocumentProjectForm::slotSendErrors()
{
    QStringList paths;
    // The paths of the run's files go with the error log.
    for (const ProjectFileInfo &file : m_ui->f_files->files(false))
        paths.append(file.path);
    auto *sender = new LogSender(this, paths);
    Dialogs::exec(sender);
    sender->deleteLater();
}

// ---- The output folder's project ----------------------------------------------

bool DocumentProjectForm::mayUseOutputFolder()
{
    QString output;
    try {
        // outputDirectory throws a WorkerMessage when it cannot give a folder; the run then
        // reports that itself.
        output = currentUser()->outputDirectory(inputDir());
    } catch (const WorkerMessage &) {
        return true; // the run says why there is no output folder
    }
    // An output folder that is empty or missing holds nothing to protect, so it may be used.
    if (output.isEmpty() || !OutputFolder::holdsVisibleEntries(output))
        return true;
    const OutputFolder::ProjectRecord record = OutputFolder::readRecord(output);
    // A project's own subfolder holding no record is its own, as before
    // records were kept; a shared target folder is nobody's.
    const bool own = record.present ? record.names(m_projectId, m_storedZalozeno)
                                    : !currentUser()->user().dir_use_target;
    if (own)
        return true;
    qDebug().noquote() << STILMAR_FUNC << "output folder of another project" << Log::quoted(output)
                       << Log::quoted(record.project);
    DialogOutputDirExists dialog(this, QDir(output));
    // Emptied since the look above: nothing to ask about.
    if (dialog.shown().entries.isEmpty())
        return true;
    // The input folder and each listed file are protected, so emptying the output folder never
    // deletes the project's own inputs.
    QStringList protectedPaths{inputDir().absolutePath()};
    for (const ProjectFileInfo &file : m_ui->f_files->files(true))
        protectedPaths << file.path;
    dialog.setProtectedPaths(protectedPaths);
    dialog.setOtherInputs(OutputLocation::otherInputs(Db::Database::database(nullptr), m_projectId, m_storedZalozeno));
    // Accepted only after the dialog removed what it showed. Storno or a failed removal keeps the
    // run from starting.
    return Dialogs::exec(&dialog) == QDialog::Accepted;
}
