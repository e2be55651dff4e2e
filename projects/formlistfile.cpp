/*
 * Keeps the list of a project's files: it adds files from a dialog, from given paths or from the
 * command line, walks added folders, refuses forbidden names and non-regular files, and warns when
 * a file's SHA-1 digest matches a listed one. Before a folder's files come in, the user may have
 * to clear the output that folder would get. Each row keeps its digest under DigestRole of the
 * Request column; save writes it to the store and load compares it with the file on disk. After
 * each batch of changes, findErrors rechecks the whole list, refills the problem and
 * cadastral-area lists and emits the numbers found.
 */
#include "projects/formlistfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>
#include <QUrl>

#include <dirent.h>

#include "core/dialogs.h"
#include "core/filenamecheck.h"
#include "core/log.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "db/database.h"
#include "framework/mtreeview.h"
#include "login/currentuser.h"
#include "projects/changetypedialog.h"
#include "projects/dialogoutputdirexists.h"
#include "projects/dialogoutputfileexists.h"
#include "projects/filedigest.h"
#include "projects/formlistfiledelegate.h"
#include "projects/formlistfilemodel.h"
#include "projects/projectarguments.h"
#include "projects/projectfilecheck.h"
#include "projects/projectfilenames.h"
#include "worker/outputfolder.h"

namespace {

// Deeper folders are not walked: a dropped home folder must not take forever.
constexpr int maxDepth = 10;

// setDefaultAction makes the button follow the action's icon, text and enabled state, so disabling
// an action also disables its button.
QToolButton *toolButton(QAction *action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setDefaultAction(action);
    return button;
}

} // namespace

FormlistFile::FormlistFile(QWidget *parent)
    : Formlist(parent)
    , problems(this)
    , cadastrals(this)
{
    view()->setSelectionBehavior(QAbstractItemView::SelectRows);
    view()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // qOverload picks the overload taking an index; the no-argument slotOpen uses the current
    // index instead.
    connect(view(), &QAbstractItemView::doubleClicked, this, qOverload<QModelIndex>(&FormlistFile::slotOpen));

    actionOpen = new QAction(QIcon(QStringLiteral(":/file.svg")), tr("Otevřít soubor"), this);
    connect(actionOpen, &QAction::triggered, this, qOverload<>(&FormlistFile::slotOpen));
    m_openButton = toolButton(actionOpen, this);
    addButton(m_openButton);
    view()->addAction(actionOpen);

    actionChangeType = new QAction(QIcon(QStringLiteral(":/changetype.svg")), tr("Změnit typ souboru"), this);
    connect(actionChangeType, &QAction::triggered, this, qOverload<>(&FormlistFile::slotChangeType));
    m_changeTypeButton = toolButton(actionChangeType, this);
    addButton(m_changeTypeButton);
    view()->addAction(actionChangeType);

    actionOutput = new QAction(QIcon(QStringLiteral(":/ok.svg")), tr("Zahrnout/vyjmout z výstupu"), this);
    connect(actionOutput, &QAction::triggered, this, qOverload<>(&FormlistFile::slotSetOutput));
    m_outputButton = toolButton(actionOutput, this);
    addButton(m_outputButton);
    view()->addAction(actionOutput);
}

FormlistFile::~FormlistFile() = default;

bool FormlistFile::isZpmzFile(const QFileInfo &info)
{
    return ProjectFileNames::isZpmzFile(info.fileName());
}

bool FormlistFile::isGpFile(const QFileInfo &info)
{
    return ProjectFileNames::isGpFile(info.fileName());
}

bool FormlistFile::isRequestFile(const QFileInfo &info)
{
    return ProjectFileNames::isRequestFile(info.fileName());
}

bool FormlistFile::isZpmzFile(const QString &path)
{
    return isZpmzFile(QFileInfo(path));
}

bool FormlistFile::isGpFile(const QString &path)
{
    return isGpFile(QFileInfo(path));
}

bool FormlistFile::isRequestFile(const QString &path)
{
    return isRequestFile(QFileInfo(path));
}

QString FormlistFile::listName() const
{
    return QStringLiteral("formlist_file");
}

