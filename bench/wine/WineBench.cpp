// The benchmark of the shipped DLL on the real runtime: each case of OrvAdLog.dll beside the
// baseline it is judged against, measured in turn in one process, in several processes. Each
// Windows build has its own, for the DLL of its bitness; the rows name the bitness.
//
//   orvadlog_wine_bench [--processes=N] [--repetitions=N] [--scale=X] [--dll=PATH]
//
// The program runs itself N times (3) as a child and prints one Markdown table row per case: the
// median of the case over every repetition of every process, the median of its baseline, their
// ratio, and the lowest and highest ratio that a single process found. --scale multiplies the
// number of calls of each repetition (5 repetitions by default). --dll measures another build of
// the DLL than the one beside the program.
//
// A child loads copies of the DLL under other file names, one per configuration, writes each
// configuration to the registry just before that copy's first call, and then measures every case
// next to its baseline, in alternating order. After each case it checks what the case must have
// left: the log holds exactly the lines written, each with the layout, the ids and a time within
// the case, or there is no log at all. A failed check ends the run with exit code 1. No time
// decides anything.
//
// The configuration key HKLM\Software\Orvane\Quazel\Debug of the registry's 32-bit view is
// overwritten while a child runs and removed when it ends. OrvAdLog.dll and
// orvadlog_bench_empty.dll lie beside this program.
#include "bench/wine/SpdlogPeer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using TraceFunction = void(__cdecl*)(const wchar_t* format, ...);

const wchar_t kDebugKey[] = L"Orvane\\Quazel\\Debug";
const wchar_t kOutputKey[] = L"Software\\Orvane\\Quazel\\Debug\\DebugOutput";
const wchar_t kFormat[] = L"request %d took %s ms";
const wchar_t kArgument[] = L"12.5";
const wchar_t kMessage[] = L"request 42 took 12.5 ms";
const wchar_t kModule[] = L"OrvAddIn";
constexpr int kMaxThreads = 8;

// Calls of one repetition at scale 1: about 2 to 60 ms each.
constexpr int kRejectedCalls = 1000000;
constexpr int kFileLines = 20000;
constexpr int kDebuggerCalls = 1000;
constexpr int kThreadLines = 16000;
// Error lines with the Event Log output on, per copy of the DLL: a copy reports at most 30 events
// a minute, its first is made before the measurement, and each repetition takes fresh copies.
constexpr int kEventLogLines = 25;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "orvadlog_wine_bench: %s\n", what.c_str());
    std::fflush(stderr);
    std::exit(1);
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text)
    {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::wstring Hex4(DWORD value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%04X", static_cast<unsigned>(value));
    return text;
}

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

// "YYYY-MM-DD-hh-mm-ss-mmm" of the local time, as the DLL writes it; such texts order as times.
std::wstring LocalTimeText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u-%02u-%02u-%02u-%03u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

class CStopwatch
{
public:
    CStopwatch() { QueryPerformanceCounter(&m_start); }
    double Seconds() const
    {
        LARGE_INTEGER now;
        LARGE_INTEGER frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - m_start.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER m_start;
};

// ---- Registry ---------------------------------------------------------------------------------

void DeleteConfiguration()
{
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      &software) == ERROR_SUCCESS)
    {
        RegDeleteTreeW(software, kDebugKey);
        RegCloseKey(software);
    }
}

struct Configuration
{
    DWORD debugType;
    DWORD toDebugger;
    DWORD toFile;
    DWORD toEventLog = 0;
};

