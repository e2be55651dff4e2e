#pragma once
// The document factory: a record kind ("user", "project", "katastr",
// "timeauth", "office", "certification") to a new editor window or record
// list of that kind. The kinds are entered by the layers that define them
// (core/documentregistry.h); a kind nobody entered gives nullptr, so the
// program runs before every kind exists. A new window of createDocumentWindow
// is neither shown nor loaded: the caller connects to it, shows it and loads a
// record; openDocumentWindow does both.
//
// One window per record: given the id of a record already open, the window
// open on it is raised and returned instead (*made false; its input stays).
#include <QByteArray>
#include <QVariant>
#include <functional>

class AbstractDocumentListWidget;
class DocumentWidget;
class QWidget;

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id = QVariant(),
                                     bool *made = nullptr);
DocumentWidget *createDocumentWindow(QWidget *parent, const QByteArray &doctype);
// Opens the record in its editor window: the one open on it raised (*made
// false), or a new one, from make when given, shown and loaded with the
// record (*made true). nullptr as createDocumentWindow.
DocumentWidget *openDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id,
                                   bool *made = nullptr);
DocumentWidget *openDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id,
                                   const std::function<DocumentWidget *(QWidget *parent)> &make, bool *made);
AbstractDocumentListWidget *createDocumentList(const QByteArray &doctype, QWidget *parent, bool chooseMode);
