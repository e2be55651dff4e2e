#pragma once
// The searchable list of the time-stamp authorities with its preview pane
// (record kind "timeauth").
#include "framework/abstractdocumentlistwidget.h"

class DocumentListTimeAuth : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    DocumentListTimeAuth(QWidget *parent, bool chooseMode);
    ~DocumentListTimeAuth() override;

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
    // Never refused.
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