QAbstractItemModel *FormlistFile::createModel()
{
    m_model = new FormlistFileModel(this);
    connect(m_model, &FormlistFileModel::addFile, this, qOverload<QString>(&FormlistFile::addFile));
    connect(m_model, &FormlistFileModel::filesAdded, this, &FormlistFile::findErrors);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &FormlistFile::findErrors);
    // Runs once the event loop is going, after setCommandLineMode may have set the flag; without
    // the flag the slot does nothing.
    QTimer::singleShot(10, this, &FormlistFile::slotZpracujCLI);
    view()->setItemDelegate(new FormlistFileDelegate(this));
    // A wrapped name needs its row's height again when its column changes
    // width, or the rows overlap; and new rows fit the flag and size columns.
    auto *relayout = new QTimer(this);
    relayout->setSingleShot(true);
    relayout->setInterval(0);
    connect(relayout, &QTimer::timeout, view(), &QAbstractItemView::doItemsLayout);
    connect(view()->header(), &QHeaderView::sectionResized, relayout, [relayout](int column) {
        if (column == FormlistFileModel::Name)
            relayout->start();
    });
    // Adding files inserts rows one by one; this timer merges those inserts into one resize of the
    // columns from Request to Size, which are taken to be numbered in sequence.
    auto *fit = new QTimer(this);
    fit->setSingleShot(true);
    fit->setInterval(0);
    connect(fit, &QTimer::timeout, this, [this] {
        for (int column = FormlistFileModel::Request; column <= FormlistFileModel::Size; ++column)
            view()->resizeColumnToContents(column);
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, fit, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::modelReset, fit, qOverload<>(&QTimer::start));
    return m_model;
}

FormlistFileModel *FormlistFile::fileModel()
{
    model(); // makes it on first use
    return m_model;
}

void FormlistFile::setCommandLineMode()
{
    commandLine = true;
}

void FormlistFile::slotZpracujCLI()
{
    if (!commandLine)
        return;
    // Cleared first, so a later call cannot add the program arguments a second time.
    commandLine = false;
    const QStringList paths = ProjectArguments::filePaths(QCoreApplication::arguments(), QDir::currentPath());
    for (const QString &path : paths)
        addFile(path, 0);
    findErrors();
}

void FormlistFile::addFiles(const QVariant &paths)
{
    for (const QVariant &path : paths.toList())
        addFile(path.toString(), 0);
    findErrors();
}

void FormlistFile::slotAdd()
{
    // Cleared so that chooseFile returns an empty path when the dialog is cancelled or no file is
    // added.
    lastFile.clear();
    const QStringList files = Dialogs::openFileNames(this, tr("Vyberte soubory, které chcete přidat"),
                                                     currentUser()->sourceDirectory(), tr("Všechny soubory (*)"));
    if (files.isEmpty())
        return;
    // Only the folder of the first chosen file is remembered in the settings.
    MSettings::instance()->setValue(QStringLiteral("general/filedialog-path"),
                                    QFileInfo(files.first()).absolutePath());
    for (const QString &file : files)
        addFile(file, 0);
    findErrors();
}

QString FormlistFile::chooseFile()
{
    slotAdd();
    return lastFile;
}

void FormlistFile::addFile(QString name)
{
    addFile(name, 0);
}

