// The process-wide objects of the DLL, wired together here and nowhere below.
#pragma once

#include "options/RegDebugOutput.h"

#include <atomic>

extern CRegDebugOutput g_DebugOutput;

// The gate a rejected trace reads, with two loads and no call: g_DebugOutput's from the end of
// its construction to the start of its destruction, else a word that rejects every trace. A
// module can still call in outside that time: one that detaches after this library at process
// exit, a late atexit handler. Constant-initialised and never destroyed, the pointer and that
// word stay readable then, while the logger's own members (its strings, its vtable) are gone.
// Both are defined with the exported calls (Exports.cpp), which then reach them without the
// extra load of a pointer that a 64-bit build spends on a variable of another unit.
extern std::atomic<const CDebugOutput::CGate*> g_pDebugOutputGate;
extern const CDebugOutput::CGate g_debugOutputClosedGate;