// Every prefix and the line end on, the file named without the process id.
void WriteConfiguration(const Configuration& config, const std::wstring& directory)
{
    DeleteConfiguration();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kOutputKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    {
        Fail("cannot create the configuration key");
    }
    const std::pair<const wchar_t*, DWORD> numbers[] = {
        {L"DebugType", config.debugType},
        {L"OutputToDebugger", config.toDebugger},
        {L"OutputToFile", config.toFile},
        {L"OutputToEventLog", config.toEventLog},
        {L"AppendProcessIdToFile", 0},
        {L"PrependDateTime", 1},
        {L"PrependModuleName", 1},
        {L"PrependProcessId", 1},
        {L"PrependThreadId", 1},
        {L"PrependType", 1},
        {L"AppendNewLine", 1},
    };
    bool ok = true;
    for (const auto& [name, value] : numbers)
    {
        ok = ok && RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof(value)) == ERROR_SUCCESS;
    }
    ok = ok && RegSetValueExW(
                   key, L"Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(directory.c_str()),
                   static_cast<DWORD>((directory.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok)
    {
        Fail("cannot write the configuration");
    }
}

// ---- Files ------------------------------------------------------------------------------------

// The file's bytes from offset on, read beside a writer that shares only reading.
std::vector<BYTE> ReadFrom(const std::wstring& path, size_t offset)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        Fail("cannot read " + Narrow(path));
    }
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    std::vector<BYTE> bytes;
    if (static_cast<size_t>(size.QuadPart) > offset)
    {
        bytes.resize(static_cast<size_t>(size.QuadPart) - offset);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
            read != bytes.size())
        {
            Fail("cannot read " + Narrow(path));
        }
    }
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void ExpectNoFile(const std::wstring& path, const char* why)
{
    if (Exists(path))
    {
        Fail(Narrow(path) + " exists, but " + why);
    }
}

// Reads each check's new records of one DLL copy's log file.
class CLogCheck
{
public:
    explicit CLogCheck(std::wstring path) : m_path(std::move(path)) {}

    const std::wstring& Path() const { return m_path; }

    // The records added since the last check must be exactly count lines of the DLL's layout
    // for this process and one of threads, each with a time from..to, in order for each thread,
    // and of the type named. Returns the first of them as bytes.
    std::vector<BYTE> Expect(const std::string& name, size_t count,
                             const std::vector<DWORD>& threads, const std::wstring& from,
                             const std::wstring& to, const wchar_t* type = L"Information")
    {
        const std::vector<BYTE> bytes = ReadFrom(m_path, m_offset);
        size_t at = 0;
        if (m_offset == 0)
        {
            if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
            {
                Fail(name + ": the log does not start with the byte-order mark");
            }
            at = 2;
        }
        if ((bytes.size() - at) % 2 != 0)
        {
            Fail(name + ": the log has an odd length");
        }
        const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + at),
                                (bytes.size() - at) / 2);
        std::map<DWORD, std::wstring> lastTime;
        std::vector<BYTE> first;
        size_t lines = 0;
        for (size_t start = 0; start < text.size(); ++lines)
        {
            const size_t end = text.find(L"\r\n", start);
            if (end == std::wstring::npos)
            {
                Fail(name + ": the log ends in part of a line");
            }
            const std::wstring line = text.substr(start, end - start);
            CheckLine(name, line, threads, from, to, type, lastTime);
            if (first.empty())
            {
                first.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 * start),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 * (end + 2)));
            }
            start = end + 2;
        }
        if (lines != count)
        {
            Fail(name + ": " + std::to_string(count) + " lines written, " + std::to_string(lines) +
                 " in the log");
        }
        m_offset += bytes.size();
        return first;
    }

private:
    static void CheckLine(const std::string& name, const std::wstring& line,
                          const std::vector<DWORD>& threads, const std::wstring& from,
                          const std::wstring& to, const wchar_t* type,
                          std::map<DWORD, std::wstring>& lastTime)
    {
        const std::wstring time = line.substr(0, std::min<size_t>(line.size(), 23));
        bool layout = time.size() == 23;
        for (size_t i = 0; layout && i < time.size(); ++i)
        {
            const bool hyphen = i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19;
            layout = hyphen ? time[i] == L'-' : (time[i] >= L'0' && time[i] <= L'9');
        }
        const std::wstring prefix =
            L" : " + std::wstring(kModule) + L" : 0x" + Hex4(GetCurrentProcessId()) + L" : 0x";
        const std::wstring suffix = L" : " + std::wstring(type) + L" : " + kMessage;
        DWORD thread = 0;
        bool known = false;
        for (const DWORD candidate : threads)
        {
            if (layout && line == time + prefix + Hex4(candidate) + suffix)
            {
                thread = candidate;
                known = true;
            }
        }
        if (!known)
        {
            Fail(name + ": a line that was not written: \"" + Narrow(line) + "\"");
        }
        if (time < from || time > to)
        {
            Fail(name + ": the time of \"" + Narrow(line) + "\" lies outside " + Narrow(from) +
                 " to " + Narrow(to));
        }
        std::wstring& last = lastTime[thread];
        if (time < last)
        {
            Fail(name + ": the time goes back from " + Narrow(last) + " in \"" + Narrow(line) +
                 "\"");
        }
        last = time;
    }

    std::wstring m_path;
    size_t m_offset = 0;
};

