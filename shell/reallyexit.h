#pragma once
// The question before the program ends, with "don't ask again".
#include <QDialog>
#include <memory>

namespace Ui {
class ReallyExit;
}

class ReallyExit : public QDialog
{
    Q_OBJECT
public:
    explicit ReallyExit(QWidget *parent);
    ~ReallyExit() override;

    // True when the program may end: at once when "general/exit-dontask" is
    // set, otherwise when the user answers "Ano".
    static bool ask(QWidget *parent);

private slots:
    void slotExitDontAskToggled(bool checked);

private:
    const std::unique_ptr<Ui::ReallyExit> m_ui;
};
