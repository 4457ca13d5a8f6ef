// Stress tests of the shipped OrvAdLog.dll under Wine: many threads into one file, several
// processes into one directory, hosts killed while their threads trace, and threads killed while
// they trace. TraceHost runs on its
// own, without the debugger monitor, and the debugger output is off, so the file sink carries the
// load. Every record of every file is checked against the exact text its thread had to write.
//
// Each case prints what it measured on lines that begin with "figures:"; no case asserts a time.
// TraceHost and OrvAdLog.dll lie beside this program.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"
#include "trace/LogFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using qzTest::ConfigureFileOnly;
using qzTest::CPause;
using qzTest::LogFilesIn;
using qzTest::ProgramDirectory;
using qzTest::WideText;

// Only guards against a hang: the largest case takes a few seconds.
constexpr DWORD kHangGuardMs = 120000;

// The exit code that TerminateProcess gives a killed host, unlike any of TraceHost's own.
constexpr UINT kTerminatedCode = 99;

// ---- Configuration and programs ---------------------------------------------------------------

void ClearConfiguration()
{
    qzTest::DeleteConfiguration(qzTest::kConfigView);
    ASSERT_FALSE(qzTest::KeyExists(qzTest::kOutputKey, qzTest::kConfigView));
}

WideText IdText(DWORD id)
{
    return L"0x" + qzTest::Hex4(id);
}

// TraceHost's plan: every thread writes lines 0, 1, ... with the exports I, W, E in turn.
WideText HostArguments(int threads, int lines)
{
    return L"--threads=" + std::to_wstring(threads) + L" --lines=" + std::to_wstring(lines) +
           L" --levels=IWE";
}

class CStopwatch
{
public:
    CStopwatch() { QueryPerformanceCounter(&m_start); }

    double Seconds() const
    {
        LARGE_INTEGER now = {};
        LARGE_INTEGER frequency = {};
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - m_start.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER m_start = {};
};

void PrintFigures(const char* what, long long lines, double seconds)
{
    std::printf("figures: %s: %lld lines in %.3f s, %.0f lines/s\n", what, lines, seconds,
                seconds > 0 ? static_cast<double>(lines) / seconds : 0.0);
    std::fflush(stdout);
}

// One TraceHost process, started directly with this program's standard handles, so that what it
// writes to stderr lands in this program's log. A host still running at destruction is ended.
class CHost : public qzTest::CChildProcess
{
public:
    explicit CHost(const WideText& hostArguments, bool suspended = false)
        : CChildProcess(ProgramDirectory() + L"\\orvadlog_trace_host.exe",
                        L"--dll=\"" + ProgramDirectory() + L"\\OrvAdLog.dll\" " + hostArguments, {},
                        kHangGuardMs, suspended)
    {
    }