// A file opened as the DLL opens its log, for the raw baselines.
class CRawFile
{
public:
    explicit CRawFile(const std::wstring& path)
    {
        m_hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_hFile == INVALID_HANDLE_VALUE)
        {
            Fail("cannot open " + Narrow(path));
        }
        SetFilePointer(m_hFile, 0, nullptr, FILE_END);
    }
    ~CRawFile() { CloseHandle(m_hFile); }
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    HANDLE Handle() const { return m_hFile; }

    // Every write since the last check must have reached the file whole.
    void ExpectWritten(const std::string& name, ULONGLONG bytes)
    {
        LARGE_INTEGER size;
        GetFileSizeEx(m_hFile, &size);
        m_nExpected += bytes;
        if (static_cast<ULONGLONG>(size.QuadPart) != m_nExpected)
        {
            Fail(name + ": " + std::to_string(m_nExpected) + " bytes written, " +
                 std::to_string(size.QuadPart) + " in the file");
        }
    }

private:
    HANDLE m_hFile;
    ULONGLONG m_nExpected = 0;
};

// ---- Threads ----------------------------------------------------------------------------------

struct CThreadJob
{
    TraceFunction trace = nullptr; // the DLL's, or null for raw writes
    HANDLE file = INVALID_HANDLE_VALUE;
    const std::vector<BYTE>* record = nullptr;
    int lines = 0;
    HANDLE go = nullptr;
    volatile LONG* ready = nullptr;
};

DWORD WINAPI ThreadMain(void* parameter)
{
    const CThreadJob& job = *static_cast<const CThreadJob*>(parameter);
    InterlockedIncrement(job.ready);
    WaitForSingleObject(job.go, INFINITE);
    for (int i = 0; i < job.lines; ++i)
    {
        if (job.trace != nullptr)
        {
            job.trace(kFormat, 42, kArgument);
        }
        else
        {
            DWORD written = 0;
            WriteFile(job.file, job.record->data(), static_cast<DWORD>(job.record->size()),
                      &written, nullptr);
        }
    }
    return 0;
}

// Lines per second of count threads that each write lines, timed from the moment all of them
// wait at the start to the end of the last; their ids go to ids.
double RunThreads(CThreadJob job, int count, std::vector<DWORD>& ids)
{
    volatile LONG ready = 0;
    job.ready = &ready;
    job.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[kMaxThreads];
    ids.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i)
    {
        threads[i] = CreateThread(nullptr, 0, ThreadMain, &job, 0, &ids[static_cast<size_t>(i)]);
        if (threads[i] == nullptr)
        {
            Fail("cannot start a thread");
        }
    }
    while (ready != count)
    {
        Sleep(0);
    }
    const CStopwatch watch;
    SetEvent(job.go);
    WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
    const double seconds = watch.Seconds();
    for (int i = 0; i < count; ++i)
    {
        CloseHandle(threads[i]);
    }
    CloseHandle(job.go);
    return static_cast<double>(job.lines) * count / seconds;
}

TraceFunction Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<TraceFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// ---- One process --------------------------------------------------------------------------------

int Scaled(int calls, double scale)
{
    return std::max(1, static_cast<int>(calls * scale));
}

// A case and its baseline, measured one after the other.
struct CSample
{
    std::string metric;
    double value;
    double baseline;
};

