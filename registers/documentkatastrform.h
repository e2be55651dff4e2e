#pragma once
// The form of one cadastral area: number and name. The number of the office
// the area belongs to has no widget; the form carries the loaded one through
// to the save unchanged.
#include <memory>

#include "db/records.h"
#include "framework/documentform.h"

namespace Ui {
class DocumentKatastrForm;
}

class DocumentKatastrForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentKatastrForm(QWidget *parent);
    ~DocumentKatastrForm() override;

    // Stores the area in one transaction; its id, or an invalid QVariant
    // when the data store failed (it has shown the error).
    QVariant save() override;
    // Fills the fields from the stored area; an id matching no row leaves them empty.
    void load(const QVariant &id) override;
    QString title() override;
    // The area's name.
    QString label() const override;

    // row -> fields (and the carried office number)
    void load(const Db::dbt_cadaster_areas &row);
    // fields -> row, no side effects
    Db::dbt_cadaster_areas record() const;

protected:
    void dropEvent(QDropEvent *event) override;

private:
    const std::unique_ptr<Ui::DocumentKatastrForm> m_ui;
    int m_id = 0;
    // The column is not null: a new area gets an empty text.
    QString m_officeNumber = QStringLiteral("");
};
