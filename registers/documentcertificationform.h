#pragma once
// The form of one certification-book entry: number and year, names, type,
// note, its dates and the cadastral office's confirmation. A new entry
// proposes the next free number of the current year; the project id is
// shown and carried through unchanged.
#include <memory>

#include "db/records.h"
#include "framework/documentform.h"

namespace Ui {
class DocumentCertificationForm;
}

class DocumentCertificationForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentCertificationForm(QWidget *parent);
    ~DocumentCertificationForm() override;

    // Stores the entry and its dates in one transaction; its id, or an invalid
    // QVariant when the data store failed (a number its year already holds).
    // A date text that reads as no date stores nothing; saveError() names it.
    // Dates another writer added since the load are kept.
    QVariant save() override;
    // The current year and its next number first; then the stored entry when exactly one matches.
    void load(const QVariant &id) override;
    QString title() override;
    QString saveError() const override;
    // "number/year name".
    QString label() const override;

    // row -> fields (and the carried project id)
    void load(const Db::dbt_certifications &row);
    // fields -> row, no side effects; dates never filled are left out
    Db::dbt_certifications record() const;

protected:
    void dropEvent(QDropEvent *event) override;

private:
    void proposeNumber();
    // Why a typed date cannot be stored; empty when every date reads.
    QString refusedDate() const;

    const std::unique_ptr<Ui::DocumentCertificationForm> m_ui;
    int m_id = 0;
    int m_project = 0;
    QString m_saveError;
    // The dates the entry had in the store when it was loaded.
    QList<QDateTime> m_loadedDates;
};
