#include "tools/debugger/DebugSession.h"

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
    const int size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], size);
    return wide;
}

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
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
        CloseIfValid(event.u.CreateProcessInfo.hFile);
        m_process = event.u.CreateProcessInfo.hProcess;
        break;
    case LOAD_DLL_DEBUG_EVENT:
        CloseIfValid(event.u.LoadDll.hFile);
        break;
    case OUTPUT_DEBUG_STRING_EVENT:
        m_onString(event.dwProcessId, ReadDebugString(m_process, event.u.DebugString));
        break;
    case EXCEPTION_DEBUG_EVENT:
        if (!IsDebuggerBreakpoint(event.u.Exception.ExceptionRecord.ExceptionCode))
        {
            status = DBG_EXCEPTION_NOT_HANDLED;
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

} // namespace qzDebug
