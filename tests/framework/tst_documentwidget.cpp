// The editor window with a small test form and kind entered through the
// factory: load, edit, save, failed save, delete, Storno and frame close,
// window settings, focus shortcuts, and the delete question.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msettings.h"
#include "framework/documentdialogdelete.h"
#include "framework/documentfactory.h"
#include "framework/documentform.h"
#include "framework/documentwidget.h"

namespace {

// A minimal form with one required line edit. It records saves and loads and lets each test choose
// the id save returns, the save error text, and whether load fails.
class TestForm : public DocumentForm
{
public:
    explicit TestForm(QWidget *parent) : DocumentForm(parent)
    {
        auto *layout = new QVBoxLayout(this);
        name = new QLineEdit(this);
        name->setObjectName("f_name");
        layout->addWidget(name);
        // While this field is empty, OK and "Uložit" are disabled and the field has a yellow
        // background (see newRecordWaitsForRequiredFields).
        addMandatory(name);
    }
    // Returns nextId, which the tests set to an invalid, negative or empty-text id to make the
    // save fail; the default is 7.
    QVariant save() override
    {
        saved << name->text();
        return nextId;
    }
    // Counts every call, failing ones included.
    void load(const QVariant &id) override
    {
        ++loads;
        if (failLoad) {
            // On failure the warning goes through Dialogs and the field stays empty, which keeps
            // OK disabled.
            Dialogs::warning(this, "Chyba", "Záznam nelze načíst.");
            return;
        }
        // A successful load fills the required field, so OK is enabled after loading an existing
        // record.
        name->setText("Záznam " + id.toString());
    }
    QString title() override { return "Testovací záznam"; }
    QWidget *firstField() override { return name; }
    // This text is added to the save failure message, as failedSaveKeepsTheWindowAndInput checks.
    QString saveError() const override { return error; }

    QLineEdit *name;
    QVariant nextId = 7;
    QString error;
    QStringList saved;
    int loads = 0;
    bool failLoad = false;

protected:
    void dropEvent(QDropEvent *) override {}
};

// A document window holding the test form. It records every id passed to deleteDocument and
// reports success.
class TestWindow : public DocumentWidget
{
public:
    explicit TestWindow(QWidget *parent) : DocumentWidget(parent)
    {
        testForm = new TestForm(this);
        setForm(testForm);
    }
    // The tests expect settings keys "general/document_testsize" and "general/document_testlayout"
    // and a window object name of "document_test".
    QString settingsName() const override { return "document_test"; }
    bool deleteDocument(const QVariant &id) override
    {
        deleted << id;
        return true;
    }

    TestForm *testForm;
    QVariantList deleted;
};

// Finds a button by object name; returns nullptr if there is none, and the tests use the result
// without checking.
QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(name);
}

// Returns the first descendant action whose text matches exactly, or nullptr.
QAction *action(QWidget *window, const QString &text)
{
    const QList<QAction *> actions = window->findChildren<QAction *>();
    for (QAction *a : actions) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// A window of the test kind, shown, its settings read, and loaded with id.
TestWindow *openWindow(const QVariant &id, bool failLoad = false)
{
    // The cast holds only because initTestCase registers "test" with a maker of TestWindow. The
    // window has no parent, so each test deletes it or waits for it to destroy itself.
    auto *window = static_cast<TestWindow *>(createDocumentWindow("test", nullptr));
    window->testForm->failLoad = failLoad;
    window->show();
    QCoreApplication::processEvents(); // the queued readSettings()
    // An invalid id opens a new record, and load is not called (loads stays 0).
    window->slotLoad(id);
    return window;
}

} // namespace

