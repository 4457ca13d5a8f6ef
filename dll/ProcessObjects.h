// The process-wide objects of the DLL, wired together here and nowhere below.
#pragma once

#include "options/RegDebugOutput.h"

#include <atomic>

extern CRegDebugOutput g_DebugOutput;

// The gates a rejected trace reads, with three loads and no call: g_DebugOutput's from the end of
// its construction to the start of its destruction, else gates that reject every trace. A
// module can still call in outside that time: one that detaches after this library at process
// exit, a late atexit handler. Constant-initialised and never destroyed, they stay readable
// then, while the logger's own members (its strings, its vtable) are gone.
// Both are defined with the exported calls (Exports.cpp), which then reach them without the
// extra load of a pointer that a 64-bit build spends on a variable of another unit.
extern CDebugOutput::CGates g_debugOutputGates;
extern const CDebugOutput::CGate g_debugOutputClosedGate;