// One copy of the DLL, configured before its first call.
struct CCopy
{
    HMODULE module = nullptr;
    TraceFunction trace = nullptr;
    TraceFunction traceError = nullptr;
    std::wstring directory;
    std::unique_ptr<CLogCheck> log;
};

class CChild
{
public:
    CChild(double scale, const std::wstring& dll, const std::wstring& output)
        : m_scale(scale), m_dll(dll), m_output(output)
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // Wine reuses process ids from one server to the next: the counter keeps a directory
        // that an interrupted run left from being taken for this one's.
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        m_dir = std::wstring(temp) + L"OrvAdLogBench-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(counter.QuadPart);
        if (!CreateDirectoryW(m_dir.c_str(), nullptr))
        {
            Fail("cannot create " + Narrow(m_dir));
        }
    }

    ~CChild()
    {
        m_flushed.reset();
        m_buffered.reset();
        m_raw.reset();
        m_rawThreads.reset();
        for (auto& [name, copy] : m_copies)
        {
            FreeLibrary(copy.module);
            DeleteFileW(copy.log->Path().c_str());
            RemoveDirectoryW(copy.directory.c_str());
            DeleteFileW((m_dir + L"\\OrvAdLog-" + name + L".dll").c_str());
        }
        if (m_empty != nullptr)
        {
            FreeLibrary(m_empty);
        }
        for (const wchar_t* file :
             {L"raw.log", L"raw-threads.log", L"spdlog-flushed.log", L"spdlog-buffered.log"})
        {
            DeleteFileW((m_dir + L"\\" + file).c_str());
        }
        RemoveDirectoryW(m_dir.c_str());
        DeleteConfiguration();
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    void Run(int repetitions)
    {
        Prepare(repetitions);
        for (int repetition = 0; repetition < repetitions; ++repetition)
        {
            m_bCaseFirst = repetition % 2 == 0;
            Rejected();
            ToFile();
            ToDebugger();
            Threads();
        }
        // Last: Wine's event calls slow the file lines that follow them in the process.
        for (int repetition = 0; repetition < repetitions; ++repetition)
        {
            m_bCaseFirst = repetition % 2 == 0;
            ToEventLog(repetition);
        }
        FILE* out = _wfopen(m_output.c_str(), L"w");
        if (out == nullptr)
        {
            Fail("cannot write " + Narrow(m_output));
        }
        for (const CSample& sample : m_samples)
        {
            std::fprintf(out, "%s %.6g %.6g\n", sample.metric.c_str(), sample.value,
                         sample.baseline);
        }
        std::fclose(out);
    }

private:
    // Each copy is configured and makes its first call (which reads the configuration and, for
    // the file, creates the log) before the next copy is configured.
    void Prepare(int repetitions)
    {
        const std::wstring here = ProgramDirectory();
        m_empty = LoadLibraryW((here + L"\\orvadlog_bench_empty.dll").c_str());
        m_emptyTrace = m_empty != nullptr ? Resolve(m_empty, "EmptyTrace") : nullptr;
        if (m_emptyTrace == nullptr)
        {
            Fail("cannot load orvadlog_bench_empty.dll");
        }
        Load(L"rejected0", {0, 0, 1});
        Load(L"rejected3", {3, 0, 1});
        Load(L"file", {1, 0, 1});
        Load(L"debugger", {1, 1, 0});
        Load(L"threads", {1, 0, 1});
        for (int repetition = 0; repetition < repetitions; ++repetition)
        {
            Load(EventLogCopy(repetition, true), {1, 0, 1, 1});
            Load(EventLogCopy(repetition, false), {1, 0, 1, 0});
        }
        m_record = m_copies[L"file"].log->Expect("first line", 1, {GetCurrentThreadId()}, m_start,
                                                 LocalTimeText());
        m_copies[L"threads"].log->Expect("first line", 1, {GetCurrentThreadId()}, m_start,
                                         LocalTimeText());
        for (int copyIndex = 0; copyIndex < 2 * repetitions; ++copyIndex)
        {
            m_copies[EventLogCopy(copyIndex / 2, copyIndex % 2 == 0)].log->Expect(
                "first line", 1, {GetCurrentThreadId()}, m_start, LocalTimeText());
        }
        m_raw = std::make_unique<CRawFile>(m_dir + L"\\raw.log");
        m_rawThreads = std::make_unique<CRawFile>(m_dir + L"\\raw-threads.log");
        m_flushed = std::make_unique<CSpdlogPeer>(Narrow(m_dir + L"\\spdlog-flushed.log"), true);
        m_buffered = std::make_unique<CSpdlogPeer>(Narrow(m_dir + L"\\spdlog-buffered.log"), false);
    }

    void Load(const std::wstring& name, const Configuration& config)
    {
        const std::wstring path = m_dir + L"\\OrvAdLog-" + name + L".dll";
        if (!CopyFileW(m_dll.c_str(), path.c_str(), FALSE))
        {
            Fail("cannot copy " + Narrow(m_dll));
        }
        CCopy& copy = m_copies[name];
        copy.directory = m_dir + L"\\" + name;
        CreateDirectoryW(copy.directory.c_str(), nullptr);
        copy.log = std::make_unique<CLogCheck>(copy.directory + L"\\" + kModule + L".log");
        copy.module = LoadLibraryW(path.c_str());
        copy.trace = copy.module != nullptr ? Resolve(copy.module, "TraceI") : nullptr;
        copy.traceError = copy.module != nullptr ? Resolve(copy.module, "TraceE") : nullptr;
        if (copy.trace == nullptr || copy.traceError == nullptr)
        {
            Fail("cannot load " + Narrow(path));
        }
        WriteConfiguration(config, copy.directory);
        if (m_start.empty())
        {
            m_start = LocalTimeText();
        }
        copy.trace(kFormat, 42, kArgument);
    }

    // Measures the case and then its baseline, or in every other repetition the other way
    // round, and keeps both figures as one sample of metric.
    template <typename Case, typename Baseline>
    void Pair(const std::string& metric, Case runCase, Baseline runBaseline)
    {
        CSample sample{metric, 0, 0};
        if (m_bCaseFirst)
        {
            sample.value = runCase();
            sample.baseline = runBaseline();
        }
        else
        {
            sample.baseline = runBaseline();
            sample.value = runCase();
        }
        m_samples.push_back(sample);
    }

    // Nanoseconds per call of calls calls.
    template <typename Call> static double PerCall(int calls, Call call)
    {
        const CStopwatch watch;
        for (int i = 0; i < calls; ++i)
        {
            call();
        }
        return watch.Seconds() * 1e9 / calls;
    }

    void Rejected()
    {
        const int calls = Scaled(kRejectedCalls, m_scale);
        for (const wchar_t* name : {L"rejected0", L"rejected3"})
        {
            const TraceFunction trace = m_copies[name].trace;
            const TraceFunction empty = m_emptyTrace;
            Pair(
                Narrow(name),
                [&] { return PerCall(calls, [&] { trace(kFormat, 42, kArgument); }); },
                [&] { return PerCall(calls, [&] { empty(kFormat, 42, kArgument); }); });
            ExpectNoFile(m_copies[name].log->Path(), "its threshold rejects every line");
        }
    }

    void ToFile()
    {
        const int lines = Scaled(kFileLines, m_scale);
        CCopy& copy = m_copies[L"file"];
        const std::vector<BYTE>& record = m_record;
        const HANDLE raw = m_raw->Handle();
        const auto dll = [&]
        {
            const std::wstring from = LocalTimeText();
            const double value = PerCall(lines, [&] { copy.trace(kFormat, 42, kArgument); });
            copy.log->Expect("accepted line to the file", static_cast<size_t>(lines),
                             {GetCurrentThreadId()}, from, LocalTimeText());
            return value;
        };
        Pair("file.raw", dll,
             [&]
             {
                 const double value =
                     PerCall(lines,
                             [&]
                             {
                                 DWORD written = 0;
                                 WriteFile(raw, record.data(), static_cast<DWORD>(record.size()),
                                           &written, nullptr);
                             });
                 m_raw->ExpectWritten("raw WriteFile",
                                      static_cast<ULONGLONG>(lines) * record.size());
                 return value;
             });
        Pair("file.spdlog-flushed", dll,
             [&]
             {
                 const double value = PerCall(1, [&] { m_flushed->Write(lines); }) / lines;
                 ExpectSpdlogLines(L"spdlog-flushed.log", m_flushedLines += lines);
                 return value;
             });
        Pair("file.spdlog-buffered", dll,
             [&]
             {
                 const double value = PerCall(1, [&] { m_buffered->Write(lines); }) / lines;
                 m_buffered->Flush();
                 ExpectSpdlogLines(L"spdlog-buffered.log", m_bufferedLines += lines);
                 return value;
             });
    }

    void ExpectSpdlogLines(const wchar_t* file, size_t count)
    {
        const std::vector<BYTE> bytes = ReadFrom(m_dir + L"\\" + file, 0);
        const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        if (lines != count || (!bytes.empty() && bytes.back() != '\n'))
        {
            Fail(Narrow(file) + ": " + std::to_string(count) + " lines written, " +
                 std::to_string(lines) + " in the file");
        }
    }

    void ToDebugger()
    {
        const int calls = Scaled(kDebuggerCalls, m_scale);
        const CCopy& copy = m_copies[L"debugger"];
        const std::wstring text(reinterpret_cast<const wchar_t*>(m_record.data()),
                                m_record.size() / 2);
        Pair(
            "debugger", [&] { return PerCall(calls, [&] { copy.trace(kFormat, 42, kArgument); }); },
            [&] { return PerCall(calls, [&] { OutputDebugStringW(text.c_str()); }); });
        ExpectNoFile(copy.log->Path(), "the file is off");
    }

    void Threads()
    {
        const int total = Scaled(kThreadLines, m_scale);
        CCopy& copy = m_copies[L"threads"];
        for (const int count : {1, 2, 4, 8})
        {
            const std::string metric = "threads" + std::to_string(count);
            const int lines = std::max(1, total / count);
            Pair(
                metric,
                [&]
                {
                    CThreadJob job;
                    job.trace = copy.trace;
                    job.lines = lines;
                    std::vector<DWORD> ids;
                    const std::wstring from = LocalTimeText();
                    const double value = RunThreads(job, count, ids);
                    copy.log->Expect(metric + " into one file", static_cast<size_t>(lines) * count,
                                     ids, from, LocalTimeText());
                    return value;
                },
                [&]
                {
                    CThreadJob job;
                    job.file = m_rawThreads->Handle();
                    job.record = &m_record;
                    job.lines = lines;
                    std::vector<DWORD> ids;
                    const double value = RunThreads(job, count, ids);
                    m_rawThreads->ExpectWritten(metric + " raw WriteFile",
                                                static_cast<ULONGLONG>(lines) * count *
                                                    m_record.size());
                    return value;
                });
        }
    }

    static std::wstring EventLogCopy(int repetition, bool on)
    {
        return (on ? L"eventlog-on" : L"eventlog-off") + std::to_wstring(repetition);
    }

    // The same error line to the file with the Event Log output on and off, each from a copy as
    // fresh as the other; both within the rate, so that every line of the case is reported.
    void ToEventLog(int repetition)
    {
        CCopy& on = m_copies[EventLogCopy(repetition, true)];
        CCopy& off = m_copies[EventLogCopy(repetition, false)];
        // Each copy's first error line registers its event source, outside the measurement.
        for (CCopy* copy : {&on, &off})
        {
            const std::wstring from = LocalTimeText();
            copy->traceError(kFormat, 42, kArgument);
            copy->log->Expect("first error line", 1, {GetCurrentThreadId()}, from, LocalTimeText(),
                              L"Error");
        }
        const auto lines = [&](CCopy& copy, const char* name)
        {
            const std::wstring from = LocalTimeText();
            const double value =
                PerCall(kEventLogLines, [&] { copy.traceError(kFormat, 42, kArgument); });
            copy.log->Expect(name, kEventLogLines, {GetCurrentThreadId()}, from, LocalTimeText(),
                             L"Error");
            return value;
        };
        Pair(
            "eventlog", [&] { return lines(on, "error line with the Event Log on"); },
            [&] { return lines(off, "error line with the Event Log off"); });
    }

    double m_scale;
    std::wstring m_dll;
    std::wstring m_output;
    std::wstring m_dir;
    std::wstring m_start;
    std::map<std::wstring, CCopy> m_copies;
    HMODULE m_empty = nullptr;
    TraceFunction m_emptyTrace = nullptr;
    std::vector<BYTE> m_record;
    std::unique_ptr<CRawFile> m_raw;
    std::unique_ptr<CRawFile> m_rawThreads;
    std::unique_ptr<CSpdlogPeer> m_flushed;
    std::unique_ptr<CSpdlogPeer> m_buffered;
    size_t m_flushedLines = 0;
    size_t m_bufferedLines = 0;
    bool m_bCaseFirst = true;
    std::vector<CSample> m_samples;
};

