#pragma once
// The searchable list of all cadastral areas with its preview pane (record
// kind "katastr"). Over thirteen thousand rows: one query, one model reset.
#include "framework/abstractdocumentlistwidget.h"

class DocumentListKatastr : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    DocumentListKatastr(QWidget *parent, bool chooseMode);
    ~DocumentListKatastr() override;

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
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
