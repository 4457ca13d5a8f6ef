// The library's exported trace calls. Each hands its format and arguments to the process-wide
// logger, whose trace members leave the caller's last-error code as they found it: a host that
// traces between a failing call and its own GetLastError reads its own error, not one left by the
// log file or the registry. A trace that the gate rejects, and every trace outside the logger's
// lifetime, costs three loads and two comparisons, laid out to run straight through.
#include "dll/ProcessObjects.h"

#include "OrvAdLog.h"

constexpr CDebugOutput::CGate g_debugOutputClosedGate{qzLive::kGateClosed};
CDebugOutput::CGates g_debugOutputGates{{qzLive::kGateClosed}, {&g_debugOutputClosedGate}};

extern "C" void __cdecl TraceI(const WCHAR* format, ...)
{
    if (__builtin_expect(!g_debugOutputGates.Accept(1), 1))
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
    if (__builtin_expect(!g_debugOutputGates.Accept(2), 1))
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
    if (__builtin_expect(!g_debugOutputGates.Accept(3), 1))
    {
        return;
    }
    va_list args;
    va_start(args, format);
    g_DebugOutput.TraceE(format, args);
    va_end(args);
}
