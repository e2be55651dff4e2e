#pragma once
// Forwards to the one Czech system-error table in platform/.
#include "platform/systemerror.h"
