#include "framework/mtreeview.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>

#include "core/msettings.h"

MTreeView::MTreeView(QWidget *parent) : QTreeView(parent)
{
    setTabKeyNavigation(true);
}

MTreeView::~MTreeView()
{
    saveState();
}

QString MTreeView::settingsKey() const
{
    return QStringLiteral("%1/header").arg(objectName());
}

void MTreeView::saveState()
{
    MSettings::instance()->setValue(settingsKey(), header()->saveState());
}

void MTreeView::restoreState()
{
    const QByteArray state = MSettings::instance()->value(settingsKey(), QByteArray()).toByteArray();
    // QHeaderView checks the marker, version and section count and refuses
    // anything that does not fit; an empty value is simply nothing to restore.
    if (!state.isEmpty())
        header()->restoreState(state);
    createHeaderActions();
}

void MTreeView::createHeaderActions()
{
    QHeaderView *head = header();
    head->setContextMenuPolicy(Qt::ActionsContextMenu);
    const QList<QAction *> old = head->actions();
    for (QAction *action : old) {
        head->removeAction(action);
        action->deleteLater();
    }

    // One action per titled column, in the order the columns are on screen.
    if (model()) {
        for (int position = 0; position < head->count(); ++position) {
            const int logical = head->logicalIndex(position);
            const QString title = model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
            if (title.isEmpty())
                continue;
            auto *action = new QAction(title, this);
            action->setData(logical);
            action->setCheckable(true);
            action->setChecked(!head->isSectionHidden(logical) && head->sectionSize(logical) > 0);
            connect(action, &QAction::triggered, this, &MTreeView::slotAbc);
            head->addAction(action);
        }
    }

    auto *showAll = new QAction(tr("Zobrazit všechny sloupce"), this);
    connect(showAll, &QAction::triggered, this, &MTreeView::slotShowAllColumns);
    head->addAction(showAll);
    auto *fit = new QAction(tr("Přizpůsobit šířku sloupců obsahu"), this);
    connect(fit, &QAction::triggered, this, &MTreeView::slotResizeColumns);
    head->addAction(fit);
}

void MTreeView::resort()
{
    if (!header()->isSortIndicatorShown())
        return;
    sortByColumn(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
}

void MTreeView::widenColumnsToContents(int cap)
{
    if (!model())
        return;
    QHeaderView *head = header();
    int lastShown = -1;
    for (int position = head->count() - 1; position >= 0 && lastShown < 0; --position) {
        if (!head->isSectionHidden(head->logicalIndex(position)))
            lastShown = head->logicalIndex(position);
    }
    for (int column = 0; column < head->count(); ++column) {
        if (head->isSectionHidden(column) || (column == lastShown && head->stretchLastSection()))
            continue;
        const int wanted = qMin(qMax(sizeHintForColumn(column), head->sectionSizeHint(column)), cap);
        if (wanted > head->sectionSize(column))
            head->resizeSection(column, wanted);
    }
}

void MTreeView::setColumnHidden(int column, bool hide)
{
    setActionState(column, hide);
    QTreeView::setColumnHidden(column, hide);
}

void MTreeView::hideColumn(int column)
{
    setActionState(column, true);
    QTreeView::hideColumn(column);
}

// The actions carry the model's column, so this stays right after the user
// has dragged columns into another order.
void MTreeView::setActionState(int column, bool hide)
{
    const QList<QAction *> actions = header()->actions();
    for (QAction *action : actions) {
        if (action->isCheckable() && action->data().toInt() == column)
            action->setChecked(!hide);
    }
}

void MTreeView::slotAbc()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    bool isNumber = false;
    const int column = action->data().toInt(&isNumber);
    if (!isNumber || column < 0 || column >= header()->count())
        return;
    if (!action->isChecked()) {
        QTreeView::setColumnHidden(column, true);
        return;
    }
    QTreeView::setColumnHidden(column, false);
    if (header()->sectionSize(column) <= 0)
        header()->resizeSection(column, header()->defaultSectionSize());
}

void MTreeView::slotResizeColumns()
{
    if (!model())
        return;
    const int columns = model()->columnCount();
    for (int column = 0; column < columns; ++column)
        resizeColumnToContents(column);
}

void MTreeView::slotShowAllColumns()
{
    QHeaderView *head = header();
    head->setContextMenuPolicy(Qt::ActionsContextMenu);
    const QList<QAction *> actions = head->actions();
    for (int column = 0; column < head->count(); ++column) {
        QTreeView::setColumnHidden(column, false);
        head->moveSection(head->visualIndex(column), column);
        for (QAction *action : actions) {
            if (action->isCheckable() && action->data().toInt() == column)
                action->setChecked(true);
        }
    }
    slotResizeColumns();
}

void MTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base commits and closes an editor left open in the previous cell.
    QTreeView::currentChanged(current, previous);
    scrollTo(current, EnsureVisible);
    // Repainting keeps the focus frame right.
    viewport()->update();
    emit zmenaVybranehoZaznamu(current);
}

bool MTreeView::isUsable(const QModelIndex &index) const
{
    return index.isValid() && !isColumnHidden(index.column()) && !isRowHidden(index.row(), index.parent());
}

QModelIndex MTreeView::nextUsable(const QModelIndex &current) const
{
    const QAbstractItemModel *m = model();
    const int row = current.row();
    const QModelIndex parent = current.parent();

    // Along the row.
    for (int column = current.column() + 1;; ++column) {
        const QModelIndex index = m->index(row, column, parent);
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    // Into the row's first child. With no current index this is the first
    // top-level row.
    const QModelIndex child = m->index(0, 0, m->index(row, 0, parent));
    if (isUsable(child))
        return child;
    // On to the following rows.
    for (int next = row + 1;; ++next) {
        const QModelIndex index = m->index(next, 0, parent);
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    // Up to the row after an ancestor.
    for (QModelIndex ancestor = parent; ancestor.isValid(); ancestor = ancestor.parent()) {
        const QModelIndex index = m->index(ancestor.row() + 1, 0, ancestor.parent());
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    return QModelIndex();
}

QModelIndex MTreeView::alongRow(const QModelIndex &current, bool forward) const
{
    const int step = forward ? 1 : -1;
    for (int column = current.column() + step;; column += step) {
        const QModelIndex index = current.siblingAtColumn(column);
        if (!index.isValid())
            return QModelIndex();
        if (isUsable(index))
            return index;
    }
}

QModelIndex MTreeView::previousUsable(const QModelIndex &current) const
{
    const QAbstractItemModel *m = model();
    const int row = current.row();
    const QModelIndex parent = current.parent();
    const int last = m->columnCount() - 1;

    for (int column = current.column() - 1;; --column) {
        const QModelIndex index = m->index(row, column, parent);
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    for (int previous = row - 1;; --previous) {
        const QModelIndex index = m->index(previous, last, parent);
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    for (QModelIndex ancestor = parent;; ancestor = ancestor.parent()) {
        const QModelIndex index = m->index(ancestor.row(), last, ancestor.parent());
        if (!index.isValid())
            break;
        if (isUsable(index))
            return index;
    }
    return QModelIndex();
}

QModelIndex MTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if ((action != MoveNext && action != MovePrevious) || !model())
        return QTreeView::moveCursor(action, modifiers);

    const QModelIndex current = currentIndex();
    const QModelIndex result = action == MoveNext ? nextUsable(current) : previousUsable(current);
    if (result.isValid() && current.isValid() && (model()->flags(result) & Qt::ItemIsEditable))
        edit(result);
    return result;
}

void MTreeView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // An editor made of several widgets (a date with its calendar button)
    // holds the focus in a child, which the base does not see. Hiding the
    // editor would then hand the focus on through this view's own Tab walk
    // and open the next row's editor, so the view takes the focus back first,
    // as the base does from a single-widget editor, with the delegate no
    // longer watching so that the focus leaving is no second commit.
    QWidget *focused = QApplication::focusWidget();
    if (editor && focused && editor->isAncestorOf(focused) && focusPolicy() != Qt::NoFocus) {
        const QModelIndex index = currentIndex();
        QAbstractItemDelegate *delegate =
            indexWidget(index) == editor ? itemDelegateForIndex(index) : itemDelegate();
        if (delegate)
            editor->removeEventFilter(delegate);
        setFocus(Qt::OtherFocusReason);
    }
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTreeView::closeEditor(editor, hint);
        return;
    }
    // The value is committed by now, and the row it went to (a sorted list
    // moves it) is still the current one. Walking on into the next row would
    // open a stored value the user never meant to touch.
    const bool forward = hint == QAbstractItemDelegate::EditNextItem;
    const QModelIndex edited = currentIndex();
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    const QModelIndex next = edited.isValid() ? alongRow(edited, forward) : QModelIndex();
    if (next.isValid()) {
        setCurrentIndex(next);
        if (model()->flags(next) & Qt::ItemIsEditable)
            edit(next);
    } else if (hasFocus()) {
        QAbstractScrollArea::focusNextPrevChild(forward);
    }
}

bool MTreeView::focusNextPrevChild(bool next)
{
    // Cell by cell through a read-only list of thousands of rows would keep
    // the keyboard from ever reaching the buttons.
    if (editTriggers() == NoEditTriggers)
        return QAbstractScrollArea::focusNextPrevChild(next);
    return QTreeView::focusNextPrevChild(next);
}
