// The process-wide objects of the DLL, wired together here and nowhere below.
#pragma once

#include "options/RegDebugOutput.h"

extern CRegDebugOutput g_DebugOutput;
