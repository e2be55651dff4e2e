/*
 * Asks whether to empty an output folder that already holds files, lists what would go, and
 * empties it on request. The constructor walks the folder once, and showFiles() keeps that walk in
 * m_shown. slotRemove() hands that same listing to OutputLocation::removeContents, so a folder
 * that has changed since is listed again instead of emptied. Protected paths, set through
 * setProtectedPaths() before the click, can make the removal be refused.
 */
#include "projects/dialogoutputdirexists.h"

#include <QGuiApplication>

#include "core/dialogs.h"
#include "platform/filelock.h"
#include "platform/systemerror.h"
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
    // A folder of many thousand files takes a moment to walk.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const OutputFolder::Contents contents = createFileList(m_dir);
    QGuiApplication::restoreOverrideCursor();
    showFiles(contents);
    // The notice that the folder has changed shows only after a removal has found it different.
    m_ui->f_changed->hide();
    connect(m_ui->f_remove, &QPushButton::clicked, this, &DialogOutputDirExists::slotRemove);
}

DialogOutputDirExists::~DialogOutputDirExists() = default;

void DialogOutputDirExists::setProtectedPaths(const QStringList &paths)
{
    m_protected = paths;
}

OutputFolder::Contents DialogOutputDirExists::createFileList(const QDir &dir)
{
    return OutputFolder::visibleContents(dir.absolutePath(), OutputFolder::Walk::List);
}

void DialogOutputDirExists::showFiles(const OutputFolder::Contents &contents)
{
    m_shown = contents;
    // Removing each item and its widget lets showFiles run again after a removal without stacking
    // old lines.
    while (QLayoutItem *item = m_ui->fl_files->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Ten entries show eight lines and then the "… a další." label.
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
    for (const QString &mount : contents.mounts.mid(0, shownEntries)) {
        auto *line = new PathLabel(m_ui->f_files);
        line->setObjectName(QStringLiteral("f_mount"));
        // chopped(1) drops the last character and the text puts a "/" back, so each mount shows
        // with one trailing separator.
        line->setPath(m_dir.absoluteFilePath(mount),
                      tr("%1/ (jiný disk nebo síťové úložiště, zůstane beze změny)")
                          .arg(QDir::toNativeSeparators(mount.chopped(1))));
        m_ui->fl_files->addWidget(line);
    }
    m_ui->f_count->setText(
        tr("Odstraní se celkem souborů: %1, složek: %2.").arg(contents.files).arg(contents.folders));
}

void DialogOutputDirExists::slotRemove()
{
    // A null refusal means the folder may be emptied; any text is the reason shown to the user.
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
    // m_shown, the listing on screen, goes along so the removal can tell whether the folder still
    // holds just that.
    const OutputLocation::Removal removal = OutputLocation::removeContents(m_dir.absolutePath(), m_shown);
    if (removal.changed) {
        // Nothing went; the user answers again about what is there now,
        // unless nothing is left to remove.
        if (removal.contents.entries.isEmpty()) {
            accept();
            return;
        }
        showFiles(removal.contents);
        m_ui->f_changed->show();
        return;
    }
    const QList<OutputFolder::Stayed> &failed = removal.contents.stayed;
    if (!failed.isEmpty()) {
        QStringList shown;
        for (const OutputFolder::Stayed &stayed : failed.mid(0, shownFailures))
            shown << tr("%1: %2").arg(QDir::toNativeSeparators(stayed.path), systemErrorText(stayed.error));
        // With twelve failures, eight paths are shown with their system reasons and "…" stands for
        // the other four.
        if (failed.size() > shownFailures)
            shown.append(QStringLiteral("…"));
        // The folder is walked again so the list shows what actually stayed.
        showFiles(createFileList(m_dir));
        m_ui->f_changed->hide();
        Dialogs::warning(this, windowTitle(),
                         tr("Některé soubory výstupního adresáře se nepodařilo odstranit:\n%1")
                             .arg(shown.join(QLatin1Char('\n'))));
        // What stayed may be nothing the question could list (the record).
        if (m_shown.entries.isEmpty())
            accept();
        return;
    }
    accept();
}
