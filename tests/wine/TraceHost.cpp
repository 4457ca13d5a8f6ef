// TraceHost: the host program of the end-to-end tests. It loads OrvAdLog.dll with LoadLibraryW,
// resolves the three exports by name and by ordinal, and traces from worker threads as its
// options say. Every trace call is checked to leave the caller's last-error code unchanged.
//
//   TraceHost --dll=PATH [--threads=N] [--lines=N] [--levels=IWE] [--long=N] [--keep-tracing]
//             [--pause=NAME] [--free-library=LOGPATH] [--advapi32-on-first-use] [--exit-code=N]
//             [--hard-kill=MS] [--wow64-breakpoint] [--kill-threads=N] [--kill-tracers=N]
//             [--first-trace-times] [--again-after=MS]
//
// Line k of worker t uses the export named by letter k of --levels (cycling) and reads
// "thread t line k pid 0xPPPP tid 0xTTTT". --long adds one TraceE of N letters from the main
// thread. --keep-tracing returns from main once every worker wrote its lines, while they go on
// tracing. --pause sets the event NAME-ready after tracing and waits for NAME-go (with
// --keep-tracing: once every worker wrote its lines, while they go on). --hard-kill, with
// --keep-tracing, waits MS milliseconds at that point and has a Linux shell send the process
// SIGKILL (Wine only: no thread runs another instruction and Wine cleans up nothing).
// --free-library unloads the DLL once the workers stopped and checks that LOGPATH is no longer
// held open.
// --wow64-breakpoint first raises the breakpoint a 32-bit process on a 64-bit system reports to a
// 64-bit debugger (STATUS_WX86_BREAKPOINT), which has no handler here: only a debugger that
// passes it lets the host go on.
// --kill-threads, in place of the workers, has the main thread trace one line as thread 0 and then
// run N rounds: thread 2r+1 traces without end until TerminateThread ends it at a random moment
// within 3 ms of its first line, then thread 2r+2 traces one line, which must be written within
// 10 s.
// --kill-tracers, with --threads=T, has the main thread trace one line as thread 0, then keeps T
// workers tracing without end while N rounds each end a random one of them by TerminateThread at
// a random moment within 20 ms and start another in its place (thread T+r for round r). After the
// last kill every worker must trace 50 more lines, all within 60 s of the first kill; then each
// stops with the line "thread t final pid 0xPPPP tid 0xTTTT", and the host prints its figures.
// A run past the bound exits 20 when the process's file opens hang (a thread ended inside one),
// else 19.
// --first-trace-times, with --threads, starts the workers together on their first trace call and
// prints how long each call took, in microseconds, slowest first.
// --again-after, once the workers and --long are done, waits MS milliseconds and traces one more
// TraceE "again after MS ms pid 0xPPPP": the first of a new minute for the Event Log's rate.
// --advapi32-on-first-use checks that advapi32 is not loaded once the DLL is, and is once the
// workers traced (nothing else in this host loads it).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "OrvAdLog.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

// Exit codes of the host's own checks; a run that passes them returns --exit-code.
enum HostFailure
{
    kBadOption = 10,
    kLoadFailed = 11,
    kExportMismatch = 12,
    kLastErrorChanged = 13,
    kFileStillOpen = 14,
    kPauseFailed = 15,
    kAdvapi32Early = 16,
    kAdvapi32Missing = 17,
    kHardKillFailed = 18,
    kTraceAfterKillHangs = 19,
    kSystemFileCallsHang = 20,
};

constexpr DWORD kSentinel = 0xdeadbeef;
constexpr DWORD kMaxThreads = MAXIMUM_WAIT_OBJECTS;

using TraceFunction = decltype(&TraceI);

