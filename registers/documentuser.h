#pragma once
// The editor window of one user profile (record kind "user").
#include "framework/documentwidget.h"

class DocumentUserForm;

class DocumentUser : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentUser(QWidget *parent = nullptr);

    QString settingsName() const override;
    // Deletes the user through the data store, which refuses a user with a
    // project or with a certificate an authority logs in with.
    bool deleteDocument(const QVariant &id) override;
    // Makes the tab "Certifikáty" current; invokable, as the project form
    // reaches the window by its record kind.
    Q_INVOKABLE void showCertificates();

    DocumentUserForm *const m_form;

protected:
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;
    // The login dialog marks the window with LoginDialog::LoginOnCloseProperty
    // (login/ does not know this class); the form keeps the flag.
    bool event(QEvent *event) override;
};
