#include "projects/dialogoutputdirexists.h"

#include "core/dialogs.h"
#include "platform/filelock.h"
#include "projects/outputlocation.h"
#include "ui_dialogoutputdirexists.h"

namespace {

// How many failed paths a message names before it says "…".
constexpr int shownFailures = 8;

} // namespace

DialogOutputDirExists::DialogOutputDirExists(QWidget *parent, const QDir &dir)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::DialogOutputDirExists>())
    , m_dir(dir)
{
    m_ui->setupUi(this);
    m_ui->f_target_dir->setText(
        OutputLocation::fileLink(m_dir.absolutePath(), QDir::toNativeSeparators(m_dir.absolutePath())));
    showFiles();
    connect(m_ui->f_remove, &QPushButton::clicked, this, &DialogOutputDirExists::slotRemove);
}

DialogOutputDirExists::~DialogOutputDirExists() = default;

void DialogOutputDirExists::setProtectedPaths(const QStringList &paths)
{
    m_protected = paths;
}

QStringList DialogOutputDirExists::createFileList(const QDir &dir, int depth)
{
    return OutputLocation::createFileList(dir.absolutePath(), depth);
}

QStringList DialogOutputDirExists::removeContents(const QDir &dir)
{
    return OutputLocation::removeContents(dir.absolutePath());
}

void DialogOutputDirExists::showFiles()
{
    const QStringList files = createFileList(m_dir, 0);
    QString text;
    for (const QString &file : files.mid(0, 8))
        text += file + QLatin1String("<br>");
    if (files.size() > 8)
        text += QLatin1String("...\n");
    m_ui->f_files->setText(text);
}

void DialogOutputDirExists::slotRemove()
{
    const QString refusal = OutputLocation::refusalToEmpty(m_dir.path(), m_protected);
    if (!refusal.isNull()) {
        Dialogs::warning(this, windowTitle(), refusal);
        return;
    }
    // Held while removing: a run of another window or program that is
    // writing the folder keeps its files, and none starts meanwhile.
    Platform::FileLock runLock;
    const QString busy = OutputLocation::lockAgainstRuns(m_dir.absolutePath(), &runLock);
    if (!busy.isNull()) {
        Dialogs::warning(this, windowTitle(), busy);
        return;
    }
    const QStringList failed = removeContents(m_dir);
    if (!failed.isEmpty()) {
        QStringList shown = failed.mid(0, shownFailures);
        if (failed.size() > shownFailures)
            shown.append(QStringLiteral("…"));
        showFiles();
        Dialogs::warning(this, windowTitle(),
                         tr("Některé soubory výstupního adresáře se nepodařilo odstranit:\n%1")
                             .arg(shown.join(QLatin1Char('\n'))));
        return;
    }
    accept();
}
