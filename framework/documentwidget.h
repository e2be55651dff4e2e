#pragma once
// The editor window of one record. It holds the record's form (DocumentForm)
// and gives it what every editor shares: tool bar, menu "Dokument", the
// buttons "Odstranit", "Storno" and "Uložit", the required-field checker
// that enables saving, a wait cursor while loading or saving, focus
// shortcuts, and its size and layout kept per record kind under
// "general/<settingsName>size" and "general/<settingsName>layout".
//
// A subclass per record kind creates its form and installs it with setForm(),
// names its settings and deletes its record. Its creator shows the window and
// calls slotLoad() with the record id (an invalid id for a new record).
//
// A save ends in documentSaved(id) and the window closing; a save that gives
// no valid id keeps the window open with the input, shows the error and
// emits nothing. "Odstranit" asks first. Storno, and closing by the window
// frame, save nothing and emit nothing. Every end hides the window, writes
// its settings and destroys it a second later.
#include <QMainWindow>
#include <QVariant>
#include <memory>
#include <optional>

class DocumentForm;
class MandatoryFields;
class QKeySequence;
class QMenu;
class QPushButton;

namespace Ui {
class DocumentWidget;
}

class DocumentWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit DocumentWidget(QWidget *parent = nullptr);
    ~DocumentWidget() override;

    // Installs the form (once, from the subclass constructor); the window is
    // disabled until the first load.
    void setForm(DocumentForm *form);
    DocumentForm *form() const { return m_form; }
    // Appends a widget to the button row, after "Uložit".
    void addButton(QWidget *widget);
    // Adds an action to the tool bar and the menu "Dokument".
    void addDocumentAction(QAction *action);
    // Registers a required field with the window's checker.
    void addMandatory(QWidget *field);
    // A shortcut anywhere in the window that focuses target, switching the
    // innermost tab widget to the page holding it.
    void addFocusShortcut(const QKeySequence &keys, QWidget *target);
    void addFocusShortcut(const QString &keys, QWidget *target);
    QPushButton *saveButton() const;
    // The id of the loaded record; invalid for a record not yet stored.
    QVariant currentId() const { return m_id; }
    // A cell editor still open in the window's lists commits its value, as
    // when its focus leaves it (before asking whether anything changed).
    void commitCell();
    // Whether the window holds input not stored yet; never once it closes.
    bool isModified() const;
    // "Uložit": stores the record and closes the window. False when nothing
    // was stored: the window stays open with the input and has said why.
    bool save();
    // The check before any save of the record (also those that do not close
    // the window): Store when the window's values may be written; Stop when
    // the record is gone (said each time) or was changed elsewhere and the
    // user went back or took the stored record; TookStored when it was
    // changed elsewhere and the window, unmodified and not to ask, took it
    // (the caller says so).
    enum class StoreCheck { Store, Stop, TookStored };
    StoreCheck checkStore(bool askWhenUnmodified);
    // The window's record was deleted elsewhere: it keeps the input, and
    // saving and deleting are off for good.
    bool isRecordGone() const { return m_recordGone; }
    // After a save of the form that stored nothing: true when that is
    // because the record is no longer stored (the window has said so, once).
    bool noteRecordGone();
    // The window itself has just stored its record under the id (a form's
    // own save or a run's dates): the record is the window's from now on
    // ("Odstranit" works), and the store as it is now counts as loaded, so
    // the window's own writes are no other writer's change.
    void takeStoredRecord(const QVariant &id);

    // The record kind's name in the settings keys, e.g. "document_user".
    virtual QString settingsName() const = 0;
    // The window title; the form's title by default.
    virtual QString title();
    // Deletes the record through the data store; true when it was deleted.
    // A stored record goes only while stillLoaded(id) holds, checked inside
    // the delete's own transaction.
    virtual bool deleteDocument(const QVariant &id) = 0;

