#pragma once
// The form of one cadastral office: number, name, address, telephone,
// e-mail and data-box id. The superior office's number has no widget; the
// form carries the loaded one through to the save unchanged.
#include <memory>

#include "db/records.h"
#include "framework/documentform.h"

namespace Ui {
class DocumentOfficeForm;
}

class DocumentOfficeForm : public DocumentForm
{
    Q_OBJECT
public:
    explicit DocumentOfficeForm(QWidget *parent);
    ~DocumentOfficeForm() override;

    // Stores the office in one transaction; its id, or an invalid QVariant
    // when the data store failed (it has shown the error).
    QVariant save() override;
    // Fills the fields from the stored office; an id matching no row leaves them empty.
    void load(const QVariant &id) override;
    QString title() override;
    // The office's name.
    QString label() const override;

    // row -> fields (and the carried parent number)
    void load(const Db::dbt_cadaster_offices &row);
    // fields -> row, no side effects
    Db::dbt_cadaster_offices record() const;

protected:
    void dropEvent(QDropEvent *event) override;

private:
    const std::unique_ptr<Ui::DocumentOfficeForm> m_ui;
    int m_id = 0;
    // Null for a new office (stored as NULL); the top office's empty text stays empty.
    QString m_parentNumber;
};
