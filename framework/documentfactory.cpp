/*
 * Turns record kinds into editor windows and record lists through the document registry, and
 * checks that the registry made the expected class. createDocumentWindow returns the window
 * untouched. openDocumentWindow also shows a newly made window and loads the record into it, while
 * a window already open comes back as it is. A kind with no maker gives nullptr and a debug
 * message. A maker that built the wrong class has its widget deleted and a warning logged.
 */
#include "framework/documentfactory.h"

#include <QDebug>
#include <QWidget>

#include "core/documentregistry.h"
#include "framework/documentwidget.h"

#include "framework/abstractdocumentlistwidget.h"

namespace {

// The made widget as T; nullptr (and the widget gone) when nothing or
// something else was made.
template<typename T>
T *checked(QWidget *made, const QByteArray &doctype, const char *function)
{
    if (!made) {
        qDebug().noquote() << function << "no maker entered for the kind" << doctype;
        return nullptr;
    }
    // qobject_cast gives nullptr for a widget that is not a T; that widget is deleted so it does
    // not stay under the parent.
    auto *result = qobject_cast<T *>(made);
    if (!result) {
        qWarning().noquote() << function << "the kind" << doctype << "made a" << made->metaObject()->className();
        delete made;
    }
    return result;
}

// An open window was checked when it was made, and is not deleted here.
DocumentWidget *documentWindow(QWidget *window, bool isNew, const QByteArray &doctype, const char *function)
{
    // Only a freshly made window goes through checked(), so only a freshly made widget can be
    // deleted for its wrong class.
    if (window && !isNew)
        return qobject_cast<DocumentWidget *>(window);
    return checked<DocumentWidget>(window, doctype, function);
}

} // namespace

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, bool *made)
{
    bool isNew = false;
    QWidget *window = DocumentRegistry::createWindow(doctype, parent, id, &isNew);
    if (made)
        *made = isNew;
    return documentWindow(window, isNew, doctype, "createDocumentWindow:");
}

DocumentWidget *createDocumentWindow(QWidget *parent, const QByteArray &doctype)
{
    return createDocumentWindow(doctype, parent);
}

AbstractDocumentListWidget *createDocumentList(const QByteArray &doctype, QWidget *parent, bool chooseMode)
{
    return checked<AbstractDocumentListWidget>(DocumentRegistry::createList(doctype, parent, chooseMode), doctype,
                                               "createDocumentList:");
}

DocumentWidget *openDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, bool *made)
{
    return openDocumentWindow(doctype, parent, id, {}, made);
}

DocumentWidget *openDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id,
                                   const std::function<DocumentWidget *(QWidget *parent)> &make, bool *made)
{
    bool isNew = false;
    // A given make is wrapped into the QWidget-returning maker that the registry takes; without
    // make, the plain registry call is used.
    QWidget *window =
        make ? DocumentRegistry::createWindow(
                   doctype, parent, id, [&make](QWidget *in) -> QWidget * { return make(in); }, &isNew)
             : DocumentRegistry::createWindow(doctype, parent, id, &isNew);
    DocumentWidget *document = documentWindow(window, isNew, doctype, "openDocumentWindow:");
    // *made is also false when the check dropped a window the registry had just made.
    if (made)
        *made = document && isNew;
    if (document && isNew) {
        document->show();
        document->slotLoad(id);
    }
    return document;
}
