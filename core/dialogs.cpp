/*
 * Routes message boxes, custom dialogs and file dialogs through one shared seam: in test mode each
 * call logs its text and takes the next queued answer, otherwise it shows the real box or dialog.
 * The file dialogs are Qt's own dialogs built here, with a proxy over the file list that writes
 * sizes, folder types and dates in Czech and with widened columns. The test queues and the record
 * of shown texts live in one function-local static, so they persist across calls until
 * resetForTesting clears them.
 */
#include "core/dialogs.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QQueue>
#include <QSplitter>
#include <QTreeView>

#include "core/mmessagebox.h"
#include "core/utils.h"

namespace {

// Qt's file list writes sizes and dates in the system locale ("594 bytes",
// "15 Dec 2026" under C) and looks "Folder" up in a catalogue context its
// Czech translation lacks; the file dialogs show these columns in Czech.
class CzechFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        // Other roles, invalid indexes and any source that is not a QFileSystemModel pass through
        // unchanged.
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == SizeColumn && !files->isDir(source)) {
            const qint64 bytes = files->size(source);
            // Below 1024 bytes the count gets its Czech plural form; from 1024 on QLocale formats
            // it with one decimal, so 1536 bytes shows as 1,5 KiB under a Czech default locale.
            if (bytes < 1024)
                return Utils::czechCount(bytes, QObject::tr("bajt"), QObject::tr("bajty"), QObject::tr("bajtů"));
            return QLocale().formattedDataSize(bytes, 1);
        }
        if (index.column() == TypeColumn && files->isDir(source))
            return files->fileInfo(source).isRoot() ? QObject::tr("Disková jednotka") : QObject::tr("Složka");
        if (index.column() == ModifiedColumn) {
            const QDateTime modified = files->lastModified(source);
            // A file without a valid modification time gets an empty cell.
            return modified.isValid() ? Utils::dateTimeText(modified) : QString();
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // The column numbers of QFileSystemModel: 0 name, 1 size, 2 type, 3 date modified.
    enum { SizeColumn = 1, TypeColumn = 2, ModifiedColumn = 3 };
};

// The dialog the static QFileDialog functions would show, with the Czech
// columns; an empty list means cancelled.
QStringList chooseFiles(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QFileDialog::FileMode mode, QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen,
                        QString *selectedFilter = nullptr)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // The proxy has the dialog as its parent and is destroyed with it.
    dialog.setProxyModel(Dialogs::czechFileColumns(&dialog));
    // Room for whole names, sizes, types and dates; Qt's defaults cut them.
    dialog.resize(dialog.size().expandedTo(QSize(980, 520)));
    // The widths are set only when the dialog's detail view is found under this object name;
    // otherwise Qt's widths stay.
    if (auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        const QFontMetrics metrics = list->fontMetrics();
        // A day and month of two digits with a late hour, 28.12.2000 23:59, gives the widest date
        // text the column must hold.
        const QString widest = Utils::dateTimeText(QDateTime(QDate(2000, 12, 28), QTime(23, 59)));
        list->setColumnWidth(0, 300);
        // Each width is the widest expected text plus 24 pixels of padding.
        list->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("1 000,0 MiB")) + 24);
        list->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("prostý textový dokument")) + 24);
        list->setColumnWidth(3, metrics.horizontalAdvance(widest) + 24);
    }
    if (auto *sides = dialog.findChild<QSplitter *>(QStringLiteral("splitter")); sides && sides->count() == 2)
        sides->setSizes({150, 830});
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // The chosen filter is written back only when the dialog was accepted.
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

struct Seam
{
    // Test mode starts on only when the variable is exactly "1"; any *ForTesting setter turns it
    // on later.
    bool testing = qEnvironmentVariable("STILMAR_TEST_DIALOGS") == QLatin1String("1");
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<std::function<int(QDialog *)>> execs;
    QQueue<QStringList> files;
    QStringList shown;
};

Seam &seam()
{
    // Created on first use and kept for the whole run, so queued answers outlive the call that
    // queued them.
    static Seam s;
    return s;
}

