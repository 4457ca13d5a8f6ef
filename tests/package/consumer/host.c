/* A C99 host of the package tests: three trace calls, each of which must leave the caller's
 * last-error code as it was. Exits 0 when every call did, 1 otherwise. */
#include <windows.h>

#include "OrvAdLog.h"

int main(void)
{
    int kept = 1;
    SetLastError(ERROR_ACCESS_DENIED);
    TraceI(L"%hs host: information %d", "C", 42);
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    TraceW(L"%hs host: wide %s, narrow %hs", "C", L"W\u00e4rme", "cold");
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    TraceE(L"%hs host: error 0x%08lX", "C", (unsigned long)E_ACCESSDENIED);
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    return kept ? 0 : 1;
}
