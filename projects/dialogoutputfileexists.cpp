/*
 * Asks whether to delete a file that stands where an output directory should be made, and deletes
 * it on request. The constructor shows the file's absolute path as a link, and the remove button
 * runs slotRemove. That slot first asks OutputLocation for a refusal against the protected paths,
 * then deletes the absolute path, and accepts only when both steps pass.
 */
#include "projects/dialogoutputfileexists.h"

#include "core/dialogs.h"
#include "projects/outputlocation.h"
#include "ui_dialogoutputfileexists.h"

DialogOutputFileExists::DialogOutputFileExists(QWidget *parent, const QFileInfo &file)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::DialogOutputFileExists>())
    , m_file(file)
{
    m_ui->setupUi(this);
    const QString path = m_file.absoluteFilePath();
    m_ui->f_target_dir->setText(OutputLocation::fileLink(path, path));
    connect(m_ui->f_remove, &QPushButton::clicked, this, &DialogOutputFileExists::slotRemove);
}

DialogOutputFileExists::~DialogOutputFileExists() = default;

void DialogOutputFileExists::setProtectedPaths(const QStringList &paths)
{
    m_protected = paths;
}

void DialogOutputFileExists::slotRemove()
{
    // A null string means no objection. Any other text, even an empty one, is a refusal and stops
    // the deletion before the file is touched.
    const QString refusal = OutputLocation::refusalToRemoveFile(m_file.filePath(), m_protected);
    if (!refusal.isNull()) {
        Dialogs::warning(this, windowTitle(), refusal);
        return;
    }
    const QString path = m_file.absoluteFilePath();
    if (!OutputLocation::removeFile(path)) {
        Dialogs::warning(this, windowTitle(), tr("Soubor se nepodařilo odstranit:\n%1").arg(path));
        return;
    }
    accept();
}
