/*
 * Shows the records of one doctype in a tree view through an MProxyModel over the model that
 * createModel() returns. The constructor builds the actions and the timers, and a queued init()
 * then creates the model, columns, proxy and preview, so subclass overrides are called on a
 * finished object. reload() defers reloadModel() to the event loop, and sigReloaded brings the
 * widget back to slotReloaded(). In filter mode the list keeps its own id set, edited by add,
 * remove, drop and paste. Editors opened from inside a modal dialog are collected and handed to
 * the outermost window when that dialog finishes.
 */
#include "framework/abstractdocumentlistwidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QDialog>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/msettings.h"
#include "core/utils.h"
#include "framework/abstractdocumentlistmodel.h"
#include "framework/abstractdocumentpreview.h"
#include "framework/chooser.h"
#include "framework/documentdialogdelete.h"
#include "framework/documentfactory.h"
#include "framework/documentwidget.h"
#include "framework/modelexport.h"
#include "framework/mproxymodel.h"

namespace {

// Ids arrive as integers (rows), byte arrays (choose mode) and strings
// (payloads); their text is what identifies a record.
bool sameId(const QVariant &a, const QVariant &b)
{
    // For example, the int 5 and the byte array "5" count as the same id.
    return a.toByteArray() == b.toByteArray();
}

// Whether the widget lies below the ancestor in the object tree, across windows.
bool isInside(const QWidget *widget, const QWidget *ancestor)
{
    // The walk starts at the parent, so a widget is not inside itself.
    for (const QWidget *up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget())
        if (up == ancestor)
            return true;
    return false;
}

// Gives the editor window another parent; it stays where and as it was
// (setParent() hides a window).
void moveWindow(QWidget *editor, QWidget *parent)
{
    const bool visible = editor->isVisible();
    const QRect geometry = editor->geometry();
    // Passing the current window flags keeps the editor a separate window instead of turning it
    // into a child widget.
    editor->setParent(parent, editor->windowFlags());
    editor->setGeometry(geometry);
    if (visible)
        editor->show();
}

// The pane sizes a QSplitter state holds; empty for bytes that are no such state.
QList<int> splitterStateSizes(const QByteArray &state)
{
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0;
    qint32 version = 0;
    QList<int> sizes;
    // A blob that is too short or malformed leaves the stream in an error state and yields an
    // empty list.
    stream >> marker >> version >> sizes;
    const qint32 splitterMarker = 0xff;
    // The 0xff marker check rejects stored values that stream cleanly but were not written as a
    // splitter state.
    return stream.status() == QDataStream::Ok && marker == splitterMarker ? sizes : QList<int>();
}

} // namespace

