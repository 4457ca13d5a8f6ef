// Every counted fault of the simulation, swept over the whole trace path: for each kind, the
// 1st, 2nd, 3rd ... call of that kind fails, once and from then on, until a run no longer
// reaches it. The paths: a process's first trace (the logger constructed as at load, the
// operating-system snapshot, the registry configuration with every sink and prefix on, the file
// created), without and with WOW64, and into a file an earlier process left; a trace of a
// logger already initialised with its file open; and the same when that trace's record is torn,
// so that the file is cut back; and a first trace with MaxFileSize and MaxFiles set, into a full
// file that earlier processes' files lie beside, so that it rolls and the cleanup runs.
//
// After each run, with the fault cleared, the same thread traces the next line and the logger
// is destroyed. Every run must leave nothing behind (handles, heap blocks, kernel32 references,
// thread-local indexes), never ask for the loader lock while holding a lock (the order that
// deadlocks against a DllMain), keep the caller's last error, leave only files that are the mark
// (or what they held before) followed by whole lines, and send only whole lines to the
// debugger. After a transient fault the next line must arrive, except where the logger is
// silenced or redirected for good by design: a lock that was never created, or a configuration
// that its one reading got wrong. Each path prints a table of the kinds to stdout.
#include "dll/ProcessObjects.h"
#include "options/RegDebugOutput.h"
#include "support/OSInfo.h"
#include "tests/support/FaultSweep.h"
#include "tests/support/LoggerFixtures.h"
#include "tests/support/SimResources.h"
#include "tests/support/TestFiles.h"
#include "tests/unit/ConfigKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{

using qzLib::COSInfo;
using qzTest::Narrow;
using qzTest::Utf16;
using qzTest::WideText;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<WideText>;

