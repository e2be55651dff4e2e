/*
 * Enters only the editor window of the kind "user" into the document registry; its list factory is
 * left empty.
 */
#include "registers/userdocuments.h"

#include "core/documentregistry.h"
#include "registers/documentuser.h"

namespace Registers {

void registerUserKind()
{
    DocumentRegistry::registerKind(
        "user", [](QWidget *parent) -> QWidget * { return new DocumentUser(parent); }, {});
}

} // namespace Registers
