// The library's process-wide objects.
#pragma once

#include "options/RegDebugOutput.h"

extern CRegDebugOutput g_DebugOutput;
