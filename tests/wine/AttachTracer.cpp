// A module that traces from its DllMain at process attach, while the loader lock is held. It
// imports OrvAdLog.dll the usual way. When QZ_ATTACH_EVENT names an event, DllMain sets it and
// sleeps QZ_ATTACH_DELAY milliseconds before it traces, so that another thread can make the
// process's first trace meanwhile and be waiting for the loader lock. With QZ_ATTACH_ERROR set
// its line is an error, which the Event Log output reports under that loader lock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "OrvAdLog.h"

#include <cwchar>

namespace
{

void SignalAndWait()
{
    wchar_t name[128] = {};
    if (GetEnvironmentVariableW(L"QZ_ATTACH_EVENT", name, 128) == 0)
    {
        return;
    }
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event != nullptr)
    {
        SetEvent(event);
        CloseHandle(event);
    }
    wchar_t delay[16] = {};
    if (GetEnvironmentVariableW(L"QZ_ATTACH_DELAY", delay, 16) != 0)
    {
        Sleep(static_cast<DWORD>(std::wcstoul(delay, nullptr, 10)));
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        SignalAndWait();
        if (GetEnvironmentVariableW(L"QZ_ATTACH_ERROR", nullptr, 0) != 0)
        {
            TraceE(L"attach tracer: an error from DllMain, thread 0x%04X", GetCurrentThreadId());
        }
        else
        {
            TraceI(L"attach tracer: from DllMain, thread 0x%04X", GetCurrentThreadId());
        }
    }
    return TRUE;
}