AbstractDocumentListWidget::AbstractDocumentListWidget(QWidget *parent, bool chooseMode)
    : QWidget(parent), m_constructionParent(parent), m_chooseMode(chooseMode)
{
    setupUi(this);
    f_splitter->setCollapsible(0, true);
    f_splitter->setCollapsible(1, false);
    // Only a move by hand: setSizes() from code emits nothing.
    connect(f_splitter, &QSplitter::splitterMoved, this, [this] {
        m_splitterPlaced = true;
        m_splitterMoved = true;
    });
    f_refresh->hide();

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    // Each keystroke restarts this single-shot timer, so the search runs once typing has paused
    // for 250 ms.
    m_searchTimer->setInterval(250);
    connect(m_searchTimer, &QTimer::timeout, this, qOverload<>(&AbstractDocumentListWidget::slotFind));
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    // Moving quickly through the rows loads only the row where the cursor stops. The queued
    // connection lets the view finish its own update first.
    m_previewTimer->setInterval(100);
    connect(m_previewTimer, &QTimer::timeout, this, qOverload<>(&AbstractDocumentListWidget::slotPreviewLoad),
            Qt::QueuedConnection);

    connect(this, &AbstractDocumentListWidget::sigReloaded, this, &AbstractDocumentListWidget::slotReloaded);
    // In choose mode a double-click picks the record for the chooser instead of opening an editor.
    if (chooseMode)
        connect(f_treeview, &QAbstractItemView::doubleClicked, this, &AbstractDocumentListWidget::slotChoosed);
    else
        connect(f_treeview, &QAbstractItemView::doubleClicked, this,
                qOverload<const QModelIndex &>(&AbstractDocumentListWidget::slotEdit));

    // Shortcuts act only while the list has the focus: the preferences
    // dialog holds several lists, whose "Del" would otherwise be ambiguous.
    auto makeAction = [this](const QString &text, const QString &icon, const QString &shortcut) {
        auto *action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence(shortcut));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        return action;
    };
    m_actionClearSearch = makeAction(QStringLiteral("Vyčistit hledaný text"), QStringLiteral(":/clear.svg"), QString());
    f_clear->setDefaultAction(m_actionClearSearch);
    m_actionAdd = makeAction(QStringLiteral("Přidat novou položku"), QStringLiteral(":/add.svg"), QStringLiteral("Ins"));
    // In choose mode the editing actions stay disabled and their buttons are hidden below, but
    // refresh, copy and paste still work.
    m_actionAdd->setEnabled(!chooseMode);
    f_add->setDefaultAction(m_actionAdd);
    m_actionEdit = makeAction(QStringLiteral("Upravit položku"), QStringLiteral(":/edit.svg"), QStringLiteral("Return"));
    m_actionEdit->setEnabled(!chooseMode);
    f_edit->setDefaultAction(m_actionEdit);
    m_actionDelete = makeAction(QStringLiteral("Odstranit položku"), QStringLiteral(":/del.svg"), QStringLiteral("Del"));
    m_actionDelete->setEnabled(!chooseMode);
    f_del->setDefaultAction(m_actionDelete);
    if (!chooseMode)
        f_treeview->addActions({m_actionAdd, m_actionEdit, m_actionDelete});
    m_actionRefresh = makeAction(QStringLiteral("Obnovit seznam"), QStringLiteral(":/refresh.svg"), QStringLiteral("F5"));
    f_refresh->setDefaultAction(m_actionRefresh);
    f_treeview->addAction(m_actionRefresh);
    m_actionAddExisting = makeAction(QStringLiteral("Přidat existující položku"), QStringLiteral(":/add.svg"), QString());
    m_actionAddExisting->setEnabled(!chooseMode);
    m_actionRemoveFromList = makeAction(QStringLiteral("Odstranit ze seznamu"), QStringLiteral(":/del.svg"), QString());
    m_actionRemoveFromList->setEnabled(!chooseMode);
    if (!chooseMode) {
        // m_actionExport is created only outside choose mode.
        m_actionExport = makeAction(QStringLiteral("Exportovat data"), QStringLiteral(":/export.svg"), QString());
        f_treeview->addAction(m_actionExport);
        connect(m_actionExport, &QAction::triggered, this, &AbstractDocumentListWidget::slotExport);
    }
    m_actionCopy = makeAction(QStringLiteral("Kopírovat"), QString(), QStringLiteral("CTRL+C"));
    m_actionPaste = makeAction(QStringLiteral("Vložit"), QString(), QStringLiteral("CTRL+V"));
    f_treeview->addActions({m_actionCopy, m_actionPaste});
    connect(m_actionCopy, &QAction::triggered, this, &AbstractDocumentListWidget::slotCopy);
    connect(m_actionPaste, &QAction::triggered, this, &AbstractDocumentListWidget::slotPaste);

    f_button_widget->setVisible(!chooseMode);
    connect(f_findtext, &QLineEdit::textChanged, this, qOverload<const QString &>(&AbstractDocumentListWidget::slotFind));
    // Queued because init() calls virtual methods, which would not reach a subclass while its
    // constructor is still running.
    QTimer::singleShot(0, this, &AbstractDocumentListWidget::init);
}

AbstractDocumentListWidget::~AbstractDocumentListWidget()
{
    if (m_preview) {
        m_preview->stop();
        Utils::blockSignalsRecursive(m_preview);
    }
    m_previewTimer->stop();
    // Editors that were reparented under this list would be deleted along with it as its children,
    // so they are moved to the heir first.
    handOverEditors();
    // Saved only under the name init() gave; before it the list has no layout of its own.
    if (m_initialised) {
        f_treeview->saveState();
        slotSplitterSave();
    }
}