    // Ends the host as TerminateProcess does and waits until it is gone.
    bool Terminate() const { return CChildProcess::Terminate(kTerminatedCode); }
};

// ---- Checking a log file ----------------------------------------------------------------------

// For each process whose records a file holds: how many lines each of its threads wrote.
using LineCounts = std::map<DWORD, std::vector<int>>;

const wchar_t* TypeName(int line)
{
    static const wchar_t* const names[3] = {L"Information", L"Warning", L"Error"};
    return names[line % 3];
}

bool IsId(const WideText& text)
{
    return text.size() >= 6 && text.compare(0, 2, L"0x") == 0 &&
           text.find_first_not_of(L"0123456789ABCDEF", 2) == WideText::npos;
}

bool IsDate(const WideText& record)
{
    const char pattern[] = "0000-00-00-00-00-00-000";
    if (record.size() < sizeof(pattern) - 1)
    {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof(pattern); ++i)
    {
        const bool ok =
            pattern[i] == '-' ? record[i] == L'-' : (record[i] >= L'0' && record[i] <= L'9');
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

// Checks records of TraceHost's lines one by one against the text each must have. A thread's
// lines must come in the order 0, 1, 2 ... without a gap or a repeat, and carry one thread id
// throughout that no other thread of its process has; with idsReused, threads that lived one
// after the other may share one.
class CRecordCheck
{
public:
    CRecordCheck(const std::vector<DWORD>& pids, int threads, bool idsReused = false)
        : m_threads(threads), m_idsReused(idsReused)
    {
        for (const DWORD pid : pids)
        {
            m_processes.push_back({pid, IdText(pid), {}});
        }
    }

    ::testing::AssertionResult Check(const WideText& record)
    {
        const size_t dateLength = 23;
        const WideText module = L" : OrvAddIn : ";
        const WideText separator = L" : ";
        if (!IsDate(record) || record.compare(dateLength, module.size(), module) != 0)
        {
            return ::testing::AssertionFailure() << "bad prefixes";
        }
        // The process id, thread id and type, each followed by the separator, then the message.
        WideText fields[3];
        size_t at = dateLength + module.size();
        for (WideText& field : fields)
        {
            const size_t end = record.find(separator, at);
            if (end == WideText::npos)
            {
                return ::testing::AssertionFailure() << "too few fields";
            }
            field = record.substr(at, end - at);
            at = end + separator.size();
        }
        const WideText& pid = fields[0];
        const WideText& tid = fields[1];
        if (record.compare(at, 7, L"thread ") != 0)
        {
            return ::testing::AssertionFailure() << "not a line of TraceHost";
        }
        const auto process =
            std::find_if(m_processes.begin(), m_processes.end(),
                         [&pid](const Process& candidate) { return candidate.pidText == pid; });
        if (process == m_processes.end())
        {
            return ::testing::AssertionFailure() << "a record of an unexpected process";
        }
        const long thread = std::wcstol(record.c_str() + at + 7, nullptr, 10);
        if (thread < 0 || thread >= m_threads)
        {
            return ::testing::AssertionFailure() << "no such thread";
        }
        process->threads.resize(static_cast<size_t>(m_threads));
        Thread& state = process->threads[static_cast<size_t>(thread)];
        if (state.tid.empty())
        {
            const bool taken =
                std::any_of(process->threads.begin(), process->threads.end(),
                            [&tid](const Thread& other) { return other.tid == tid; });
            if (!IsId(tid) || (taken && !m_idsReused))
            {
                return ::testing::AssertionFailure() << "bad or repeated thread id";
            }
            state.tid = tid;
        }
        const WideText expected =
            record.substr(0, dateLength) + module + process->pidText + separator + state.tid +
            separator + TypeName(state.next) + L" : thread " + std::to_wstring(thread) + L" line " +
            std::to_wstring(state.next) + L" pid " + process->pidText + L" tid " + state.tid;
        if (record != expected)
        {
            return ::testing::AssertionFailure() << "expected " << qzTest::Narrow(expected);
        }
        ++state.next;
        return ::testing::AssertionSuccess();
    }

    LineCounts Counts() const
    {
        LineCounts counts;
        for (const Process& process : m_processes)
        {
            if (!process.threads.empty())
            {
                std::vector<int>& lines = counts[process.pid];
                for (const Thread& thread : process.threads)
                {
                    lines.push_back(thread.next);
                }
            }
        }
        return counts;
    }

private:
    struct Thread
    {
        int next = 0;
        WideText tid;
    };

    struct Process
    {
        DWORD pid;
        WideText pidText;
        std::vector<Thread> threads;
    };

    int m_threads;
    bool m_idsReused;
    std::vector<Process> m_processes;
};

// How a log file may end. Linux copies a write to a regular file page by page and stops between
// pages once the process has a fatal signal pending, so a SIGKILL can cut the record being written
// where a 4 KiB page of the file ends. TerminateProcess under Wine lets the write finish.
enum class End
{
    Whole,
    MayBeCutAtPage,
};

// A log file read a piece at a time: a host that traces on until it is killed leaves files of
// hundreds of megabytes, more than a 32-bit test can hold at once.
class CLogReader
{
public:
    explicit CLogReader(const WideText& path)
        : m_file(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~CLogReader()
    {
        if (m_file != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_file);
        }
    }
    CLogReader(const CLogReader&) = delete;
    CLogReader& operator=(const CLogReader&) = delete;

    bool Open() const { return m_file != INVALID_HANDLE_VALUE; }
    // The next bytes, at most capacity of them; empty at the end.
    std::vector<uint8_t> Next(DWORD capacity)
    {
        std::vector<uint8_t> bytes(capacity);
        DWORD read = 0;
        if (!ReadFile(m_file, bytes.data(), capacity, &read, nullptr))
        {
            read = 0;
        }
        bytes.resize(read);
        return bytes;
    }

private:
    HANDLE m_file;
};

// Log files that the logger created, read one after the other as one text, with TraceHost's lines
// from the given processes: each the mark FF FE, an even size, then whole records, each ending
// with CR LF, each checked by CRecordCheck; after the last one nothing, or with End::MayBeCutAtPage
// the start of a record that ends where the file's last 4 KiB page ends (cut tells which). counts
// gets what the whole records hold.
::testing::AssertionResult CheckLogs(const std::vector<WideText>& paths,
                                     const std::vector<DWORD>& pids, int threads,
                                     LineCounts& counts, End end = End::Whole, bool* cut = nullptr,
                                     bool idsReused = false)
{
    constexpr DWORD kPiece = 8 << 20;
    CRecordCheck check(pids, threads, idsReused);
    WideText text; // what the last piece left after its last whole record
    size_t index = 0;
    for (const WideText& path : paths)
    {
        CLogReader reader(path);
        if (!reader.Open())
        {
            return ::testing::AssertionFailure() << qzTest::Narrow(path) << " does not exist";
        }
        size_t fileSize = 0;
        for (std::vector<uint8_t> bytes = reader.Next(kPiece); !bytes.empty();
             bytes = reader.Next(kPiece))
        {
            size_t skip = 0;
            if (fileSize == 0)
            {
                if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
                {
                    return ::testing::AssertionFailure()
                           << qzTest::Narrow(path) << ": no byte-order mark";
                }
                skip = 2;
            }
            fileSize += bytes.size();
            if (bytes.size() % 2 != 0)
            {
                return ::testing::AssertionFailure()
                       << qzTest::Narrow(path) << ": an odd size " << fileSize;
            }
            text += qzTest::DecodeUtf16(bytes, skip);
            size_t start = 0;
            for (size_t recordEnd = text.find(L"\r\n"); recordEnd != WideText::npos;
                 recordEnd = text.find(L"\r\n", start), ++index)
            {
                const WideText record = text.substr(start, recordEnd - start);
                const ::testing::AssertionResult result = check.Check(record);
                if (!result)
                {
                    return ::testing::AssertionFailure()
                           << "record " << index << " \"" << qzTest::Narrow(record)
                           << "\": " << result.message();
                }
                start = recordEnd + 2;
            }
            text.erase(0, start);
        }
        if (fileSize == 0)
        {
            return ::testing::AssertionFailure() << qzTest::Narrow(path) << ": no byte-order mark";
        }
        if (text.empty())
        {
            continue;
        }
        if (&path != &paths.back())
        {
            return ::testing::AssertionFailure() << qzTest::Narrow(path) << " ends within a record";
        }
        if (end == End::MayBeCutAtPage && fileSize % 4096 == 0 &&
            text.find(L'\n') == WideText::npos && cut != nullptr)
        {
            *cut = true;
        }
        else
        {
            return ::testing::AssertionFailure()
                   << "record " << index << " is cut: \"" << qzTest::Narrow(text) << "\"";
        }
    }
    counts = check.Counts();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult CheckLog(const WideText& path, const std::vector<DWORD>& pids,
                                    int threads, LineCounts& counts, End end = End::Whole,
                                    bool* cut = nullptr, bool idsReused = false)
{
    return CheckLogs({path}, pids, threads, counts, end, cut, idsReused);
}

long long Total(const LineCounts& counts)
{
    long long total = 0;
    for (const auto& process : counts)
    {
        for (const int lines : process.second)
        {
            total += lines;
        }
    }
    return total;
}

class Stress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearConfiguration();
        m_dir = qzTest::MakeTestDirectory();
    }

    void TearDown() override
    {
        ClearConfiguration();
        qzTest::RemoveTree(m_dir);
    }

    WideText PlainLog() const { return m_dir + L"\\OrvAddIn.log"; }

    WideText m_dir;
};

// ---- Threads --------------------------------------------------------------------------------

TEST_F(Stress, SixteenThreadsIntoOneFile)
{
    ConfigureFileOnly(m_dir, 0);
    const int threads = 16;
    const int lines = 20000;
    const CStopwatch watch;
    const CHost host(HostArguments(threads, lines));
    DWORD code = 0;
    ASSERT_TRUE(host.Wait(code));
    // TraceHost's own checks: among them, every call left the last-error code as it found it.
    ASSERT_EQ(0u, code);
    const double seconds = watch.Seconds();

    LineCounts counts;
    ASSERT_TRUE(CheckLog(PlainLog(), {host.Pid()}, threads, counts));
    EXPECT_EQ((LineCounts{{host.Pid(), std::vector<int>(threads, lines)}}), counts);
    PrintFigures("16 threads into one file, host start to exit", Total(counts), seconds);
}

// ---- Processes ------------------------------------------------------------------------------

class FourHosts : public Stress, public ::testing::WithParamInterface<DWORD>
{
};

// Four hosts start together and each holds after tracing, so all of them traced while the first
// one to open the file held it. With the process id in the name each has a complete file of its
// own; without it the first keeps every line and the others lose theirs, whole.
TEST_P(FourHosts, OneDirectory)
{
    const DWORD appendProcessId = GetParam();
    ConfigureFileOnly(m_dir, appendProcessId);
    const int hostCount = 4;
    const int threads = 4;
    const int lines = 2500;
    const CStopwatch watch;
    std::vector<std::unique_ptr<CPause>> pauses;
    std::vector<std::unique_ptr<CHost>> hosts;
    std::vector<DWORD> pids;
    for (int i = 0; i < hostCount; ++i)
    {
        pauses.push_back(std::make_unique<CPause>());
        hosts.push_back(std::make_unique<CHost>(
            HostArguments(threads, lines) + pauses.back()->Argument(), true));
        ASSERT_TRUE(hosts.back()->Started());
        pids.push_back(hosts.back()->Pid());
    }
    for (const auto& host : hosts)
    {
        host->Resume();
    }
    for (int i = 0; i < hostCount; ++i)
    {
        ASSERT_TRUE(pauses[static_cast<size_t>(i)]->WaitUntilHeld(
            hosts[static_cast<size_t>(i)]->Process(), kHangGuardMs))
            << "host " << i;
    }
    for (int i = 0; i < hostCount; ++i)
    {
        pauses[static_cast<size_t>(i)]->Release();
        DWORD code = 0;
        ASSERT_TRUE(hosts[static_cast<size_t>(i)]->Wait(code)) << "host " << i;
        EXPECT_EQ(0u, code) << "host " << i;
    }
    const double seconds = watch.Seconds();

    const std::vector<int> complete(threads, lines);
    LineCounts all;
    if (appendProcessId)
    {
        std::vector<WideText> names;
        for (const DWORD pid : pids)
        {
            names.push_back(qzTest::LogFileName(pid));
        }
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names, LogFilesIn(m_dir));
        for (const DWORD pid : pids)
        {
            LineCounts counts;
            ASSERT_TRUE(CheckLog(m_dir + L"\\" + qzTest::LogFileName(pid), {pid}, threads, counts));
            EXPECT_EQ((LineCounts{{pid, complete}}), counts);
            all.insert(counts.begin(), counts.end());
        }
    }
    else
    {
        ASSERT_EQ(std::vector<WideText>{L"OrvAddIn.log"}, LogFilesIn(m_dir));
        ASSERT_TRUE(CheckLog(PlainLog(), pids, threads, all));
        ASSERT_EQ(1u, all.size()) << "records of more than one process";
        EXPECT_EQ(complete, all.begin()->second);
    }
    PrintFigures(appendProcessId ? "4 hosts, a file each, start to exit"
                                 : "4 hosts, one file, start to exit (lines kept)",
                 Total(all), seconds);
}

INSTANTIATE_TEST_SUITE_P(ProcessIdOption, FourHosts, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<DWORD>& option) {
                             return std::string(option.param ? "WithProcessId"
                                                             : "WithoutProcessId");
                         });