void FormlistFile::addFile(QString name, int depth)
{
    // Each entry past the limit is refused on its own, so every such entry brings up this message.
    if (depth > maxDepth) {
        MessageDialog::message(tr("Hloubka zanoření je příliš velká, soubory v podadresářích nebudou přidané do "
                                  "projektu všechny!"));
        return;
    }
    // The set of walked folders lasts for one top-level add; folders walked again by a later add
    // are left to the digest check below.
    if (depth == 0)
        m_visited.clear();

    const QFileInfo info(name);
    if (info.isDir()) {
        // A link to a folder inside an added folder is not entered (it may
        // lead anywhere, or back up); a folder seen once is not walked again.
        if (depth > 0 && info.isSymLink()) {
            qDebug() << STILMAR_FUNC << "not following the link" << name;
            return;
        }
        // The canonical path resolves links, so a folder reached twice by different paths is
        // walked once.
        const QString canonical = info.canonicalFilePath();
        if (m_visited.contains(canonical))
            return;
        m_visited.insert(canonical);

        bool declined = false;
        // False without declined means the output directory could not be found; the message was
        // already shown and the folder is skipped without a signal.
        if (!clearOutputFor(info.absoluteFilePath(), &declined)) {
            if (declined)
                emit rejected();
            return;
        }
        // Entries that are not readable are left out of the listing and are added without any
        // message.
        const QFileInfoList entries = QDir(info.absoluteFilePath())
                                          .entryInfoList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::Readable
                                                             | QDir::NoDotAndDotDot,
                                                         QDir::Unsorted);
        for (const QFileInfo &entry : entries)
            addFile(entry.absoluteFilePath(), depth + 1);
        // Runs after the walk, so each walked folder adds its own undecodable names to the problem
        // list.
        reportUndecodable(info.absoluteFilePath());
        return;
    }

    // Nothing of the file is read: its name alone keeps it out.
    const QString forbidden = FileNameCheck::forbiddenCharacterText(name);
    if (!forbidden.isNull()) {
        MessageDialog::message(forbidden);
        return;
    }

    QByteArray digest;
    bool notRegular = false;
    // The whole file is read here, before the duplicate check, because that check compares
    // digests.
    if (!FileDigest::sha1(name, &digest, nullptr, &notRegular)) {
        MessageDialog::message(notRegular ? FileDigest::notRegularText(name)
                                          : tr("Soubor se nepodařilo otevřít:\n%1\n").arg(name));
        return;
    }

    FormlistFileModel *m = fileModel();
    const QString fileName = info.fileName();
    // Every listed row is compared: each match of content under another name is reported, and the
    // first match with the same file name ends the add without inserting the file.
    for (int row = 0; row < m->rowCount(); ++row) {
        if (m->index(row, FormlistFileModel::Request).data(FormlistFileModel::DigestRole).toByteArray() != digest)
            continue;
        const QString listed = QFileInfo(m->index(row, FormlistFileModel::Name).data().toString()).fileName();
        if (listed == fileName) {
            MessageDialog::addEvent(
                Message(tr("Duplicitní soubor"),
                        tr("Následující soubory mají shodný obsah:\n%2\n%1\nIgnoruji soubor\n%1.").arg(fileName, listed)));
            return;
        }
        MessageDialog::addEvent(Message(tr("Soubor s duplicitním obsahem"),
                                        tr("Následující soubory mají shodný obsah:\n%2\n%1").arg(fileName, listed)));
    }

    // A new file always starts as part of the output.
    m->insertFile(isRequestFile(info), isGpFile(info), isZpmzFile(info), true, info.size(), name, digest);
    const QModelIndex first = m->index(0, 0);
    view()->scrollTo(first);
    view()->setCurrentIndex(first);
    // Left at the last file that was added, which is what chooseFile returns.
    lastFile = name;
}

// Sets declined only when a dialog was shown, so the caller must start it at false.
bool FormlistFile::clearOutputFor(const QString &folder, bool *declined)
{
    QString output;
    try {
        output = currentUser()->outputDirectory(QDir(folder));
    } catch (const WorkerMessage &message) {
        // Without an output directory the folder cannot be checked: it is
        // skipped and the user told why.
        MessageDialog::message(message);
        return false;
    }
    if (output.isEmpty())
        return true;
    const QFileInfo out(output);
    // The folder being added and every listed file, including those left out of the output, are
    // handed to the dialogs as protected paths.
    QStringList protectedPaths = listedPaths();
    protectedPaths.prepend(folder);
    // A folder with visible entries is checked before the case where the output path is a plain
    // file.
    if (OutputFolder::holdsVisibleEntries(output)) {
        DialogOutputDirExists dialog(this, QDir(output));
        // Emptied since the look above: nothing to ask about.
        if (dialog.shown().entries.isEmpty())
            return true;
        dialog.setProtectedPaths(protectedPaths);
        *declined = Dialogs::exec(&dialog) != QDialog::Accepted;
        return !*declined;
    }
    if (out.exists() && out.isFile()) {
        DialogOutputFileExists dialog(this, out);
        dialog.setProtectedPaths(protectedPaths);
        *declined = Dialogs::exec(&dialog) != QDialog::Accepted;
        return !*declined;
    }
    return true;
}