class TestDocumentWidget : public QObject
{
    Q_OBJECT
private slots:
    // Registers "test" and "notawindow"; the second maker returns a plain QWidget, which the
    // factory must not return as a document window.
    void initTestCase()
    {
        DocumentRegistry::registerKind(
            "test", [](QWidget *parent) { return new TestWindow(parent); }, {});
        DocumentRegistry::registerKind(
            "notawindow", [](QWidget *parent) { return new QWidget(parent); }, {});
    }
    // Runs before every test: clears recorded dialog state and removes the window and toolbar
    // keys, so a size saved by one test cannot change the next one's expected size.
    void init()
    {
        Dialogs::resetForTesting();
        for (const char *key : {"general/document_testsize", "general/document_testlayout", "general/toolbarstyle",
                                "general/iconsize"})
            MSettings::instance()->remove(key);
    }

    // Kind names must match exactly: a different case, a longer name or an empty name makes
    // nothing.
    void factoryMakesOnlyEnteredKinds_data()
    {
        QTest::addColumn<QByteArray>("doctype");
        QTest::addColumn<bool>("made");
        QTest::newRow("entered kind") << QByteArray("test") << true;
        QTest::newRow("other case") << QByteArray("Test") << false;
        QTest::newRow("longer name") << QByteArray("tests") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("maker of something else") << QByteArray("notawindow") << false;
    }
    // This overload takes the parent first. A window it makes has that parent, is not shown, and
    // stays disabled until its first load.
    void factoryMakesOnlyEnteredKinds()
    {
        QFETCH(QByteArray, doctype);
        QFETCH(bool, made);
        QWidget parent;
        DocumentWidget *window = createDocumentWindow(&parent, doctype);
        QCOMPARE(window != nullptr, made);
        if (window) {
            QCOMPARE(window->parentWidget(), &parent);
            QVERIFY(!window->isVisible());
            QVERIFY(!window->isEnabled()); // until the first load
        }
    }

