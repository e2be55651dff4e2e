#pragma once
// The form of one time-stamp authority: name, two URLs and the login, either
// by user name and password or by a key-store certificate kept in the
// database. Its choice of certificates follows every change of certificates.
#include <memory>

#include "db/records.h"
#include "framework/documentform.h"

namespace Ui {
class DocumentTimeAuthForm;
}

class DocumentTimeAuthForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentTimeAuthForm(QWidget *parent);
    ~DocumentTimeAuthForm() override;

    // Stores the authority in one transaction; its id, or an invalid QVariant
    // when the data store failed (it has shown the error).
    // A certificate login with an address that is not https is refused.
    QVariant save() override;
    QString saveError() const override;
    // Password login and empty texts first; then the stored row when exactly one matches.
    void load(const QVariant &id) override;
    QString title() override;
    // The authority's name.
    QString label() const override;

    // row -> fields
    void load(const Db::dbt_timeauths &row);
    // fields -> row, no side effects
    Db::dbt_timeauths record() const;

protected:
    void dropEvent(QDropEvent *event) override;

private slots:
    void slotCertToggled(bool on);
    void slotPassToggled(bool on);
    // Refills the certificate choice, keeping the current certificate while it is offered.
    void slotLoadCertificates();

private:
    void selectCertificate(int id);

    const std::unique_ptr<Ui::DocumentTimeAuthForm> m_ui;
    int m_id = 0;
    // The password column as loaded: kept while the field shows what it held.
    Db::StoredSecret m_storedPassword;
    QString m_saveError;
};
