#pragma once
// Shared pieces of the register tests: a database that the data store
// creates from the reference data, values read back from its file by the
// sqlite3 tool, and editor windows opened as the program does.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/dialogs.h"
#include "db/database.h"
#include "framework/documentfactory.h"
#include "framework/documentwidget.h"
#include "registers/registers.h"
#include "tests/db/dbtest.h"

namespace RegistersTest {

// Application identity, clean settings, the hub, the register kinds and a new
// database in the test's temporary directory. Call once from initTestCase.
inline Db::Database *setUp(QObject *root)
{
    DbTest::setUpApplication();
    Dialogs::resetForTesting();
    Registers::registerDocumentKinds();
    const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("registers.sqlite3"));
    QFile::remove(file);
    return DbTest::openDatabase(file, root);
}

// Types the text into the widget key by key, as a user does, Czech letters
// included (the test library's key clicks know only ASCII).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

inline QString dbFile()
{
    return Db::Database::database(nullptr)->fileName();
}

// One value as the sqlite3 tool reads it from the file.
inline QString sql(const QString &statement)
{
    return DbTest::sqliteValue(dbFile(), statement);
}

// Runs a slot by name, as an action or a button of the list or window does.
inline void call(QObject *object, const char *slot)
{
    QVERIFY2(QMetaObject::invokeMethod(object, slot, Qt::DirectConnection), slot);
}

// An editor window of the kind from the factory, shown and loaded (an invalid id: a new record).
inline DocumentWidget *openWindow(const QByteArray &doctype, const QVariant &id)
{
    DocumentWidget *window = createDocumentWindow(doctype, nullptr);
    window->show();
    window->slotLoad(id);
    return window;
}

// Makes the window the active one, as a click on it does; the offscreen
// platform does not always activate a shown window by itself.
inline bool activate(QWidget *window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

inline QLineEdit *edit(QWidget *window, const char *name)
{
    return window->findChild<QLineEdit *>(QLatin1String(name));
}

inline QLabel *label(QWidget *pane, const char *name)
{
    return pane->findChild<QLabel *>(QLatin1String(name));
}

inline bool canSave(DocumentWidget *window)
{
    return window->saveButton()->isEnabled();
}

// Presses "Uložit"; the id the window announced, 0 when none.
inline int saveWindow(DocumentWidget *window)
{
    QSignalSpy saved(window, &DocumentWidget::documentSaved);
    window->saveButton()->click();
    return saved.isEmpty() ? 0 : saved.first().first().toInt();
}

// Destroys the editor windows a test left open.
inline void closeWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<DocumentWidget *>(w))
            windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

// Accepts the next deletion question.
inline void confirmNextDeletion()
{
    Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); });
}

} // namespace RegistersTest
