/*
 * Runs the system store's own selection from exec and turns its result into a dialog code.
 */
#include "registers/storecertificatepick.h"

#include "certificates/windowscertificatestore.h"

StoreCertificatePick::StoreCertificatePick(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Přidat certifikát"));
}

int StoreCertificatePick::exec()
{
    WindowsCertificateStore store(QStringLiteral("MY"));
    m_record = store.selectCertificateRecord();
    // A null record, as when nothing was chosen, gives Rejected.
    const int result = m_record.isNull ? QDialog::Rejected : QDialog::Accepted;
    setResult(result);
    return result;
}
