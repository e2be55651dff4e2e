#pragma once
// The editor window of one cadastral area (record kind "katastr").
#include "framework/documentwidget.h"

class DocumentKatastrForm;

class DocumentKatastr : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentKatastr(QWidget *parent);
    ~DocumentKatastr() override;

    QString settingsName() const override;
    // Never refused.
    bool deleteDocument(const QVariant &id) override;

protected:
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;

private:
    DocumentKatastrForm *m_form;
};
