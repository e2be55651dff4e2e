#pragma once
// The base of every record list (users, cadastral areas and offices,
// certifications, time-stamp authorities, projects): a search line, a
// sortable tree over AbstractDocumentListModel and MProxyModel, a column of
// buttons and a preview pane. It opens records in editor windows made by the
// document factory, deletes after the question, exports, and copies, pastes
// and drags record ids.
//
// A subclass gives the record kind (doctype), its columns (setupColumns:
// model()->setDoctype(...) and the header labels), its rows (reloadModel:
// refill the model, best through AbstractDocumentListModel::setRows, then
// emit sigReloaded()), the deletion of one record, a new list of its own
// class, and optionally its preview pane (createPreview) and delegates and
// column widths (setupView). Everything that needs the subclass happens in
// init(), which the constructor schedules through the event loop.
//
// In choose mode (inside a Chooser) there are no buttons and a double click
// emits choosedId instead of opening the record. Filter mode keeps a list of
// ids that the add and delete buttons add to and remove from.
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "ui_abstractdocumentlistwidget.h"

class AbstractDocumentListModel;
class AbstractDocumentPreview;
class DocumentWidget;
class MProxyModel;
class QMimeData;
class QTimer;

class AbstractDocumentListWidget : public QWidget, public Ui::AbstractDocumentListWidget
{
    Q_OBJECT
public:
    AbstractDocumentListWidget(QWidget *parent, bool chooseMode);
    ~AbstractDocumentListWidget() override;

    // The current row's id as a byte array (the id's text); invalid without one.
    virtual QVariant currentId();
    // The selected rows' ids as the rows store them, in selection order.
    virtual QList<QVariant> selectedIds();
    virtual MTreeView *treeView();
    // The list's name as the user knows it ("Projekty"); an export suggests it as the file name.
    virtual QString title();
    // The kind's editor window from the document factory; nullptr when none.
    virtual DocumentWidget *createDocument(QWidget *parent);
    virtual AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) = 0;
    // What deleting one row's record did.
    enum class RowDeletion { Deleted, NotLoaded, Failed };
    // Deletes one record through the data store, which reports its own
    // failures, but only while the stored record is still the one the row
    // was made from (loaded: the row's AbstractDocumentListModel::StateRole);
    // NotLoaded (nothing deleted, nothing said yet) when it is not.
    virtual RowDeletion deleteDocument(const QVariant &id, const QVariant &loaded) = 0;
    // Said after the deletion for a row whose record was NotLoaded.
    virtual QString notLoadedText(const QModelIndex &row);
    // Whether the records of the selected rows (proxy indexes, column 0) may
    // not be deleted now; a kind that refuses has said why. Nothing is
    // refused by default.
    virtual bool refusesDeletion(const QModelIndexList &rows);
    // The record id a row of the proxy holds; invalid for no row.
    QVariant rowId(const QModelIndex &proxyIndex) const;
    virtual AbstractDocumentPreview *createPreview(QWidget *parent);
    virtual bool isFiltering();
    virtual QList<QVariant> filter();
    virtual QByteArray filterJson(int count);
    virtual QByteArray filterJson(const QList<QVariant> &ids);
    // With count < 1 the id list; otherwise [id, n] for n in 0..count-1 per id.
    virtual QByteArray filterJson(const QList<QVariant> &ids, int count);
    virtual AbstractDocumentListModel *createModel();
    virtual bool isReloading();
    virtual QString doctype() = 0;
    virtual void setupColumns() = 0;
    virtual void setupView();
    virtual void setupPreview();

    bool isChooseMode() const { return m_chooseMode; }
    MProxyModel *proxy() const { return m_proxy; }
    AbstractDocumentPreview *preview() const { return m_preview; }
    void addBottomWidget(QWidget *widget);
    void addButtonWidget(QWidget *widget);
    // Hands the data to the model as a copy drop at the top.
    void pasteMimeData(const QMimeData *data);

