#pragma once
// Enters the record kind "user" (editor window and, once built, its list)
// into the document registry.
namespace Registers {

void registerUserKind();

} // namespace Registers