void AbstractDocumentListWidget::init()
{
    const QString parentName = m_constructionParent ? m_constructionParent->objectName() : QString();
    // Two lists of the same doctype under one parent end up with the same name, and so share their
    // stored column and splitter layout.
    setObjectName(QStringLiteral("documentlist_%1_%2").arg(parentName, doctype()));

    m_model = createModel();
    connect(m_model, &AbstractDocumentListModel::droppedId, this, &AbstractDocumentListWidget::slotDroppedId);

    connect(m_actionEdit, &QAction::triggered, this, qOverload<>(&AbstractDocumentListWidget::slotEdit));
    connect(m_actionClearSearch, &QAction::triggered, f_findtext, &QLineEdit::clear);
    connect(m_actionAdd, &QAction::triggered, this, &AbstractDocumentListWidget::slotAdd);
    connect(m_actionDelete, &QAction::triggered, this, &AbstractDocumentListWidget::slotDel);
    connect(m_actionRefresh, &QAction::triggered, this, &AbstractDocumentListWidget::reload);
    connect(m_actionAddExisting, &QAction::triggered, this, &AbstractDocumentListWidget::slotAddId);
    connect(m_actionRemoveFromList, &QAction::triggered, this, &AbstractDocumentListWidget::slotDelId);

    // The columns are set up on the source model before the proxy and the view see it.
    setupColumns();

    m_proxy = new MProxyModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSourceModel(m_model);
    f_treeview->setModel(m_proxy);

    f_treeview->setObjectName(QStringLiteral("f_treeview_%1_%2").arg(parentName, doctype()));
    f_treeview->restoreState();
    f_treeview->setContextMenuPolicy(Qt::ActionsContextMenu);
    f_treeview->setSortingEnabled(true);

    setupView();
    setupPreview();

    connect(this, &AbstractDocumentListWidget::currentSelectionChange, this,
            qOverload<const QVariant &>(&AbstractDocumentListWidget::slotPreviewLoad));
    connect(f_treeview->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &AbstractDocumentListWidget::slotCurrentSelectionChanged);
    // Set before reloadModel(), so a destructor that runs from this point on saves the layout
    // under this name.
    m_initialised = true;

    // Queued so the splitter has a pass through the event loop before its stored state is applied.
    QTimer::singleShot(0, this, &AbstractDocumentListWidget::slotLoadSplitterPos);
    reloadModel();
}

QVariant AbstractDocumentListWidget::rowId(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid())
        return QVariant();
    // Any column of a row gives the row's id, read from column 0.
    return proxyIndex.sibling(proxyIndex.row(), 0).data(Qt::UserRole);
}

QVariant AbstractDocumentListWidget::currentId()
{
    const QModelIndex current = f_treeview->currentIndex();
    if (!current.isValid())
        return QVariant();
    // The id is handed out as a byte array, like the one that choosedId carries.
    return QVariant(rowId(current).toByteArray());
}

QList<QVariant> AbstractDocumentListWidget::selectedIds()
{
    QList<QVariant> ids;
    if (!f_treeview->selectionModel())
        return ids;
    // The raw column 0 values are returned as they are, with no conversion.
    const QModelIndexList rows = f_treeview->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows)
        ids << rowId(index);
    return ids;
}

MTreeView *AbstractDocumentListWidget::treeView()
{
    return f_treeview;
}

QString AbstractDocumentListWidget::title()
{
    return QStringLiteral("MAKETA");
}

DocumentWidget *AbstractDocumentListWidget::createDocument(QWidget *parent)
{
    return createDocumentWindow(doctype().toUtf8(), parent);
}

AbstractDocumentPreview *AbstractDocumentListWidget::createPreview(QWidget *parent)
{
    return new AbstractDocumentPreview(parent);
}

bool AbstractDocumentListWidget::isFiltering()
{
    return m_filtering;
}

QList<QVariant> AbstractDocumentListWidget::filter()
{
    return m_filterIds;
}

QByteArray AbstractDocumentListWidget::filterJson(int count)
{
    return filterJson(m_filterIds, count);
}

QByteArray AbstractDocumentListWidget::filterJson(const QList<QVariant> &ids)
{
    return QJsonDocument(QJsonArray::fromVariantList(ids)).toJson(QJsonDocument::Compact);
}

QByteArray AbstractDocumentListWidget::filterJson(const QList<QVariant> &ids, int count)
{
    // For ids [7, 9] and count 2 this gives [[7,0],[7,1],[9,0],[9,1]]; with a count below 1 it
    // gives [7,9].
    if (count < 1)
        return filterJson(ids);
    QJsonArray pairs;
    for (const QVariant &id : ids) {
        for (int n = 0; n < count; ++n)
            pairs.append(QJsonArray({QJsonValue::fromVariant(id), n}));
    }
    return QJsonDocument(pairs).toJson(QJsonDocument::Compact);
}

