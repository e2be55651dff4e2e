#include "projects/dialogoutputdirexists.h"

#include <QGuiApplication>

#include "core/dialogs.h"
#include "platform/filelock.h"
#include "projects/outputlocation.h"
#include "projects/pathlabel.h"
#include "ui_dialogoutputdirexists.h"

namespace {

// How many entries the question names, and how many failed paths a message
// names, before it says there are more.
constexpr int shownEntries = 8;
constexpr int shownFailures = 8;

} // namespace

DialogOutputDirExists::DialogOutputDirExists(QWidget *parent, const QDir &dir)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::DialogOutputDirExists>())
    , m_dir(dir)
{
    m_ui->setupUi(this);
    m_ui->f_target_dir->setPath(m_dir.absolutePath(), QDir::toNativeSeparators(m_dir.absolutePath()));
    showFiles();
    connect(m_ui->f_remove, &QPushButton::clicked, this, &DialogOutputDirExists::slotRemove);
}

DialogOutputDirExists::~DialogOutputDirExists() = default;

void DialogOutputDirExists::setProtectedPaths(const QStringList &paths)
{
    m_protected = paths;
}

void DialogOutputDirExists::setOtherInputs(const OutputLocation::OtherInputs &others)
{
    m_others = others;
}

OutputFolder::Contents DialogOutputDirExists::createFileList(const QDir &dir)
{
    return OutputFolder::visibleContents(dir.absolutePath(), OutputFolder::Walk::List);
}

OutputFolder::Contents DialogOutputDirExists::removeContents(const QDir &dir)
{
    return OutputLocation::removeContents(dir.absolutePath());
}

void DialogOutputDirExists::showFiles()
{
    // A folder of many thousand files takes a moment to walk.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const OutputFolder::Contents contents = createFileList(m_dir);
    QGuiApplication::restoreOverrideCursor();

    while (QLayoutItem *item = m_ui->fl_files->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &entry : contents.entries.mid(0, shownEntries)) {
        auto *line = new PathLabel(m_ui->f_files);
        line->setObjectName(QStringLiteral("f_file"));
        line->setPath(m_dir.absoluteFilePath(entry), QDir::toNativeSeparators(entry));
        m_ui->fl_files->addWidget(line);
    }
    if (contents.entries.size() > shownEntries) {
        auto *more = new QLabel(tr("… a další."), m_ui->f_files);
        more->setObjectName(QStringLiteral("f_more"));
        m_ui->fl_files->addWidget(more);
    }
    m_ui->f_count->setText(
        tr("Odstraní se celkem souborů: %1, složek: %2.").arg(contents.files).arg(contents.folders));
}

void DialogOutputDirExists::slotRemove()
{
    const QString refusal = OutputLocation::refusalToEmpty(m_dir.path(), m_protected, m_others);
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
    const QStringList failed = removeContents(m_dir).stayed;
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
