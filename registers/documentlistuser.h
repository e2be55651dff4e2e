#pragma once
// The list of user profiles (record kind "user") with its preview; it sits
// in the preferences' tab "Uživatelé".
#include "framework/abstractdocumentlistwidget.h"

class DocumentListUser : public AbstractDocumentListWidget
{
    Q_OBJECT
public:
    enum Column { Name, Company, IdNumber, Address, Email, Phone, ColumnCount };

    explicit DocumentListUser(QWidget *parent = nullptr, bool chooseMode = false);

    AbstractDocumentListWidget *newInstance(QWidget *parent, bool chooseMode) override;
    // The data store refuses a user with a project or whose certificate an
    // authority logs in with, and says why.
    RowDeletion deleteDocument(const QVariant &id, const QVariant &loaded) override;
    AbstractDocumentPreview *createPreview(QWidget *parent) override;
    QString doctype() override;
    QString title() override;
    void setupColumns() override;
    // The user editor from the document factory.
    DocumentWidget *newDocument(QWidget *parent);

protected slots:
    // Every user, in the store's order by name.
    void reloadModel() override;
};
