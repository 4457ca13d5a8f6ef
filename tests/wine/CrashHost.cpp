// CrashHost: a host that faults inside the library. With errors going somewhere, its one error
// has a %s argument that points into the first page, which is never mapped, so the fault happens
// in the formatter that the library calls, below the library's own frames and above this main.
// scripts/test reads the backtrace that Wine's debugger prints for the unhandled exception.
#include "OrvAdLog.h"

#include <cstdint>

int main()
{
    const auto* unmapped = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(0x10));
    TraceE(L"crash host: %s", unmapped);
    return 0;
}
