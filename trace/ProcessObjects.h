// The library's process-wide objects.
#pragma once

#include "trace/DebugOutput.h"

extern CDebugOutput g_DebugOutput;