void FormlistFile::reportUndecodable(const QString &folder)
{
    // Qt's listing skips a name that is not valid UTF-8 (a ZIP unpacked with
    // its legacy encoding): it names no path Qt could open, so it is only
    // reported, with the bytes that do not decode shown as U+FFFD.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    // The entries "." and ".." are valid UTF-8 and are skipped like any other decodable name.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw.isValidUtf8())
            continue;
        const QString text = tr("Soubor nelze přidat, jeho název není platný v kódování systému souborů: %1 (složka %2)")
                                 .arg(QString::fromUtf8(raw), QDir::toNativeSeparators(folder));
        qDebug().noquote() << STILMAR_FUNC << Log::quoted(text);
        // The same text is kept once; the texts stay until the next load and are shown by
        // findErrors.
        if (!m_unnamable.contains(text))
            m_unnamable.append(text);
    }
    ::closedir(dir);
}

QStringList FormlistFile::listedPaths() const
{
    QStringList paths;
    for (const ProjectFileInfo &file : files(true))
        paths.append(file.path);
    return paths;
}

void FormlistFile::slotOpen()
{
    slotOpen(view()->currentIndex());
}

void FormlistFile::slotOpen(QModelIndex idx)
{
    // Checking the action blocks a double click as well whenever the action is disabled.
    if (!idx.isValid() || !actionOpen->isEnabled())
        return;
    const QString path = idx.sibling(idx.row(), FormlistFileModel::Name).data().toString();
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FormlistFile::slotSetOutput()
{
    const QModelIndexList rows = view()->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows)
        slotSetOutput(row);
}

void FormlistFile::slotSetOutput(QModelIndex idx)
{
    if (!idx.isValid() || !actionOutput->isEnabled())
        return;
    const QModelIndex output = idx.sibling(idx.row(), FormlistFileModel::Output);
    // Flips the Output flag of the row, so choosing several rows toggles each of them separately.
    fileModel()->setData(output, !output.data(Qt::EditRole).toBool(), Qt::EditRole);
}

void FormlistFile::slotChangeType()
{
    slotChangeType(view()->currentIndex());
}

void FormlistFile::slotChangeType(QModelIndex idx)
{
    if (!idx.isValid() || !actionChangeType->isEnabled())
        return;
    FormlistFileModel *m = fileModel();
    const int row = idx.row();
    ChangeTypeDialog dialog(this);
    dialog.setZpmz(m->index(row, FormlistFileModel::Zpmz).data().toBool());
    dialog.setGp(m->index(row, FormlistFileModel::Gp).data().toBool());
    dialog.setRequest(m->index(row, FormlistFileModel::Request).data().toBool());
    // The presets may have accepted; running the dialog starts from rejected.
    dialog.setResult(QDialog::Rejected);
    if (Dialogs::exec(&dialog) == QDialog::Accepted) {
        m->setData(m->index(row, FormlistFileModel::Gp), dialog.gp(), Qt::EditRole);
        m->setData(m->index(row, FormlistFileModel::Zpmz), dialog.zpmz(), Qt::EditRole);
        m->setData(m->index(row, FormlistFileModel::Request), dialog.request(), Qt::EditRole);
    }
    // Runs even when the dialog was rejected.
    findErrors();
}

bool FormlistFile::save(const QVariant &projectId)
{
    Db::Database *db = Db::Database::database(nullptr);
    const int project = projectId.toInt();
    // All stored file rows of the project are removed, and the list is then written out in full.
    if (projectId.isValid() && !projectId.isNull())
        db->deleteProjectFiles(project);
    FormlistFileModel *m = fileModel();
    for (int row = 0; row < m->rowCount(); ++row) {
        Db::dbt_files file;
        file.file = 0;
        file.project = project;
        file.path = m->index(row, FormlistFileModel::Name).data(Qt::EditRole).toString();
        file.type = ProjectFileNames::storedType(m->index(row, FormlistFileModel::Zpmz).data(Qt::EditRole).toBool(),
                                                 m->index(row, FormlistFileModel::Gp).data(Qt::EditRole).toBool(),
                                                 m->index(row, FormlistFileModel::Request).data(Qt::EditRole).toBool());
        file.content_type = QStringLiteral("");
        file.hash = m->index(row, FormlistFileModel::Request).data(FormlistFileModel::DigestRole).toByteArray();
        file.ku = ProjectFileNames::areaNumber(file.path);
        file.size = m->index(row, FormlistFileModel::Size).data(Qt::EditRole).toLongLong();
        file.output = m->index(row, FormlistFileModel::Output).data(Qt::EditRole).toBool();
        // Stops at the first row the store refuses, so the remaining rows are not written and
        // false is returned.
        if (!db->saveFile(file).isValid())
            return false;
    }
    return true;
}

