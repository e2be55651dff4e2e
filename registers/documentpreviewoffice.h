#pragma once
// The preview pane of the office list: one office's number, name, address,
// telephone, e-mail and data-box id, shown as plain text.
#include <memory>

#include "framework/abstractdocumentpreview.h"

namespace Ui {
class DocumentPreviewOffice;
}

class DocumentPreviewOffice : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewOffice(QWidget *parent);
    ~DocumentPreviewOffice() override;

public slots:
    // Empty labels for an id that matches no office.
    void slotLoad(const QVariant &id) override;

private:
    const std::unique_ptr<Ui::DocumentPreviewOffice> m_ui;
};