// ---- The table --------------------------------------------------------------------------------

// [metric][process]: the samples of each process in the order measured.
using Samples = std::map<std::string, std::vector<std::vector<CSample>>>;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure of each sample: the case's, the baseline's, or the ratio of the two.
enum class Of
{
    Value,
    Baseline,
    Ratio
};

std::vector<double> Figures(const std::vector<CSample>& samples, Of of)
{
    std::vector<double> figures;
    for (const CSample& sample : samples)
    {
        figures.push_back(of == Of::Value      ? sample.value
                          : of == Of::Baseline ? sample.baseline
                                               : sample.value / sample.baseline);
    }
    return figures;
}

std::vector<CSample> All(const std::vector<std::vector<CSample>>& perProcess)
{
    std::vector<CSample> all;
    for (const std::vector<CSample>& samples : perProcess)
    {
        all.insert(all.end(), samples.begin(), samples.end());
    }
    return all;
}

std::string Figure(double value, bool perSecond)
{
    char text[64];
    if (perSecond)
    {
        std::snprintf(text, sizeof(text), "%.0fk lines/s", value / 1000);
    }
    else if (value >= 10000)
    {
        std::snprintf(text, sizeof(text), "%.1f µs", value / 1000);
    }
    else if (value >= 100)
    {
        std::snprintf(text, sizeof(text), "%.0f ns", value);
    }
    else
    {
        std::snprintf(text, sizeof(text), "%.2f ns", value);
    }
    return text;
}

