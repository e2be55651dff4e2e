#pragma once
// The certification book: every entry with its latest date, refilled at each
// change of the book anywhere in the program (record kind "certification").
#include "db/records.h"
#include "framework/abstractdocumentlistwidget.h"

class DocumentListCertification : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    DocumentListCertification(QWidget *parent, bool chooseMode);
    ~DocumentListCertification() override;

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
    RowDeletion deleteDocument(const QVariant &id, const QVariant &loaded) override;
    AbstractDocumentPreview *createPreview(QWidget *parent) override;
    QString doctype() override;
    QString title() override;
    void setupColumns() override;
    void setupView() override;
    // A new, empty editor window of this kind from the document factory.
    DocumentWidget *newDocument(QWidget *parent);
    // Shows these entries (as the data store reads them) in place of the rows there are.
    void fill(const QList<Db::dbt_certifications> &entries);

protected slots:
    void reloadModel() override;
};