// ---- Killed hosts ---------------------------------------------------------------------------

// TraceHost's exit code when --hard-kill did not take.
constexpr DWORD kHardKillFailed = 18;

// How often each row kills a host, each time in a directory of its own.
constexpr int kKillsPerRow = 10;

enum class Kill
{
    AtStart,         // TerminateProcess from here, the delay counted from the host's start
    WhenFileAppears, // TerminateProcess from here, as soon as the log file exists
    Terminate,       // TerminateProcess from here, the delay counted from when all threads traced
    Hard,            // SIGKILL from a Linux shell the host starts, delayed the same way
};

struct KillRow
{
    const char* name;
    Kill kill;
    DWORD delayMs;
};

void PrintTo(const KillRow& row, std::ostream* out)
{
    *out << row.name;
}

// The delays spread the kills over the life of a host; where in a trace call each one lands is
// up to the scheduler.
const KillRow kKillRows[] = {
    /* 0 */ {"AtStart0ms", Kill::AtStart, 0},
    /* 1 */ {"AtStart20ms", Kill::AtStart, 20},
    /* 2 */ {"AtStart40ms", Kill::AtStart, 40},
    /* 3 */ {"AtStart60ms", Kill::AtStart, 60},
    /* 4 */ {"WhenFileAppears", Kill::WhenFileAppears, 0},
    /* 5 */ {"Terminate0ms", Kill::Terminate, 0},
    /* 6 */ {"Terminate1ms", Kill::Terminate, 1},
    /* 7 */ {"Terminate2ms", Kill::Terminate, 2},
    /* 8 */ {"Terminate5ms", Kill::Terminate, 5},
    /* 9 */ {"Terminate10ms", Kill::Terminate, 10},
    /* 10 */ {"Terminate20ms", Kill::Terminate, 20},
    /* 11 */ {"Terminate50ms", Kill::Terminate, 50},
    /* 12 */ {"Terminate100ms", Kill::Terminate, 100},
    /* 13 */ {"Hard0ms", Kill::Hard, 0},
    /* 14 */ {"Hard1ms", Kill::Hard, 1},
    /* 15 */ {"Hard5ms", Kill::Hard, 5},
    /* 16 */ {"Hard20ms", Kill::Hard, 20},
    /* 17 */ {"Hard50ms", Kill::Hard, 50},
};

