// Variadic front door to the logger's trace members.
#include "tests/support/LoggerFixtures.h"

namespace qzTest
{

void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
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
    va_end(args);
}

} // namespace qzTest