struct Row
{
    const char* label;
    const char* metric;
    const char* baselineLabel;
    bool perSecond;
};

const Row kRows[] = {
    {"rejected trace, DebugType 0", "rejected0", "empty exported variadic call", false},
    {"rejected trace, DebugType 3, TraceI", "rejected3", "empty exported variadic call", false},
    {"accepted line to the file", "file.raw", "raw WriteFile of the same bytes", false},
    {"accepted line to the file", "file.spdlog-flushed",
     "spdlog basic_file_sink_mt, flushed every line", false},
    {"accepted line to the file", "file.spdlog-buffered", "spdlog basic_file_sink_mt, buffered",
     false},
    {"debugger output only, no debugger", "debugger", "raw OutputDebugStringW", false},
    {"1 thread into one file", "threads1", "raw WriteFile, one shared handle, no lock", true},
    {"2 threads into one file", "threads2", "raw WriteFile, one shared handle, no lock", true},
    {"4 threads into one file", "threads4", "raw WriteFile, one shared handle, no lock", true},
    {"8 threads into one file", "threads8", "raw WriteFile, one shared handle, no lock", true},
    {"accepted error line, file and Event Log", "eventlog", "the same line, Event Log off", false},
};

// The ratio is the median of the ratios of the samples, each a case and its baseline measured
// one after the other: it holds up when the machine's speed changes between samples, which the
// ratio of the two medians does not.
void PrintTable(const Samples& samples)
{
    const char* const bitness = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    for (const Row& row : kRows)
    {
        const auto found = samples.find(row.metric);
        if (found == samples.end())
        {
            Fail(std::string("no samples of ") + row.metric);
        }
        const std::vector<CSample> all = All(found->second);
        double lowest = 0;
        double highest = 0;
        for (size_t p = 0; p < found->second.size(); ++p)
        {
            const double ratio = Median(Figures(found->second[p], Of::Ratio));
            lowest = p == 0 ? ratio : std::min(lowest, ratio);
            highest = p == 0 ? ratio : std::max(highest, ratio);
        }
        std::printf("| Wine %s: %s | %s | %s: %s | %.2f | %.2f–%.2f |\n", bitness, row.label,
                    Figure(Median(Figures(all, Of::Value)), row.perSecond).c_str(),
                    row.baselineLabel,
                    Figure(Median(Figures(all, Of::Baseline)), row.perSecond).c_str(),
                    Median(Figures(all, Of::Ratio)), lowest, highest);
    }
}

