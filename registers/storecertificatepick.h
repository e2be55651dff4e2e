#pragma once
// The pick of a certificate from the personal system store "MY", wrapped as
// a dialog so it runs through Dialogs::exec: the store's selection call runs
// its own dialog, so a test answers the whole pick by setting the record.
#include <QDialog>

#include "db/records.h"

class StoreCertificatePick : public QDialog
{
    Q_OBJECT
public:
    explicit StoreCertificatePick(QWidget *parent = nullptr);

    // Runs the store's selection; Accepted when a certificate was chosen.
    int exec() override;

    // The chosen certificate's row; a null record when none was chosen.
    Db::dbt_certificates record() const { return m_record; }
    void setRecord(const Db::dbt_certificates &record) { m_record = record; }

private:
    Db::dbt_certificates m_record;
};
