// DebugMonitor: starts a program under the debugger API and prints every string the program sends
// to the debugger (OutputDebugString) as one line of UTF-8 on standard output, so that a host's
// trace lines can be watched in a console or captured to a file.
//
//   DebugMonitor program [arguments...]
//
// Exits with the program's exit code; 2 for a missing program name, 1 when it cannot be started.
// Only the program itself is debugged, not the processes it starts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace
{

constexpr int kUsageExitCode = 2;
constexpr int kStartFailedExitCode = 1;

void WriteAll(HANDLE out, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
        {
            return;
        }
        done += written;
    }
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
    {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

// The command line after the monitor's own name, exactly as it was given, so that the program
// and its arguments keep their quoting. The first token follows the loader's rule: quoted up to
// the next quote, or else up to the first blank.
std::wstring ProgramCommandLine()
{
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"')
    {
        ++p;
        while (*p != 0 && *p != L'"')
        {
            ++p;
        }
        if (*p == L'"')
        {
            ++p;
        }
    }
    else
    {
        while (*p != 0 && *p != L' ' && *p != L'\t')
        {
            ++p;
        }
    }
    while (*p == L' ' || *p == L'\t')
    {
        ++p;
    }
    return p;
}

// The text of one debugger string, up to its first NUL. Most systems, Wine included, hand a
// debugger that uses WaitForDebugEvent the text in the ANSI code page even when the program
// called OutputDebugStringW; the length counts the terminator.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : sizeof(char);
    std::vector<char> bytes(info.nDebugStringLength * unit);
    SIZE_T read = 0;
    if (bytes.empty() ||
        !ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read))
    {
        return {};
    }
    std::wstring text;
    if (info.fUnicode)
    {
        text.resize(read / sizeof(wchar_t));
        CopyMemory(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    }
    else
    {
        const int size =
            MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), nullptr, 0);
        text.resize(static_cast<size_t>(size));
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(read), &text[0], size);
    }
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
    {
        text.resize(end);
    }
    return text;
}

// Trace lines usually end with a line break of their own; the monitor ends every line itself.
void StripOneLineEnd(std::wstring& text)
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

void CloseIfValid(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(handle);
    }
}

DWORD Monitor(HANDLE process, HANDLE out)
{
    DWORD exitCode = 0;
    for (bool running = true; running;)
    {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE))
        {
            GetExitCodeProcess(process, &exitCode);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseIfValid(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseIfValid(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
        {
            std::wstring text = ReadDebugString(process, event.u.DebugString);
            StripOneLineEnd(text);
            WriteAll(out, ToUtf8(text) + "\n");
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint (and any DebugBreak) is ours to pass; every other
            // exception goes back to the program's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
            {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            exitCode = event.u.ExitProcess.dwExitCode;
            running = false;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    return exitCode;
}

} // namespace

int main()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = ProgramCommandLine();
    if (commandLine.empty())
    {
        WriteAll(err, "usage: DebugMonitor program [arguments...]\n");
        return kUsageExitCode;
    }

    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD consoleMode = 0;
    if (GetConsoleMode(out, &consoleMode))
    {
        SetConsoleOutputCP(CP_UTF8);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &child))
    {
        const DWORD error = GetLastError();
        WriteAll(err, "DebugMonitor: cannot start " + ToUtf8(commandLine) + " (error " +
                          std::to_string(error) + ")\n");
        return kStartFailedExitCode;
    }
    CloseHandle(child.hThread);
    const DWORD exitCode = Monitor(child.hProcess, out);
    CloseHandle(child.hProcess);
    return static_cast<int>(exitCode);
}