const WCHAR kConfigKey[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
const WCHAR kLogDirectory[] = QZ_T("C:\\Logs");
const WCHAR kModuleName[] = QZ_T("OrvAddIn");
constexpr DWORD kSentinel = 0xDEADBEEF;
constexpr DWORD kProcessId = 0x1A2B;
constexpr DWORD kThreadId = 0x3C;
const SYSTEMTIME kNow = {2024, 2, 4, 29, 13, 5, 9, 7};
// The write fault that tears a record on the path that needs one.
constexpr qzSim::Fault kTear = qzSim::Fault::WriteOdd;
const WCHAR kFaultedMessage[] = QZ_T("faulted");

// The warning line with every prefix, as the configuration below asks for.
WideText Line(const WideText& moduleName, const WideText& message)
{
    return QZ_T("2024-02-29-13-05-09-007 : ") + moduleName +
           QZ_T(" : 0x1A2B : 0x003C : Warning : ") + message + QZ_T("\r\n");
}

// A registry-configured logger with its state readable; nothing of its behaviour is changed.
class CInspectedLogger : public CRegDebugOutput
{
public:
    CInspectedLogger() : CRegDebugOutput(kModuleName) {}

    struct Settings
    {
        bool lockReady;
        bool initialized;
        LONG debugType;
        BOOL toDebugger;
        BOOL toFile;
        BOOL processIdInName;
        WideText directory;
        WideText moduleName;
        DWORD maxFileSize;
        DWORD maxFiles;
        DWORD sequence;
    };

    Settings Now() const
    {
        return Settings{m_bLockReady != 0,
                        m_bInitialized.load() != 0,
                        m_nDebugType,
                        m_bOutputToDebugger,
                        m_bOutputToFile,
                        m_bAppendProcessIdToFile,
                        m_strDirectory.GetString(),
                        m_strModuleName.GetString(),
                        m_nMaxFileSize,
                        m_nMaxFiles,
                        m_nSequence};
    }
};

// The limits of the path that sets them: 1 KiB files, two of them.
constexpr DWORD kMaxFileSize = 1;
constexpr DWORD kMaxFiles = 2;

// What the registry below configures, as the logger holds it once initialised (the sequence
// number is not configured, and not compared).
CInspectedLogger::Settings Configured(bool limits)
{
    return {true,
            true,
            1,
            1,
            1,
            1,
            kLogDirectory,
            kModuleName,
            limits ? kMaxFileSize : 0,
            limits ? kMaxFiles : 0,
            0};
}

// Empty when the logger holds what was configured, else what differs.
std::string Differences(const CInspectedLogger::Settings& now, bool limits)
{
    const CInspectedLogger::Settings want = Configured(limits);
    std::string text;
    const auto note = [&](bool differs, const std::string& what)
    {
        if (differs)
        {
            text += (text.empty() ? "" : ", ") + what;
        }
    };
    note(now.debugType != want.debugType, "threshold " + std::to_string(now.debugType));
    note(now.toDebugger != want.toDebugger, "debugger off");
    note(now.toFile != want.toFile, "file off");
    note(now.processIdInName != want.processIdInName, "no process id in the file name");
    note(now.directory != want.directory, "directory \"" + Narrow(now.directory) + "\"");
    note(now.maxFileSize != want.maxFileSize || now.maxFiles != want.maxFiles, "no limits");
    return text;
}

// Why a logger initialised from a faulted reading of the configuration holds other settings:
// the configuration is read once, and what that reading missed stays missing.
std::string RuleOf(const CInspectedLogger::Settings& settings, const std::string& differences)
{
    if (settings.debugType == 0 && !settings.toDebugger)
    {
        return "load failed: nothing applied, silent for good";
    }
    if (settings.directory.empty())
    {
        return "directory not stored: no names filled in";
    }
    return "value not read keeps its default (" + differences + ")";
}

// The file the logger's names give: the directory without trailing backslashes, the module name,
// the process id when asked for, the sequence number when there is one, ".log".
WideText LogFileOf(const CInspectedLogger::Settings& settings)
{
    WideText path = settings.directory;
    while (!path.empty() && path.back() == QZ_T('\\'))
    {
        path.pop_back();
    }
    path += QZ_T("\\");
    path += settings.moduleName;
    if (settings.processIdInName)
    {
        path += QZ_T("-0x") + qzTest::Hex4(kProcessId);
    }
    if (settings.sequence != 0)
    {
        path += QZ_T(".") + qzTest::Widen(std::to_string(settings.sequence).c_str());
    }
    return path + QZ_T(".log");
}

struct SandboxFile
{
    std::string hostPath;
    std::string name; // relative to drive C
    Bytes bytes;
};

// Every file on the simulated drive C; the sandbox is emptied before each run, so all of them
// were written by it.
std::vector<SandboxFile> FilesOnDriveC()
{
    std::vector<SandboxFile> files;
    const std::filesystem::path root = qzSim::HostPath(QZ_T("C:\\"));
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
    {
        if (!entry.is_regular_file())
        {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back(
            {entry.path().string(), entry.path().lexically_relative(root).string(),
             Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return files;
}

const Bytes kMark = {0xFF, 0xFE};

// Empty when the bytes are start (the mark, or what the file held before) followed by some of
// the lines, whole and in their order; else what is wrong with them.
std::string FileFault(const Bytes& bytes, const Bytes& start, const Lines& lines)
{
    if (bytes.size() % 2 != 0)
    {
        return "odd length " + std::to_string(bytes.size());
    }
    if (bytes.size() < start.size() || !std::equal(start.begin(), start.end(), bytes.begin()))
    {
        return (start == kMark ? "no mark FF FE at the start (" : "its earlier content is lost (") +
               std::to_string(bytes.size()) + " bytes)";
    }
    size_t at = start.size();
    for (const WideText& line : lines)
    {
        const Bytes record = Utf16(line);
        if (bytes.size() - at >= record.size() &&
            std::equal(record.begin(), record.end(), bytes.begin() + static_cast<long>(at)))
        {
            at += record.size();
        }
    }
    if (at != bytes.size())
    {
        return "not whole lines from byte " + std::to_string(at) + " of " +
               std::to_string(bytes.size());
    }
    return std::string();
}

bool EndsWith(const Bytes& bytes, const Bytes& tail)
{
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// One row of a printed table.
struct KindTally
{
    qzSim::Fault fault;
    qzTest::SweepTally sweep;
    uint64_t breaches = 0;
    std::map<std::string, uint64_t> rules; // rule -> transient runs it explained
    bool skipped;                          // the path arms this kind itself
};

void PrintTable(const char* path, const std::vector<KindTally>& rows)
{
    std::printf("\nFault sweep: %s\n", path);
    std::printf("%-12s %6s %6s %9s  %s\n", "kind", "calls", "runs", "breaches",
                "settings other than configured, by design (transient runs)");
    for (const KindTally& row : rows)
    {
        if (row.skipped)
        {
            std::printf("%-12s %6s %6s %9s  %s\n", qzSim::FaultName(row.fault), "-", "-", "-",
                        "armed by the path itself");
            continue;
        }
        std::string rules;
        for (const auto& [rule, runs] : row.rules)
        {
            rules += (rules.empty() ? "" : "; ") + rule + " x" + std::to_string(runs);
        }
        std::printf("%-12s %6llu %6llu %9llu  %s\n", qzSim::FaultName(row.fault),
                    static_cast<unsigned long long>(row.sweep.calls),
                    static_cast<unsigned long long>(row.sweep.runs),
                    static_cast<unsigned long long>(row.breaches), rules.c_str());
    }
    std::fflush(stdout);
}

class TracePathFaultSweep : public ::testing::Test
{
protected:
    struct Path
    {
        const char* name;
        bool wow64;
        bool steady;     // initialised with the file open before the fault is armed
        bool fileExists; // the log file holds a line of an earlier process
        bool tornWrite;  // the faulted line's record is torn, so the sink cuts the file back
        bool limits;     // MaxFileSize and MaxFiles set, earlier processes' files beside
    };

    // The library's own messages go to the process-wide logger: it reads its configuration now,
    // while there is none, so that it stays silent and holds nothing during the runs.
    void SetUp() override
    {
        qzSim::Reset();
        g_DebugOutput.GetModuleName();
    }

    void TearDown() override
    {
        m_log.reset();
        m_config.reset();
        COSInfo::m_Kernel.Free();
        COSInfo::m_bOSInfoInitialized = false;
        COSInfo::InitializeOSInfo();
    }

    // The simulation at its defaults with a fixed clock and ids, empty files, the configuration
    // written, kernel32 released: each run starts as a new process would.
    void Prepare(const Path& path)
    {
        m_log.reset();
        m_config.reset();
        qzSim::Reset();
        qzSim::SetLocalTime(kNow);
        qzSim::SetProcessId(kProcessId);
        qzSim::SetThreadId(kThreadId);
        qzSim::SetWow64(path.wow64);
        qzSim::ClearFiles();
        ASSERT_TRUE(CreateDirectoryW(kLogDirectory, nullptr));
        m_config.emplace(kConfigKey, path.wow64 ? KEY_WOW64_32KEY : 0);
        const WCHAR* const on[] = {QZ_T("DebugType"),         QZ_T("OutputToDebugger"),
                                   QZ_T("OutputToFile"),      QZ_T("PrependDateTime"),
                                   QZ_T("PrependModuleName"), QZ_T("PrependProcessId"),
                                   QZ_T("PrependThreadId"),   QZ_T("PrependType"),
                                   QZ_T("AppendNewLine"),     QZ_T("AppendProcessIdToFile")};
        for (const WCHAR* name : on)
        {
            m_config->SetNumber(QZ_T("DebugOutput"), name, 1);
        }
        m_config->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, kLogDirectory);
        m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToEventLog"), 2);
        m_config->SetNumber(QZ_T("DebugOutput\\Modules"), kModuleName, 1);
        if (path.limits)
        {
            m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("MaxFileSize"), kMaxFileSize);
            m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("MaxFiles"), kMaxFiles);
        }
        COSInfo::m_Kernel.Free();
        m_before = qzTest::SimResources::Now();
        m_messages.clear();
        m_lastErrorKept = true;
        m_start = kMark;
        m_existing.clear();
        if (path.fileExists)
        {
            const Bytes earlier = Utf16(Line(kModuleName, QZ_T("earlier")));
            // With the limits, full: the first trace goes to the next file.
            for (int copies = 0; copies < (path.limits ? 8 : 1); ++copies)
            {
                m_start.insert(m_start.end(), earlier.begin(), earlier.end());
            }
            Existing(LogFileOf(Configured(path.limits)), m_start, 10);
        }
        if (path.limits)
        {
            Bytes old = kMark;
            const Bytes earlier = Utf16(Line(kModuleName, QZ_T("earlier")));
            old.insert(old.end(), earlier.begin(), earlier.end());
            int minutes = 40;
            for (const WCHAR* name : {QZ_T("OrvAddIn-0x0001.log"), QZ_T("OrvAddIn-0x0002.1.log"),
                                      QZ_T("OrvAddIn-0x0003.log")})
            {
                Existing(WideText(kLogDirectory) + QZ_T("\\") + name, old, minutes);
                minutes -= 10;
            }
        }
        if (path.steady)
        {
            m_log.emplace();
            TraceLine(QZ_T("opening"));
        }
    }

    // A file an earlier process left, last written minutes ago.
    void Existing(const WideText& file, const Bytes& bytes, int minutes)
    {
        qzTest::WriteFileBytes(file, bytes);
        const std::string host = qzSim::HostPath(file);
        std::filesystem::last_write_time(host, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::minutes(minutes));
        m_existing[host] = bytes;
    }

    // The first trace constructs the logger and takes the snapshot first, in the order of load.
    bool Operate(const Path& path)
    {
        if (!path.steady)
        {
            m_log.emplace();
            COSInfo::m_bOSInfoInitialized = false;
            COSInfo::InitializeOSInfo();
        }
        if (path.tornWrite)
        {
            qzSim::FailNth(kTear, 1);
        }
        TraceLine(kFaultedMessage);
        return true;
    }

    void TraceLine(const WCHAR* message)
    {
        m_messages.push_back(message);
        SetLastError(kSentinel);
        qzTest::Trace(*m_log, 2, QZ_T("%s"), message);
        m_lastErrorKept = m_lastErrorKept && GetLastError() == kSentinel;
    }

    // The next line, then the logger's end; what the run breached, if anything.
    std::vector<std::string> Check(const Path& path, const qzTest::SweepRun& run, KindTally& row)
    {
        std::vector<std::string> breaches;
        TraceLine(QZ_T("after"));
        const CInspectedLogger::Settings settings = m_log->Now();
        const Lines debugger = qzSim::DebuggerStrings();
        Lines lines;
        for (const WideText& message : m_messages)
        {
            lines.push_back(Line(settings.moduleName, message));
        }
        m_log.reset();
        COSInfo::m_Kernel.Free();
        const std::vector<SandboxFile> files = FilesOnDriveC();
        const bool wrote =
            !debugger.empty() ||
            std::any_of(files.begin(), files.end(),
                        [&](const SandboxFile& file)
                        {
                            const auto existing = m_existing.find(file.hostPath);
                            return existing == m_existing.end() || file.bytes != existing->second;
                        });
        if (settings.moduleName != kModuleName && wrote)
        {
            breaches.push_back("module name \"" + Narrow(settings.moduleName) + "\", not " +
                               Narrow(kModuleName));
        }
        const std::string left = qzTest::DescribeChange(m_before, qzTest::SimResources::Now());
        if (!left.empty())
        {
            breaches.push_back("left over: " + left);
        }
        if (qzSim::LoaderLockTakenUnderLock() != 0)
        {
            breaches.push_back("asked for the loader lock while holding a lock");
        }
        if (!m_lastErrorKept)
        {
            breaches.push_back("the caller's last error changed");
        }
        Bytes logFile;
        for (const SandboxFile& file : files)
        {
            const auto existing = m_existing.find(file.hostPath);
            const std::string fault = FileFault(
                file.bytes, existing != m_existing.end() ? existing->second : kMark, lines);
            if (!fault.empty())
            {
                breaches.push_back("file " + file.name + ": " + fault);
            }
            if (file.hostPath == qzSim::HostPath(LogFileOf(settings)))
            {
                logFile = file.bytes;
            }
        }
        for (const WideText& text : debugger)
        {
            if (std::find(lines.begin(), lines.end(), text) == lines.end())
            {
                breaches.push_back("debugger string \"" + Narrow(text) + "\" is not a whole line");
            }
        }
        if (!run.hit)
        {
            // Without a fault everything arrives, exactly once; with the limits into the next
            // file, and the cleanup leaves that one and the full one.
            Bytes whole = path.limits ? kMark : m_start;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                if (path.tornWrite && m_messages[i] == kFaultedMessage)
                {
                    continue; // cut back off
                }
                const Bytes record = Utf16(lines[i]);
                whole.insert(whole.end(), record.begin(), record.end());
            }
            if (debugger != lines || logFile != whole ||
                !Differences(settings, path.limits).empty())
            {
                breaches.push_back("the run without a fault did not write every line once");
            }
            if (path.limits && (settings.sequence != 1 || files.size() != kMaxFiles))
            {
                breaches.push_back("the run without a fault left " + std::to_string(files.size()) +
                                   " files, its file number " + std::to_string(settings.sequence));
            }
        }
        else if (!run.persistent)
        {
            CheckRetried(path, settings, lines.back(), debugger, logFile, breaches, row);
        }
        return breaches;
    }

    // After a transient fault the next line arrives wherever the logger's settings send it; they
    // are the configured ones unless the fault hit the one reading of the configuration.
    void CheckRetried(const Path& path, const CInspectedLogger::Settings& settings,
                      const WideText& next, const Lines& debugger, const Bytes& logFile,
                      std::vector<std::string>& breaches, KindTally& row)
    {
        if (!settings.lockReady)
        {
            ++row.rules["lock never created, silent for good"];
            return;
        }
        if (!settings.initialized)
        {
            breaches.push_back("still not initialised after a transient fault");
            return;
        }
        const std::string differences = Differences(settings, path.limits);
        if (!differences.empty())
        {
            if (path.steady)
            {
                breaches.push_back("settings changed after initialisation: " + differences);
                return;
            }
            ++row.rules[RuleOf(settings, differences)];
        }
        const bool passes = settings.debugType != 0 && settings.debugType <= 2;
        if (passes && settings.toDebugger && (debugger.empty() || debugger.back() != next))
        {
            breaches.push_back("the next line did not reach the debugger");
        }
        if (passes && settings.toFile && !EndsWith(logFile, Utf16(next)))
        {
            breaches.push_back("the next line is not at the end of " + Narrow(LogFileOf(settings)));
        }
    }

    void Report(const Path& path, const qzTest::SweepRun& run, KindTally& row)
    {
        const std::vector<std::string> breaches = Check(path, run, row);
        if (breaches.empty())
        {
            return;
        }
        ++row.breaches;
        std::string text;
        for (const std::string& breach : breaches)
        {
            text += "\n    " + breach;
        }
        ADD_FAILURE() << path.name << ", " << qzSim::FaultName(row.fault) << " call " << run.nth
                      << (run.persistent ? " and later" : " once") << ":" << text;
    }

    void Sweep(const Path& path)
    {
        std::vector<KindTally> rows;
        for (size_t kind = 0; kind < static_cast<size_t>(qzSim::Fault::Count); ++kind)
        {
            KindTally row{static_cast<qzSim::Fault>(kind), {}, 0, {}, false};
            // The tear itself is this kind's fault, armed by the operation.
            if (path.tornWrite && row.fault == kTear)
            {
                row.skipped = true;
                rows.push_back(row);
                continue;
            }
            row.sweep = qzTest::SweepFault(
                row.fault, qzTest::SweepSteps{[&] { Prepare(path); }, [&] { return Operate(path); },
                                              [&](const qzTest::SweepRun& run, bool)
                                              { Report(path, run, row); }});
            rows.push_back(row);
        }
        PrintTable(path.name, rows);
    }

    std::optional<qzTest::CConfigKeys> m_config;
    std::optional<CInspectedLogger> m_log;
    qzTest::SimResources m_before{};
    Lines m_messages;
    Bytes m_start; // what the log file begins with: the mark, or the earlier lines
    std::map<std::string, Bytes> m_existing; // host paths of the files earlier processes left
    bool m_lastErrorKept = true;
};

TEST_F(TracePathFaultSweep, FirstTrace)
{
    Sweep({"first trace", false, false, false, false, false});
}

TEST_F(TracePathFaultSweep, FirstTraceUnderWow64)
{
    Sweep({"first trace, WOW64", true, false, false, false, false});
}

TEST_F(TracePathFaultSweep, SteadyTrace)
{
    Sweep({"steady trace", false, true, false, false, false});
}

TEST_F(TracePathFaultSweep, SteadyTraceWhoseRecordIsTorn)
{
    Sweep({"steady trace, record torn", false, true, false, true, false});
}

TEST_F(TracePathFaultSweep, FirstTraceIntoAnExistingFile)
{
    Sweep({"first trace, existing file", false, false, true, false, false});
}

TEST_F(TracePathFaultSweep, FirstTraceRollingAndCleaningUp)
{
    Sweep({"first trace, roll and cleanup", false, false, true, false, true});
}

} // namespace
