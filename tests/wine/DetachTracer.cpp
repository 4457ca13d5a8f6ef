// A module that binds OrvAdLog.dll only after it was loaded itself, so that at process exit it
// detaches after the library: its DLL_PROCESS_DETACH then traces into a logger already destroyed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace
{

using TraceFunction = void(__cdecl*)(const wchar_t* format, ...);

TraceFunction g_trace = nullptr;

} // namespace

// Loads the library from beside this module's host and traces once. False when it cannot.
extern "C" __declspec(dllexport) BOOL __cdecl ArmDetachTracer(const wchar_t* libraryPath);

extern "C" __declspec(dllexport) BOOL __cdecl ArmDetachTracer(const wchar_t* libraryPath)
{
    const HMODULE library = LoadLibraryW(libraryPath);
    if (library == nullptr)
    {
        return FALSE;
    }
    g_trace = reinterpret_cast<TraceFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "TraceI")));
    if (g_trace == nullptr)
    {
        return FALSE;
    }
    g_trace(L"detach tracer: armed");
    return TRUE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    // Only at process exit: a FreeLibrary of this module would come before the library's.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr && g_trace != nullptr)
    {
        g_trace(L"detach tracer: from detach, %s %d", L"text", 42);
    }
    return TRUE;
}
