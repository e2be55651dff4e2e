#pragma once
// The form of one certification-book entry: number and year, names, type,
// note, its dates and the cadastral office's confirmation. A new entry
// proposes the next free number of the current year; the project id is
// shown, never written: the store's link stays.
#include <memory>
#include <optional>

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

    // Stores the entry and its dates in one write transaction; its id, or an
    // invalid QVariant when nothing was stored: the entry is gone, the store
    // failed (and said why), or another entry holds the number and year, or a
    // date text reads as no date (saveError() names these two). Dates another
    // writer added since the load are kept, and so is the project the store
    // links the entry to (none for a new entry).
    QVariant save() override;
    // The current year and its next number first; then the stored entry when exactly one matches.
    void load(const QVariant &id) override;
    QString title() override;
    QString saveError() const override;
    // "number/year name".
    QString label() const override;

    // row -> fields (and the project id shown)
    void load(const Db::dbt_certifications &row);
    // fields -> row, no side effects; dates never filled are left out; the
    // project as loaded, which save() does not write
    Db::dbt_certifications record() const;

protected:
    void dropEvent(QDropEvent *event) override;

private:
    void proposeNumber();
    // Inside the save's transaction: the row to write, with the stored
    // project and dates; none when it must not be written (saveError() says
    // why when the store has not).
    std::optional<Db::dbt_certifications> storableRecord();
    // Why a typed date cannot be stored; empty when every date reads.
    QString refusedDate() const;

    const std::unique_ptr<Ui::DocumentCertificationForm> m_ui;
    int m_id = 0;
    int m_project = 0;
    QString m_saveError;
    // The dates the entry had in the store when it was loaded.
    QList<QDateTime> m_loadedDates;
};
