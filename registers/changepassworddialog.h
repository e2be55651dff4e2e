#pragma once
// Sets a user's login password: the old one must match the stored value
// (login/password.h) before a new one, typed twice, can be accepted. The
// caller hashes password() itself.
//
// Checking against a hash costs the full key-derivation rounds, so the
// result is kept per old-password text and the check runs only once typing
// in "Staré heslo" pauses; keys in the new-password fields never run it.
#include <QDialog>
#include <QHash>
#include <memory>

class QTimer;

namespace Ui {
class ChangePasswordDialog;
}

class ChangePasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ChangePasswordDialog(QWidget *parent = nullptr);
    ~ChangePasswordDialog() override;

    // Keeps the stored value and updates the fields at once.
    void setPassword(const QString &stored);
    // The new password (text of f_pass1).
    QString password() const;

    // How long typing in "Staré heslo" must pause before the check runs.
    static constexpr int CheckDelayMs = 400;

public slots:
    // Checks the old password (once per text) and enables the fields.
    void slotPasswordChanged();

private:
    void slotOldPasswordEdited();
    // Enables the fields by the known result for the current old text; an
    // unchecked text counts as not matching.
    void updateFields();

    const std::unique_ptr<Ui::ChangePasswordDialog> m_ui;
    QString m_stored;
    QHash<QString, bool> m_checked;
    QTimer *m_checkTimer;
};
