// The process-wide objects of the DLL, wired together here and nowhere below.
#pragma once

#include "options/RegDebugOutput.h"

#include <atomic>
#include <cstdint>

extern CRegDebugOutput g_DebugOutput;

// The logger's gate (CDebugOutput::GateDistance), where the exported calls read it in one load:
// zero, which rejects every trace, until the end of g_DebugOutput's construction and again from
// the start of its destruction. A module can still call in after that: one that detaches after
// this library at process exit, a late atexit handler. Constant-initialised and never destroyed,
// the gate stays readable then, while the logger's own members (its strings, even its vtable
// pointer) are gone.
extern std::atomic<uint32_t> g_nDebugOutputGate;
