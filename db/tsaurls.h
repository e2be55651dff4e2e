#pragma once
// The time-stamp services the database ships with. The first-run wizard finds
// the rows by these URLs, and the schema scripts are generated from them, so
// they live here only. Plain C strings: the script generator uses them too.

namespace Db {
namespace Tsa {

// Row 1, the public demo service and its public demo account.
inline constexpr const char DemoName[] = "Testovací časová razítka PostSignum";
inline constexpr const char DemoUrl[] = "https://www.postsignum.cz/DEMOTSA/TSS_user/";
inline constexpr const char DemoUrl2[] = "https://www3.postsignum.cz/DEMOTSA/TSS_user/";
inline constexpr const char DemoUsername[] = "demoTSA";
inline constexpr const char DemoPassword[] = "demoTSA2010";

// The production service (password login filled in by the user).
inline constexpr const char ProductionName[] = "Časová razítka PostSignum (heslem)";
inline constexpr const char ProductionUrl[] = "https://www.postsignum.cz/TSS/TSS_user/";
inline constexpr const char ProductionUrl2[] = "https://www3.postsignum.cz/TSS/TSS_user/";

// Its backup location.
inline constexpr const char BackupName[] = "Časová razítka PostSignum, záložní lokalita (heslem)";
inline constexpr const char BackupUrl[] = "https://www.postsignum.eu/TSS/TSS_user/";
inline constexpr const char BackupUrl2[] = "https://www4.postsignum.cz/TSS/TSS_user/";

} // namespace Tsa
} // namespace Db
