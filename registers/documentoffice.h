#pragma once
// The editor window of one cadastral office (record kind "office").
#include "framework/documentwidget.h"

class DocumentOfficeForm;

class DocumentOffice : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentOffice(QWidget *parent);
    ~DocumentOffice() override;

    QString settingsName() const override;
    // A deletion the data store refuses (a project names the office) is
    // shown by the data store; the list reloads and keeps the row.
    bool deleteDocument(const QVariant &id) override;

protected:
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;

private:
    DocumentOfficeForm *m_form;
};
