#pragma once
// The settings table lives in core/, where every layer reads it; the
// preferences dialog and the first-run wizard reach it through this name.
#include "core/settingkeys.h"
