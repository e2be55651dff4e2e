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

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent)
{
    return checked<DocumentWidget>(DocumentRegistry::createWindow(doctype, parent), doctype, "createDocumentWindow:");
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