AbstractDocumentListModel *AbstractDocumentListWidget::createModel()
{
    return new AbstractDocumentListModel(this);
}

AbstractDocumentListModel *AbstractDocumentListWidget::model()
{
    return m_model;
}

bool AbstractDocumentListWidget::isReloading()
{
    return m_reloading;
}

void AbstractDocumentListWidget::setupView()
{
}

void AbstractDocumentListWidget::setupPreview()
{
    m_preview = createPreview(this);
    verticalLayout_2->addWidget(m_preview);
    connect(m_preview, &AbstractDocumentPreview::editDoc, this,
            qOverload<const QVariant &>(&AbstractDocumentListWidget::slotEdit));
    m_preview->hide();
}

void AbstractDocumentListWidget::addBottomWidget(QWidget *widget)
{
    f_bottom->addWidget(widget);
}

void AbstractDocumentListWidget::addButtonWidget(QWidget *widget)
{
    f_button_widget->layout()->addWidget(widget);
}

void AbstractDocumentListWidget::pasteMimeData(const QMimeData *data)
{
    // Unlike slotPaste(), this goes straight to the source model rather than through the proxy.
    if (m_model && data)
        m_model->dropMimeData(data, Qt::CopyAction, 0, 0, QModelIndex());
}

// --- filter mode ---

void AbstractDocumentListWidget::enterFilterMode()
{
    m_filtering = true;
    f_add->setDefaultAction(m_actionAddExisting);
    f_del->setDefaultAction(m_actionRemoveFromList);
    // Adding an action already present moves it to the end of the menu.
    for (QAction *action : {m_actionAddExisting, m_actionRemoveFromList}) {
        f_treeview->removeAction(action);
        f_treeview->addAction(action);
    }
}

void AbstractDocumentListWidget::setFilter(const QList<QVariant> &idlist)
{
    enterFilterMode();
    m_filterIds.clear();
    for (const QVariant &id : idlist)
        addToFilter(id);
}

void AbstractDocumentListWidget::addToFilter(const QVariant &id)
{
    enterFilterMode();
    for (const QVariant &kept : std::as_const(m_filterIds)) {
        if (sameId(kept, id))
            return;
    }
    m_filterIds.append(id);
}

void AbstractDocumentListWidget::removeFromFilter(const QVariant &id)
{
    enterFilterMode();
    m_filterIds.removeIf([&id](const QVariant &kept) { return sameId(kept, id); });
}

void AbstractDocumentListWidget::clearFilter()
{
    enterFilterMode();
    m_filterIds.clear();
}

void AbstractDocumentListWidget::setFiltering(bool on)
{
    if (on) {
        enterFilterMode();
        return;
    }
    m_filtering = false;
    f_add->removeAction(m_actionAddExisting);
    f_del->removeAction(m_actionRemoveFromList);
    f_treeview->removeAction(m_actionAddExisting);
    f_treeview->removeAction(m_actionRemoveFromList);
    // Leaving filter mode also forgets the filter ids, so turning it on again starts from an empty
    // set.
    m_filterIds.clear();
}

// --- reload cycle ---

void AbstractDocumentListWidget::reload()
{
    // The flag is set on every call, including ones that merge into a reload already waiting.
    m_reloading = true;
    // Several calls before the event loop runs collapse into a single reloadModel().
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    // The refill waits for the event loop; running it here would let an
    // editor's own pending checks and deletions run in the middle of its save
    // or delete.
    m_actionRefresh->setEnabled(false);
    // Refresh and search stay disabled until slotReloaded() turns them back on.
    f_search_widget->setEnabled(false);
    QTimer::singleShot(0, this, [this] {
        m_reloadPending = false;
        if (m_model)
            reloadModel();
    });
}

void AbstractDocumentListWidget::stop()
{
    // The widget is not deleted here. slotReloaded() deletes it once a reload that is running has
    // come back.
    m_stopRequested = true;
    if (m_preview)
        m_preview->stop();
}

