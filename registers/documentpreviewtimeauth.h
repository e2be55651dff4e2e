#pragma once
// The preview pane of the authority list: name, URLs and the login kind, with
// the login certificate for a certificate login. Never the user name or password.
#include <memory>

#include "framework/abstractdocumentpreview.h"

namespace Ui {
class DocumentPreviewTimeAuth;
}

class DocumentPreviewTimeAuth : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewTimeAuth(QWidget *parent);
    ~DocumentPreviewTimeAuth() override;

public slots:
    // Every label cleared first, so an id matching nothing shows nothing of the previous authority.
    void slotLoad(const QVariant &id) override;

private:
    void showCertificate(bool visible);

    const std::unique_ptr<Ui::DocumentPreviewTimeAuth> m_ui;
};