signals:
    void documentSaved(const QVariant &id);
    void documentLoaded(const QVariant &id);
    void documentDeleted(const QVariant &id);
    // The record was found deleted elsewhere (see isRecordGone()).
    void recordRemoved();

public slots:
    virtual void slotLoad(const QVariant &id);
    virtual void slotCancel();
    // A kind connects the store's change signal of its records here (the
    // store announces a deletion as a change): on the window's own id, or 0,
    // the window checks that its record is still there and says so if not,
    // and an unmodified window takes the record as another writer left it.
    // A deletion counts at once, before a new record can take the id.
    void slotRecordChanged(int id);

protected slots:
    virtual void slotSave();
    virtual void slotDelete();
    virtual void slotPrint();
    virtual void slotSaveAs();
    virtual void slotEmail();

protected:
    // Closing by the window frame is Storno.
    void closeEvent(QCloseEvent *event) override;
    // The stored record as bytes that differ once another writer changed
    // it; no value when the record is no longer in the data store (a record
    // deleted elsewhere is not saved again under a new id). The base cannot
    // tell: empty bytes, the record exists and never counts as changed.
    virtual std::optional<QByteArray> storedState(const QVariant &id);
    // Whether the last storedState() could not read the store (which has
    // shown why): its answer then tells nothing about the record.
    virtual bool storeUnread() const { return false; }
    // Whether a save of the kind writes only the very row the window loaded,
    // so that a row another program put in its place is never written over
    // (projects: their creation time). Otherwise the user may keep their
    // values over a changed row only when the change was made in this program.
    virtual bool savesOnlyLoadedRow() const { return false; }
    // For deleteDocument(): whether the record is still the one the window
    // loaded, and unchanged unless savesOnlyLoadedRow() (run inside the
    // delete's transaction; a read that fails is no).
    bool stillLoaded(const QVariant &id);
    // While true, an unmodified window keeps showing what it shows when
    // another writer changes its record, until takeHeldChange().
    virtual bool holdsChanges() const { return false; }
    // Takes a change held meanwhile (reloads, or says the record is gone).
    void takeHeldChange();


private slots:
    void readSettings();
    void writeSettings();
    void slotDocumentLoaded(const QVariant &id);
    void slotDocumentSaved(const QVariant &id);
    void slotClose();
    void slotFocus();
    void slotMandatoryChanged(bool filled);
    void checkRecord();

private:
    // The record is gone: saving and deleting are off, the input stays;
    // the window says so.
    void recordGone();
    // The same, without a word yet (checkRecord() says it).
    void markRecordGone();
    // Fills the form again from the store, without moving the focus; false
    // when the store could not be read (nothing shown changes, and what the
    // user typed still counts as unsaved) or the record has gone (said).
    bool reload();
    // Before a save over a record another writer changed since its load:
    // true to store the user's values; false when the user went back or
    // took the stored record instead.
    // stored is the record's storedState() now.
    bool mayOverwrite(const QByteArray &stored);

    const std::unique_ptr<Ui::DocumentWidget> m_ui;
    QAction *m_actionSave = nullptr;
    QAction *m_actionDelete = nullptr;
    QAction *m_actionCancel = nullptr;
    QAction *m_actionPrint = nullptr;
    QAction *m_actionSaveAs = nullptr;
    QAction *m_actionEmail = nullptr;
    MandatoryFields *m_mandatory = nullptr;
    QVariant m_id;
    // storedState() when the form was last filled from the store.
    QByteArray m_loadedState;
    DocumentForm *m_form = nullptr;
    QMenu *m_menu = nullptr;
    bool m_closing = false;
    bool m_checkPending = false;
    bool m_recordGone = false;
    bool m_goneTold = false;
    // A change of the record was announced in this program since its load.
    bool m_changeAnnounced = false;
    // What the last stillLoaded() found.
    enum class Found { NotChecked, Loaded, Changed, Gone, Unread };
    Found m_deleteFound = Found::NotChecked;
    // A change of the record came while the window held changes.
    bool m_changeHeld = false;
};
