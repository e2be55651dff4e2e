#pragma once
// The tree view every list of the program uses. It keeps its header state
// (widths, order, hidden columns, sort indicator) in the settings under
// "<object name>/header", offers a header menu to show, hide and fit the
// columns, walks the visible cells with Tab/Backtab (opening an editable cell
// at once) unless it has no edit triggers, where Tab leaves the list, and
// announces every change of the current index. Tab out of an open editor
// stays in the edited row and leaves the list at the row's end.
#include <QTreeView>

class MTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit MTreeView(QWidget *parent = nullptr);
    // Saves the header state first.
    ~MTreeView() override;

    // These keep the header menu's check marks in step with the columns.
    // `column` is the model's (logical) column in both.
    virtual void setColumnHidden(int column, bool hide);
    virtual void hideColumn(int column);
    // Rebuilds the header's context menu from the columns on screen.
    virtual void createHeaderActions();
    // Sorts again by the header's sort indicator; nothing without one.
    virtual void resort();
    // Widens each shown column whose texts or title do not fit, up to the
    // cap; never narrows one (the user's wider columns stay) and leaves the
    // stretched last column to the header.
    void widenColumnsToContents(int cap = 600);

signals:
    void zmenaVybranehoZaznamu(const QModelIndex &index);

public slots:
    // Reads "<object name>/header"; a missing, foreign or damaged value leaves
    // the header as it is. Builds the header menu in either case.
    virtual void restoreState();
    // Writes "<object name>/header" through to the store at once.
    virtual void saveState();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool focusNextPrevChild(bool next) override;

protected slots:
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private slots:
    void slotAbc();
    void slotResizeColumns();
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void setActionState(int column, bool hide);
    void slotShowAllColumns();

private:
    QString settingsKey() const;
    bool isUsable(const QModelIndex &index) const;
    QModelIndex nextUsable(const QModelIndex &current) const;
    QModelIndex previousUsable(const QModelIndex &current) const;
    QModelIndex alongRow(const QModelIndex &current, bool forward) const;
};
