// orvlog's composition root. orvlog runs the library's own code (its configuration load among
// it) without the DLL's process-wide logger: the support library's messages come here and are
// dropped, so that orvlog never writes trace lines of its own to the debugger output or to a log
// file beside itself. The operating-system snapshot follows, as in the DLL.
#include "OrvAdLog.h"
#include "support/OSInfo.h"

extern "C" void __cdecl TraceI(const WCHAR*, ...) {}
extern "C" void __cdecl TraceW(const WCHAR*, ...) {}
extern "C" void __cdecl TraceE(const WCHAR*, ...) {}

#include "support/OSInfoObjects.inl"