// What the kills of one row left behind.
struct KillFigures
{
    int noFile = 0;
    int emptyFile = 0;
    int cutAtPage = 0;
    long long lines = 0;
};

bool WaitForFile(const WideText& path, const CHost& host)
{
    const ULONGLONG giveUp = GetTickCount64() + kHangGuardMs;
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        if (GetTickCount64() > giveUp || WaitForSingleObject(host.Process(), 0) == WAIT_OBJECT_0)
        {
            return false;
        }
    }
    return true;
}

// One host into dir, killed as the row says, and its file checked. Only a host killed before
// all its threads traced may leave no file, or an empty one: created, the mark not yet written.
void KillOnce(const KillRow& row, const WideText& dir, KillFigures& figures)
{
    ConfigureFileOnly(dir, 0);
    const int threads = 8;
    const int lines = 200; // each thread's lines before the delay starts, for the later kills
    const CPause pause;
    const WideText arguments =
        HostArguments(threads, lines) + L" --keep-tracing" +
        (row.kill == Kill::Hard ? L" --hard-kill=" + std::to_wstring(row.delayMs)
                                : pause.Argument());
    const WideText log = dir + L"\\OrvAddIn.log";
    const CHost host(arguments, true);
    ASSERT_TRUE(host.Started());
    host.Resume();
    switch (row.kill)
    {
    case Kill::AtStart:
        Sleep(row.delayMs);
        ASSERT_TRUE(host.Terminate());
        break;
    case Kill::WhenFileAppears:
        ASSERT_TRUE(WaitForFile(log, host));
        ASSERT_TRUE(host.Terminate());
        break;
    case Kill::Terminate:
        ASSERT_TRUE(pause.WaitUntilHeld(host.Process(), kHangGuardMs));
        Sleep(row.delayMs);
        ASSERT_TRUE(host.Terminate());
        break;
    case Kill::Hard:
        break;
    }
    DWORD code = 0;
    ASSERT_TRUE(host.Wait(code));
    if (row.kill == Kill::Hard)
    {
        // Wine reports 0 for a process that SIGKILL ended.
        ASSERT_NE(kHardKillFailed, code);
    }
    else
    {
        ASSERT_EQ(kTerminatedCode, code);
    }

    const bool early = row.kill == Kill::AtStart || row.kill == Kill::WhenFileAppears;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    const bool exists = GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) != 0;
    const ULONGLONG size =
        exists ? static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow : 0;
    if (early && (!exists || size == 0))
    {
        ++(exists ? figures.emptyFile : figures.noFile);
        return;
    }
    LineCounts counts;
    bool cut = false;
    ASSERT_TRUE(CheckLog(log, {host.Pid()}, threads, counts,
                         row.kill == Kill::Hard ? End::MayBeCutAtPage : End::Whole, &cut));
    figures.cutAtPage += cut ? 1 : 0;
    if (!early)
    {
        ASSERT_EQ(1u, counts.size());
        for (int thread = 0; thread < threads; ++thread)
        {
            EXPECT_LE(lines, counts.begin()->second[static_cast<size_t>(thread)])
                << "thread " << thread;
        }
    }
    figures.lines += Total(counts);
}

