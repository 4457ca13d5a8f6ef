/*
 * Drives the receiving side of a Windows debugging session, one event at a time. A caller picks a
 * wait function, builds a session around it and calls Step until Ended; an event that arrives is
 * answered before Step returns, because the debuggee stands still until then. The process-creation
 * event supplies the handle through which later strings and module headers are read. Module loads
 * and unloads maintain a list that ModuleOf searches to turn an address into a file name and
 * offset.
 */
#include "tools/debugger/DebugSession.h"

#include <algorithm>
#include <vector>

namespace qzDebug
{

void CHandle::Reset(HANDLE handle)
{
    CloseIfValid(m_handle);
    m_handle = handle;
}

void CloseIfValid(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(handle);
    }
}

std::wstring FromAnsi(const char* text, int length)
{
    if (length <= 0)
    {
        return {};
    }
    // With an explicit length the conversion neither needs nor adds a terminator, so an embedded
    // NUL passes through and is left for ReadDebugString to cut at.
    const int size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], size);
    return wide;
}

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    // The length is taken in characters: 6 means 12 bytes for UTF-16 and 6 for ANSI.
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : sizeof(char);
    std::vector<char> bytes(static_cast<size_t>(info.nDebugStringLength) * unit);
    SIZE_T read = 0;
    if (bytes.empty() ||
        !ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read))
    {
        return {};
    }
    std::wstring text;
    if (info.fUnicode)
    {
        text.assign(read / sizeof(wchar_t), L'\0');
        CopyMemory(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    }
    else
    {
        text = FromAnsi(bytes.data(), static_cast<int>(read));
    }
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
    {
        text.resize(end);
    }
    return text;
}

void StripLineEnd(std::wstring& text)
{
    // Takes off one line end at most: "a\n\n" becomes "a\n", and a lone CR stays.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0)
    {
        text.resize(text.size() - 2);
    }
    else if (!text.empty() && text.back() == L'\n')
    {
        text.pop_back();
    }
}

bool IsDebuggerBreakpoint(DWORD code)
{
    return code == EXCEPTION_BREAKPOINT || code == kWow64Breakpoint;
}

DebugWait ChooseDebugEventWait()
{
    // Looked up at run time because a static import would keep the program from loading where the
    // function does not exist.
    const FARPROC ex = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForDebugEventEx");
    if (ex == nullptr)
    {
        return {WaitForDebugEvent,
                "this system gives debuggers the strings in the ANSI code page (it has no "
                "WaitForDebugEventEx), so characters outside it arrive as ? or a look-alike; the "
                "log file keeps the exact text."};
    }
    return {reinterpret_cast<WaitFunction>(reinterpret_cast<void (*)()>(ex)), nullptr};
}

CDetachOnExit::CDetachOnExit(DWORD pid) : m_pid(pid)
{
    // By default the system ends the debuggees when the debugging thread exits; turning that off
    // also covers exits where the destructor never runs.
    DebugSetProcessKillOnExit(FALSE);
}

CDetachOnExit::~CDetachOnExit()
{
    if (m_pid != 0)
    {
        DebugActiveProcessStop(m_pid);
    }
}

CDebugSession::CDebugSession(WaitFunction wait, StringHandler onString)
    : m_wait(wait), m_onString(std::move(onString))
{
}

