// SampleHost: a small host program that links OrvAdLog.dll through its import library, as a host
// module would, and traces a start-up, a warning, an error and a few lines from worker threads.
// The demo runs it under the debugger-output monitor. With --every MS it goes on tracing a host's
// usual mix until Ctrl+C or the end of --for, so that ps, live, watch and report have a host to
// rehearse on.
#include "OrvAdLog.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char kUsage[] =
    "usage: SampleHost [--every MS [--for DURATION]]\n"
    "  --every MS      trace every MS milliseconds (1 to 3600000) until Ctrl+C\n"
    "  --for DURATION  end after that long: seconds, or a number with s, m or h\n";

HANDLE g_stop = nullptr;

BOOL WINAPI OnControl(DWORD)
{
    SetEvent(g_stop);
    return TRUE;
}

DWORD WINAPI Worker(void* parameter)
{
    const int worker = *static_cast<const int*>(parameter);
    for (int step = 1; step <= 2; ++step)
    {
        TraceI(L"Worker %d finished step %d of 2\n", worker, step);
    }
    return 0;
}

// A whole number from low to high, with an optional s, m or h that scales it to seconds when
// seconds is set.
bool ReadNumber(const char* text, bool seconds, unsigned long low, unsigned long high,
                unsigned long& value)
{
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    unsigned long scale = 1;
    if (seconds && *end != '\0' && end[1] == '\0')
    {
        scale = *end == 's' ? 1 : *end == 'm' ? 60 : *end == 'h' ? 3600 : 0;
        ++end;
    }
    if (end == text || *text < '0' || *text > '9' || *end != '\0' || scale == 0 ||
        number > high / scale)
    {
        return false;
    }
    value = number * scale;
    return value >= low && value <= high;
}

// One step of a host's day: mostly information, a warning now and then, an error more rarely,
// and a record of two lines.
void TraceStep(unsigned long step)
{
    if (step % 50 == 49)
    {
        TraceE(L"Request %lu failed: opening %hs returned error %d\n", step, "COM7",
               ERROR_FILE_NOT_FOUND);
    }
    else if (step % 10 == 9)
    {
        TraceW(L"Request %lu took %lu ms, over the 250 ms budget\n", step, 250 + step % 400);
    }
    else if (step % 25 == 12)
    {
        TraceI(L"Request %lu answered:\r\n  status 200, %lu bytes\n", step, 512 + step % 1024);
    }
    else
    {
        TraceI(L"Request %lu answered in %lu ms\n", step, 5 + step % 90);
    }
}

int Rehearse(unsigned long every, unsigned long seconds)
{
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    TraceI(L"Sample host started as process 0x%04lX, tracing every %lu ms\n", GetCurrentProcessId(),
           every);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (unsigned long step = 0;; ++step)
    {
        TraceStep(step);
        const ULONGLONG now = GetTickCount64();
        if (seconds != 0 && now >= end)
        {
            break;
        }
        const ULONGLONG left = seconds != 0 ? end - now : every;
        if (WaitForSingleObject(g_stop, static_cast<DWORD>(left < every ? left : every)) ==
            WAIT_OBJECT_0)
        {
            break;
        }
    }
    TraceI(L"Sample host done\n");
    CloseHandle(g_stop);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long every = 0;
    unsigned long seconds = 0;
    for (int i = 1; i < argc; i += 2)
    {
        const bool isEvery = std::strcmp(argv[i], "--every") == 0;
        const bool isFor = std::strcmp(argv[i], "--for") == 0;
        if ((!isEvery && !isFor) || i + 1 >= argc ||
            !ReadNumber(argv[i + 1], isFor, 1, isFor ? 30UL * 86400 : 3600000,
                        isFor ? seconds : every))
        {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (seconds != 0 && every == 0)
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (every != 0)
    {
        return Rehearse(every, seconds);
    }

    TraceI(L"Sample host started as process 0x%04lX\n", GetCurrentProcessId());
    TraceW(L"Settings file %s not found, using defaults\n", L"C:\\ProgramData\\Sample\\host.ini");

    int ids[2] = {1, 2};
    HANDLE workers[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        workers[i] = CreateThread(nullptr, 0, Worker, &ids[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, workers, TRUE, INFINITE);
    for (HANDLE worker : workers)
    {
        CloseHandle(worker);
    }

    TraceE(L"Opening %hs failed (error %d)\n", "COM7", ERROR_FILE_NOT_FOUND);
    TraceI(L"Sample host done\n");
    return 0;
}
