/*
 * Runs the first-run setup as a QWizard with six pages. An intro page routes by whether users
 * exist and SMTP is set, and a user page takes a name, email, password and certificate. After that
 * come a time-stamp login page, an SMTP page prefilled from the settings, and two closing pages.
 * The user page writes the chosen certificate row into the wizard through certificate(); that row
 * and a snapshot of the texts the line edits showed at construction are the only state the wizard
 * itself holds. Closing the wizard compares both against what is there now and asks before
 * discarding anything entered.
 */
#include "shell/initwizard.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "certificates/certificateinternal.h"
#include "core/dialogs.h"
#include "core/log.h"
#include "core/msettings.h"
#include "core/splash.h"
#include "db/database.h"
#include "registers/keystorefile.h"
#include "registers/storecertificatepick.h"
#include "core/settingkeys.h"
#include "ui_initwizardintro.h"
#include "ui_initwizardsmtp.h"
#include "ui_initwizardtsa.h"
#include "ui_initwizarduser.h"

namespace {

// Fills a closing page with one word-wrapped label, aligned top-left in a grid layout; the page
// owns both the layout and the label.
void finalLabel(QWizardPage *page, const QString &text)
{
    auto *layout = new QGridLayout(page);
    auto *label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("f_text"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label, 0, 0);
}

} // namespace

// ---------------------------------------------------------------------------

InitWizard::InitWizard(QWidget *parent, Qt::WindowFlags flags) : MWizard(parent, flags)
{
    resize(800, 600);
    setWindowTitle(tr("Úvodní nastavení"));
    // Going back keeps what the page holds: "< Zpět" and "Další >" are no Storno.
    setOption(QWizard::IndependentPages, true);
    // Every page is built here, before the snapshot below, so texts a page sets in its own
    // constructor are recorded as shown rather than typed.
    setPage(IntroPage, new InitWizardIntro(this));
    setPage(UserPage, new InitWizardUser(this));
    setPage(TsaPage, new InitWizardTSA(this));
    setPage(SmtpPage, new InitWizardSmtp(this));
    setPage(ThanksPage, new InitWizardThanks(this));
    setPage(Thanks2Page, new InitWizardThanks2(this));
    // What the pages show before the user types (the SMTP page is filled from the settings).
    for (const QLineEdit *edit : findChildren<QLineEdit *>())
        m_shownTexts.insert(edit, edit->text());
    // The splash stays on top of everything and would cover the wizard.
    QTimer::singleShot(250, this, [] { Splash::instance()->hide(); });
}

bool InitWizard::usersExist() const
{
    // False when the intro page is missing or of another type.
    const auto *intro = qobject_cast<const InitWizardIntro *>(page(IntroPage));
    return intro && intro->usersExist();
}

bool InitWizard::hasInput() const
{
    // A loaded certificate counts as input even when nothing was typed. Otherwise any line edit
    // whose text differs from its snapshot counts, so clearing the prefilled SMTP host is input
    // too.
    if (!m_certificate.isNull)
        return true;
    for (auto it = m_shownTexts.cbegin(); it != m_shownTexts.cend(); ++it)
        if (it.key()->text() != it.value())
            return true;
    return false;
}

