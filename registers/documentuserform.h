#pragma once
// The form of the user editor: name and contacts, login password, default
// certificate and time-stamp authority, directories, ZIP name, mail texts,
// data-box login and the user's certificates, on five tabs.
//
// A save stores the user and its certificates as one transaction: a removed
// certificate still in use refuses the save up front, and any failure rolls
// everything back and keeps the window open with the input.
#include <QVariant>
#include <memory>

#include "db/records.h"
#include "framework/documentform.h"

class FormlistCertificates;
class QComboBox;

namespace Ui {
class DocumentUserForm;
}

class DocumentUserForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentUserForm(QWidget *parent);
    // Asks for a login when the login dialog opened this form's window.
    ~DocumentUserForm() override;

    QVariant save() override;
    void load(const QVariant &id) override;
    QString title() override;
    // The user's name.
    QString label() const override;
    QString saveError() const override { return m_saveError; }
    QWidget *firstField() override;

    // The users row the fields describe (no side effects); the password as
    // kept, not yet hashed for storing.
    Db::dbt_users record() const;
    FormlistCertificates *certificates() const;
    void showCertificates();

    // Set when the login dialog opened the window for a new user: the form
    // asks for a login again once it is destroyed.
    void setLoginOnClose(bool on) { m_requestLoginOnClose = on; }
    bool loginOnClose() const { return m_requestLoginOnClose; }

signals:
    void loginRqst();

private slots:
    void slotSelectDirTarget();
    void slotSelectDirSource();
    void slotSetPassword();
    void slotSubdirsChanged();
    void slotLoadCertificates();
    void slotLoadTimeauthorities();
    void slotCheckZipname();

protected:
    void dropEvent(QDropEvent *event) override;

private:
    static void keepWhole(QComboBox *box);
    // The lines beside the secrets the key could not open.
    void showUnread();
    void refillChoices(QComboBox *box, void (DocumentUserForm::*fill)());

    const std::unique_ptr<Ui::DocumentUserForm> m_ui;
    int m_id = 0;
    QString m_password;
    bool m_storedRow = false; // the fields came from a stored row
    // The secret columns as loaded: kept while their values stay as read.
    Db::StoredSecret m_storedPassword;
    Db::StoredSecret m_storedDsPassword;
    bool m_choicesFilled = false; // load() filled the default certificate and authority
    bool m_requestLoginOnClose = false;
    QString m_saveError;
};