class KilledHost : public Stress, public ::testing::WithParamInterface<KillRow>
{
};

// However a host dies while its threads trace, its file holds the mark and whole records only:
// the line being written when it died is there whole or not at all, except that SIGKILL may cut it
// where a page of the file ends (see End).
TEST_P(KilledHost, LeavesWholeRecords)
{
    const KillRow& row = GetParam();
    if (row.kill == Kill::Hard &&
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp") == nullptr)
    {
        GTEST_SKIP() << "a hard kill needs Wine";
    }
    const CStopwatch watch;
    KillFigures figures;
    for (int kill = 0; kill < kKillsPerRow && !HasFatalFailure(); ++kill)
    {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const WideText dir = qzTest::MakeTestDirectory();
        KillOnce(row, dir, figures);
        qzTest::RemoveTree(dir);
    }
    std::printf("figures: %s: %d kills, %d left no file, %d an empty one, %d a record cut at a "
                "page, %lld lines kept, %.3f s\n",
                row.name, kKillsPerRow, figures.noFile, figures.emptyFile, figures.cutAtPage,
                figures.lines, watch.Seconds());
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledHost, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow>& row)
                         { return std::string(row.param.name); });

// ---- Limits on the log files ----------------------------------------------------------------

// A process's files in their order: the first, then .1, .2 ... as long as they exist.
std::vector<WideText> FilesOfProcess(const WideText& dir, DWORD pid)
{
    std::vector<WideText> paths;
    for (int sequence = 0;; ++sequence)
    {
        const WideText path = dir + L"\\OrvAddIn-" + IdText(pid) +
                              (sequence == 0 ? L"" : L"." + std::to_wstring(sequence)) + L".log";
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        {
            return paths;
        }
        paths.push_back(path);
    }
}

struct DirectoryFigures
{
    size_t files = 0;
    ULONGLONG bytes = 0;
    ULONGLONG largest = 0;
};

