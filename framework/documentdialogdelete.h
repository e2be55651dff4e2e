#pragma once
// The modal question "Skutečně chcete vymazat záznamy z databáze?" asked
// before records are deleted, by an editor window and by the record lists.
#include <QDialog>
#include <memory>

namespace Ui {
class DocumentDialogDelete;
}

class DocumentDialogDelete : public QDialog
{
    Q_OBJECT
public:
    explicit DocumentDialogDelete(QWidget *parent = nullptr);
    ~DocumentDialogDelete() override;

    // True once "Ano" was chosen.
    bool confirmed() const { return m_confirmed; }

    // Asks through the dialog seam (core/dialogs.h) and destroys the dialog
    // again; true only for "Ano" (closing by the frame is "Ne").
    static bool ask(QWidget *parent);

private slots:
    void accept() override;
    void reject() override;

private:
    const std::unique_ptr<Ui::DocumentDialogDelete> m_ui;
    bool m_confirmed = false;
};