struct Options
{
    std::wstring dll;
    int threads = 1;
    int lines = 10;
    std::wstring levels = L"IWE";
    int longLine = 0;
    bool keepTracing = false;
    std::wstring pause;
    bool freeLibrary = false;
    std::wstring freeLibraryLog;
    bool advapi32OnFirstUse = false;
    int exitCode = 0;
    int hardKillMs = -1; // none
    bool wow64Breakpoint = false;
    int killThreads = 0;
    int killTracers = 0;
    bool firstTraceTimes = false;
    int againAfterMs = -1; // none
};

struct Host;

struct Worker
{
    Host* host = nullptr;
    int index = 0;
};

struct Host
{
    Options options;
    std::vector<Worker> workers;
    TraceFunction trace[3] = {}; // TraceI, TraceW, TraceE
    volatile LONG lastErrorChanged = 0;
    volatile LONG pending = 0; // workers that have not yet written their lines
    HANDLE allWritten = nullptr;
};

// Calls one export with the sentinel as last error and records a call that changed it.
template <typename... Args> void Trace(Host& host, int level, const wchar_t* format, Args... args)
{
    SetLastError(kSentinel);
    host.trace[level](format, args...);
    if (GetLastError() != kSentinel)
    {
        InterlockedExchange(&host.lastErrorChanged, 1);
    }
}

int LevelOf(const Options& options, int line)
{
    const wchar_t letter = options.levels[static_cast<size_t>(line) % options.levels.size()];
    return letter == L'I' ? 0 : letter == L'W' ? 1 : 2;
}

void TraceLine(Host& host, int index, int line)
{
    Trace(host, LevelOf(host.options, line), L"thread %d line %d pid 0x%04X tid 0x%04X", index,
          line, GetCurrentProcessId(), GetCurrentThreadId());
}

DWORD WINAPI WorkerMain(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    Host& host = *worker.host;
    for (int line = 0; host.options.keepTracing || line < host.options.lines; ++line)
    {
        TraceLine(host, worker.index, line);
        if (line + 1 == host.options.lines && InterlockedDecrement(&host.pending) == 0)
        {
            SetEvent(host.allWritten);
        }
    }
    return 0;
}

DWORD WINAPI TraceUntilKilled(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    for (int line = 0;; ++line)
    {
        TraceLine(*worker.host, worker.index, line);
        InterlockedExchange(&worker.host->pending, 0);
    }
}

DWORD WINAPI TraceOnce(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    TraceLine(*worker.host, worker.index, 0);
    return 0;
}

struct Tracer
{
    Host* host = nullptr;
    int index = 0;
    volatile LONG written = 0;
    HANDLE thread = nullptr;
};

volatile LONG g_stopTracers = 0;

DWORD WINAPI TraceUntilStopped(void* parameter)
{
    Tracer& tracer = *static_cast<Tracer*>(parameter);
    for (int line = 0; InterlockedCompareExchange(&g_stopTracers, 0, 0) == 0; ++line)
    {
        TraceLine(*tracer.host, tracer.index, line);
        InterlockedIncrement(&tracer.written);
    }
    Trace(*tracer.host, 2, L"thread %d final pid 0x%04X tid 0x%04X", tracer.index,
          GetCurrentProcessId(), GetCurrentThreadId());
    return 0;
}

// A busy wait, for moments finer than Sleep's.
void SpinMicroseconds(LONGLONG microseconds)
{
    LARGE_INTEGER start = {};
    LARGE_INTEGER now = {};
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do
    {
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < microseconds);
}

