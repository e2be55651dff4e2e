#pragma once
// The question behind "Změnit typ souboru": four radio buttons, and a click on
// another one than the checked answers at once (no OK or cancel buttons).
#include <QDialog>
#include <memory>

namespace Ui {
class ChangeTypeDialog;
}

class ChangeTypeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ChangeTypeDialog(QWidget *parent);
    ~ChangeTypeDialog() override;

    bool zpmz() const;
    bool gp() const;
    bool request() const;
    // Presets; each may toggle a button and so accept, which running the
    // dialog modally resets first.
    void setZpmz(bool on);
    void setGp(bool on);
    void setRequest(bool on);

private:
    const std::unique_ptr<Ui::ChangeTypeDialog> m_ui;
};
