/* The MSVC-ABI host of the package tests, built with clang-cl for i686-pc-windows-msvc and for
 * x86_64-pc-windows-msvc and linked by lld-link with its default options against OrvAdLog.lib.
 * No Windows SDK or C runtime is at hand, so it declares the three kernel32 calls it uses and has
 * an entry point of its own. The same three trace calls as the mingw hosts, each of which must
 * leave the last-error code as it was; exits 0 when every call did, 1 otherwise. Compiles as C
 * and as C++. */
#include "OrvAdLog.h"

/* clang-format off */
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall SetLastError(unsigned long code);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
void __cdecl HostMain(void);
#ifdef __cplusplus
}
#endif
/* clang-format on */

#define ERROR_ACCESS_DENIED 5ul
#define E_ACCESSDENIED 0x80070005ul

#ifdef __cplusplus
#define HOST_NAME "MSVC C++"
#else
#define HOST_NAME "MSVC C"
#endif

void __cdecl HostMain(void)
{
    int kept = 1;
    SetLastError(ERROR_ACCESS_DENIED);
    TraceI(L"%hs host: information %d", HOST_NAME, 42);
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    TraceW(L"%hs host: wide %s, narrow %hs", HOST_NAME, L"W\u00e4rme", "cold");
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    TraceE(L"%hs host: error 0x%08lX", HOST_NAME, E_ACCESSDENIED);
    kept = kept && GetLastError() == ERROR_ACCESS_DENIED;
    ExitProcess(kept ? 0 : 1);
}