DirectoryFigures Measure(const WideText& dir)
{
    DirectoryFigures figures;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((dir + L"\\*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return figures;
    }
    do
    {
        const ULONGLONG size =
            static_cast<ULONGLONG>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        ++figures.files;
        figures.bytes += size;
        figures.largest = std::max(figures.largest, size);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return figures;
}

ULONGLONG SizeOf(const WideText& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    {
        return 0;
    }
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// A file of the pattern that an earlier process left, last written minutes ago.
void MakeEarlierFile(const WideText& path, int minutes)
{
    qzTest::WriteFileBytes(path, {0xFF, 0xFE, 'o', 0, '\r', 0, '\n', 0});
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                            static_cast<ULONGLONG>(minutes) * 60 * 10000000;
    const FILETIME then = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &then));
    CloseHandle(file);
}

// Over 1 MiB of lines with MaxFileSize 64: no file past 64 KiB, each with its mark and whole
// records, and read in order of their numbers every line of every thread in its order. A reader
// holds the first file throughout without sharing deletion: nothing is renamed, so it never
// stands in the way.
TEST_F(Stress, RollAtTheSizeLimitKeepsEveryLine)
{
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFileSize", 64);
    const int threads = 4;
    const int lines = 1400;
    const CHost host(HostArguments(threads, lines), true);
    ASSERT_TRUE(host.Started());
    host.Resume();
    const WideText first = m_dir + L"\\" + qzTest::LogFileName(host.Pid());
    ASSERT_TRUE(WaitForFile(first, host));
    HANDLE reader = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 1000 && reader == INVALID_HANDLE_VALUE; ++attempt)
    {
        reader = CreateFileW(first.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    EXPECT_NE(INVALID_HANDLE_VALUE, reader);
    DWORD code = 0;
    ASSERT_TRUE(host.Wait(code));
    ASSERT_EQ(0u, code);
    CloseHandle(reader);

    const std::vector<WideText> files = FilesOfProcess(m_dir, host.Pid());
    ASSERT_GT(files.size(), 16u);
    for (const WideText& file : files)
    {
        EXPECT_LE(SizeOf(file), 64u * 1024) << qzTest::Narrow(file);
    }
    LineCounts counts;
    ASSERT_TRUE(CheckLogs(files, {host.Pid()}, threads, counts));
    EXPECT_EQ((LineCounts{{host.Pid(), std::vector<int>(threads, lines)}}), counts);
    const DirectoryFigures figures = Measure(m_dir);
    EXPECT_EQ(files.size(), figures.files);
    std::printf("figures: MaxFileSize 64: %lld lines, %llu bytes in %zu files, the largest %llu "
                "bytes\n",
                Total(counts), figures.bytes, figures.files, figures.largest);
    std::fflush(stdout);
}

// 50 hosts one after another, the process id in the name, MaxFiles 5: after each, at most 5
// files, its own complete among them. A host whose id an earlier one had appends to that one's
// file, if it is still there; its lines are not checked then.
TEST_F(Stress, MaxFilesHoldsOverShortLivedHosts)
{
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFiles", 5);
    const int threads = 1;
    const int lines = 20;
    for (int run = 0; run < 50; ++run)
    {
        const CHost host(HostArguments(threads, lines), true);
        ASSERT_TRUE(host.Started());
        const WideText own = m_dir + L"\\" + qzTest::LogFileName(host.Pid());
        const bool reused = GetFileAttributesW(own.c_str()) != INVALID_FILE_ATTRIBUTES;
        host.Resume();
        DWORD code = 0;
        ASSERT_TRUE(host.Wait(code));
        ASSERT_EQ(0u, code);
        const DirectoryFigures figures = Measure(m_dir);
        ASSERT_LE(figures.files, 5u) << "after host " << run;
        if (!reused)
        {
            LineCounts counts;
            ASSERT_TRUE(CheckLog(own, {host.Pid()}, threads, counts)) << "host " << run;
            EXPECT_EQ((LineCounts{{host.Pid(), {lines}}}), counts) << "host " << run;
        }
    }
    const DirectoryFigures figures = Measure(m_dir);
    std::printf("figures: 50 hosts with MaxFiles 5: %zu files, %llu bytes left\n", figures.files,
                figures.bytes);
    std::fflush(stdout);
}

// MaxTotalSize 1 MiB over hosts of about 200 KiB each: when a host ends, the files before its
// own take at most 1 MiB.
TEST_F(Stress, MaxTotalSizeHoldsOverShortLivedHosts)
{
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxTotalSize", 1);
    for (int run = 0; run < 10; ++run)
    {
        const CHost host(HostArguments(1, 1000));
        DWORD code = 0;
        ASSERT_TRUE(host.Wait(code));
        ASSERT_EQ(0u, code);
        const DirectoryFigures figures = Measure(m_dir);
        const ULONGLONG own = SizeOf(m_dir + L"\\" + qzTest::LogFileName(host.Pid()));
        ASSERT_GT(own, 0u);
        ASSERT_LE(figures.bytes - own, 1024u * 1024) << "after host " << run;
    }
    const DirectoryFigures figures = Measure(m_dir);
    std::printf("figures: 10 hosts of 1000 lines with MaxTotalSize 1: %zu files, %llu bytes\n",
                figures.files, figures.bytes);
    std::fflush(stdout);
}

// Two hosts start together beside 30 files of earlier processes, MaxFiles 3, and hold their files
// once they traced: both clean up at once, neither deletes the other's live file nor fails, each
// file is complete, and together they deleted at least one cleanup's share of the oldest files
// and left no fewer than 3.
TEST_F(Stress, TwoHostsCleanUpAtOnce)
{
    for (int i = 0; i < 30; ++i)
    {
        MakeEarlierFile(m_dir + L"\\" + qzTest::LogFileName(0xF000 + static_cast<DWORD>(i)),
                        100 - i);
    }
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFiles", 3);
    const int threads = 2;
    const int lines = 500;
    std::vector<std::unique_ptr<CPause>> pauses;
    std::vector<std::unique_ptr<CHost>> hosts;
    for (int i = 0; i < 2; ++i)
    {
        pauses.push_back(std::make_unique<CPause>());
        hosts.push_back(std::make_unique<CHost>(
            HostArguments(threads, lines) + pauses.back()->Argument(), true));
        ASSERT_TRUE(hosts.back()->Started());
    }
    for (const auto& host : hosts)
    {
        host->Resume();
    }
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        ASSERT_TRUE(pauses[i]->WaitUntilHeld(hosts[i]->Process(), kHangGuardMs)) << "host " << i;
    }
    const DirectoryFigures held = Measure(m_dir);
    EXPECT_LE(held.files, 32u - qzLogFiles::kMaxDeletions);
    EXPECT_GE(held.files, 3u);
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        pauses[i]->Release();
        DWORD code = 0;
        ASSERT_TRUE(hosts[i]->Wait(code)) << "host " << i;
        EXPECT_EQ(0u, code) << "host " << i;
        LineCounts counts;
        ASSERT_TRUE(CheckLog(m_dir + L"\\" + qzTest::LogFileName(hosts[i]->Pid()),
                             {hosts[i]->Pid()}, threads, counts))
            << "host " << i;
        EXPECT_EQ((LineCounts{{hosts[i]->Pid(), std::vector<int>(threads, lines)}}), counts);
    }
    std::printf("figures: two hosts cleaning up at once beside 30 files, MaxFiles 3: %zu left\n",
                held.files);
}

