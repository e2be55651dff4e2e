/*
 * Empty default pane: the constructor only sets the parent, and stop and slotLoad do nothing.
 */
#include "framework/abstractdocumentpreview.h"

AbstractDocumentPreview::AbstractDocumentPreview(QWidget *parent) : QWidget(parent) {}

void AbstractDocumentPreview::stop() {}

void AbstractDocumentPreview::slotLoad(const QVariant &id)
{
    Q_UNUSED(id);
}