unsigned NextRandom(unsigned& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The first line initialises the logger, and each thread is killed only once it traced, so that
// none is killed while it holds the loader lock (initialising, or starting up) or the heap's,
// which would hang the process whatever the logger did.
int KillThreads(Host& host)
{
    TraceLine(host, 0, 0);
    LARGE_INTEGER seed = {};
    QueryPerformanceCounter(&seed);
    unsigned state = static_cast<unsigned>(seed.QuadPart) | 1U;
    for (int round = 0; round < host.options.killThreads; ++round)
    {
        Worker victim = {&host, 2 * round + 1};
        InterlockedExchange(&host.pending, 1);
        const HANDLE killed = CreateThread(nullptr, 0, TraceUntilKilled, &victim, 0, nullptr);
        while (InterlockedCompareExchange(&host.pending, 1, 1) != 0)
        {
            SwitchToThread();
        }
        SpinMicroseconds(NextRandom(state) % 3000);
        TerminateThread(killed, 99);
        WaitForSingleObject(killed, INFINITE);
        CloseHandle(killed);
        Worker next = {&host, 2 * round + 2};
        const HANDLE tracer = CreateThread(nullptr, 0, TraceOnce, &next, 0, nullptr);
        if (WaitForSingleObject(tracer, 10000) != WAIT_OBJECT_0)
        {
            std::fprintf(stderr, "TraceHost: round %d: a trace after TerminateThread hangs\n",
                         round);
            return kTraceAfterKillHangs;
        }
        CloseHandle(tracer);
    }
    return host.lastErrorChanged ? kLastErrorChanged : host.options.exitCode;
}

// One bound on the whole run, kills included.
constexpr DWORD kTracerBoundMs = 60000;

struct Watch
{
    HANDLE done = nullptr;
    HANDLE probe = nullptr;
    HANDLE probed = nullptr;
};

// Made before the kills: once a killed thread has left a lock of the system held, creating a
// thread may hang too.
DWORD WINAPI ProbeFileOpen(void* parameter)
{
    const Watch& watch = *static_cast<const Watch*>(parameter);
    WaitForSingleObject(watch.probe, INFINITE);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    SetEvent(watch.probed);
    return 0;
}

// A run that has not finished within the bound ends here. Under Wine a thread ended inside a
// file call (an open, a listing) can leave the process's file calls hung for good, with or
// without the DLL; that run says so with its own code. Otherwise the traces stalled.
DWORD WINAPI WatchRun(void* parameter)
{
    const Watch& watch = *static_cast<const Watch*>(parameter);
    if (WaitForSingleObject(watch.done, kTracerBoundMs) == WAIT_OBJECT_0)
    {
        return 0;
    }
    SetEvent(watch.probe);
    const bool opens = WaitForSingleObject(watch.probed, 3000) == WAIT_OBJECT_0;
    const char* const text = opens ? "TraceHost: a thread stopped tracing after a kill\n"
                                   : "TraceHost: the process's file opens hang after a kill\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
    TerminateProcess(GetCurrentProcess(), opens ? kTraceAfterKillHangs : kSystemFileCallsHang);
    return 0;
}

// Waits until the tracer has traced count lines past from.
void WaitForLines(Tracer& tracer, LONG from, LONG count)
{
    while (InterlockedCompareExchange(&tracer.written, 0, 0) - from < count)
    {
        Sleep(1);
    }
}

int KillTracers(Host& host)
{
    constexpr LONG kLinesAfterLastKill = 50;
    TraceLine(host, 0, 0);
    Watch& watch = *new Watch;
    watch.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watch.probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watch.probed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, ProbeFileOpen, &watch, 0, nullptr));
    CloseHandle(CreateThread(nullptr, 0, WatchRun, &watch, 0, nullptr));
    LARGE_INTEGER seed = {};
    QueryPerformanceCounter(&seed);
    unsigned state = static_cast<unsigned>(seed.QuadPart) | 1U;
    const int rounds = host.options.killTracers;
    // Never freed: a killed thread may have been anywhere, and the process ends soon.
    std::vector<Tracer>& tracers =
        *new std::vector<Tracer>(static_cast<size_t>(host.options.threads + rounds));
    std::vector<Tracer*> running;
    const auto start = [&](size_t index)
    {
        Tracer& tracer = tracers[index];
        tracer.host = &host;
        tracer.index = static_cast<int>(index) + 1;
        tracer.thread = CreateThread(nullptr, 0, TraceUntilStopped, &tracer, 0, nullptr);
        running.push_back(&tracer);
    };
    for (int i = 0; i < host.options.threads; ++i)
    {
        start(static_cast<size_t>(i));
    }
    for (int round = 0; round < rounds; ++round)
    {
        SpinMicroseconds(NextRandom(state) % 20000);
        const size_t victim = NextRandom(state) % running.size();
        // Not before its first line: a thread that is starting holds the loader lock.
        WaitForLines(*running[victim], 0, 1);
        TerminateThread(running[victim]->thread, 99);
        WaitForSingleObject(running[victim]->thread, INFINITE);
        CloseHandle(running[victim]->thread);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(victim));
        start(static_cast<size_t>(host.options.threads + round));
    }
    std::vector<LONG> atLastKill;
    for (Tracer* tracer : running)
    {
        atLastKill.push_back(InterlockedCompareExchange(&tracer->written, 0, 0));
    }
    const DWORD since = GetTickCount();
    for (size_t i = 0; i < running.size(); ++i)
    {
        WaitForLines(*running[i], atLastKill[i], kLinesAfterLastKill);
    }
    SetEvent(watch.done);
    std::printf("figures: %d rounds, %d threads killed; lines each of the %zu threads traced "
                "after the last kill, in %lu ms:",
                rounds, rounds, running.size(), GetTickCount() - since);
    for (size_t i = 0; i < running.size(); ++i)
    {
        std::printf(" %ld", InterlockedCompareExchange(&running[i]->written, 0, 0) - atLastKill[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
    InterlockedExchange(&g_stopTracers, 1);
    for (const Tracer* tracer : running)
    {
        WaitForSingleObject(tracer->thread, INFINITE);
        CloseHandle(tracer->thread);
    }
    return host.lastErrorChanged ? kLastErrorChanged : host.options.exitCode;
}

struct FirstTrace
{
    Host* host = nullptr;
    int index = 0;
    HANDLE go = nullptr;
    LONGLONG microseconds = 0;
};

DWORD WINAPI TraceFirst(void* parameter)
{
    FirstTrace& first = *static_cast<FirstTrace*>(parameter);
    WaitForSingleObject(first.go, INFINITE);
    LARGE_INTEGER start = {};
    LARGE_INTEGER end = {};
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    TraceLine(*first.host, first.index, 0);
    QueryPerformanceCounter(&end);
    first.microseconds = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
    return 0;
}

int FirstTraceTimes(Host& host)
{
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<FirstTrace> firsts(static_cast<size_t>(host.options.threads));
    std::vector<HANDLE> threads;
    for (size_t i = 0; i < firsts.size(); ++i)
    {
        firsts[i] = {&host, static_cast<int>(i), go, 0};
        threads.push_back(CreateThread(nullptr, 0, TraceFirst, &firsts[i], 0, nullptr));
    }
    Sleep(100);
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    std::vector<LONGLONG> times;
    for (size_t i = 0; i < firsts.size(); ++i)
    {
        CloseHandle(threads[i]);
        times.push_back(firsts[i].microseconds);
    }
    std::sort(times.rbegin(), times.rend());
    std::printf("figures: first trace of each thread, us, slowest first:");
    for (const LONGLONG time : times)
    {
        std::printf(" %lld", time);
    }
    std::printf("\n");
    std::fflush(stdout);
    CloseHandle(go);
    return host.lastErrorChanged ? kLastErrorChanged : host.options.exitCode;
}

bool ParseNumber(const std::wstring& text, int& value)
{
    wchar_t* end = nullptr;
    const long parsed = std::wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || parsed < 0)
    {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring arg = argv[i];
        const size_t equals = arg.find(L'=');
        const std::wstring name = arg.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? L"" : arg.substr(equals + 1);
        bool ok = true;
        if (name == L"--dll")
        {
            options.dll = value;
        }
        else if (name == L"--threads")
        {
            ok = ParseNumber(value, options.threads);
        }
        else if (name == L"--lines")
        {
            ok = ParseNumber(value, options.lines);
        }
        else if (name == L"--levels")
        {
            options.levels = value;
            ok = !value.empty() && value.find_first_not_of(L"IWE") == std::wstring::npos;
        }
        else if (name == L"--long")
        {
            ok = ParseNumber(value, options.longLine);
        }
        else if (name == L"--keep-tracing")
        {
            options.keepTracing = true;
        }
        else if (name == L"--pause")
        {
            options.pause = value;
        }
        else if (name == L"--free-library")
        {
            options.freeLibrary = true;
            options.freeLibraryLog = value;
        }
        else if (name == L"--advapi32-on-first-use")
        {
            options.advapi32OnFirstUse = true;
        }
        else if (name == L"--exit-code")
        {
            ok = ParseNumber(value, options.exitCode);
        }
        else if (name == L"--hard-kill")
        {
            ok = ParseNumber(value, options.hardKillMs);
        }
        else if (name == L"--wow64-breakpoint")
        {
            options.wow64Breakpoint = true;
        }
        else if (name == L"--kill-threads")
        {
            ok = ParseNumber(value, options.killThreads);
        }
        else if (name == L"--first-trace-times")
        {
            options.firstTraceTimes = true;
        }
        else if (name == L"--again-after")
        {
            ok = ParseNumber(value, options.againAfterMs);
        }
        else if (name == L"--kill-tracers")
        {
            ok = ParseNumber(value, options.killTracers);
        }
        else
        {
            ok = false;
        }
        if (!ok)
        {
            std::fprintf(stderr, "TraceHost: bad option %ls\n", arg.c_str());
            return false;
        }
    }
    const bool threadsOk =
        options.threads >= 1 && static_cast<DWORD>(options.threads) <= kMaxThreads;
    const bool advapi32Ok =
        !options.advapi32OnFirstUse || (!options.keepTracing && options.lines > 0);
    return !options.dll.empty() && threadsOk && advapi32Ok &&
           (!options.keepTracing || options.lines > 0) &&
           (options.hardKillMs < 0 || options.keepTracing);
}

// Each export must be found by its name and by its ordinal, and both must give one address.
bool ResolveExports(HMODULE dll, Host& host)
{
    static const char* const names[3] = {"TraceI", "TraceW", "TraceE"};
    for (int i = 0; i < 3; ++i)
    {
        const FARPROC byName = GetProcAddress(dll, names[i]);
        const FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        if (byName == nullptr || byName != byOrdinal)
        {
            std::fprintf(stderr, "TraceHost: %s by name %p, by ordinal %d %p\n", names[i],
                         reinterpret_cast<void*>(byName), i + 1,
                         reinterpret_cast<void*>(byOrdinal));
            return false;
        }
        host.trace[i] = reinterpret_cast<TraceFunction>(reinterpret_cast<void*>(byName));
    }
    return true;
}

bool Pause(const std::wstring& name)
{
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
    const HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str());
    const bool ok = ready != nullptr && go != nullptr && SetEvent(ready) &&
                    WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0;
    if (ready != nullptr)
    {
        CloseHandle(ready);
    }
    if (go != nullptr)
    {
        CloseHandle(go);
    }
    return ok;
}

