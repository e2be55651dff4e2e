#pragma once
// The searchable list of all cadastral offices with its preview pane (record
// kind "office").
#include "framework/abstractdocumentlistwidget.h"

class DocumentListOffice : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    DocumentListOffice(QWidget *parent, bool chooseMode);
    ~DocumentListOffice() override;

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
    // A refused deletion (a project names the office) is shown by the data store.
    RowDeletion deleteDocument(const QVariant &id, const QVariant &loaded) override;
    AbstractDocumentPreview *createPreview(QWidget *parent) override;
    QString doctype() override;
    QString title() override;
    void setupColumns() override;
    // A new, empty editor window of this kind from the document factory.
    DocumentWidget *newDocument(QWidget *parent);

protected slots:
    void reloadModel() override;
};
