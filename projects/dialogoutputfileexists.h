#pragma once
// The question shown when a file stands where a folder's output directory
// should be made: "Odstranit soubor" deletes it, "Storno" declines.
#include <QDialog>
#include <QFileInfo>
#include <QStringList>
#include <memory>

namespace Ui {
class DialogOutputFileExists;
}

class DialogOutputFileExists : public QDialog
{
    Q_OBJECT
public:
    DialogOutputFileExists(QWidget *parent, const QFileInfo &file);
    ~DialogOutputFileExists() override;

    // Files that must never be deleted here: the project's listed files.
    void setProtectedPaths(const QStringList &paths);

public slots:
    // Deletes the file and accepts; a refused or failed deletion is shown and
    // the dialog stays open.
    void slotRemove();

private:
    const std::unique_ptr<Ui::DialogOutputFileExists> m_ui;
    const QFileInfo m_file;
    QStringList m_protected;
};
