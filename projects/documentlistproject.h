#pragma once
// The list of every project (record kind "project") with its preview pane:
// number, type, marks for signed, time-stamped and sent, creation date, GP
// number, the names of the cadastral areas of its files, name and note.
#include "framework/abstractdocumentlistwidget.h"

class DocumentListProject : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    DocumentListProject(QWidget *parent, bool chooseMode);
    ~DocumentListProject() override;

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
    // The data store reports its own failures; the next reload shows what is
    // left. Only the project the row was read from: its id and creation time.
    RowDeletion deleteDocument(const QVariant &id, const QVariant &loaded) override;
    QString notLoadedText(const QModelIndex &row) override;
    // A selection holding a running project deletes nothing: the run stores
    // its dates and book entry under the project's id. Says which one runs.
    bool refusesDeletion(const QModelIndexList &rows) override;
    AbstractDocumentPreview *createPreview(QWidget *parent) override;
    QString doctype() override;
    QString title() override;
    void setupColumns() override;
    void setupView() override;
    // A new, empty editor window of this kind from the document factory.
    virtual DocumentWidget *newDocument(QWidget *parent);

protected slots:
    void reloadModel() override;
};
