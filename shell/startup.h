#pragma once
// The start-up steps above the core: they run inside the splash's start-up,
// after the log is set up and before the splash is hidden.
#include <QString>

class Splash;

namespace Shell {

// The PDF utility's version this program is built for.
extern const QString ExpectedFexloVersion;

// Opens (creates, upgrades) the database and checks the PDF utility. A
// database that cannot be used is shown as a warning and ends the program
// with exit code 1; a missing data-protection key is told once.
void startUp(Splash *splash);

} // namespace Shell
