#pragma once
// The preferences dialog "Nastavení": the general and mail settings on the
// tab "Obecné", and the lists of users, cadastral areas, cadastral offices
// and time-stamp authorities on the other four tabs. Accepting writes the
// settings and announces the change on the signal hub.
#include <QDialog>
#include <memory>

namespace Ui {
class Preferences;
}

class Preferences : public QDialog
{
    Q_OBJECT
public:
    // Ready to run: the settings are shown and the four lists are filled.
    explicit Preferences(QWidget *parent = nullptr);
    ~Preferences() override;

    // The yes-mark the lists show for a set flag ("general/ano-znak").
    static QString anoZnak();

    void showTabTimeauthorities();
    void showTabUsers();

    // Builds the dialog over parent, runs it modally (through the dialog
    // seam) and discards it; at the time-stamp authorities when asked.
    static void openDialog(QWidget *parent, bool atTimeauthorities);
    // Lets the project form's authority button open this dialog.
    static void installOpeners();

public slots:
    // Saves the settings, closes as accepted and emits preferencesChanged().
    // A typed SMTP password that cannot be protected is shown as an error,
    // nothing is written and the dialog stays open.
    void accept() override;

signals:
    void preferencesChanged();

private:
    void loadSettings();
    // False when nothing was written (see accept).
    bool saveSettings();

    const std::unique_ptr<Ui::Preferences> m_ui;
};