// ---- Killed threads -------------------------------------------------------------------------

// A host whose threads TerminateThread ends while they trace, often while one holds the
// logger's lock: after each kill another thread's line is written within TraceHost's bound, and
// the file keeps its mark and whole records only, each thread's lines in order up to where it
// was killed (TraceHost kills a thread only once it wrote a line).
TEST_F(Stress, ThreadKilledWhileTracingHangsNoOtherThread)
{
    ConfigureFileOnly(m_dir, 0);
    const int rounds = 150;
    const CStopwatch watch;
    const CHost host(L"--kill-threads=" + std::to_wstring(rounds) + L" --levels=IWE");
    DWORD code = 0;
    ASSERT_TRUE(host.Wait(code));
    ASSERT_EQ(0u, code) << "19: a trace after a kill hung (see the host's message)";
    const double seconds = watch.Seconds();

    LineCounts counts;
    ASSERT_TRUE(
        CheckLog(PlainLog(), {host.Pid()}, 2 * rounds + 1, counts, End::Whole, nullptr, true));
    ASSERT_EQ(1u, counts.size());
    const std::vector<int>& lines = counts.begin()->second;
    EXPECT_EQ(1, lines[0]) << "the main thread's line";
    for (int round = 0; round < rounds; ++round)
    {
        EXPECT_LE(1, lines[static_cast<size_t>(2 * round + 1)]) << "round " << round << ": killed";
        EXPECT_EQ(1, lines[static_cast<size_t>(2 * round + 2)]) << "round " << round << ": next";
    }
    std::printf("figures: %d threads killed while tracing, %lld lines kept, %.3f s\n", rounds,
                Total(counts), seconds);
    std::fflush(stdout);
}

// Eight threads roll to a new file every few lines with MaxFiles 50, so that many kills land in
// a cleanup, listing or deleting, and TerminateThread ends random ones over 40 rounds, each
// replaced: after the last kill every thread still traces (TraceHost's bound), every file left
// holds its mark and whole records only, and each thread's last line reached a file. Under Wine a
// kill inside a file call of the system can leave every file open of the process hung, with or
// without a cleanup (MaxFiles 0 does it too); such a run is counted and repeated.
TEST_F(Stress, ThreadsKilledWhileRollingAndCleaningUpHangNoOtherThread)
{
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFileSize", 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFiles", 50);
    constexpr DWORD kSystemFileCallsHang = 20;
    const int threads = 8;
    int systemHangs = 0;
    DWORD code = kSystemFileCallsHang;
    for (int run = 0; run < 3 && code == kSystemFileCallsHang; ++run)
    {
        qzTest::RemoveTree(m_dir);
        ASSERT_TRUE(CreateDirectoryW(m_dir.c_str(), nullptr));
        const CHost host(L"--threads=" + std::to_wstring(threads) +
                         L" --kill-tracers=40 --levels=IWE");
        ASSERT_TRUE(host.Wait(code));
        systemHangs += code == kSystemFileCallsHang ? 1 : 0;
    }
    std::printf("figures: %d runs whose file opens hung after a kill\n", systemHangs);
    std::fflush(stdout);
    if (code == kSystemFileCallsHang)
    {
        GTEST_SKIP() << "every run's file opens hung after a kill inside one";
    }
    ASSERT_EQ(0u, code) << "19: a thread stopped tracing after a kill (see the host's message)";

    const std::vector<WideText> names = LogFilesIn(m_dir);
    ASSERT_FALSE(names.empty());
    std::map<WideText, int> finals;
    size_t empty = 0;
    for (const WideText& name : names)
    {
        // A thread killed between creating a file and writing its mark leaves it empty.
        if (SizeOf(m_dir + L"\\" + name) == 0)
        {
            ++empty;
            continue;
        }
        std::vector<WideText> records;
        EXPECT_TRUE(qzTest::ReadLogRecords(m_dir + L"\\" + name, records));
        for (const WideText& record : records)
        {
            const size_t at = record.find(L" final pid ");
            if (at != WideText::npos)
            {
                ++finals[record.substr(record.rfind(L"thread ", at))];
            }
        }
    }
    EXPECT_EQ(static_cast<size_t>(threads), finals.size());
    for (const auto& final : finals)
    {
        EXPECT_EQ(1, final.second) << qzTest::Narrow(final.first);
    }
    std::printf("figures: %zu files left, %zu of them empty\n", names.size(), empty);
    std::fflush(stdout);
}