void AbstractDocumentListWidget::slotReloaded()
{
    if (m_stopRequested) {
        deleteLater();
        return;
    }
    f_treeview->resort();
    const int rows = m_model ? m_model->rowCount() : 0;
    // Columns are widened only when the list grows past the rows shown before, so a refresh keeps
    // widths the user set.
    if (rows > m_shownRows)
        f_treeview->widenColumnsToContents();
    m_shownRows = rows;
    // The proxy searches refilled rows by itself; only a text typed since is new.
    if (m_proxy && m_proxy->search() != f_findtext->text())
        slotFind();
    m_actionRefresh->setEnabled(true);
    f_search_widget->setEnabled(true);
}

void AbstractDocumentListWidget::slotDocumentSaved(const QVariant &id)
{
    if (m_filtering)
        addToFilter(id);
    reload();
}

void AbstractDocumentListWidget::slotDocumentDeleted(const QVariant &id)
{
    if (m_filtering)
        removeFromFilter(id);
    reload();
}

// --- search ---

void AbstractDocumentListWidget::slotFind(const QString &)
{
    m_searchTimer->start();
}

void AbstractDocumentListWidget::slotFind()
{
    if (!m_proxy)
        return;
    // The selection is cleared before the proxy applies the new text.
    f_treeview->clearSelection();
    m_proxy->setSearch(f_findtext->text());
}

// --- opening records ---

void AbstractDocumentListWidget::openDocument(const QVariant &id)
{
    bool made = false;
    const auto make = [this](QWidget *parent) { return createDocument(parent); };
    // made tells whether a new editor was created; false means an already open window for this id
    // was reused.
    DocumentWidget *window = openDocumentWindow(doctype().toUtf8(), this, id, make, &made);
    if (!window)
        return;
    // UniqueConnection keeps a reused window from being connected twice, which would reload twice
    // per save.
    connect(window, &DocumentWidget::documentSaved, this, &AbstractDocumentListWidget::slotDocumentSaved,
            Qt::UniqueConnection);
    connect(window, &DocumentWidget::documentDeleted, this, &AbstractDocumentListWidget::slotDocumentDeleted,
            Qt::UniqueConnection);
    if (auto *dialog = qobject_cast<QDialog *>(this->window())) {
        // A window open since an earlier dialog was handed over cannot take
        // input behind this modal one: it comes under the list again.
        if (!made && !isInside(window, dialog)) {
            moveWindow(window, this);
            DocumentRegistry::raiseWindow(window);
        }
        // The QPointer entries of editors that have closed become null and are dropped here.
        m_editors.removeAll(nullptr);
        if (!m_editors.contains(window))
            m_editors << window;
        if (!m_editorHeir) {
            // The outermost window, the main one: a project window that
            // opened "Nastavení" may close before the editors do.
            QWidget *heir = dialog->parentWidget();
            // The walk goes up from the dialog's parent to the top-level widget that has no
            // parent.
            while (heir && heir->parentWidget())
                heir = heir->parentWidget();
            m_editorHeir = heir;
            // The heir is chosen once per dialog, and the hand-over runs when that dialog closes.
            connect(dialog, &QDialog::finished, this, &AbstractDocumentListWidget::handOverEditors,
                    Qt::UniqueConnection);
        }
    }
}

void AbstractDocumentListWidget::handOverEditors()
{
    // Emptying the list makes a second call (the destructor after finished) do nothing; a null
    // heir leaves the editors as top-level windows.
    const QList<QPointer<DocumentWidget>> editors = std::exchange(m_editors, {});
    for (const QPointer<DocumentWidget> &editor : editors) {
        if (editor)
            moveWindow(editor, m_editorHeir);
    }
}

void AbstractDocumentListWidget::slotEdit(const QModelIndex &index)
{
    if (index.isValid())
        openDocument(rowId(index));
}

void AbstractDocumentListWidget::slotEdit()
{
    if (!f_treeview->selectionModel())
        return;
    const QModelIndexList rows = f_treeview->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows)
        slotEdit(index);
}

void AbstractDocumentListWidget::slotEdit(const QVariant &id)
{
    openDocument(id);
}

void AbstractDocumentListWidget::slotAdd()
{
    // An invalid id asks for an editor with a new record.
    openDocument(QVariant());
}

void AbstractDocumentListWidget::slotChoosed(const QModelIndex &index)
{
    if (index.isValid())
        emit choosedId(QVariant(rowId(index).toByteArray()));
}

// --- delete ---

bool AbstractDocumentListWidget::refusesDeletion(const QModelIndexList &rows)
{
    Q_UNUSED(rows);
    // Returns false here, so every selection goes on to the question.
    return false;
}

