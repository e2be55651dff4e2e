#pragma once
// The editor window of one time-stamp authority (record kind "timeauth").
#include "framework/documentwidget.h"

class DocumentTimeAuthForm;

class DocumentTimeAuth : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentTimeAuth(QWidget *parent);
    ~DocumentTimeAuth() override;

    QString settingsName() const override;
    // Never refused: the data store first resets the users' and projects' references.
    bool deleteDocument(const QVariant &id) override;

protected:
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;

private:
    DocumentTimeAuthForm *m_form;
};
