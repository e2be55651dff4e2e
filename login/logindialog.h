#pragma once
// The login dialog: the user picks a profile (the last one preselected),
// types its password and logs in; "Nový uživatel" opens the user editor for a
// new profile instead. CurrentUser::login runs it and reads acceptedId().
#include <QDialog>

#include <memory>

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    // The dialog while one exists, else a new one with the parent.
    static LoginDialog *instance(QWidget *parent);

    explicit LoginDialog(QWidget *parent);
    ~LoginDialog() override;

    // The id of the user whose password matched; 0 until then.
    int acceptedId() const { return m_acceptedId; }

    // Set to true on the new user's editor window when "Nový uživatel" opens
    // it: the editor asks for a login again once it is saved or cancelled.
    static const char *const LoginOnCloseProperty;

private slots:
    // Checks the password of the chosen user; a match closes the dialog as
    // accepted, anything else keeps it open with the reason in f_msg.
    void accept() override;
    // Closes as rejected and warns that nobody is logged in (not when leaving
    // for a new profile).
    void reject() override;
    void newUser();
    // Fills the user list; runs once the dialog's event loop runs.
    void init();

private:
    const std::unique_ptr<Ui::LoginDialog> m_ui;
    int m_acceptedId = 0;
    bool m_warnRejected = true;

    static LoginDialog *m_instance;
};