// Returns only when the kill failed. Wine's ntdll spawns Linux programs from the calling process
// and, asked to wait, does not detach them, so the shell's parent is this process.
void HardKill()
{
    using Spawn = LONG(WINAPI*)(char* const* argv, int wait);
    const auto spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr)
    {
        std::fprintf(stderr, "TraceHost: --hard-kill needs Wine\n");
        return;
    }
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    char command[] = "kill -KILL $PPID";
    char* const argv[] = {shell, flag, command, nullptr};
    spawn(argv, 1);
    std::fprintf(stderr, "TraceHost: still alive after kill -KILL\n");
}

bool Advapi32Loaded()
{
    return GetModuleHandleW(L"advapi32.dll") != nullptr;
}

// The logger holds its file with FILE_SHARE_READ only, so an exclusive open succeeds only once
// it has let go of the file.
bool FileReleased(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        std::fprintf(stderr, "TraceHost: %ls still held after FreeLibrary (error %lu)\n",
                     path.c_str(), GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace

// The wide entry point (linked with -municode), so that paths reach the host unchanged.
int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    // Never freed: with --keep-tracing the workers still use it after main has returned.
    Host& host = *new Host;
    if (!ParseOptions(argc, argv, host.options))
    {
        std::fprintf(stderr, "usage: TraceHost --dll=PATH [options], see TraceHost.cpp\n");
        return kBadOption;
    }
    const Options& options = host.options;
    if (options.wow64Breakpoint)
    {
        RaiseException(0x4000001F, 0, 0, nullptr);
    }

    const HMODULE dll = LoadLibraryW(options.dll.c_str());
    if (dll == nullptr)
    {
        std::fprintf(stderr, "TraceHost: LoadLibraryW(%ls) failed (error %lu)\n",
                     options.dll.c_str(), GetLastError());
        return kLoadFailed;
    }
    if (!ResolveExports(dll, host))
    {
        return kExportMismatch;
    }
    if (options.advapi32OnFirstUse && Advapi32Loaded())
    {
        std::fprintf(stderr, "TraceHost: advapi32 loaded before the first trace call\n");
        return kAdvapi32Early;
    }

    if (options.killThreads > 0)
    {
        return KillThreads(host);
    }
    if (options.killTracers > 0)
    {
        return KillTracers(host);
    }
    if (options.firstTraceTimes)
    {
        return FirstTraceTimes(host);
    }
    host.pending = options.threads;
    host.allWritten = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    host.workers.resize(static_cast<size_t>(options.threads));
    std::vector<HANDLE> threads;
    for (int i = 0; i < options.threads; ++i)
    {
        Worker& worker = host.workers[static_cast<size_t>(i)];
        worker = {&host, i};
        threads.push_back(CreateThread(nullptr, 0, WorkerMain, &worker, 0, nullptr));
    }
    if (options.keepTracing)
    {
        // Returning from main ends the process while the workers are still inside trace calls.
        WaitForSingleObject(host.allWritten, INFINITE);
        if (!options.pause.empty() && !Pause(options.pause))
        {
            return kPauseFailed;
        }
        if (options.hardKillMs >= 0)
        {
            Sleep(static_cast<DWORD>(options.hardKillMs));
            HardKill();
            return kHardKillFailed;
        }
        return host.lastErrorChanged ? kLastErrorChanged : options.exitCode;
    }
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (const HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
    CloseHandle(host.allWritten);
    if (options.advapi32OnFirstUse && !Advapi32Loaded())
    {
        std::fprintf(stderr, "TraceHost: advapi32 not loaded after the trace calls\n");
        return kAdvapi32Missing;
    }

    if (options.longLine > 0)
    {
        std::wstring text;
        for (int i = 0; i < options.longLine; ++i)
        {
            text += static_cast<wchar_t>(L'a' + i % 26);
        }
        Trace(host, 2, L"%s", text.c_str());
    }
    if (options.againAfterMs >= 0)
    {
        Sleep(static_cast<DWORD>(options.againAfterMs));
        Trace(host, 2, L"again after %d ms pid 0x%04X", options.againAfterMs,
              GetCurrentProcessId());
    }
    if (host.lastErrorChanged)
    {
        std::fprintf(stderr, "TraceHost: a trace call changed the last-error code\n");
        return kLastErrorChanged;
    }
    if (!options.pause.empty() && !Pause(options.pause))
    {
        std::fprintf(stderr, "TraceHost: pause %ls failed\n", options.pause.c_str());
        return kPauseFailed;
    }
    if (options.freeLibrary)
    {
        FreeLibrary(dll);
        if (!FileReleased(options.freeLibraryLog))
        {
            return kFileStillOpen;
        }
    }
    return options.exitCode;
}
