#pragma once
// The register documents: editor windows, forms, lists and previews of the
// user profiles, the cadastral offices and areas, the time-stamp authorities
// and the certification book. The program enters their record kinds once at start.
namespace Registers {

// Enters every register kind (editor window and list) into the document registry.
void registerDocumentKinds();

} // namespace Registers
