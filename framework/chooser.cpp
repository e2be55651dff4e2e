/*
 * Links the dialog's buttons and the hosted list's choice to accepting the dialog. A
 * double-clicked id, or the selection when OK is pressed, is stored in m_ids, the list is stopped,
 * and then the dialog accepts.
 */
#include "framework/chooser.h"

#include <QTimer>

#include "framework/abstractdocumentlistwidget.h"

Chooser::Chooser(QWidget *parent) : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setupUi(this);
    connect(f_ok, &QPushButton::clicked, this, &Chooser::slotOK);
    connect(f_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

Chooser::Chooser(QWidget *parent, AbstractDocumentListWidget *list) : Chooser(parent)
{
    setList(list);
}

void Chooser::setList(AbstractDocumentListWidget *list)
{
    m_list = list;
    if (!list)
        return;
    f_layout->addWidget(list);
    connect(list, &AbstractDocumentListWidget::choosedId, this, &Chooser::choosedId);
    // The zero-delay timer has the list as its context, so the reload waits for the event loop and
    // is dropped if the list is destroyed first.
    QTimer::singleShot(0, list, &AbstractDocumentListWidget::reload);
}

void Chooser::choosedId(const QVariant &id)
{
    // The id is stored before stop(), because the list deletes itself once its running reload
    // ends.
    m_ids.append(id);
    m_list->stop();
    accept();
}

void Chooser::slotOK()
{
    // Without a list, OK accepts with no ids.
    m_ids = m_list ? m_list->selectedIds() : QList<QVariant>();
    if (m_list)
        m_list->stop();
    accept();
}
