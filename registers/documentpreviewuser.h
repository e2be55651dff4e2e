#pragma once
// The preview of one user in the users list: the bare values, as plain text.
#include <memory>

#include "framework/abstractdocumentpreview.h"

namespace Ui {
class DocumentPreviewUser;
}

class DocumentPreviewUser : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewUser(QWidget *parent = nullptr);
    ~DocumentPreviewUser() override;

public slots:
    // Empty labels when no single user has the id (deleted meanwhile).
    void slotLoad(const QVariant &id) override;

private:
    const std::unique_ptr<Ui::DocumentPreviewUser> m_ui;
};
