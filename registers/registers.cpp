#include "registers/registers.h"

#include "core/documentregistry.h"
#include "registers/documentkatastr.h"
#include "registers/documentoffice.h"
#include "registers/documenttimeauth.h"
#include "registers/documentlistuser.h"
#include "registers/documentuser.h"

namespace Registers {

namespace {

template <typename Window>
void enter(const QByteArray &doctype)
{
    DocumentRegistry::registerKind(doctype, [](QWidget *parent) -> QWidget * { return new Window(parent); }, {});
}

} // namespace

void registerDocumentKinds()
{
    enter<DocumentOffice>("office");
    enter<DocumentKatastr>("katastr");
    enter<DocumentTimeAuth>("timeauth");
    DocumentRegistry::registerKind(
        "user", [](QWidget *parent) -> QWidget * { return new DocumentUser(parent); },
        [](QWidget *parent, bool chooseMode) -> QWidget * { return new DocumentListUser(parent, chooseMode); });
}

} // namespace Registers
