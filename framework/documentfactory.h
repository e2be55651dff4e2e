#pragma once
// The document factory: a record kind ("user", "project", "katastr",
// "timeauth", "office", "certification") to a new editor window or record
// list of that kind. The kinds are entered by the layers that define them
// (core/documentregistry.h); a kind nobody entered gives nullptr, so the
// program runs before every kind exists. A new window is neither shown nor
// loaded: the caller connects to it, shows it and loads a record.
//
// One window per record: given the id of a record already open, the window
// open on it is raised and returned instead (*made false; its input stays).
#include <QByteArray>
#include <QVariant>

class AbstractDocumentListWidget;
class DocumentWidget;
class QWidget;

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent, const QVariant &id = QVariant(),
                                     bool *made = nullptr);
DocumentWidget *createDocumentWindow(QWidget *parent, const QByteArray &doctype);
AbstractDocumentListWidget *createDocumentList(const QByteArray &doctype, QWidget *parent, bool chooseMode);
