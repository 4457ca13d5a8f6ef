// ToolHost: the host of orvlog's tests. It links OrvAdLog.dll through its import library, as a
// product's module does, and traces the messages it is given.
//
//   ToolHost [--start=EVENT] [--every=MS --until=EVENT] [--number] [--say=TEXT] [--exit=N]
//            [--interrupt] LEVEL:MESSAGE...
//
// Each MESSAGE is traced in order with TraceI, TraceW or TraceE for LEVEL I, W or E. With --until
// the messages are traced again every MS milliseconds until the named manual-reset event, made
// by the test, is set. --number ends each traced message with a space and its count, from 0, so
// that a reader can tell a lost or repeated line. --say writes TEXT and a line end to standard
// output before tracing. --start waits for that event, made by the test, before the first trace;
// an --every of 4294967295 traces once and then waits for the --until event. --interrupt, after
// tracing, has a Linux shell send this process SIGINT, as a terminal's Ctrl+C does under Wine,
// and waits for the end that brings; 12 when none came.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "OrvAdLog.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

constexpr int kBadOption = 10;
constexpr int kNoEvent = 11;
constexpr int kNotInterrupted = 12;
constexpr DWORD kInterruptWaitMs = 10000;

struct Message
{
    wchar_t level;
    std::wstring text;
};

bool g_number = false;
unsigned g_count = 0;

void TraceAll(const std::vector<Message>& messages)
{
    for (const Message& message : messages)
    {
        const std::wstring text =
            g_number ? message.text + L" " + std::to_wstring(g_count++) : message.text;
        switch (message.level)
        {
        case L'W':
            TraceW(L"%s\n", text.c_str());
            break;
        case L'E':
            TraceE(L"%s\n", text.c_str());
            break;
        default:
            TraceI(L"%s\n", text.c_str());
            break;
        }
    }
}

// Wine's ntdll spawns Linux programs from the calling process and, asked to wait, does not
// detach them, so the shell's parent is this process. Returns when no end came.
void Interrupt()
{
    using Spawn = LONG(WINAPI*)(char* const* argv, int wait);
    const auto spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn != nullptr)
    {
        char shell[] = "/bin/sh";
        char flag[] = "-c";
        char command[] = "kill -INT $PPID";
        char* const argv[] = {shell, flag, command, nullptr};
        spawn(argv, 1);
    }
    Sleep(kInterruptWaitMs);
}

} // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    DWORD every = 0;
    std::wstring until;
    std::wstring start;
    int exitCode = 0;
    bool interrupt = false;
    std::vector<Message> messages;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring arg = argv[i];
        const std::wstring value = arg.substr(arg.find(L'=') + 1);
        if (arg.compare(0, 8, L"--every=") == 0)
        {
            every = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
        }
        else if (arg.compare(0, 8, L"--until=") == 0)
        {
            until = value;
        }
        else if (arg.compare(0, 8, L"--start=") == 0)
        {
            start = value;
        }
        else if (arg == L"--number")
        {
            g_number = true;
        }
        else if (arg == L"--interrupt")
        {
            interrupt = true;
        }
        else if (arg.compare(0, 6, L"--say=") == 0)
        {
            std::printf("%ls\n", value.c_str());
            std::fflush(stdout);
        }
        else if (arg.compare(0, 7, L"--exit=") == 0)
        {
            exitCode = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
        }
        else if (arg.size() >= 2 && arg[1] == L':' && std::wcschr(L"IWE", arg[0]) != nullptr)
        {
            messages.push_back({arg[0], arg.substr(2)});
        }
        else
        {
            std::fprintf(stderr, "ToolHost: bad option %ls\n", arg.c_str());
            return kBadOption;
        }
    }
    if (!start.empty())
    {
        const HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, start.c_str());
        if (go == nullptr)
        {
            return kNoEvent;
        }
        WaitForSingleObject(go, INFINITE);
        CloseHandle(go);
    }
    TraceAll(messages);
    if (interrupt)
    {
        Interrupt();
        return kNotInterrupted;
    }
    if (until.empty())
    {
        return exitCode;
    }
    const HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, until.c_str());
    if (stop == nullptr)
    {
        return kNoEvent;
    }
    while (WaitForSingleObject(stop, every) == WAIT_TIMEOUT)
    {
        TraceAll(messages);
    }
    CloseHandle(stop);
    return exitCode;
}
