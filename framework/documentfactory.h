#pragma once
// The document factory: a record kind ("user", "project", "katastr",
// "timeauth", "office", "certification") to a new editor window or record
// list of that kind. The kinds are entered by the layers that define them
// (core/documentregistry.h); a kind nobody entered gives nullptr, so the
// program runs before every kind exists. The result is neither shown nor
// loaded: the caller connects to it, shows it and loads a record.
#include <QByteArray>

class AbstractDocumentListWidget;
class DocumentWidget;
class QWidget;

DocumentWidget *createDocumentWindow(const QByteArray &doctype, QWidget *parent);
DocumentWidget *createDocumentWindow(QWidget *parent, const QByteArray &doctype);
AbstractDocumentListWidget *createDocumentList(const QByteArray &doctype, QWidget *parent, bool chooseMode);
