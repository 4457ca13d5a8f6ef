// The process-wide objects of the DLL, wired together here and nowhere below.
#pragma once

#include "options/RegDebugOutput.h"

#include <atomic>

extern CRegDebugOutput g_DebugOutput;

// True from the end of g_DebugOutput's construction to the start of its destruction. A module
// can still call in after that: one that detaches after this library at process exit, a late
// atexit handler. Constant-initialised and never destroyed, this flag stays readable then, while
// the logger's own members (its strings, even its vtable pointer) are gone.
extern std::atomic<bool> g_bDebugOutputLive;
