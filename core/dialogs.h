#pragma once
// Every modal question, message box, custom dialog and file dialog of the program
// goes through here, so a test can answer it in advance instead of running a
// nested event loop (the offscreen platform has no native file dialog either).
//
// In test mode (any *ForTesting call, or STILMAR_TEST_DIALOGS=1 in the
// environment for a whole program run offscreen) nothing is shown: each call
// takes the next queued answer, or its "cancel" answer when none is queued,
// and every text is written to the log with the prefix "Dialogs:".
#include <QMap>
#include <QMessageBox>
#include <QStringList>
#include <functional>

class QAbstractProxyModel;
class QDialog;
class QWidget;

namespace Dialogs {

// Texts that replace the standard buttons' own, for a choice "Ano"/"Ne" would not name.
using ButtonTexts = QMap<QMessageBox::StandardButton, QString>;

// A question box; returns the button pressed (the queued answer in test mode,
// else the escape button: Cancel or No when offered, NoButton otherwise).
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                     const ButtonTexts &texts = {});

// The program's own message box (MMessageBox) with the warning or information icon.
void warning(QWidget *parent, const QString &title, const QString &text);
void information(QWidget *parent, const QString &title, const QString &text);

// Runs dialog->exec(); in test mode the queued handler fills the dialog and
// returns its result (QDialog::Rejected when none is queued).
int exec(QDialog *dialog);

// File dialogs; an empty result means cancelled.
QString openFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                     const QString &filter = QString());
QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir = QString(),
                          const QString &filter = QString());
QString saveFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                     const QString &filter = QString(), QString *selectedFilter = nullptr);
QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir = QString());
// The proxy the file dialogs show their file list through: folder types and
// modification times in Czech whatever the system locale.
QAbstractProxyModel *czechFileColumns(QObject *parent);

// --- test seam ---
bool isTesting();
// Queues the answer of the next question.
void setNextAnswerForTesting(QMessageBox::StandardButton answer);
// Queues the handler of the next exec(): it may fill the dialog's fields and
// returns the dialog's result code.
void setNextExecForTesting(const std::function<int(QDialog *)> &handler);
// Queues the answer of the next file dialog (empty: cancelled). A save dialog
// takes the first entry.
void setNextFilesForTesting(const QStringList &files);
// Title and text ("title\ntext") of the last question, warning or information.
QString lastQuestionForTesting();
// Every question, warning and information since the last reset, in order.
QStringList shownForTesting();
// Drops queued answers and the record, and stays in test mode.
void resetForTesting();

} // namespace Dialogs