// ---- Options and processes ----------------------------------------------------------------------

struct Options
{
    int processes = 3;
    int repetitions = 5;
    double scale = 1;
    std::wstring dll = ProgramDirectory() + L"\\OrvAdLog.dll";
    std::wstring child; // the file a child writes its samples to
};

bool Parse(int argc, wchar_t** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring arg = argv[i];
        const size_t equals = arg.find(L'=');
        const std::wstring name = arg.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? L"" : arg.substr(equals + 1);
        wchar_t* end = nullptr;
        if (name == L"--processes")
        {
            options.processes = static_cast<int>(std::wcstol(value.c_str(), &end, 10));
        }
        else if (name == L"--repetitions")
        {
            options.repetitions = static_cast<int>(std::wcstol(value.c_str(), &end, 10));
        }
        else if (name == L"--scale")
        {
            options.scale = std::wcstod(value.c_str(), &end);
        }
        else if (name == L"--dll" && !value.empty())
        {
            options.dll = value;
            continue;
        }
        else if (name == L"--child" && !value.empty())
        {
            options.child = value;
            continue;
        }
        if (end == nullptr || *end != 0 || value.empty())
        {
            return false;
        }
    }
    return options.processes > 0 && options.repetitions > 0 && options.scale > 0;
}

// Runs this program as a child and adds its samples as process index.
void RunChild(const Options& options, int index, Samples& samples)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring output = std::wstring(temp) + L"OrvAdLogBench-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(index) + L".txt";
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child=\"" + output +
                           L"\" --repetitions=" + std::to_wstring(options.repetitions) +
                           L" --scale=" + std::to_wstring(options.scale) + L" --dll=\"" +
                           options.dll + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
    {
        Fail("cannot start a child");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0)
    {
        DeleteFileW(output.c_str());
        Fail("process " + std::to_string(index + 1) + " failed with exit code " +
             std::to_string(code));
    }
    FILE* in = _wfopen(output.c_str(), L"r");
    if (in == nullptr)
    {
        Fail("no samples from process " + std::to_string(index + 1));
    }
    char metric[64];
    double value = 0;
    double baseline = 0;
    while (std::fscanf(in, "%63s %lf %lf", metric, &value, &baseline) == 3)
    {
        std::vector<std::vector<CSample>>& perProcess = samples[metric];
        perProcess.resize(static_cast<size_t>(index) + 1);
        perProcess[static_cast<size_t>(index)].push_back(CSample{metric, value, baseline});
    }
    std::fclose(in);
    DeleteFileW(output.c_str());
}

} // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    // The table's bytes as written, without the runtime's CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    Options options;
    if (!Parse(argc, argv, options))
    {
        std::fprintf(stderr, "usage: orvadlog_wine_bench [--processes=N] [--repetitions=N] "
                             "[--scale=X] [--dll=PATH]\n");
        return 2;
    }
    if (!options.child.empty())
    {
        CChild(options.scale, options.dll, options.child).Run(options.repetitions);
        return 0;
    }
    Samples samples;
    for (int i = 0; i < options.processes; ++i)
    {
        RunChild(options, i, samples);
    }
    PrintTable(samples);
    return 0;
}
