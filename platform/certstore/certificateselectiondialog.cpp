/*
 * Lists the certificates of a store and lets the user pick one. The constructor walks the store
 * and adds one row per certificate, keeping a duplicated context for each row in m_contexts in the
 * same order, so a row number is its context's index. On acceptance, done moves the chosen context
 * into m_selected; takeSelected hands it to the caller, and the destructor frees every context
 * still held. selectCertificateFromStore runs the dialog and returns that context, or null when
 * there is no store or the user cancels.
 */
#include "platform/certstore/certificateselectiondialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Platform {
namespace CertStore {

CertificateSelectionDialog::CertificateSelectionDialog(StoreHandle *store, const QString &title,
                                                       const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateSelectionDialog"));
    setWindowTitle(title);
    setModal(true);

    auto *label = new QLabel(text, this);
    label->setWordWrap(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("f_treeview"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({tr("Vystaveno pro"), tr("Vystavitel"), tr("Platnost do"), tr("Popisný název")});

    // The loop advances inside the body because nextCertificate takes the previous context; the
    // walk starts from null.
    for (const Context *c = nextCertificate(store, nullptr); c; ) {
        const Entry &e = entryOf(c);
        X509 *x = e.certificate.get();
        auto *item = new QTreeWidgetItem(m_list);
        item->setText(0, simpleDisplayName(X509_get_subject_name(x), x));
        item->setText(1, simpleDisplayName(X509_get_issuer_name(x)));
        item->setText(2, notAfter(x).toLocalTime().date().toString(QStringLiteral("d.M.yyyy")));
        item->setText(3, e.friendlyName.isEmpty() ? tr("<žádný>") : e.friendlyName);
        item->setToolTip(0, subjectString(c));
        m_contexts.append(duplicateContext(c)); // the walk releases c itself
        c = nextCertificate(store, c);
    }
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Zrušit"));
    // OK stays disabled until a row is selected. Selecting the first row below enables it whenever
    // the list has rows.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_list->selectedItems().isEmpty());
    });
    // A double click accepts through done, which reads the current item.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(640, 320);
}

CertificateSelectionDialog::~CertificateSelectionDialog()
{
    for (const Context *c : m_contexts)
        freeContext(c);
    freeContext(m_selected);
}

void CertificateSelectionDialog::done(int result)
{
    if (result == QDialog::Accepted) {
        // Row numbers line up with m_contexts because rows are appended in walk order and sorting
        // is not turned on.
        const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
        if (row < 0 || row >= m_contexts.size())
            return; // nothing chosen: stay open
        // takeAt removes the context from the list, so the destructor's loop does not free it
        // again.
        m_selected = m_contexts.takeAt(row);
    }
    QDialog::done(result);
}

const Context *CertificateSelectionDialog::takeSelected()
{
    const Context *c = m_selected;
    // Ownership passes to the caller, and the destructor no longer frees this context.
    m_selected = nullptr;
    return c;
}

const Context *selectCertificateFromStore(StoreHandle *store, QWidget *owner,
                                          const QString &title, const QString &text)
{
    if (!store)
        return nullptr;
    // The dialog is destroyed on return, which frees every context that was not chosen.
    CertificateSelectionDialog dialog(store, title, text, owner);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    return dialog.takeSelected();
}

} // namespace CertStore
} // namespace Platform
