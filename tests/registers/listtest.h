#pragma once
// Record lists in the register tests: set up on a page named as the program
// names it, watched by model testers, searched, selected and refilled.
#include <QAbstractItemModelTester>

#include "framework/abstractdocumentlistmodel.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"
#include "registerstest.h"

namespace RegistersTest {

// A list on a page named as the preferences name it, set up and filled.
template <typename List>
List *openList(QWidget *page)
{
    auto *list = new List(page, false);
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    if (!reloaded.wait(30000))
        qWarning("list not filled");
    return list;
}

// Testers on the list's model and proxy, reporting through QtTest for as long as the list lives.
inline void watch(AbstractDocumentListWidget *list)
{
    new QAbstractItemModelTester(list->proxy()->sourceModel(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 list);
    new QAbstractItemModelTester(list->proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest, list);
}

inline QSortFilterProxyModel *proxy(AbstractDocumentListWidget *list)
{
    return list->proxy();
}

inline AbstractDocumentListModel *model(AbstractDocumentListWidget *list)
{
    return qobject_cast<AbstractDocumentListModel *>(list->proxy()->sourceModel());
}

// The proxy row showing the text in the column; -1 when none does.
inline int proxyRow(AbstractDocumentListWidget *list, int column, const QString &text)
{
    QAbstractItemModel *m = list->treeView()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, column).data().toString() == text)
            return r;
    return -1;
}

// The proxy row of the record with the id; -1 when the list does not show it.
inline int proxyRowOfId(AbstractDocumentListWidget *list, int id)
{
    QSortFilterProxyModel *m = list->proxy();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(Qt::UserRole).toInt() == id)
            return r;
    return -1;
}

// Makes the row current, as a click does.
inline void select(AbstractDocumentListWidget *list, int proxyRow)
{
    QTreeView *view = list->treeView();
    view->setCurrentIndex(view->model()->index(proxyRow, 0));
}

// The kind's record list on the page, once its first fill has ended; null
// when it did not end.
inline AbstractDocumentListWidget *filledList(const QByteArray &doctype, QWidget *page)
{
    AbstractDocumentListWidget *list = createDocumentList(doctype, page, false);
    if (!list)
        return nullptr;
    QSignalSpy filled(list, &AbstractDocumentListWidget::sigReloaded);
    return filled.wait(30000) ? list : nullptr;
}

// Refills the list and waits for the end of the refill.
inline void reload(AbstractDocumentListWidget *list)
{
    QSignalSpy reloaded(list, &AbstractDocumentListWidget::sigReloaded);
    list->reload();
    QVERIFY(reloaded.wait(30000));
}

// The editor window the list opened last (windows it opened earlier may still
// wait for their deletion, hidden).
template <typename Window>
Window *openedWindow(QWidget *list)
{
    const QList<Window *> windows = list->findChildren<Window *>();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}

} // namespace RegistersTest
