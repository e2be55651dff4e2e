#include "framework/documentwidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <utility>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "core/utils.h"
#include "core/waitnotice.h"
#include "framework/documentdialogdelete.h"
#include "framework/documentform.h"
#include "framework/mandatoryfields.h"
#include "ui_documentwidget.h"

namespace {

const QSize defaultSize(800, 600);

// A stored setting that is not a number in [min, max] gives the default.
int boundedSetting(const QString &key, int defaultValue, int min, int max)
{
    bool ok = false;
    const int value = MSettings::instance()->value(key, defaultValue).toInt(&ok);
    return ok && value >= min && value <= max ? value : defaultValue;
}

class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

DocumentWidget::DocumentWidget(QWidget *parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::DocumentWidget>())
{
    m_ui->setupUi(this);

    m_mandatory = new MandatoryFields(this);
    connect(m_mandatory, &MandatoryFields::changed, this, &DocumentWidget::slotMandatoryChanged);

    m_ui->toolbar->setToolButtonStyle(
        Qt::ToolButtonStyle(boundedSetting(PreferenceKeys::ToolbarStyle.key, PreferenceKeys::ToolbarStyle.defaultValue.toInt(),
                                           Qt::ToolButtonIconOnly, Qt::ToolButtonFollowStyle)));
    const int iconSize = PreferenceKeys::IconSize.clamp(MSettings::instance()->value(PreferenceKeys::IconSize.key));
    m_ui->toolbar->setIconSize(QSize(iconSize, iconSize));

    m_menu = m_ui->menubar->addMenu(tr("Dokument"));
    auto makeAction = [this](const QString &text, const QString &icon, const QString &toolTip) {
        auto *action = new QAction(QIcon(icon), text, this);
        action->setToolTip(toolTip);
        action->setEnabled(false);
        return action;
    };
    m_actionCancel = makeAction(tr("Storno"), QStringLiteral(":/cancel.svg"), tr("Zahodí všechny změny"));
    m_actionSave = makeAction(tr("Uložit"), QStringLiteral(":/ok.svg"), tr("Uloží dokument do databáze"));
    m_actionSave->setShortcut(QKeySequence(QStringLiteral("CTRL+RETURN")));
    m_actionDelete = makeAction(tr("Odstranit"), QStringLiteral(":/del.svg"), tr("Vymaže dokument z databáze"));
    for (QAction *action : {m_actionCancel, m_actionSave, m_actionDelete})
        addDocumentAction(action);
    connect(m_actionCancel, &QAction::triggered, this, &DocumentWidget::slotCancel);
    connect(m_actionSave, &QAction::triggered, this, &DocumentWidget::slotSave);
    connect(m_actionDelete, &QAction::triggered, this, &DocumentWidget::slotDelete);

    m_actionPrint = makeAction(tr("Tisk"), QStringLiteral(":/print.svg"), tr("Vytiskne dokument"));
    m_actionSaveAs = makeAction(tr("Uložit jako..."), QStringLiteral(":/save.svg"), QString());
    m_actionEmail = makeAction(tr("Poslat emailem"), QStringLiteral(":/email.svg"),
                               tr("Odešle dokument elektronickou poštou"));
    connect(m_actionPrint, &QAction::triggered, this, &DocumentWidget::slotPrint);
    connect(m_actionSaveAs, &QAction::triggered, this, &DocumentWidget::slotSaveAs);
    connect(m_actionEmail, &QAction::triggered, this, &DocumentWidget::slotEmail);

    connect(m_ui->f_ok, &QPushButton::clicked, this, &DocumentWidget::slotSave);
    connect(m_ui->f_cancel, &QPushButton::clicked, this, &DocumentWidget::slotCancel);
    connect(m_ui->f_delete, &QPushButton::clicked, this, &DocumentWidget::slotDelete);

    QMenu *view = m_ui->menubar->addMenu(tr("Pohled"));
    view->addAction(m_ui->toolbar->toggleViewAction());

    m_ui->f_ok->setEnabled(false);
    m_ui->f_cancel->setEnabled(false);
    m_ui->f_delete->setEnabled(false);

    // settingsName() is the subclass's; it can be called once that exists.
    QTimer::singleShot(0, this, &DocumentWidget::readSettings);
}

DocumentWidget::~DocumentWidget() = default;

void DocumentWidget::setForm(DocumentForm *form)
{
    m_form = form;
    form->setEnabled(false);
    form->setAcceptDrops(true);
    m_ui->f_layout->addWidget(form);
    connect(this, &DocumentWidget::documentLoaded, this, &DocumentWidget::slotDocumentLoaded, Qt::DirectConnection);
    connect(this, &DocumentWidget::documentSaved, this, &DocumentWidget::slotDocumentSaved, Qt::DirectConnection);
}

void DocumentWidget::addButton(QWidget *widget)
{
    m_ui->f_button_box->addWidget(widget);
}

void DocumentWidget::addDocumentAction(QAction *action)
{
    m_ui->toolbar->addAction(action);
    m_menu->addAction(action);
}

void DocumentWidget::addMandatory(QWidget *field)
{
    m_mandatory->add(field);
}

void DocumentWidget::addFocusShortcut(const QKeySequence &keys, QWidget *target)
{
    auto *action = new QAction(this);
    action->setShortcut(keys);
    action->setData(QVariant::fromValue(target));
    addAction(action);
    connect(action, &QAction::triggered, this, &DocumentWidget::slotFocus);
}

void DocumentWidget::addFocusShortcut(const QString &keys, QWidget *target)
{
    addFocusShortcut(QKeySequence(keys), target);
}

QPushButton *DocumentWidget::saveButton() const
{
    return m_ui->f_ok;
}

QString DocumentWidget::title()
{
    return m_form ? m_form->title() : windowTitle();
}

void DocumentWidget::slotLoad(const QVariant &id)
{
    {
        WaitCursor wait;
        if (id.isValid() && m_form)
            m_form->load(id);
        m_loadedState = DocumentRegistry::isStoredId(id) ? storedState(id).value_or(QByteArray()) : QByteArray();
        m_changeAnnounced = false;
        emit documentLoaded(id.isValid() ? id : QVariant());
    }
    if (m_form) {
        m_form->markUnmodified();
        m_form->focusFirstField();
    }
}

bool DocumentWidget::reload()
{
    WaitCursor wait;
    // Read before the form: what counts as loaded is then never newer than
    // what the window shows, so a change between the two is asked about.
    const std::optional<QByteArray> stored = storedState(m_id);
    if (storeUnread())
        return false;
    if (!stored) {
        recordGone();
        return false;
    }
    m_form->load(m_id);
    // A form whose own read failed keeps what it showed; marked unmodified,
    // the user's values would be dropped without the leave question.
    if (storeUnread())
        return false;
    m_loadedState = *stored;
    m_changeAnnounced = false;
    m_form->markUnmodified();
    return true;
}

void DocumentWidget::takeHeldChange()
{
    if (!std::exchange(m_changeHeld, false) || m_closing || m_recordGone || !m_form || m_form->isModified())
        return;
    // What the window held meanwhile may be its own writing (a run's dates),
    // which counts as loaded: the announced change is taken as it is now.
    if (storedState(m_id))
        reload();
    else if (!storeUnread())
        recordGone();
}

void DocumentWidget::slotDocumentLoaded(const QVariant &id)
{
    setWindowTitle(title());
    if (m_form)
        m_form->setEnabled(true);
    const bool filled = m_mandatory->allFilled();
    m_actionSave->setEnabled(filled);
    m_ui->f_ok->setEnabled(filled);
    for (QAction *action : {m_actionCancel, m_actionPrint, m_actionSaveAs, m_actionEmail})
        action->setEnabled(true);
    m_ui->f_cancel->setEnabled(true);
    if (id.isValid()) {
        m_actionDelete->setEnabled(true);
        m_ui->f_delete->setEnabled(true);
        m_id = id;
    }
}

void DocumentWidget::slotMandatoryChanged(bool filled)
{
    m_ui->f_ok->setEnabled(filled && !m_recordGone);
    m_actionSave->setEnabled(filled && !m_recordGone);
}

std::optional<QByteArray> DocumentWidget::storedState(const QVariant &)
{
    return QByteArray();
}

void DocumentWidget::commitCell()
{
    if (QWidget *focused = focusWidget(); focused && isInCell(focused, this))
        focused->clearFocus();
}

bool DocumentWidget::isModified() const
{
    return !m_closing && m_form && m_form->isModified();
}

void DocumentWidget::slotRecordChanged(int id)
{
    if (m_closing || !DocumentRegistry::isStoredId(m_id))
        return;
    if (id != 0 && QString::number(id) != m_id.toString())
        return;
    m_changeAnnounced = true;
    // Seen now: a record stored before the check below could take the id.
    // A read that failed is no deletion; the check below reads again.
    if (!m_recordGone && !storedState(m_id) && !storeUnread())
        markRecordGone();
    if (m_checkPending)
        return;
    // Said after the change that announced it is over (a list may be deleting several).
    m_checkPending = true;
    QTimer::singleShot(0, this, &DocumentWidget::checkRecord);
}

void DocumentWidget::checkRecord()
{
    m_checkPending = false;
    if (m_closing || !DocumentRegistry::isStoredId(m_id))
        return;
    if (m_recordGone) {
        if (!m_goneTold)
            recordGone();
        return;
    }
    const std::optional<QByteArray> stored = storedState(m_id);
    // The store has said why it could not read; the window stays as it is.
    if (storeUnread())
        return;
    if (!stored) {
        recordGone();
        return;
    }
    // A modified window keeps its input until "Uložit", which asks.
    if (m_form && !m_form->isModified() && *stored != m_loadedState) {
        if (holdsChanges())
            m_changeHeld = true;
        else
            reload();
    }
}

void DocumentWidget::markRecordGone()
{
    m_recordGone = true;
    for (QAction *action : {m_actionSave, m_actionDelete})
        action->setEnabled(false);
    m_ui->f_ok->setEnabled(false);
    m_ui->f_delete->setEnabled(false);
    emit recordRemoved();
}

void DocumentWidget::recordGone()
{
    if (!m_recordGone)
        markRecordGone();
    m_goneTold = true;
    Dialogs::warning(this, title(), tr("Záznam byl mezitím odstraněn."));
}

bool DocumentWidget::noteRecordGone()
{
    if (m_closing || !DocumentRegistry::isStoredId(m_id))
        return false;
    if (m_recordGone && m_goneTold)
        return true;
    if (!m_recordGone && (storedState(m_id) || storeUnread()))
        return false;
    recordGone();
    return true;
}

void DocumentWidget::takeStoredRecord(const QVariant &id)
{
    if (m_closing || m_recordGone || !DocumentRegistry::isStoredId(id))
        return;
    m_id = id;
    m_loadedState = storedState(id).value_or(QByteArray());
    m_actionDelete->setEnabled(true);
    m_ui->f_delete->setEnabled(true);
}

void DocumentWidget::slotSave()
{
    save();
}

DocumentWidget::StoreCheck DocumentWidget::checkStore(bool askWhenUnmodified)
{
    if (!m_form || m_closing)
        return StoreCheck::Stop;
    // A cell editor still open (the toolbar and its shortcut take no focus)
    // commits its value when the focus leaves it.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    if (!DocumentRegistry::isStoredId(m_id))
        return StoreCheck::Store;
    std::optional<QByteArray> stored;
    if (!m_recordGone)
        stored = storedState(m_id);
    if (!m_recordGone && storeUnread()) {
        // Not known to be gone: the input, "Uložit" and "Odstranit" stay.
        Dialogs::warning(this, title(), tr("Záznam se nepodařilo uložit."));
        return StoreCheck::Stop;
    }
    if (!stored) {
        // Said each time: this is why nothing is saved.
        recordGone();
        return StoreCheck::Stop;
    }
    if (*stored == m_loadedState)
        return StoreCheck::Store;
    if (!askWhenUnmodified && !m_form->isModified())
        return reload() ? StoreCheck::TookStored : StoreCheck::Stop;
    return mayOverwrite(*stored) ? StoreCheck::Store : StoreCheck::Stop;
}

bool DocumentWidget::save()
{
    if (!m_form || m_closing)
        return false;
    // A wait for another program, in the check's read or in the save, is
    // told here, also after a question of the check or of the leave question.
    WaitNotice::Over over(this);
    if (checkStore(true) != StoreCheck::Store)
        return false;
    QVariant id;
    {
        WaitCursor wait;
        id = m_form->save();
    }
    if (!DocumentRegistry::isStoredId(id)) {
        // A record deleted meanwhile is not stored again: the save found it gone.
        if (noteRecordGone())
            return false;
        // The input stays in the window, so the user can correct and retry.
        QString text = tr("Záznam se nepodařilo uložit.");
        const QString detail = m_form->saveError();
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
        Dialogs::warning(this, title(), text);
        return false;
    }
    emit documentSaved(id);
    slotClose();
    return true;
}

bool DocumentWidget::mayOverwrite(const QByteArray &stored)
{
    if (stored == m_loadedState)
        return true;
    // Another program may have deleted the row and stored a new one under
    // its id: without a change made here the user's values could land on
    // someone else's record, so the choice is to load it or go back.
    if (!savesOnlyLoadedRow() && !m_changeAnnounced) {
        const auto answer = Dialogs::question(
            this, title(),
            tr("Záznam byl mezitím změněn.\nNačíst uložený záznam a vaše změny zahodit?"),
            QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel,
            {{QMessageBox::Reset, tr("Načíst uložený záznam")}, {QMessageBox::Cancel, tr("Zpět")}});
        if (answer == QMessageBox::Reset)
            reload();
        return false;
    }
    const auto answer = Dialogs::question(
        this, title(),
        tr("Záznam byl mezitím změněn.\nUložit vaše hodnoty přes uložené, nebo načíst uložený záznam "
           "a vaše změny zahodit?"),
        QMessageBox::Save | QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel,
        {{QMessageBox::Save, tr("Uložit moje hodnoty")},
         {QMessageBox::Reset, tr("Načíst uložený záznam")},
         {QMessageBox::Cancel, tr("Zpět")}});
    if (answer == QMessageBox::Reset)
        reload();
    return answer == QMessageBox::Save;
}

void DocumentWidget::slotDocumentSaved(const QVariant &id)
{
    Q_UNUSED(id);
    if (m_form)
        m_form->setEnabled(false);
    for (QAction *action : {m_actionSave, m_actionDelete, m_actionCancel, m_actionPrint, m_actionSaveAs, m_actionEmail})
        action->setEnabled(false);
    for (QPushButton *button : {m_ui->f_ok, m_ui->f_cancel, m_ui->f_delete})
        button->setEnabled(false);
}

void DocumentWidget::slotDelete()
{
    if (m_closing)
        return;
    // Never a record that took the id of the one this window loaded.
    const bool stored = DocumentRegistry::isStoredId(m_id);
    if (stored && m_recordGone) {
        recordGone();
        return;
    }
    if (!DocumentDialogDelete::ask(this))
        return;
    // A wait for another program in the delete is told here, right after
    // the question, whichever window the window system made active.
    WaitNotice::Over over(this);
    const QVariant id = m_id;
    m_deleteFound = Found::NotChecked;
    if (!deleteDocument(id) && stored) {
        switch (m_deleteFound) {
        case Found::Gone:
            recordGone();
            return;
        case Found::Changed:
            Dialogs::warning(this, title(),
                             tr("Záznam byl mezitím změněn nebo odstraněn jinde. Nic nebylo odstraněno."));
            return;
        case Found::Unread:
        case Found::NotChecked: // the delete could not even begin
            Dialogs::warning(this, title(), tr("Záznam se nepodařilo odstranit."));
            return;
        case Found::Loaded:
            // The store refused (the record is in use) or could not commit,
            // and has said why: the record is there, so is its window.
            return;
        }
    }
    emit documentDeleted(id);
    slotClose();
}

bool DocumentWidget::stillLoaded(const QVariant &id)
{
    if (!DocumentRegistry::isStoredId(id)) {
        m_deleteFound = Found::Loaded;
        return true;
    }
    const std::optional<QByteArray> stored = storedState(id);
    if (storeUnread())
        m_deleteFound = Found::Unread;
    else if (!stored)
        m_deleteFound = Found::Gone;
    else if (*stored != m_loadedState && !savesOnlyLoadedRow())
        m_deleteFound = Found::Changed;
    else
        m_deleteFound = Found::Loaded;
    return m_deleteFound == Found::Loaded;
}

void DocumentWidget::slotCancel()
{
    if (m_closing)
        return;
    // Nothing the form or the window would still emit may reach a list.
    Utils::blockSignalsRecursive(this);
    slotClose();
}

void DocumentWidget::slotPrint() {}

void DocumentWidget::slotSaveAs() {}

void DocumentWidget::slotEmail() {}

void DocumentWidget::closeEvent(QCloseEvent *event)
{
    // Frame close (and the program closing its windows) is Storno, so no
    // hidden window stays behind and whoever waits for the window learns
    // of its end through its destruction.
    slotCancel();
    event->accept();
}

void DocumentWidget::slotClose()
{
    if (m_closing)
        return;
    m_closing = true;
    // Opening the record again makes a new window, not this closing one.
    DocumentRegistry::leaveWindow(this);
    hide();
    writeSettings();
    QTimer::singleShot(1000, this, &QObject::deleteLater);
}

void DocumentWidget::readSettings()
{
    WaitCursor wait;
    setObjectName(settingsName());
    const QString prefix = QStringLiteral("general/") + objectName();
    MSettings *settings = MSettings::instance();
    QSize size = settings->value(prefix + QStringLiteral("size"), defaultSize).toSize();
    // A damaged value must not give a window that cannot be seen or handled.
    if (!size.isValid() || size.width() < 100 || size.height() < 100 || size.width() > 16384
        || size.height() > 16384)
        size = defaultSize;
    resize(size);
    // restoreState() refuses bytes of another version or a damaged state.
    restoreState(settings->value(prefix + QStringLiteral("layout"), QByteArray()).toByteArray(), 1);
}

void DocumentWidget::writeSettings()
{
    // By the kind's name, not the object name: a window closed before its
    // settings were read still writes under its own keys.
    const QString prefix = QStringLiteral("general/") + settingsName();
    MSettings *settings = MSettings::instance();
    settings->setValue(prefix + QStringLiteral("size"), QSize(width(), height()));
    settings->setValue(prefix + QStringLiteral("layout"), saveState(1));
}

void DocumentWidget::slotFocus()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    auto *target = action->data().value<QWidget *>();
    if (!target)
        return;
    target->setFocus(Qt::OtherFocusReason);
    QWidget *page = nullptr;
    for (QWidget *ancestor = target->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(ancestor)) {
            if (page)
                tabs->setCurrentWidget(page);
            break;
        }
        if (!qobject_cast<QStackedWidget *>(ancestor))
            page = ancestor;
    }
}
