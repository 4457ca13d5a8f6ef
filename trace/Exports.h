// The exported trace calls as the library's own code sees them, with the seam's wide character
// (on Windows the same declarations as include/OrvAdLog.h).
#pragma once

#include "platform/Platform.h"

extern "C"
{
    void __cdecl TraceI(const WCHAR* format, ...);
    void __cdecl TraceW(const WCHAR* format, ...);
    void __cdecl TraceE(const WCHAR* format, ...);
}
