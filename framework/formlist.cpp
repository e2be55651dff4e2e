/*
 * Builds a small editable list. The constructor makes the add and delete actions, puts them on the
 * tool buttons and in the view's context menu, and defers making the model to the event loop.
 * Whichever of model() and that deferred call runs first creates the model exactly once. It then
 * names the view after the parent and the list and restores its header layout, which the
 * destructor saves again. slotAdd() puts an empty row on top and starts editing it, and slotDel()
 * removes the rows that have selected cells, from the bottom up.
 */
#include "framework/formlist.h"

#include <QAction>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QTimer>
#include <algorithm>

#include "framework/mtreeview.h"
#include "ui_formlist.h"

Formlist::Formlist(QWidget *parent) : QWidget(parent), m_parent(parent), m_ui(std::make_unique<Ui::Formlist>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Formlist"));
    m_ui->setupUi(this);

    m_addAction = new QAction(QIcon(QStringLiteral(":/add.svg")), tr("Přidat novou položku"), this);
    connect(m_addAction, &QAction::triggered, this, &Formlist::slotAdd);
    m_ui->f_add->setDefaultAction(m_addAction);
    m_ui->f_view->addAction(m_addAction);

    m_delAction = new QAction(QIcon(QStringLiteral(":/del.svg")), tr("Odstranit položku"), this);
    connect(m_delAction, &QAction::triggered, this, &Formlist::slotDel);
    m_ui->f_del->setDefaultAction(m_delAction);
    m_ui->f_view->addAction(m_delAction);

    // Inside the base constructor the subclass's createModel() cannot be reached yet, so the model
    // is made once control returns to the event loop, after the subclass is fully constructed.
    QTimer::singleShot(0, this, &Formlist::slotCreateModel);
}

Formlist::~Formlist()
{
    m_ui->f_view->saveState();
}

QAbstractItemModel *Formlist::model()
{
    if (!m_model)
        slotCreateModel();
    return m_model;
}

void Formlist::slotCreateModel()
{
    // model() may already have created the model before the timer fires; this guard keeps it from
    // being made twice.
    if (m_model)
        return;
    m_model = createModel();
    m_ui->f_view->setModel(m_model);
    m_ui->f_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Each list keeps its own header layout, per parent.
    m_ui->f_view->setObjectName(
        QStringLiteral("%1-%2").arg(m_parent ? m_parent->objectName() : QString(), listName()));
    m_ui->f_view->restoreState();
}

void Formlist::addButton(QToolButton *button)
{
    addWidget(button);
}

void Formlist::addWidget(QWidget *widget)
{
    m_ui->verticalLayout->addWidget(widget);
}

void Formlist::addActionButton(QAction *action, const std::function<void()> &slot)
{
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    addButton(button);
    // The lambda holds its own copy of slot, so the caller's function object need not outlive the
    // call.
    connect(action, &QAction::triggered, this, [slot] { slot(); });
    m_ui->f_view->addAction(action);
}

void Formlist::resizeColumnsToContents()
{
    if (!m_model)
        return;
    const int columns = m_model->columnCount();
    for (int column = 0; column < columns; ++column)
        m_ui->f_view->resizeColumnToContents(column);
}

MTreeView *Formlist::view() const
{
    return m_ui->f_view;
}

QToolButton *Formlist::addToolButton() const
{
    return m_ui->f_add;
}

QToolButton *Formlist::deleteToolButton() const
{
    return m_ui->f_del;
}

void Formlist::focusInEvent(QFocusEvent *event)
{
    Q_UNUSED(event);
    m_ui->f_add->setFocus(Qt::TabFocusReason);
}

void Formlist::slotAdd()
{
    QAbstractItemModel *rows = model();
    // A model that refuses the insert leaves the list unchanged, with no row to scroll to or edit.
    if (!rows || !rows->insertRow(0))
        return;
    const QModelIndex first = rows->index(0, 0);
    m_ui->f_view->scrollTo(first);
    m_ui->f_view->setCurrentIndex(first);
    // Read-only first cells are only selected, not opened for editing.
    if (rows->flags(first) & Qt::ItemIsEditable)
        m_ui->f_view->edit(first);
}

void Formlist::slotDel()
{
    QItemSelectionModel *selection = m_ui->f_view->selectionModel();
    // Before the model exists, or without a selection model, there is nothing to delete.
    if (!m_model || !selection)
        return;
    QList<int> rows;
    const QModelIndexList selected = selection->selectedIndexes();
    // selectedIndexes() returns one index per selected cell, so a row appears once per selected
    // column. For example, cells (2,0), (2,1) and (5,0) give rows 2 and 5, which are then removed
    // as 5 and then 2.
    for (const QModelIndex &index : selected) {
        if (!rows.contains(index.row()))
            rows.append(index.row());
    }
    // From the bottom up, so the rows still to remove keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : std::as_const(rows))
        m_model->removeRow(row);
}
