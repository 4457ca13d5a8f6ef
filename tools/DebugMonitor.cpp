// DebugMonitor: starts a program under the debugger API and prints every string the program sends
// to the debugger (OutputDebugString) as one line of UTF-8 on standard output, so that a host's
// trace lines can be watched in a console or captured to a file.
//
//   DebugMonitor program [arguments...]
//
// Exits with the program's exit code; 2 for a missing program name, 1 when it cannot be started.
// Only the program itself is debugged, not the processes it starts. The session is orvlog run's
// (tools/debugger), without its filters and prefixes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/Utf8.h"
#include "tools/debugger/DebugSession.h"

#include <string>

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
        WriteAll(err, "DebugMonitor: cannot start " + qzUtf8::ToUtf8(commandLine) + " (error " +
                          std::to_string(error) + ")\n");
        return kStartFailedExitCode;
    }
    CloseHandle(child.hThread);
    const qzDebug::CHandle process(child.hProcess);
    qzDebug::CDebugSession session(qzDebug::ChooseDebugEventWait().wait,
                                   [out](DWORD, std::wstring text)
                                   {
                                       qzDebug::StripLineEnd(text);
                                       WriteAll(out, qzUtf8::ToUtf8(text) + "\n");
                                   });
    while (!session.Ended())
    {
        if (!session.Step(INFINITE))
        {
            DWORD exitCode = 0;
            GetExitCodeProcess(process.Get(), &exitCode);
            return static_cast<int>(exitCode);
        }
    }
    return static_cast<int>(session.ExitCode());
}
