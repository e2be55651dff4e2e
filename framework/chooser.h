#pragma once
// A modal dialog that hosts a record list in choose mode, so the user can
// pick existing records: a double click chooses that row at once, "OK" takes
// the selected rows. The caller runs it through Dialogs::exec and reads ids()
// when it was accepted.
#include <QDialog>
#include <QList>
#include <QVariant>

#include "ui_chooser.h"

class AbstractDocumentListWidget;

class Chooser : public QDialog, public Ui::Chooser
{
    Q_OBJECT
public:
    // Hosts the list (it becomes the dialog's child) and reloads it once the
    // dialog's event loop runs.
    Chooser(QWidget *parent, AbstractDocumentListWidget *list);
    explicit Chooser(QWidget *parent);

    void setList(AbstractDocumentListWidget *list);
    AbstractDocumentListWidget *list() const { return m_list; }
    // The chosen ids: the double-clicked row's id as a byte array, or the
    // selected rows' ids as the rows store them, in selection order.
    QList<QVariant> ids() const { return m_ids; }

private slots:
    void choosedId(const QVariant &id);
    void slotOK();

private:
    AbstractDocumentListWidget *m_list = nullptr;
    QList<QVariant> m_ids;
};
