#include "core/dialogs.h"

#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QQueue>

#include "core/mmessagebox.h"

namespace {

struct Seam
{
    bool testing = qEnvironmentVariable("STILMAR_TEST_DIALOGS") == QLatin1String("1");
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<std::function<int(QDialog *)>> execs;
    QQueue<QStringList> files;
    QStringList shown;
};

Seam &seam()
{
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
                                     QMessageBox::StandardButton defaultButton)
{
    if (isTesting()) {
        record(QStringLiteral("question"), title, text);
        if (!seam().answers.isEmpty())
            return seam().answers.dequeue();
        if (buttons & QMessageBox::Cancel)
            return QMessageBox::Cancel;
        if (buttons & QMessageBox::No)
            return QMessageBox::No;
        return QMessageBox::NoButton;
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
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
        if (seam().execs.isEmpty())
            return QDialog::Rejected;
        const int result = seam().execs.dequeue()(dialog);
        dialog->setResult(result);
        return result;
    }
    return dialog->exec();
}

QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (isTesting())
        return nextFiles(caption).value(0);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (isTesting())
        return nextFiles(caption);
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                     QString *selectedFilter)
{
    if (isTesting())
        return nextFiles(caption).value(0);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (isTesting())
        return nextFiles(caption).value(0);
    return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
}

void setNextAnswerForTesting(QMessageBox::StandardButton answer)
{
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
    s.testing = true;
    s.answers.clear();
    s.execs.clear();
    s.files.clear();
    s.shown.clear();
}

} // namespace Dialogs
