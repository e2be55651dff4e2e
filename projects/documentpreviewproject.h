#pragma once
// The read-only pane beside the project list: the project's data, dates,
// sender and recipient, a link to its entry in the certification book, a link
// to its request's folder, and its files.
#include <QVariant>
#include <memory>

#include "framework/abstractdocumentpreview.h"

class FormlistFileModel;

namespace Ui {
class DocumentPreviewProject;
}

class DocumentPreviewProject : public AbstractDocumentPreview
{
    Q_OBJECT
public:
    explicit DocumentPreviewProject(QWidget *parent = nullptr);
    ~DocumentPreviewProject() override;

public slots:
    void slotLoad(const QVariant &id) override;

private slots:
    // "overeni:///number-year": opens that entry of the certification book.
    void slotOpenLink(const QString &link);

private:
    const std::unique_ptr<Ui::DocumentPreviewProject> m_ui;
    FormlistFileModel *m_files;
};