signals:
    void choosedId(const QVariant &id);
    void currentSelectionChange(const QVariant &id);
    void sigReloaded();

public slots:
    virtual void setFilter(const QList<QVariant> &idlist);
    virtual void addToFilter(const QVariant &id);
    virtual void removeFromFilter(const QVariant &id);
    virtual void clearFilter();
    virtual void setFiltering(bool on);
    // Schedules one refill; several calls before it runs give one refill.
    virtual void reload();
    // The list deletes itself when the running reload ends.
    virtual void stop();
    virtual void slotDocumentSaved(const QVariant &id);
    virtual void slotDocumentDeleted(const QVariant &id);

protected slots:
    virtual void slotEdit(const QModelIndex &index);
    virtual void slotEdit();
    virtual void slotEdit(const QVariant &id);
    virtual void slotExport();
    virtual void slotExportDocument();
    virtual void slotCopy();
    virtual void slotPaste();
    // Asks, deletes the selected records, then reloads from the store, so a
    // record the store refused to delete stays in the list.
    virtual void slotDel();
    void slotFind(const QString &text);
    virtual void slotFind();
    virtual void slotAdd();
    virtual void reloadModel() = 0;
    virtual void slotAddId();
    virtual void slotDelId();
    virtual void slotChoosed(const QModelIndex &index);
    virtual void slotDroppedId(const QList<QVariant> &ids);
    virtual void slotCurrentSelectionChanged(const QModelIndex &current, const QModelIndex &previous);
    // Keeps the splitter's sizes, but only for a list that was shown and
    // whose preview has a place (stored, fitted or moved by hand).
    virtual void slotSplitterSave();
    void slotLoadSplitterPos();
    AbstractDocumentListModel *model();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void init();
    void slotReloaded();
    void slotPreviewLoad(const QVariant &id);
    void slotPreviewLoad();
    void slotPrint();
    void slotSaveAs();

private:
    // The record's editor window: a new one, or the one already open on it raised.
    void openDocument(const QVariant &id);
    // Editor windows opened from a list in a dialog live under the list while
    // the dialog runs (a modal dialog lets only its own windows take input)
    // and pass to the window behind the dialog when it ends or the list goes.
    void handOverEditors();
    void enterFilterMode();
    QString splitterKey() const;
    // Without a saved splitter state, widens the preview pane once to what it asks for (at most half).
    void fitPreview();

    AbstractDocumentPreview *m_preview = nullptr;
    AbstractDocumentListModel *m_model = nullptr;
    QPointer<QWidget> m_constructionParent;
    QList<QVariant> m_filterIds;
    bool m_filtering = false;
    const bool m_chooseMode;
    bool m_reloading = false;
    bool m_reloadPending = false;
    bool m_initialised = false;
    // Rows at the last refill: a first fill and an add widen the columns.
    // -1 so the first reload fits the titles of a list that comes back empty.
    int m_shownRows = -1;
    QAction *m_actionAddExisting = nullptr;
    QAction *m_actionRemoveFromList = nullptr;
    QAction *m_actionEdit = nullptr;
    QAction *m_actionAdd = nullptr;
    QAction *m_actionDelete = nullptr;
    QAction *m_actionClearSearch = nullptr;
    QAction *m_actionRefresh = nullptr;
    QAction *m_actionCopy = nullptr;
    QAction *m_actionPaste = nullptr;
    QAction *m_actionExport = nullptr;
    QTimer *m_searchTimer = nullptr;
    QTimer *m_previewTimer = nullptr;
    QVariant m_previewId;
    bool m_stopRequested = false;
    bool m_splitterPlaced = false;
    bool m_splitterMoved = false;
    bool m_shown = false;
    QList<QPointer<DocumentWidget>> m_editors;
    QPointer<QWidget> m_editorHeir;
    MProxyModel *m_proxy = nullptr;
};
