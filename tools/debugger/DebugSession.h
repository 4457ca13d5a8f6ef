// One debugging session over the debugger API, shared by orvlog run and attach and by
// DebugMonitor: the debug events of one debuggee, its strings read whole from its memory, and the
// breakpoints that are the debugger's to pass. Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzDebug
{

// STATUS_WX86_BREAKPOINT: the breakpoint a 32-bit process on a 64-bit system reports to a 64-bit
// debugger, at its start and when it is attached to.
constexpr DWORD kWow64Breakpoint = 0x4000001F;

// Closes a handle when it goes out of scope or is replaced.
class CHandle
{
public:
    explicit CHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CHandle() { Reset(nullptr); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    HANDLE Get() const { return m_handle; }
    void Reset(HANDLE handle);

private:
    HANDLE m_handle;
};

void CloseIfValid(HANDLE handle);

// Text in the ANSI code page, as the system hands it to debuggers and to the shared buffer.
std::wstring FromAnsi(const char* text, int length);

// The text of one debugger string, up to its first NUL. The length counts the terminator.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info);

// A trace line's own line end, CR LF or LF, taken off: whoever prints it ends every line itself.
void StripLineEnd(std::wstring& text);

// The breakpoints of the loader and of an attach, in either bitness, and any DebugBreak: the
// debugger passes them. Every other exception goes back to the debuggee's own handlers.
bool IsDebuggerBreakpoint(DWORD code);

using WaitFunction = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

struct DebugWait
{
    WaitFunction wait;
    // What the user loses with the fallback, one sentence without a line end; null without it.
    const char* note;
};

// WaitForDebugEventEx where the system has it, which gives the strings in UTF-16 as sent; else
// WaitForDebugEvent, which gives them in the ANSI code page, with the note that says so.
DebugWait ChooseDebugEventWait();

// Leaves the debuggee running when its debugger stops before it ends, by any path, an exception's
// or the debugger's own end included: the system then neither ends it with the debugger nor holds
// it at an event.
class CDetachOnExit
{
public:
    explicit CDetachOnExit(DWORD pid);
    ~CDetachOnExit();
    CDetachOnExit(const CDetachOnExit&) = delete;
    CDetachOnExit& operator=(const CDetachOnExit&) = delete;

    // The debuggee ended, or its debugger detached itself: nothing is left to do.
    void Dismiss() { m_pid = 0; }

private:
    DWORD m_pid;
};

class CDebugSession
{
public:
    using StringHandler = std::function<void(DWORD pid, std::wstring text)>;

    // wait: ChooseDebugEventWait().wait.
    CDebugSession(WaitFunction wait, StringHandler onString);

    // Waits up to limitMs for one event, handles it and lets the debuggee go on, also when the
    // string handler throws; false when none came.
    bool Step(DWORD limitMs);
    bool Ended() const { return m_ended; }
    DWORD ExitCode() const { return m_exitCode; }
    // An exception that no handler of the debuggee took: the system reported it a second time,
    // and the debuggee is ended with its code.
    bool Crashed() const { return m_crashed; }
    const EXCEPTION_RECORD& Crash() const { return m_crash; }
    // The file name of the loaded module whose image holds the address, and the address's offset
    // in it; false for none.
    bool ModuleOf(const void* address, std::wstring& name, uintptr_t& offset) const;

private:
    struct Module
    {
        uintptr_t base;
        uintptr_t size;
        std::wstring name;
    };

    // A module loaded at base, its size from its PE headers in the debuggee's memory, its name
    // from the file's handle.
    void Loaded(const void* base, HANDLE file);

    WaitFunction m_wait;
    StringHandler m_onString;
    HANDLE m_process = nullptr; // the system's, closed by it at the end of the session
    bool m_ended = false;
    DWORD m_exitCode = 0;
    bool m_crashed = false;
    EXCEPTION_RECORD m_crash = {};
    std::vector<Module> m_modules;
};

} // namespace qzDebug