void FormlistFile::load(const QVariant &projectId)
{
    // Without an id the list keeps whatever it shows.
    if (!projectId.isValid() || projectId.isNull())
        return;
    load(Db::Database::database(nullptr)->projectFiles(projectId.toInt()));
}

void FormlistFile::load(const QList<Db::dbt_files> &rows)
{
    m_unnamable.clear();
    FormlistFileModel *m = fileModel();
    // In place of what the list shows: a reload must not add the stored rows to them.
    m->removeRows(0, m->rowCount());
    for (const Db::dbt_files &row : rows) {
        QByteArray digest;
        qint64 length = 0;
        bool notRegular = false;
        // A row that cannot be read is dropped from the list with a message, so the next save,
        // which rewrites all rows, leaves it out.
        if (!FileDigest::sha1(row.path, &digest, &length, &notRegular)) {
            MessageDialog::message(notRegular ? FileDigest::notRegularText(row.path)
                                              : tr("Soubor nelze otevřít:\n%1").arg(row.path));
            continue;
        }
        // A changed file is still listed, with its new digest and its size as read now, not the
        // stored size.
        if (digest != row.hash)
            MessageDialog::message(tr("Soubor se od posledně změnil:\n%1").arg(row.path));
        // The stored type "RQST", "GP" or "ZPMZ" sets one of the three flags; any other value
        // leaves all three false.
        m->insertFile(row.type == QLatin1String("RQST"), row.type == QLatin1String("GP"),
                      row.type == QLatin1String("ZPMZ"), row.output, length, row.path, digest);
    }
    findErrors();
}

QList<ProjectFileInfo> FormlistFile::files(bool all) const
{
    QList<ProjectFileInfo> list;
    // Returns an empty list until the model is made, so these calls do not create it.
    if (!m_model)
        return list;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        ProjectFileInfo file;
        file.zpmz = m_model->index(row, FormlistFileModel::Zpmz).data(Qt::EditRole).toBool();
        file.gp = m_model->index(row, FormlistFileModel::Gp).data(Qt::EditRole).toBool();
        file.request = m_model->index(row, FormlistFileModel::Request).data(Qt::EditRole).toBool();
        file.output = m_model->index(row, FormlistFileModel::Output).data(Qt::EditRole).toBool();
        file.path = m_model->index(row, FormlistFileModel::Name).data(Qt::EditRole).toString();
        // With all false, only the rows marked for output are returned.
        if (all || file.output)
            list.append(file);
    }
    return list;
}

QStringList FormlistFile::cadastralAreas() const
{
    return cadastrals.texts();
}

void FormlistFile::findErrors()
{
    QList<ProjectFileCheck::Row> rows;
    for (const ProjectFileInfo &file : files(true))
        rows.append({file.request, file.gp, file.zpmz, file.path});
    Db::Database *db = Db::Database::database(nullptr);
    const ProjectFileCheck::Result result = ProjectFileCheck::check(
        rows, dsps != 0, [db](const QString &number) { return db->cadasterAreasByNumber(number); });

    // Every call rebuilds the lists from nothing, so a problem that is gone does not stay listed.
    problems.clearItems();
    cadastrals.clearItems();
    zpmzNumber.clear();
    // Undecodable names and forbidden characters are listed even when the check below did not run.
    for (const QString &problem : qAsConst(m_unnamable))
        problems.insertTop(problem);
    // A project stored before such names were refused: the run refuses them.
    for (const ProjectFileCheck::Row &row : qAsConst(rows)) {
        const QString forbidden = FileNameCheck::forbiddenCharacterText(row.path);
        if (!forbidden.isNull())
            problems.insertTop(forbidden);
    }
    // When the check did not run, no signal goes out and the ZPMZ number and area list stay empty.
    if (!result.ran)
        return;
    for (const QString &problem : result.problems)
        problems.insertTop(problem);
    zpmzNumber = result.zpmzNumber;
    // Emitted on every completed check, even when the number has not changed.
    emit zpmzChanged(zpmzNumber);
    for (const QString &area : result.areas)
        cadastrals.insertTop(area);
    // The office number is emitted only when the check found one; otherwise the office choice is
    // left alone.
    if (result.hasOffice)
        emit officeNumberChanged(result.officeNumber);
}