void record(const QString &kind, const QString &title, const QString &text)
{
    seam().shown.append(title + QLatin1Char('\n') + text);
    qInfo().noquote() << "Dialogs:" << kind << title << "-" << text;
}

QStringList nextFiles(const QString &caption)
{
    qInfo().noquote() << "Dialogs: file dialog" << caption;
    // An empty queue gives an empty list, the same answer as a cancelled dialog.
    return seam().files.isEmpty() ? QStringList() : seam().files.dequeue();
}

} // namespace

namespace Dialogs {

bool isTesting()
{
    return seam().testing;
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton, const ButtonTexts &texts)
{
    if (isTesting()) {
        record(QStringLiteral("question"), title, text);
        // A queued answer is taken first; otherwise the escape button is chosen in the order
        // Cancel, No, NoButton.
        if (!seam().answers.isEmpty())
            return seam().answers.dequeue();
        if (buttons & QMessageBox::Cancel)
            return QMessageBox::Cancel;
        if (buttons & QMessageBox::No)
            return QMessageBox::No;
        return QMessageBox::NoButton;
    }
    // Without replacement texts the standard static question box is enough.
    if (texts.isEmpty())
        return QMessageBox::question(parent, title, text, buttons, defaultButton);
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Texts for buttons the box does not offer are ignored.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (QAbstractButton *button = box.button(it.key()))
            button->setText(it.value());
    box.exec();
    return box.standardButton(box.clickedButton());
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    if (isTesting()) {
        record(QStringLiteral("warning"), title, text);
        return;
    }
    MMessageBox::warning(parent, title, text);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    if (isTesting()) {
        record(QStringLiteral("information"), title, text);
        return;
    }
    MMessageBox::info(parent, title, text);
}

int exec(QDialog *dialog)
{
    if (isTesting()) {
        qInfo().noquote() << "Dialogs: exec" << dialog->metaObject()->className() << dialog->windowTitle();
        // No queued handler means the dialog is treated as rejected without being shown.
        if (seam().execs.isEmpty())
            return QDialog::Rejected;
        const int result = seam().execs.dequeue()(dialog);
        // Setting the result keeps dialog->result() in step with the returned value, as after a
        // real exec().
        dialog->setResult(result);
        return result;
    }
    return dialog->exec();
}

QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    // The first queued entry, or an empty string when the queue is empty.
    if (isTesting())
        return nextFiles(caption).value(0);
    return chooseFiles(parent, caption, dir, filter, QFileDialog::ExistingFile).value(0);
}

QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (isTesting())
        return nextFiles(caption);
    return chooseFiles(parent, caption, dir, filter, QFileDialog::ExistingFiles);
}

QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                     QString *selectedFilter)
{
    if (isTesting())
        return nextFiles(caption).value(0);
    return chooseFiles(parent, caption, dir, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave, selectedFilter)
        .value(0);
}

QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (isTesting())
        return nextFiles(caption).value(0);
    return chooseFiles(parent, caption, dir, QString(), QFileDialog::Directory).value(0);
}

QAbstractProxyModel *czechFileColumns(QObject *parent)
{
    return new CzechFileColumns(parent);
}

void setNextAnswerForTesting(QMessageBox::StandardButton answer)
{
    // Each setter turns test mode on, so a test only needs to queue answers.
    seam().testing = true;
    seam().answers.enqueue(answer);
}

void setNextExecForTesting(const std::function<int(QDialog *)> &handler)
{
    seam().testing = true;
    seam().execs.enqueue(handler);
}

void setNextFilesForTesting(const QStringList &files)
{
    seam().testing = true;
    seam().files.enqueue(files);
}

QString lastQuestionForTesting()
{
    return seam().shown.isEmpty() ? QString() : seam().shown.last();
}

QStringList shownForTesting()
{
    return seam().shown;
}

void resetForTesting()
{
    Seam &s = seam();
    // Reset keeps test mode on, so no real dialog appears after it.
    s.testing = true;
    s.answers.clear();
    s.execs.clear();
    s.files.clear();
    s.shown.clear();
}

} // namespace Dialogs