bool CDebugSession::Step(DWORD limitMs)
{
    DEBUG_EVENT event = {};
    if (!m_wait(&event, limitMs))
    {
        return false;
    }
    // Continues the event on every way out of Step, a throwing handler included. It refers to the
    // event, which therefore has to be declared before it.
    struct Continuation
    {
        const DEBUG_EVENT& event;
        DWORD status;
        ~Continuation() { ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status); }
    } continuation{event, DBG_CONTINUE};
    DWORD& status = continuation.status;
    switch (event.dwDebugEventCode)
    {
    case CREATE_PROCESS_DEBUG_EVENT:
        // Must be set before Loaded, which reads the image headers through it.
        m_process = event.u.CreateProcessInfo.hProcess;
        Loaded(event.u.CreateProcessInfo.lpBaseOfImage, event.u.CreateProcessInfo.hFile);
        CloseIfValid(event.u.CreateProcessInfo.hFile);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        Loaded(event.u.LoadDll.lpBaseOfDll, event.u.LoadDll.hFile);
        CloseIfValid(event.u.LoadDll.hFile);
        break;
    case UNLOAD_DLL_DEBUG_EVENT:
    {
        const auto base = reinterpret_cast<uintptr_t>(event.u.UnloadDll.lpBaseOfDll);
        // A later module may be loaded at the same base, and a stale entry would then give
        // ModuleOf the wrong name.
        m_modules.erase(std::remove_if(m_modules.begin(), m_modules.end(),
                                       [base](const Module& module)
                                       { return module.base == base; }),
                        m_modules.end());
        break;
    }
    case OUTPUT_DEBUG_STRING_EVENT:
        m_onString(event.dwProcessId, ReadDebugString(m_process, event.u.DebugString));
        break;
    case EXCEPTION_DEBUG_EVENT:
        if (!IsDebuggerBreakpoint(event.u.Exception.ExceptionRecord.ExceptionCode))
        {
            status = DBG_EXCEPTION_NOT_HANDLED;
            // A first-chance exception may still be handled by the debuggee, so only the second
            // report counts as a crash, and the first crash is kept.
            if (event.u.Exception.dwFirstChance == 0 && !m_crashed)
            {
                m_crashed = true;
                m_crash = event.u.Exception.ExceptionRecord;
            }
        }
        break;
    case EXIT_PROCESS_DEBUG_EVENT:
        m_exitCode = event.u.ExitProcess.dwExitCode;
        m_ended = true;
        break;
    default:
        break;
    }
    return true;
}

void CDebugSession::Loaded(const void* base, HANDLE file)
{
    // e_lfanew at 0x3C; SizeOfImage 56 bytes into the optional header, after the 4-byte
    // signature and the 20-byte file header, in PE32 and PE32+ alike.
    LONG headers = 0;
    DWORD size = 0;
    const auto at = [base](uintptr_t offset)
    { return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset); };
    if (m_process == nullptr || base == nullptr ||
        !ReadProcessMemory(m_process, at(0x3C), &headers, sizeof headers, nullptr) ||
        headers <= 0 ||
        !ReadProcessMemory(m_process, at(static_cast<uintptr_t>(headers) + 4 + 20 + 56), &size,
                           sizeof size, nullptr) ||
        size == 0)
    {
        return;
    }
    std::wstring name;
    if (file != nullptr && file != INVALID_HANDLE_VALUE)
    {
        std::vector<wchar_t> path(MAX_PATH);
        DWORD length = GetFinalPathNameByHandleW(file, path.data(), MAX_PATH, FILE_NAME_NORMALIZED);
        // On success the result excludes the terminator; when the buffer is too small it is the
        // size needed. A result of 300 leads to a second call with 301 characters, and the check
        // below rejects a call that failed again.
        if (length >= MAX_PATH)
        {
            path.resize(length + 1);
            length = GetFinalPathNameByHandleW(file, path.data(), length + 1, FILE_NAME_NORMALIZED);
        }
        if (length != 0 && length < path.size())
        {
            name.assign(path.data(), length);
            const size_t slash = name.find_last_of(L"\\/");
            name = slash == std::wstring::npos ? name : name.substr(slash + 1);
        }
    }
    // A module without a name is not recorded, so ModuleOf returns false for addresses inside it.
    if (!name.empty())
    {
        m_modules.push_back({reinterpret_cast<uintptr_t>(base), size, std::move(name)});
    }
}

bool CDebugSession::ModuleOf(const void* address, std::wstring& name, uintptr_t& offset) const
{
    const auto value = reinterpret_cast<uintptr_t>(address);
    for (const Module& module : m_modules)
    {
        // Testing the base first keeps the unsigned subtraction from wrapping. With base 0x10000
        // and size 0x3000, 0x12FFF gives offset 0x2FFF and 0x13000 is outside.
        if (value >= module.base && value - module.base < module.size)
        {
            name = module.name;
            offset = value - module.base;
            return true;
        }
    }
    return false;
}

} // namespace qzDebug
