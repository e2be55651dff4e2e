#pragma once
// The preview pane of the area list: one area's number, name and office
// number, shown as plain text.
#include <memory>

#include "framework/abstractdocumentpreview.h"

namespace Ui {
class DocumentPreviewKatastr;
}

class DocumentPreviewKatastr : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewKatastr(QWidget *parent);
    ~DocumentPreviewKatastr() override;

public slots:
    // Empty labels for an id that matches no area.
    void slotLoad(const QVariant &id) override;

private:
    const std::unique_ptr<Ui::DocumentPreviewKatastr> m_ui;
};
