#pragma once
// The question shown when a folder's output directory already holds files:
// "Odstranit soubory" empties it (and only it), "Storno" declines. It shows
// what the removal takes: the first entries by their path in the folder and
// how many files and folders go in all.
#include <QDialog>
#include <QDir>
#include <QStringList>
#include <memory>

#include "projects/outputlocation.h"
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
    // The other stored projects' inputs, which emptying must never touch either.
    void setOtherInputs(const OutputLocation::OtherInputs &others);

    // What "Odstranit soubory" would remove, by the walk that removes.
    static OutputFolder::Contents createFileList(const QDir &dir);
    // What went, and in stayed what could not be removed.
    static OutputFolder::Contents removeContents(const QDir &dir);

public slots:
    // Empties the directory, holding its run lock, and accepts; a refused
    // removal (a run is writing the folder) or a failed one is shown and the
    // dialog stays open.
    void slotRemove();

private:
    void showFiles();

    const std::unique_ptr<Ui::DialogOutputDirExists> m_ui;
    const QDir m_dir;
    OutputLocation::OtherInputs m_others;
    QStringList m_protected;
};
