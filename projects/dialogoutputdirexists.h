#pragma once
// The question shown when a folder's output directory already holds files:
// "Odstranit soubory" removes what it showed (and only that), "Storno"
// declines. It shows what the removal takes: the first entries by their path
// in the folder, how many files and folders go in all, and the folders of
// other mounts that stay. When the folder changed since it was shown, nothing
// goes and it asks again about what is there now.
#include <QDialog>
#include <QDir>
#include <QStringList>
#include <memory>

#include "worker/outputfolder.h"

namespace Ui {
class DialogOutputDirExists;
}

class DialogOutputDirExists : public QDialog
{
    Q_OBJECT
public:
    DialogOutputDirExists(QWidget *parent, const QDir &dir);
    ~DialogOutputDirExists() override;

    // Paths that emptying must never touch: the folder being added and the
    // files already listed.
    void setProtectedPaths(const QStringList &paths);

    // What "Odstranit soubory" would remove, by the walk that removes.
    static OutputFolder::Contents createFileList(const QDir &dir);
    // The walk the question shows.
    const OutputFolder::Contents &shown() const { return m_shown; }

public slots:
    // Removes what the question shows, holding the folder's run lock, and
    // accepts. A refused removal (a run is writing the folder) or a failed
    // one is shown and the dialog stays open; so it does, showing what is
    // there now, when the folder no longer holds what it showed.
    void slotRemove();

private:
    void showFiles(const OutputFolder::Contents &contents);

    const std::unique_ptr<Ui::DialogOutputDirExists> m_ui;
    const QDir m_dir;
    QStringList m_protected;
    OutputFolder::Contents m_shown;
};