void AbstractDocumentListWidget::slotDel()
{
    if (!f_treeview->selectionModel())
        return;
    const QModelIndexList rows = f_treeview->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    QList<QVariant> ids;
    QList<QVariant> loaded;
    for (const QModelIndex &index : rows) {
        ids << rowId(index);
        // The state each row showed is taken now, and deleteDocument() gets it for its record.
        loaded << index.data(AbstractDocumentListModel::StateRole);
    }
    // Before the question: a refusal after "Ano" reads as if it had been asked in vain.
    if (refusesDeletion(rows) || !DocumentDialogDelete::ask(this))
        return;
    QStringList skipped;
    // The texts are taken from the rows the user selected, before any deletion changes the model.
    for (const QModelIndex &index : rows)
        skipped << notLoadedText(index);

    auto *progress = new QDialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    progress->setObjectName(QStringLiteral("f_delete_progress"));
    progress->setWindowTitle(QStringLiteral("Odstraňuji položky"));
    progress->setMinimumWidth(400);
    auto *layout = new QGridLayout(progress);
    auto *bar = new QProgressBar(progress);
    bar->setRange(0, ids.size());
    bar->setFormat(QStringLiteral("%v/%m"));
    layout->addWidget(bar, 0, 0);
    progress->show();
    QStringList notLoaded;
    for (int i = 0; i < ids.size(); ++i) {
        // Deletions go on after a refusal, and the warnings are collected and shown only after the
        // reload.
        if (deleteDocument(ids.at(i), loaded.at(i)) == RowDeletion::NotLoaded)
            notLoaded << skipped.at(i);
        bar->setValue(i);
    }
    // Gone now: an editor's warning about its deleted record opens a loop
    // of its own, in which a later deletion would not happen.
    delete progress;
    // What the store really deleted decides the rows, not the selection.
    reload();
    for (const QString &text : std::as_const(notLoaded))
        Dialogs::warning(this, title(), text);
}

QString AbstractDocumentListWidget::notLoadedText(const QModelIndex &row)
{
    QString name;
    // The first non-blank text from column 1 onward names the record; for a row ("42", "",
    // "Novák") that is "Novák", and column 0 is used only when all the others are blank.
    for (int column = 1; column < row.model()->columnCount() && name.isEmpty(); ++column)
        name = row.siblingAtColumn(column).data().toString().trimmed();
    if (name.isEmpty())
        name = row.siblingAtColumn(0).data().toString();
    return tr("Záznam „%1“ byl mezitím změněn nebo odstraněn jinde. Odstraněn nebyl.").arg(name);
}

// --- copy, paste, drop ---

void AbstractDocumentListWidget::slotCopy()
{
    if (!m_proxy)
        return;
    const QModelIndexList rows = f_treeview->selectionModel()->selectedRows(0);
    // The clipboard takes ownership of the QMimeData.
    QApplication::clipboard()->setMimeData(m_proxy->mimeData(rows), QClipboard::Clipboard);
}

void AbstractDocumentListWidget::slotPaste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !m_proxy)
        return;
    // A matching payload comes back through the model's droppedId signal to slotDroppedId().
    m_proxy->dropMimeData(data, Qt::CopyAction, 0, 0, QModelIndex());
}

void AbstractDocumentListWidget::slotDroppedId(const QList<QVariant> &ids)
{
    // Outside filter mode, ids that are dropped or pasted are ignored.
    if (!m_filtering)
        return;
    for (const QVariant &id : ids)
        addToFilter(id);
    reload();
}

void AbstractDocumentListWidget::slotAddId()
{
    // The chooser gets a second list of this kind, in choose mode.
    AbstractDocumentListWidget *list = newInstance(this, true);
    if (!list)
        return;
    Chooser chooser(this, list);
    if (Dialogs::exec(&chooser) != QDialog::Accepted)
        return;
    const QList<QVariant> ids = chooser.ids();
    for (const QVariant &id : ids)
        addToFilter(id);
    // All the chosen ids are added first, then the list reloads once.
    reload();
}

void AbstractDocumentListWidget::slotDelId()
{
    const QList<QVariant> ids = selectedIds();
    for (const QVariant &id : ids)
        removeFromFilter(id);
    // With nothing selected no reload is started.
    if (!ids.isEmpty())
        reload();
}

// --- export ---

