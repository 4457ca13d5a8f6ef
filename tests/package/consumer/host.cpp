// A C++17 host of the package tests: the same three trace calls as the C host, the warning from a
// second thread, each of which must leave the calling thread's last-error code as it was. Exits 0
// when every call did, 1 otherwise.
#include "OrvAdLog.h"

#include <windows.h>

#include <string>
#include <thread>

namespace
{

bool Kept()
{
    return GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

int main()
{
    const std::string name = "C++";
    SetLastError(ERROR_ACCESS_DENIED);
    TraceI(L"%hs host: information %d", name.c_str(), 42);
    bool kept = Kept();
    std::thread worker(
        [&]
        {
            const std::wstring wide = L"W\u00e4rme";
            SetLastError(ERROR_ACCESS_DENIED);
            TraceW(L"%hs host: wide %s, narrow %hs", name.c_str(), wide.c_str(), "cold");
            kept = Kept() && kept;
        });
    worker.join();
    SetLastError(ERROR_ACCESS_DENIED);
    TraceE(L"%hs host: error 0x%08lX", name.c_str(), static_cast<unsigned long>(E_ACCESSDENIED));
    kept = Kept() && kept;
    return kept ? 0 : 1;
}
