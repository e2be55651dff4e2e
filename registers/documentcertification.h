#pragma once
// The editor window of one certification-book entry (record kind "certification").
#include "framework/documentwidget.h"

class DocumentCertificationForm;

class DocumentCertification : public DocumentWidget
{
    Q_OBJECT
public:
    explicit DocumentCertification(QWidget *parent);
    ~DocumentCertification() override;

    QString settingsName() const override;
    // The entry's dates first, then the entry; the hub announces the change.
    bool deleteDocument(const QVariant &id) override;

protected:
    std::optional<QByteArray> storedState(const QVariant &id) override;
    bool storeUnread() const override;

private:
    DocumentCertificationForm *m_form;
};
