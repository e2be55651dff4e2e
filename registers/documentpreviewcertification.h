#pragma once
// The preview pane of the certification book: one entry with its latest date
// and a link to its project, which opens the project's editor window.
#include <memory>

#include "framework/abstractdocumentpreview.h"

namespace Ui {
class DocumentPreviewCertification;
}

class DocumentPreviewCertification : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewCertification(QWidget *parent);
    ~DocumentPreviewCertification() override;

public slots:
    // Every label emptied first; an id matching no entry leaves them empty.
    void slotLoad(const QVariant &id) override;

private slots:
    // "project:///<id>": the project's editor window, owned by this pane; anything else opens nothing.
    void slotOpenLink(const QString &link);

private:
    const std::unique_ptr<Ui::DocumentPreviewCertification> m_ui;
};