// TerminateThread ends the thread that holds the writer's role while it writes a batch of other
// threads' records, 30 times, in turn before, after and halfway through that WriteFile
// (TraceHost --kill-writers): the other threads go on tracing, and the file keeps its mark and
// whole records only, each thread's lines in order, none lost and none twice, up to the line it
// was killed in. Under Wine a kill inside a file call of the system can leave every file open of
// the process hung; such a run is counted and repeated, up to 3 runs.
TEST_F(Stress, WriterKilledInItsBatchLosesNoWaitersRecordNorWritesOneTwice)
{
    ConfigureFileOnly(m_dir, 0);
    constexpr DWORD kSystemFileCallsHang = 20;
    const int threads = 8;
    const int rounds = 30;
    int systemHangs = 0;
    DWORD code = kSystemFileCallsHang;
    DWORD pid = 0;
    for (int run = 0; run < 3 && code == kSystemFileCallsHang; ++run)
    {
        qzTest::RemoveTree(m_dir);
        ASSERT_TRUE(CreateDirectoryW(m_dir.c_str(), nullptr));
        const CHost host(L"--threads=" + std::to_wstring(threads) + L" --kill-writers=" +
                         std::to_wstring(rounds) + L" --levels=IWE");
        ASSERT_TRUE(host.Wait(code));
        pid = host.Pid();
        systemHangs += code == kSystemFileCallsHang ? 1 : 0;
    }
    std::printf("figures: %d runs whose file opens hung after a writer's kill\n", systemHangs);
    std::fflush(stdout);
    if (code == kSystemFileCallsHang)
    {
        GTEST_SKIP() << "every run's file opens hung after a kill";
    }
    ASSERT_EQ(0u, code) << "19: a thread stopped tracing after a kill; 21: no batch came to kill "
                           "(see the host's message)";

    LineCounts counts;
    ASSERT_TRUE(
        CheckLog(PlainLog(), {pid}, 1 + threads + rounds, counts, End::Whole, nullptr, true));
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(1, counts.begin()->second[0]) << "the main thread's line";
    std::printf("figures: %d writers killed in their batch, %lld lines kept\n", rounds,
                Total(counts));
    std::fflush(stdout);
}

// The first traces of eight threads at once beside 10,000 files of earlier processes, MaxFiles 50,
// then in an empty directory: the thread whose line created the file deletes the oldest
// qzLogFiles::kMaxDeletions and no more, and the others' first traces do not wait for it. The
// figures give each thread's first trace, slowest first, for both.
TEST_F(Stress, FirstTraceBesideTenThousandOldFiles)
{
    constexpr int kOld = 10000;
    for (int i = 0; i < kOld; ++i)
    {
        MakeEarlierFile(m_dir + L"\\" + qzTest::LogFileName(0x100000 + static_cast<DWORD>(i)),
                        20000 - i);
    }
    ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(qzTest::kOutputKey, L"MaxFiles", 50);
    const WideText arguments = L"--threads=8 --first-trace-times";
    {
        const CHost host(arguments);
        DWORD code = 0;
        ASSERT_TRUE(host.Wait(code));
        ASSERT_EQ(0u, code);
    }
    for (int i = 0; i < kOld; ++i)
    {
        const WideText path = m_dir + L"\\" + qzTest::LogFileName(0x100000 + static_cast<DWORD>(i));
        ASSERT_EQ(i >= qzLogFiles::kMaxDeletions,
                  GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            << qzTest::Narrow(path);
    }
    std::printf("figures: the same in an empty directory:\n");
    std::fflush(stdout);
    const WideText empty = qzTest::MakeTestDirectory();
    ConfigureFileOnly(empty, 1);
    const CHost host(arguments);
    DWORD code = 0;
    ASSERT_TRUE(host.Wait(code));
    ASSERT_EQ(0u, code);
    qzTest::RemoveTree(empty);
}

} // namespace