void AbstractDocumentListWidget::slotExport()
{
    ModelExport exporter(this);
    exporter.setModel(m_proxy);
    exporter.setView(f_treeview);
    // The list's own name, as the user knows it, not its record kind.
    exporter.setFileName(title());
    exporter.setTitle(QStringLiteral("Exportovaná data"));
    exporter.exportToFile();
}

void AbstractDocumentListWidget::slotExportDocument()
{
}

void AbstractDocumentListWidget::slotPrint()
{
    selectedIds();
}

void AbstractDocumentListWidget::slotSaveAs()
{
}

// --- preview ---

void AbstractDocumentListWidget::slotCurrentSelectionChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid()) {
        if (m_preview)
            m_preview->hide();
        return;
    }
    if (m_preview)
        m_preview->show();
    // The id goes to slotPreviewLoad() through currentSelectionChange, and the preview timer then
    // delays the actual load.
    emit currentSelectionChange(QVariant(rowId(current).toByteArray()));
}

void AbstractDocumentListWidget::slotPreviewLoad(const QVariant &id)
{
    m_previewId = id;
    m_previewTimer->start();
}

void AbstractDocumentListWidget::slotPreviewLoad()
{
    if (!m_preview)
        return;
    m_preview->slotLoad(m_previewId);
    // Measured once the new texts are laid out.
    if (!m_splitterPlaced)
        QTimer::singleShot(0, this, &AbstractDocumentListWidget::fitPreview);
}

// --- splitter ---

QString AbstractDocumentListWidget::splitterKey() const
{
    // For example, the object name "documentlist_settings_user" gives the key
    // "documentlist_settings_user_splitterState".
    return objectName() + QStringLiteral("_splitterState");
}

void AbstractDocumentListWidget::slotSplitterSave()
{
    // A list never shown was never laid out: its sizes are no place, and
    // neither are those of a pane nobody placed (what the layout gave the
    // empty preview), which would cut the preview's texts at the next start.
    if (!m_shown || !m_splitterPlaced)
        return;
    MSettings::instance()->setValue(splitterKey(), f_splitter->saveState());
    MSettings::instance()->sync();
}

void AbstractDocumentListWidget::slotLoadSplitterPos()
{
    // Queued at the set-up: a place the user gave the handle before it ran stays.
    if (m_splitterMoved)
        return;
    const QByteArray state = MSettings::instance()->value(splitterKey()).toByteArray();
    // Judged by the stored sizes: the splitter's own are not laid out yet.
    // A pane of width 0 or less (a preview never shown, kept behind the
    // handle, or a splitter never laid out) is no place the user chose.
    const QList<int> sizes = splitterStateSizes(state);
    // A state that is missing, malformed or holds any pane of 0 or less, such as [600, 0], leaves
    // the splitter unplaced, so fitPreview() may size it after the first load.
    m_splitterPlaced = !sizes.isEmpty() && std::all_of(sizes.cbegin(), sizes.cend(), [](int size) { return size > 0; })
        && f_splitter->restoreState(state);
}

void AbstractDocumentListWidget::showEvent(QShowEvent *event)
{
    // slotSplitterSave() saves nothing unless this has been set.
    m_shown = true;
    QWidget::showEvent(event);
}

void AbstractDocumentListWidget::fitPreview()
{
    // The pane was laid out while hidden and got almost no width; at the
    // first start its labels would show cut off. Sized once, after its first
    // load, when it knows what it shows.
    if (m_splitterPlaced || !m_preview)
        return;
    // Set before measuring, so this runs only once even if the first pane already has room.
    m_splitterPlaced = true;
    // The preview's own hint: the pane's layout may still hold the one from
    // before the texts were set.
    if (QLayout *layout = m_preview->layout())
        layout->activate();
    const QMargins margins = verticalLayout_2->contentsMargins();
    const int previewWidth = qMax(f_preview->sizeHint().width(),
                                  m_preview->sizeHint().width() + margins.left() + margins.right());
    const QList<int> sizes = f_splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // For a total of 1000, a preview of 300 and a scroll bar of 15, wanted is 315 and the panes
    // become 315 and 685. A preview of 700 is capped at half, 500.
    const int wanted = qMin(previewWidth + f_scrollArea->verticalScrollBar()->sizeHint().width(), total / 2);
    // The first pane is only widened, never narrowed.
    if (sizes.value(0) < wanted)
        f_splitter->setSizes({wanted, total - wanted});
}
