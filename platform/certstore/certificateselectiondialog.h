#pragma once
// Choosing a certificate of the personal store, in place of the system's
// selection dialog: the same title and text, columns like the system's.
#include "platform/certstore/certstore.h"

#include <QDialog>

class QLabel;
class QTreeWidget;

namespace Platform {
namespace CertStore {

class CertificateSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    CertificateSelectionDialog(StoreHandle *store, const QString &title, const QString &text,
                               QWidget *parent = nullptr);
    ~CertificateSelectionDialog() override;

    // The chosen certificate after accept(); the caller owns it (freeContext).
    const Context *takeSelected();

    QTreeWidget *list() const { return m_list; }

protected:
    void done(int result) override;

private:
    QTreeWidget *m_list = nullptr;
    QList<const Context *> m_contexts;
    const Context *m_selected = nullptr;
};

// Shows the dialog modally on the store; the chosen context, or null when the
// user cancels or the store is not open (no dialog then).
const Context *selectCertificateFromStore(StoreHandle *store, QWidget *owner,
                                          const QString &title, const QString &text);

} // namespace CertStore
} // namespace Platform