    // QPointer because the window destroys itself after OK; the destroyed spy is attached after
    // the click and still sees it, so destruction comes later from the event loop.
    void loadEditAndSave()
    {
        QPointer<TestWindow> window = openWindow(42);
        QSignalSpy saved(window.data(), &DocumentWidget::documentSaved);
        QCOMPARE(window->testForm->loads, 1);
        QCOMPARE(window->windowTitle(), QString("Testovací záznam"));
        QVERIFY(window->isEnabled());
        QVERIFY(button(window, "f_delete")->isEnabled());
        QVERIFY(button(window, "f_ok")->isEnabled());
        QCOMPARE(window->currentId(), QVariant(42));
        QCOMPARE(window->testForm->documentId(), QVariant(42));

        window->testForm->name->setText("Nový název");
        window->resize(640, 480);
        // Save returns the loaded id, so documentSaved must carry 42.
        window->testForm->nextId = 42;
        // OK saves, emits documentSaved, hides the window, and writes its size and layout to the
        // settings before the window is destroyed.
        button(window, "f_ok")->click();
        QCOMPARE(window->testForm->saved, QStringList({"Nový název"}));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first(), QVariant(42));
        QVERIFY(!window->isVisible());
        QCOMPARE(MSettings::instance()->value("general/document_testsize").toSize(), QSize(640, 480));
        QVERIFY(!MSettings::instance()->value("general/document_testlayout").toByteArray().isEmpty());
        QSignalSpy destroyed(window.data(), &QObject::destroyed);
        QVERIFY(destroyed.wait(5000));
    }

    // A new record has no id, so delete is disabled. Cancel stays usable, and save waits until the
    // required field has text.
    void newRecordWaitsForRequiredFields()
    {
        TestWindow *window = openWindow(QVariant());
        QCOMPARE(window->testForm->loads, 0);
        QVERIFY(!window->currentId().isValid());
        QVERIFY(!button(window, "f_delete")->isEnabled());
        QVERIFY(!action(window, "Odstranit")->isEnabled());
        QVERIFY(button(window, "f_cancel")->isEnabled());
        QVERIFY(!button(window, "f_ok")->isEnabled());
        QVERIFY(!action(window, "Uložit")->isEnabled());
        QCOMPARE(window->testForm->name->styleSheet(), QString("background-color:yellow;"));
        window->testForm->name->setText("Eva");
        QVERIFY(button(window, "f_ok")->isEnabled());
        QVERIFY(action(window, "Uložit")->isEnabled());
        QCOMPARE(window->testForm->name->styleSheet(), QString());
        // Deleted by hand because the window is never closed.
        delete window;
    }

    // Each row is a failed save: an invalid, negative or empty-text id, once with the form's own
    // reason.
    void failedSaveKeepsTheWindowAndInput_data()
    {
        QTest::addColumn<QVariant>("returned");
        QTest::addColumn<QString>("error");
        QTest::newRow("no id") << QVariant() << QString();
        QTest::newRow("no id, with the form's reason") << QVariant() << QString("Název už existuje.");
        QTest::newRow("negative id") << QVariant(-1) << QString();
        QTest::newRow("empty text id") << QVariant(QString()) << QString();
    }
    // A failed save emits nothing and keeps the window open, enabled and holding the input. The
    // recorded message holds the generic text and the form's reason; for an empty reason,
    // contains("") always holds.
    void failedSaveKeepsTheWindowAndInput()
    {
        QFETCH(QVariant, returned);
        QFETCH(QString, error);
        TestWindow *window = openWindow(QVariant());
        QSignalSpy saved(window, &DocumentWidget::documentSaved);
        QSignalSpy destroyed(window, &QObject::destroyed);
        window->testForm->name->setText("Eva");
        window->testForm->nextId = returned;
        window->testForm->error = error;
        button(window, "f_ok")->click();
        QCOMPARE(saved.size(), 0);
        QVERIFY(window->isVisible());
        QVERIFY(window->isEnabled());
        QVERIFY(button(window, "f_ok")->isEnabled());
        QCOMPARE(window->testForm->name->text(), QString("Eva"));
        QVERIFY(Dialogs::lastQuestionForTesting().contains("Záznam se nepodařilo uložit."));
        QVERIFY(Dialogs::lastQuestionForTesting().contains(error));

        // A second try that succeeds closes as usual.
        window->testForm->nextId = 3;
        // A valid id on the second click saves and closes.
        button(window, "f_ok")->click();
        QCOMPARE(saved.size(), 1);
        QVERIFY(destroyed.wait(5000));
    }

    // The first answer is "f_no": nothing is deleted and the window stays. The second is "f_yes":
    // deleteDocument gets id 9, documentDeleted is emitted, and the window hides and is destroyed.
    void deleteAsksFirst()
    {
        TestWindow *window = openWindow(9);
        QSignalSpy deleted(window, &DocumentWidget::documentDeleted);
        QSignalSpy destroyed(window, &QObject::destroyed);
        QString question;
        // Replaces the next dialog's exec: the lambda presses a button and returns the dialog's
        // result, so no real event loop waits for an answer.
        Dialogs::setNextExecForTesting([&question](QDialog *dialog) {
            // The question text sits in the label named "label_2".
            question = dialog->findChild<QLabel *>("label_2")->text();
            dialog->findChild<QPushButton *>("f_no")->click();
            return dialog->result();
        });
        button(window, "f_delete")->click();
        QCOMPARE(question, QString("Skutečně chcete vymazat záznamy z databáze?"));
        QCOMPARE(deleted.size(), 0);
        QVERIFY(window->deleted.isEmpty());
        QVERIFY(window->isVisible());
        QVERIFY(window->isEnabled());

        Dialogs::setNextExecForTesting([](QDialog *dialog) {
            dialog->findChild<QPushButton *>("f_yes")->click();
            return dialog->result();
        });
        button(window, "f_delete")->click();
        QCOMPARE(window->deleted, QVariantList({9}));
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.first().first(), QVariant(9));
        QVERIFY(!window->isVisible());
        QVERIFY(destroyed.wait(5000));
    }

    void stornoAndFrameCloseSaveNothing_data()
    {
        QTest::addColumn<bool>("byFrame");
        QTest::newRow("Storno button") << false;
        QTest::newRow("window frame") << true;
    }
    // Both ways of closing discard the edit, yet still store the window size (700×500), so closing
    // without saving still writes window settings.
    void stornoAndFrameCloseSaveNothing()
    {
        QFETCH(bool, byFrame);
        TestWindow *window = openWindow(5);
        QSignalSpy saved(window, &DocumentWidget::documentSaved);
        QSignalSpy deleted(window, &DocumentWidget::documentDeleted);
        QSignalSpy loaded(window, &DocumentWidget::documentLoaded);
        QSignalSpy destroyed(window, &QObject::destroyed);
        window->testForm->name->setText("Změna");
        window->resize(700, 500);
        if (byFrame)
            window->close();
        else
            button(window, "f_cancel")->click();
        QVERIFY(!window->isVisible());
        // Nothing the form still does reaches anyone.
        window->testForm->name->setText("");
        window->slotLoad(5);
        // None of the three signals fired, whether during the close or after it.
        QCOMPARE(saved.size() + deleted.size() + loaded.size(), 0);
        QVERIFY(window->testForm->saved.isEmpty());
        QCOMPARE(MSettings::instance()->value("general/document_testsize").toSize(), QSize(700, 500));
        QVERIFY(destroyed.wait(5000));
    }

    // A failed load records the title and message joined by a newline. The window stays enabled,
    // so the user can still cancel.
    void loadThatFailsLeavesTheWindowUsable()
    {
        TestWindow *window = openWindow(99, true);
        QCOMPARE(Dialogs::lastQuestionForTesting(), QString("Chyba\nZáznam nelze načíst."));
        QVERIFY(window->isEnabled());
        QVERIFY(button(window, "f_cancel")->isEnabled());
        QVERIFY(!button(window, "f_ok")->isEnabled()); // the required field stayed empty
        QSignalSpy destroyed(window, &QObject::destroyed);
        button(window, "f_cancel")->click();
        QVERIFY(destroyed.wait(5000));
    }

    // Only a valid, plausible stored size is used. Text, negative or huge sizes fall back to
    // 800×600, and a damaged layout neither changes the size nor hides the toolbar.
    void storedWindowSettings_data()
    {
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<QVariant>("layout");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QSize(800, 600);
        QTest::newRow("stored size") << QVariant(QSize(640, 480)) << QVariant() << QSize(640, 480);
        QTest::newRow("garbage text") << QVariant("abc") << QVariant("xyz") << QSize(800, 600);
        QTest::newRow("negative size") << QVariant(QSize(-5, 300)) << QVariant() << QSize(800, 600);
        QTest::newRow("huge size") << QVariant(QSize(900000, 600)) << QVariant() << QSize(800, 600);
        QTest::newRow("damaged layout") << QVariant() << QVariant(QByteArray("\x00\x00\x00\xff\x01", 5))
                                        << QSize(800, 600);
    }
    // Values are stored before openWindow, which reads them while processing its queued events.
    void storedWindowSettings()
    {
        QFETCH(QVariant, size);
        QFETCH(QVariant, layout);
        QFETCH(QSize, expected);
        if (size.isValid())
            MSettings::instance()->setValue("general/document_testsize", size);
        if (layout.isValid())
            MSettings::instance()->setValue("general/document_testlayout", layout);
        TestWindow *window = openWindow(1);
        QCOMPARE(window->objectName(), QString("document_test"));
        QCOMPARE(window->size(), expected);
        // isVisibleTo checks the toolbar is not hidden even by a damaged layout.
        QVERIFY(window->findChild<QToolBar *>("toolbar")->isVisibleTo(window));
        delete window;
    }

    void toolBarFollowsSettings_data()
    {
        QTest::addColumn<QVariant>("style");
        QTest::addColumn<QVariant>("iconSize");
        QTest::addColumn<int>("expectedStyle");
        QTest::addColumn<int>("expectedSize");
        QTest::newRow("defaults") << QVariant() << QVariant() << int(Qt::ToolButtonTextUnderIcon) << 32;
        QTest::newRow("icons only, small") << QVariant(0) << QVariant(16) << int(Qt::ToolButtonIconOnly) << 16;
        QTest::newRow("garbage") << QVariant("x") << QVariant("big") << int(Qt::ToolButtonTextUnderIcon) << 32;
        // The icon size is brought into the settings' range, as "Nastavení" shows it.
        QTest::newRow("out of range") << QVariant(17) << QVariant(-3) << int(Qt::ToolButtonTextUnderIcon) << 16;
        // The icon size is capped at 128, just as -3 is raised to 16; style 17 falls back to text
        // under icon.
        QTest::newRow("larger than the range") << QVariant() << QVariant(4000) << int(Qt::ToolButtonTextUnderIcon) << 128;
    }
    void toolBarFollowsSettings()
    {
        QFETCH(QVariant, style);
        QFETCH(QVariant, iconSize);
        QFETCH(int, expectedStyle);
        QFETCH(int, expectedSize);
        if (style.isValid())
            MSettings::instance()->setValue("general/toolbarstyle", style);
        if (iconSize.isValid())
            MSettings::instance()->setValue("general/iconsize", iconSize);
        // Checked straight after creation with no events processed, so the toolbar style and icon
        // size are applied while the window is built.
        std::unique_ptr<DocumentWidget> window(createDocumentWindow("test", nullptr));
        auto *toolbar = window->findChild<QToolBar *>("toolbar");
        QCOMPARE(int(toolbar->toolButtonStyle()), expectedStyle);
        QCOMPARE(toolbar->iconSize(), QSize(expectedSize, expectedSize));
        QStringList texts;
        for (const QAction *a : toolbar->actions())
            texts << a->text();
        // The toolbar holds exactly these three actions, in this order.
        QCOMPARE(texts, QStringList({"Storno", "Uložit", "Odstranit"}));
    }

    // The field sits on inner tab "B", inside outer tab "Druhá". The shortcut must switch the
    // inner tab to that page while the outer tab stays at index 0.
    void focusShortcutSwitchesOnlyTheInnerTab()
    {
        std::unique_ptr<TestWindow> window(static_cast<TestWindow *>(createDocumentWindow("test", nullptr)));
        auto *outer = new QTabWidget(window->testForm);
        window->testForm->layout()->addWidget(outer);
        outer->addTab(new QWidget, "První");
        auto *inner = new QTabWidget;
        outer->addTab(inner, "Druhá");
        inner->addTab(new QWidget, "A");
        auto *page = new QWidget;
        auto *field = new QLineEdit(page);
        inner->addTab(page, "B");
        // Registering the shortcut also sets the field's tooltip to the key sequence.
        window->testForm->addFocusShortcut("Alt+N", field);
        QCOMPARE(field->toolTip(), QString("Alt+N"));
        window->show();
        window->slotLoad(1);

        QAction *shortcut = nullptr;
        // The shortcut is an action on the window itself, found by its key sequence.
        for (QAction *a : window->actions()) {
            if (a->shortcut() == QKeySequence("Alt+N"))
                shortcut = a;
        }
        QVERIFY(shortcut);
        shortcut->trigger();
        QCOMPARE(inner->currentWidget(), page);
        QCOMPARE(outer->currentIndex(), 0);
    }

    // Disabling the form disables the whole window, cancel included, and enabling it restores
    // both.
    void formDisablesTheWholeWindow()
    {
        std::unique_ptr<TestWindow> window(static_cast<TestWindow *>(createDocumentWindow("test", nullptr)));
        window->slotLoad(1);
        window->testForm->setEnabled(false);
        QVERIFY(!window->isEnabled());
        QVERIFY(!button(window.get(), "f_cancel")->isEnabled());
        window->testForm->setEnabled(true);
        QVERIFY(window->isEnabled());
        QVERIFY(button(window.get(), "f_cancel")->isEnabled());
    }

    void parentKeysNeedIdAndKind_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("doctype");
        QTest::addColumn<bool>("added");
        QTest::newRow("neither") << QByteArray() << QByteArray() << false;
        QTest::newRow("no kind") << QByteArray("12") << QByteArray() << false;
        QTest::newRow("both") << QByteArray("12") << QByteArray("project") << true;
    }
    // addParentKeys sets "parentid" and "parentdoctype" only when both an id and a kind were
    // given. It then overwrites the old "parentid" and keeps other keys; otherwise the map is left
    // unchanged.
    void parentKeysNeedIdAndKind()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, doctype);
        QFETCH(bool, added);
        std::unique_ptr<TestWindow> window(static_cast<TestWindow *>(createDocumentWindow("test", nullptr)));
        // The "neither" row never calls setParentDocument; the "no kind" row calls it with an
        // empty kind.
        if (!id.isNull())
            window->testForm->setParentDocument(id, doctype);
        QVariantMap map{{"parentid", "old"}, {"x", 1}};
        window->testForm->addParentKeys(map);
        if (added) {
            QCOMPARE(map.value("parentid").toByteArray(), id);
            QCOMPARE(map.value("parentdoctype").toByteArray(), doctype);
            // Three keys: "parentid" overwritten, "parentdoctype" added, "x" kept.
            QCOMPARE(map.size(), 3);
        } else {
            QCOMPARE(map, QVariantMap({{"parentid", "old"}, {"x", 1}}));
        }
    }

    void deleteQuestionAnswers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Ano") << "f_yes" << true;
        QTest::newRow("Ne") << "f_no" << false;
        QTest::newRow("frame close") << "" << false;
    }
    // ask is true only after "f_yes"; "f_no" and closing the frame both give false.
    void deleteQuestionAnswers()
    {
        QFETCH(QString, press);
        QFETCH(bool, confirmed);
        Dialogs::setNextExecForTesting([press](QDialog *dialog) {
            if (press.isEmpty())
                dialog->close();
            else
                dialog->findChild<QPushButton *>(press)->click();
            return dialog->result();
        });
        QCOMPARE(DocumentDialogDelete::ask(nullptr), confirmed);
        // Nothing queued: the question counts as "Ne".
        QVERIFY(!DocumentDialogDelete::ask(nullptr));
    }

    // Under Xvfb with STILMAR_SHOT_DIR set, pictures of a window with its
    // required field empty and then filled.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("STILMAR_SHOT_DIR");
        // Skipped unless a directory is given, so normal runs write no files.
        if (dir.isEmpty())
            QSKIP("STILMAR_SHOT_DIR not set");
        std::unique_ptr<TestWindow> window(static_cast<TestWindow *>(createDocumentWindow("test", nullptr)));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Lets the queued settings read run before loading.
        QCoreApplication::processEvents();
        window->slotLoad(QVariant());
        // Gives the window time to repaint the empty required field before grabbing.
        QTest::qWait(200);
        QVERIFY(window->grab().save(dir + "/documentwidget-empty.png"));
        window->testForm->name->setText("Katastrální úřad pro Plzeňský kraj");
        QTest::qWait(200);
        QVERIFY(window->grab().save(dir + "/documentwidget-filled.png"));
        // Shown with show() rather than exec, so it can be grabbed without waiting for an answer.
        DocumentDialogDelete question(window.get());
        question.show();
        QVERIFY(QTest::qWaitForWindowExposed(&question));
        QVERIFY(question.grab().save(dir + "/documentdialogdelete.png"));
    }
};

QTEST_MAIN(TestDocumentWidget)
#include "tst_documentwidget.moc"
