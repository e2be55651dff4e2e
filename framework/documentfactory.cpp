#include "framework/documentfactory.h"

#include <QDebug>
#include <QWidget>

#include "core/documentregistry.h"
#include "framework/documentwidget.h"

#if __has_include("framework/abstractdocumentlistwidget.h")
#include "framework/abstractdocumentlistwidget.h"
#define STILMAR_HAS_DOCUMENT_LIST 1
#endif

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent)
{
    QWidget *made = DocumentRegistry::createWindow(doctype, parent);
    if (!made) {
        qDebug().noquote() << "createDocumentWindow: no editor window for the kind" << doctype;
        return nullptr;
    }
    auto *window = qobject_cast<DocumentWidget *>(made);
    if (!window) {
        qWarning().noquote() << "createDocumentWindow: the kind" << doctype << "made no editor window";
        delete made;
    }
    return window;
}

DocumentWidget *createDocumentWindow(QWidget *parent, const QByteArray &doctype)
{
    return createDocumentWindow(doctype, parent);
}

#ifdef STILMAR_HAS_DOCUMENT_LIST
AbstractDocumentListWidget *createDocumentList(const QByteArray &doctype, QWidget *parent, bool chooseMode)
{
    QWidget *made = DocumentRegistry::createList(doctype, parent, chooseMode);
    if (!made) {
        qDebug().noquote() << "createDocumentList: no record list for the kind" << doctype;
        return nullptr;
    }
    auto *list = qobject_cast<AbstractDocumentListWidget *>(made);
    if (!list) {
        qWarning().noquote() << "createDocumentList: the kind" << doctype << "made no record list";
        delete made;
    }
    return list;
}
#endif
