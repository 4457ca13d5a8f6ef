// The library's exported trace calls. Each hands its format and arguments to the process-wide
// logger, whose trace members leave the caller's last-error code as they found it: a host that
// traces between a failing call and its own GetLastError reads its own error, not one left by the
// log file or the registry. A trace the threshold rejects, and any trace outside the logger's
// lifetime, costs one load and one comparison, laid out to run straight through.
#include "dll/ProcessObjects.h"

#include "OrvAdLog.h"

// Defined here, beside its readers, so that a 64-bit build reaches it directly rather than
// through an address it loads first.
std::atomic<uint32_t> g_nDebugOutputGate{0};

extern "C" void __cdecl TraceI(const WCHAR* format, ...)
{
    if (__builtin_expect(
            g_nDebugOutputGate.load(std::memory_order_acquire) < CDebugOutput::GateDistance(1), 1))
    {
        return;
    }
    va_list args;
    va_start(args, format);
    g_DebugOutput.TraceI(format, args);
    va_end(args);
}

extern "C" void __cdecl TraceW(const WCHAR* format, ...)
{
    if (__builtin_expect(
            g_nDebugOutputGate.load(std::memory_order_acquire) < CDebugOutput::GateDistance(2), 1))
    {
        return;
    }
    va_list args;
    va_start(args, format);
    g_DebugOutput.TraceW(format, args);
    va_end(args);
}

extern "C" void __cdecl TraceE(const WCHAR* format, ...)
{
    if (__builtin_expect(
            g_nDebugOutputGate.load(std::memory_order_acquire) < CDebugOutput::GateDistance(3), 1))
    {
        return;
    }
    va_list args;
    va_start(args, format);
    g_DebugOutput.TraceE(format, args);
    va_end(args);
}
