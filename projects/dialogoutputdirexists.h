#pragma once
// The question shown when a folder's output directory already holds files:
// "Odstranit soubory" empties it (and only it), "Storno" declines.
#include <QDialog>
#include <QDir>
#include <QStringList>
#include <memory>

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

    static QStringList createFileList(const QDir &dir, int depth);
    // Paths that could not be removed; empty when all went.
    static QStringList removeContents(const QDir &dir);

public slots:
    // Empties the directory, holding its run lock, and accepts; a refused
    // removal (a run is writing the folder) or a failed one is shown and the
    // dialog stays open.
    void slotRemove();

private:
    void showFiles();

    const std::unique_ptr<Ui::DialogOutputDirExists> m_ui;
    const QDir m_dir;
    QStringList m_protected;
};
