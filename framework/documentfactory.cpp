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
    auto *result = qobject_cast<T *>(made);
    if (!result) {
        qWarning().noquote() << function << "the kind" << doctype << "made a" << made->metaObject()->className();
        delete made;
    }
    return result;
}

} // namespace

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id, bool *made)
{
    bool isNew = false;
    QWidget *window = DocumentRegistry::createWindow(doctype, parent, id, &isNew);
    if (made)
        *made = isNew;
    // An open window was checked when it was made, and is not deleted here.
    if (window && !isNew)
        return qobject_cast<DocumentWidget *>(window);
    return checked<DocumentWidget>(window, doctype, "createDocumentWindow:");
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
