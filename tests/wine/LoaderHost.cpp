// LoaderHost: the host of the loader-lock and process-exit tests. It finds OrvAdLog.dll and the
// two tracer modules beside itself and loads the library itself, so the library's first trace
// happens where the mode puts it.
//
//   LoaderHost --race      the main thread makes the first trace while another thread is inside
//                          the attach tracer's DllMain, holding the loader lock, which traces too
//   LoaderHost --dllmain   the attach tracer's DllMain makes the first trace; no other thread
//   LoaderHost --detach    the detach tracer binds the library after it was loaded itself and
//                          traces from its own detach, after the library's, at process exit
//
// Exit codes: 0 done, 10 bad option, 11 a module did not load, 12 the DllMain did not start,
// 13 the two threads did not finish in time (they deadlocked: the process ends itself without
// running any detach, which would wait for the loader lock too).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

enum HostExit
{
    kDone = 0,
    kBadOption = 10,
    kLoadFailed = 11,
    kNoDllMain = 12,
    kDeadlocked = 13,
};

constexpr DWORD kThreadLimitMs = 15000;

using TraceFunction = void(__cdecl*)(const wchar_t* format, ...);
using ArmFunction = BOOL(__cdecl*)(const wchar_t* libraryPath);

std::wstring Beside(const wchar_t* file)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir.erase(dir.find_last_of(L'\\') + 1);
    return dir + file;
}

template <typename Function> Function Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

DWORD WINAPI LoadAttachTracer(LPVOID)
{
    return LoadLibraryW(Beside(L"orvadlog_attach_tracer.dll").c_str()) != nullptr ? 0 : 1;
}

int Race()
{
    const HMODULE library = LoadLibraryW(Beside(L"OrvAdLog.dll").c_str());
    const auto trace = library != nullptr ? Resolve<TraceFunction>(library, "TraceI") : nullptr;
    if (trace == nullptr)
    {
        return kLoadFailed;
    }
    wchar_t eventName[64];
    std::swprintf(eventName, 64, L"orvadlog-loader-host-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, eventName);
    SetEnvironmentVariableW(L"QZ_ATTACH_EVENT", eventName);
    SetEnvironmentVariableW(L"QZ_ATTACH_DELAY", L"100");
    const HANDLE thread = CreateThread(nullptr, 0, LoadAttachTracer, nullptr, 0, nullptr);
    if (started == nullptr || thread == nullptr)
    {
        return kLoadFailed;
    }
    if (WaitForSingleObject(started, kThreadLimitMs) != WAIT_OBJECT_0)
    {
        return kNoDllMain;
    }
    trace(L"loader host: first trace, thread 0x%04X", GetCurrentThreadId());
    if (WaitForSingleObject(thread, kThreadLimitMs) != WAIT_OBJECT_0)
    {
        TerminateProcess(GetCurrentProcess(), kDeadlocked);
    }
    DWORD loaded = 1;
    GetExitCodeThread(thread, &loaded);
    return loaded == 0 ? kDone : kLoadFailed;
}

int DllMainOnly()
{
    return LoadLibraryW(Beside(L"orvadlog_attach_tracer.dll").c_str()) != nullptr ? kDone
                                                                                  : kLoadFailed;
}

int Detach()
{
    const HMODULE tracer = LoadLibraryW(Beside(L"orvadlog_detach_tracer.dll").c_str());
    const auto arm = tracer != nullptr ? Resolve<ArmFunction>(tracer, "ArmDetachTracer") : nullptr;
    if (arm == nullptr || !arm(Beside(L"OrvAdLog.dll").c_str()))
    {
        return kLoadFailed;
    }
    return kDone; // the tracer's detach runs during the exit that follows
}

} // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
    {
        return kBadOption;
    }
    const std::wstring mode = argv[1];
    if (mode == L"--race")
    {
        return Race();
    }
    if (mode == L"--dllmain")
    {
        return DllMainOnly();
    }
    if (mode == L"--detach")
    {
        return Detach();
    }
    return kBadOption;
}
