/*
 * Enters each register record kind into the document registry under its document type. Each kind
 * pairs an editor window class with a list class, so the registry can build either one when it is
 * asked.
 */
#include "registers/registers.h"

#include "core/documentregistry.h"
#include "registers/documentcertification.h"
#include "registers/documentkatastr.h"
#include "registers/documentlistcertification.h"
#include "registers/documentlistkatastr.h"
#include "registers/documentlistoffice.h"
#include "registers/documentlisttimeauth.h"
#include "registers/documentoffice.h"
#include "registers/documenttimeauth.h"
#include "registers/documentlistuser.h"
#include "registers/documentuser.h"

namespace Registers {

namespace {

// Both factories are captureless lambdas, and the list factory passes chooseMode on to the list's
// constructor.
template <typename Window, typename List>
void enter(const QByteArray &doctype)
{
    DocumentRegistry::registerKind(
        doctype, [](QWidget *parent) -> QWidget * { return new Window(parent); },
        [](QWidget *parent, bool chooseMode) -> QWidget * { return new List(parent, chooseMode); });
}

} // namespace

void registerDocumentKinds()
{
    enter<DocumentOffice, DocumentListOffice>("office");
    enter<DocumentKatastr, DocumentListKatastr>("katastr");
    enter<DocumentTimeAuth, DocumentListTimeAuth>("timeauth");
    enter<DocumentCertification, DocumentListCertification>("certification");
    enter<DocumentUser, DocumentListUser>("user");
}

} // namespace Registers