void InitWizard::reject()
{
    // With nothing entered the wizard closes at once; otherwise only Yes closes it, and No is the
    // default button.
    if (hasInput()
        && Dialogs::question(this, windowTitle(),
                             tr("Zadané údaje nebudou uloženy. Opravdu chcete úvodní nastavení ukončit?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
        return;
    MWizard::reject();
}

// ---------------------------------------------------------------------------

InitWizardIntro::InitWizardIntro(QWidget *parent) : QWizardPage(parent), m_ui(new Ui::InitWizardIntro)
{
    m_ui->setupUi(this);
    // Ticking the box stores the setting and also disables Next, because isComplete is false while
    // the box is checked.
    connect(m_ui->f_cancel, &QCheckBox::toggled, this, &InitWizardIntro::slotZnovuNe);
    connect(m_ui->f_cancel, &QCheckBox::toggled, this, &QWizardPage::completeChanged);
    // A users table that cannot be read gives an empty list: the wizard then creates a user.
    m_usersExist = !Db::Database::database(nullptr)->users(0).isEmpty();
    MSettings *settings = MSettings::instance();
    // SMTP counts as set only when the host and the port are both non-empty strings.
    m_smtpConfigured = !settings->value(PreferenceKeys::SmtpHost.key).toString().isEmpty()
        && !settings->value(PreferenceKeys::SmtpPort.key).toString().isEmpty();
}

InitWizardIntro::~InitWizardIntro() = default;

bool InitWizardIntro::isComplete() const
{
    return !m_ui->f_cancel->isChecked();
}

int InitWizardIntro::nextId() const
{
    // Without users the wizard creates one. With users it skips straight to SMTP, or to the second
    // closing page when SMTP is already set.
    if (!m_usersExist)
        return InitWizard::UserPage;
    return m_smtpConfigured ? InitWizard::Thanks2Page : InitWizard::SmtpPage;
}

void InitWizardIntro::slotZnovuNe(bool checked)
{
    // Only ticking writes the setting; unticking leaves the stored value as it is.
    if (checked)
        MSettings::instance()->setValue(QStringLiteral("general/run-init-wizard"), false);
}

// ---------------------------------------------------------------------------

InitWizardUser::InitWizardUser(QWidget *parent) : QWizardPage(parent), m_ui(new Ui::InitWizardUser)
{
    m_ui->setupUi(this);
    // The repeat field is watched too, because isComplete compares it even though it is not a
    // registered field.
    for (QLineEdit *edit : {m_ui->f_user_name, m_ui->f_user_passwd, m_ui->f_user_passwd2, m_ui->f_user_email})
        connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_ui->f_user_passwd, &QLineEdit::textChanged, this, &InitWizardUser::slotPasswordChanged);
    connect(m_ui->f_user_passwd2, &QLineEdit::textChanged, this, &InitWizardUser::slotPasswordChanged);
    connect(m_ui->f_load_file, &QPushButton::clicked, this, &InitWizardUser::slotLoadFile);
    connect(m_ui->f_load_wcs, &QPushButton::clicked, this, &InitWizardUser::slotLoadWcs);
    // The asterisk marks the field as mandatory to QWizard; the password field has none.
    registerField(QStringLiteral("f_user_name*"), m_ui->f_user_name);
    registerField(QStringLiteral("f_user_passwd"), m_ui->f_user_passwd);
    registerField(QStringLiteral("f_user_email*"), m_ui->f_user_email);
}

InitWizardUser::~InitWizardUser() = default;

bool InitWizardUser::isComplete() const
{
    // The page is complete only with a loaded certificate, a password equal to its repeat (both
    // empty passes), and a name and email that are not blank after trimming, so "  " fails.
    return m_certificateLoaded && m_ui->f_user_passwd2->text() == m_ui->f_user_passwd->text()
        && !m_ui->f_user_name->text().trimmed().isEmpty() && !m_ui->f_user_email->text().trimmed().isEmpty();
}

void InitWizardUser::slotPasswordChanged()
{
    const bool same = m_ui->f_user_passwd->text() == m_ui->f_user_passwd2->text();
    // Only the first field changes colour: yellow while the two differ, white once they match.
    m_ui->f_user_passwd->setStyleSheet(same ? QStringLiteral("background-color:white")
                                            : QStringLiteral("background-color:yellow"));
}

void InitWizardUser::fail(const QString &message)
{
    // Completeness is re-evaluated after a failure; because the file path clears the loaded flag
    // first, Next stays disabled.
    m_ui->f_message->setText(message);
    emit completeChanged();
}

void InitWizardUser::take(const Db::dbt_certificates &row)
{
    // The row goes into the wizard's shared certificate, so this page can take one only inside an
    // InitWizard.
    auto *initWizard = qobject_cast<InitWizard *>(wizard());
    if (!initWizard) {
        fail(tr("Wizard == NULL, chyba programu"));
        return;
    }
    // Written through the reference that certificate() returns; hasInput reads this same row.
    initWizard->certificate() = row;
    m_ui->f_message->setText(row.name);
    // A name the user typed is kept; only a blank one takes the certificate's name.
    if (m_ui->f_user_name->text().trimmed().isEmpty())
        m_ui->f_user_name->setText(row.name);
    m_certificateLoaded = true;
    emit completeChanged();
}

void InitWizardUser::slotLoadFile()
{
    const QString name = Dialogs::openFileName(this, tr("Vyberte soubor s certifikátem"), QStringLiteral("."),
                                               tr("PK12 (*.p12)"));
    // A cancelled dialog keeps the folder other file dialogs start in.
    if (name.isEmpty())
        return;
    MSettings::instance()->setValue(QStringLiteral("general/filedialog-path"), QFileInfo(name).path());
    // The flag is cleared before trying, so a failed open leaves Next disabled even after an
    // earlier success.
    m_certificateLoaded = false;

    // Its own messages are not shown: the page shows its own texts.
    CertificateInternal certificate;
    Db::dbt_certificates row;
    // Blocks while the password dialogs run; row is used only on Opened.
    const KeyStoreFile::Result result = KeyStoreFile::open(name, this, certificate, &row);
    switch (result) {
    case KeyStoreFile::Opened:
        // A file key store gets an empty, non-null alias; the store pick below keeps the store's
        // alias instead.
        row.alias = QLatin1String("");
        take(row);
        return;
    case KeyStoreFile::NotKeyStore:
        fail(tr("Nepodařilo se načíst certifikát"));
        return;
    // A closed password dialog is reported as a password that failed.
    case KeyStoreFile::Rejected:
        fail(tr("Nepodařilo se načíst certifikát se zadaným heslem"));
        return;
    // The cases left here are Missing, Unreadable, NoCertificate and NoPrivateKey, the four that
    // message() words itself.
    default:
        fail(KeyStoreFile::message(result));
        return;
    }
}

void InitWizardUser::slotLoadWcs()
{
    // One call of the store's selection, through the dialog seam.
    StoreCertificatePick pick(this);
    // Both a code other than Accepted and a null record end here, leaving any earlier certificate
    // and the loaded flag as they were.
    if (Dialogs::exec(&pick) != QDialog::Accepted || pick.record().isNull)
        return;
    const Db::dbt_certificates chosen = pick.record();
    Db::dbt_certificates row;
    row.name = chosen.name;
    row.valid_from = chosen.valid_from;
    row.valid_to = chosen.valid_to;
    // No key bytes or password are kept: the row carries only the store's alias and the type
    // "Windows-MY".
    row.key = QByteArray("");
    row.password = QLatin1String("");
    row.alias = chosen.alias;
    row.keystore_type = QStringLiteral("Windows-MY");
    // Set explicitly so that hasInput sees a chosen certificate.
    row.isNull = false;
    take(row);
}

// ---------------------------------------------------------------------------

InitWizardTSA::InitWizardTSA(QWidget *parent) : QWizardPage(parent), m_ui(new Ui::InitWizardTSA)
{
    m_ui->setupUi(this);
    connect(m_ui->f_tsa_username, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_ui->f_tsa_password, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    // Either radio re-evaluates completeness, because isComplete depends on which one is checked.
    connect(m_ui->f_tsa_usepasswd, &QRadioButton::toggled, this, &QWizardPage::completeChanged);
    connect(m_ui->f_tsa_other, &QRadioButton::toggled, this, &QWizardPage::completeChanged);
    registerField(QStringLiteral("f_tsa_usepasswd"), m_ui->f_tsa_usepasswd);
    registerField(QStringLiteral("f_tsa_other"), m_ui->f_tsa_other);
    registerField(QStringLiteral("f_tsa_username"), m_ui->f_tsa_username);
    registerField(QStringLiteral("f_tsa_password"), m_ui->f_tsa_password);
    // The login frame is enabled only while the password radio is checked.
    connect(m_ui->f_tsa_usepasswd, &QRadioButton::toggled, m_ui->f_frame, &QWidget::setEnabled);
}

InitWizardTSA::~InitWizardTSA() = default;

bool InitWizardTSA::isComplete() const
{
    // "Other" always completes. The password choice needs a username and password that are not
    // blank after trimming, and with neither radio checked the page is incomplete.
    if (m_ui->f_tsa_other->isChecked())
        return true;
    return m_ui->f_tsa_usepasswd->isChecked() && !m_ui->f_tsa_username->text().trimmed().isEmpty()
        && !m_ui->f_tsa_password->text().trimmed().isEmpty();
}

// ---------------------------------------------------------------------------

InitWizardSmtp::InitWizardSmtp(QWidget *parent) : QWizardPage(parent), m_ui(new Ui::InitWizardSmtp)
{
    m_ui->setupUi(this);
    for (QLineEdit *edit : {m_ui->f_smtp_user, m_ui->f_smtp_password, m_ui->f_smtp_host})
        connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_ui->f_smtp_connection, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
    connect(m_ui->f_smtp_authmethod, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
    connect(m_ui->f_jinak, &QRadioButton::toggled, this, &QWizardPage::completeChanged);
    registerField(QStringLiteral("f_smtp_user"), m_ui->f_smtp_user);
    registerField(QStringLiteral("f_smtp_password"), m_ui->f_smtp_password);
    registerField(QStringLiteral("f_smtp_host"), m_ui->f_smtp_host);
    registerField(QStringLiteral("f_smtp_port"), m_ui->f_smtp_port);
    registerField(QStringLiteral("f_smtp_connection"), m_ui->f_smtp_connection);
    registerField(QStringLiteral("f_smtp_authmethod"), m_ui->f_smtp_authmethod);

    // The same ranges, items and fallbacks as the preferences: a stored value
    // that matches no item shows the default item, so finishing never blanks it.
    namespace Keys = PreferenceKeys;
    MSettings *settings = MSettings::instance();
    // The host falls back to its preference default; the user falls back to empty text.
    m_ui->f_smtp_host->setText(settings->value(Keys::SmtpHost.key, Keys::SmtpHost.defaultValue).toString());
    Keys::SmtpPort.apply(m_ui->f_smtp_port, settings->value(Keys::SmtpPort.key));
    m_ui->f_smtp_user->setText(settings->value(Keys::SmtpUser.key).toString());
    // The raw stored value is kept apart from what the field shows, so passwordToStore can pass it
    // on.
    m_storedPassword = settings->value(Keys::SmtpPassword);
    m_shownPassword = Keys::smtpPasswordForField(m_storedPassword);
    m_ui->f_smtp_password->setText(m_shownPassword);
    Keys::SmtpAuthMethod.apply(m_ui->f_smtp_authmethod, settings->value(Keys::SmtpAuthMethod.key));
    Keys::SmtpConnection.apply(m_ui->f_smtp_connection,
                               Keys::smtpConnection(settings->value(Keys::SmtpConnection.key)));

    // The frame is enabled directly because its connection to the radio is made only after the
    // radio is checked.
    m_ui->f_frame->setEnabled(true);
    m_ui->f_smtp->setChecked(true);
    m_ui->f_jinak->setChecked(false);
    connect(m_ui->f_smtp, &QRadioButton::toggled, m_ui->f_frame, &QWidget::setEnabled);
}

InitWizardSmtp::~InitWizardSmtp() = default;

bool InitWizardSmtp::isComplete() const
{
    // "Jinak" completes at once; otherwise only the host is required.
    if (m_ui->f_jinak->isChecked())
        return true;
    // An empty user name and password are a server used without login.
    return !m_ui->f_smtp_host->text().trimmed().isEmpty();
}

bool InitWizardSmtp::passwordToStore(QString *value, QString *error) const
{
    const QString text = m_ui->f_smtp_password->text();
    // The text counts as changed only when it differs from what was shown, so an untouched field
    // passes false whatever the stored value is.
    return PreferenceKeys::smtpPasswordToStore(m_storedPassword, text != m_shownPassword, text, value, error);
}

// ---------------------------------------------------------------------------

namespace {
QString closingParagraph()
{
    // Shared by both closing pages and translated under the InitWizardThanks context.
    return QCoreApplication::translate("InitWizardThanks",
                                       "Nyní můžete začít pracovat s aplikací Stilmar. V hlavním okně vytvořte nový "
                                       "projekt, načtěte do něj soubory, vyplňte další potřebné údaje o projektu a "
                                       "nakonec celý projekt odešlete na příslušné katastrální pracoviště.");
}
} // namespace

InitWizardThanks::InitWizardThanks(QWidget *parent) : QWizardPage(parent)
{
    setTitle(tr("Hotovo"));
    setSubTitle(tr("Aplikace Stilmar je tímto nastavená"));
    finalLabel(this, tr("Veškerá nastavení můžete později změnit v předvolbách.") + QStringLiteral("\n\n")
                         + closingParagraph());
    // The final-page flag, together with nextId returning -1, makes this page the wizard's last
    // one, with Finish shown.
    setFinalPage(true);
}

int InitWizardThanks::nextId() const
{
    return -1;
}

InitWizardThanks2::InitWizardThanks2(QWidget *parent) : QWizardPage(parent)
{
    setTitle(tr("Hotovo"));
    // The intro page leads here when users exist and SMTP is already set.
    setSubTitle(tr("Zdá se, že aplikaci Stilmar už máte nastavenou"));
    finalLabel(this, tr("Zdá se, že aplikaci Stilmar už máte nastavenou. Veškerá nastavení můžete později změnit "
                        "v předvolbách.")
                         + QStringLiteral("\n\n") + closingParagraph());
    setFinalPage(true);
}
