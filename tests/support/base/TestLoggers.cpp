// Variadic front door to the logger's trace members.
#include "tests/support/base/TestLoggers.h"

namespace qzTest
{

void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceArgs(log, type, format, args);
    va_end(args);
}

void TraceArgs(CDebugOutput& log, LONG type, const WCHAR* format, va_list args)
{
    switch (type)
    {
    case 1:
        log.TraceI(format, args);
        break;
    case 2:
        log.TraceW(format, args);
        break;
    case 3:
        log.TraceE(format, args);
        break;
    default:
        log.TraceV(type, format, args);
        break;
    }
}

} // namespace qzTest
