#pragma once
// The first-run wizard: the first user with a password and a signing
// certificate (a PKCS #12 file or the personal certificate store), the login
// to the PostSignum time-stamp service, and the SMTP server. The final page
// stores it all and logs the new user in.
#include <QHash>
#include <QWizardPage>
#include <memory>

#include "db/records.h"
#include "shell/mwizard.h"

class QLineEdit;

namespace Ui {
class InitWizardIntro;
class InitWizardUser;
class InitWizardTSA;
class InitWizardSmtp;
} // namespace Ui

class InitWizard : public MWizard
{
    Q_OBJECT
public:
    enum PageId { IntroPage = 0, UserPage = 1, TsaPage = 2, SmtpPage = 3, ThanksPage = 5, Thanks2Page = 6 };

    explicit InitWizard(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // The certificate the user page took and the final page stores (a
    // certificates row without id and owner; null until one is taken).
    Db::dbt_certificates &certificate() { return m_certificate; }
    // Whether a users row existed when the wizard was built: then the wizard
    // does not go through the user page and creates no user.
    bool usersExist() const;

    // Storno, Escape and the frame's close: with anything typed or a
    // certificate taken, asks first; "Ne" keeps the wizard open.
    void reject() override;

private:
    // Whether a text field differs from what it showed when the wizard was
    // built, or a certificate was taken.
    bool hasInput() const;

    Db::dbt_certificates m_certificate;
    QHash<const QLineEdit *, QString> m_shownTexts;
};

class InitWizardIntro : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardIntro(QWidget *parent);
    ~InitWizardIntro() override;

    bool isComplete() const override;
    int nextId() const override;

    bool usersExist() const { return m_usersExist; }
    bool smtpConfigured() const { return m_smtpConfigured; }

private slots:
    void slotZnovuNe(bool checked);

private:
    const std::unique_ptr<Ui::InitWizardIntro> m_ui;
    bool m_usersExist = false;
    bool m_smtpConfigured = false;
};

class InitWizardUser : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardUser(QWidget *parent);
    ~InitWizardUser() override;

    bool isComplete() const override;

private slots:
    void slotLoadFile();
    void slotLoadWcs();
    void slotPasswordChanged();

private:
    // Makes the row the pending certificate and shows it.
    void take(const Db::dbt_certificates &row);
    void fail(const QString &message);

    const std::unique_ptr<Ui::InitWizardUser> m_ui;
    bool m_certificateLoaded = false;
};

class InitWizardTSA : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardTSA(QWidget *parent);
    ~InitWizardTSA() override;

    bool isComplete() const override;

private:
    const std::unique_ptr<Ui::InitWizardTSA> m_ui;
};

class InitWizardSmtp : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardSmtp(QWidget *parent);
    ~InitWizardSmtp() override;

    bool isComplete() const override;

    // What "smtp/password" gets: while the field shows what was read, the
    // stored value (a protected one byte for byte, also one this key cannot
    // open; a legacy plain one protected), otherwise the typed text
    // protected. False with a Czech sentence when it cannot be protected.
    bool passwordToStore(QString *value, QString *error) const;

private:
    const std::unique_ptr<Ui::InitWizardSmtp> m_ui;
    QVariant m_storedPassword; // as stored, protected or legacy plain
    QString m_shownPassword;   // what the field was filled with
};

class InitWizardThanks : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardThanks(QWidget *parent);

    int nextId() const override;
    // Stores the set-up: the database rows in one transaction, then the
    // settings, then the login. False (the wizard stays here, the error
    // shown, nothing written) when the rows cannot be stored.
    bool validatePage() override;
};

class InitWizardThanks2 : public QWizardPage
{
    Q_OBJECT
public:
    explicit InitWizardThanks2(QWidget *parent);
};
