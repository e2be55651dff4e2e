#pragma once
// Base of the preview panes the record lists show beside their rows. The list
// calls slotLoad() with the current row's id and stop() when it stops; a pane
// may ask the list to open a record with editDoc(). The base shows nothing.
#include <QVariant>
#include <QWidget>

class AbstractDocumentPreview : public QWidget
{
    Q_OBJECT
public:
    explicit AbstractDocumentPreview(QWidget *parent = nullptr);

signals:
    void editDoc(const QVariant &id);

public slots:
    // Ends any loading still running; nothing in the base.
    virtual void stop();
    // Reads the record with that id and shows it; the base ignores every id.
    virtual void slotLoad(const QVariant &id);
};
