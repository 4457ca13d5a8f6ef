// End-to-end tests of the shipped OrvAdLog.dll under Wine. Each case configures
// HKLM\Software\Orvane\Quazel\Debug as an administrator would, runs TraceHost under DebugMonitor,
// and checks the lines the debugger received and the bytes of the log file.
//
// This program, TraceHost, DebugMonitor and OrvAdLog.dll lie side by side and share one bitness,
// 32 or 64. The configuration goes to the 32-bit view, which both DLLs read, unless a case asks
// for the other one. With QZ_OTHER_BUILD naming the directory of the other bitness's build, one
// case runs that build's host as well.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using qzTest::CPause;
using qzTest::kConfigView;
using qzTest::kDebugKey;
using qzTest::KeyExists;
using qzTest::kModulesKey;
using qzTest::kOutputKey;
using qzTest::LogFilesIn;
using qzTest::ProgramDirectory;
using qzTest::ReadText;
using qzTest::SplitLines;
using qzTest::WideText;

// Long enough for a slow start of Wine's processes, short enough that a hang in one case leaves
// time for the others; it only guards against a hang.
constexpr DWORD kHangGuardMs = 30000;

// ---- Registry ------------------------------------------------------------------------------

// One value of a configuration. In text, "{host}" stands for the directory of the host program.
struct RegValue
{
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;
    DWORD number;
    const wchar_t* text;
};

RegValue Number(const wchar_t* key, const wchar_t* name, DWORD value)
{
    return {key, name, REG_DWORD, value, nullptr};
}

RegValue Text(const wchar_t* key, const wchar_t* name, DWORD type, const wchar_t* text)
{
    return {key, name, type, 0, text};
}

WideText Substitute(WideText text, const WideText& hostDir)
{
    const WideText token = L"{host}";
    for (size_t at = text.find(token); at != WideText::npos; at = text.find(token))
    {
        text.replace(at, token.size(), hostDir);
    }
    return text;
}

void WriteValue(const RegValue& value, const WideText& hostDir, REGSAM view)
{
    if (value.type == REG_DWORD)
    {
        qzTest::WriteNumber(value.key, value.name, value.number, view);
    }
    else
    {
        qzTest::WriteText(value.key, value.name, value.type, Substitute(value.text, hostDir), view);
    }
}

// Removes the configuration from both views.
void ClearConfiguration()
{
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    {
        qzTest::DeleteConfiguration(view);
        ASSERT_FALSE(KeyExists(kDebugKey, view));
    }
}

// ---- Files and programs -----------------------------------------------------------------------

// The records of a log file that the logger created, as UTF-8 (see ReadLogRecords).
::testing::AssertionResult ReadRecords(const WideText& path, std::vector<std::string>& records)
{
    std::vector<WideText> wide;
    const ::testing::AssertionResult read = qzTest::ReadLogRecords(path, wide);
    records.clear();
    for (const WideText& record : wide)
    {
        records.push_back(qzTest::Narrow(record));
    }
    return read;
}

// ---- Trace lines ------------------------------------------------------------------------------

// A line with the five default prefixes:
// "YYYY-MM-DD-hh-mm-ss-mmm : OrvAddIn : 0xPPPP : 0xTTTT : Type : message".
struct Prefixed
{
    std::string pid;
    std::string tid;
    std::string type;
    std::string message;
};

bool IsId(const std::string& text)
{
    return text.size() >= 6 && text.compare(0, 2, "0x") == 0 &&
           text.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
}

::testing::AssertionResult ParsePrefixes(const std::string& line, Prefixed& out)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (int i = 0; i < 5; ++i)
    {
        const size_t end = line.find(" : ", start);
        if (end == std::string::npos)
        {
            return ::testing::AssertionFailure() << "too few prefixes in \"" << line << "\"";
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 3;
    }
    const std::string& date = fields[0];
    const std::string pattern = "0000-00-00-00-00-00-000";
    bool dateOk = date.size() == pattern.size();
    for (size_t i = 0; dateOk && i < date.size(); ++i)
    {
        dateOk = pattern[i] == '-' ? date[i] == '-' : (date[i] >= '0' && date[i] <= '9');
    }
    if (!dateOk || fields[1] != "OrvAddIn" || !IsId(fields[2]) || !IsId(fields[3]))
    {
        return ::testing::AssertionFailure() << "bad prefixes in \"" << line << "\"";
    }
    out = {fields[2], fields[3], fields[4], line.substr(start)};
    return ::testing::AssertionSuccess();
}

// What a TraceHost run is asked to write: line k of each thread uses letter k of levels.
struct HostPlan
{
    int threads;
    int lines;
    std::string levels;

    std::wstring Arguments() const
    {
        return L"--threads=" + std::to_wstring(threads) + L" --lines=" + std::to_wstring(lines) +
               L" --levels=" + WideText(levels.begin(), levels.end());
    }
};

int TypeOf(char level)
{
    return level == 'I' ? 1 : level == 'W' ? 2 : 3;
}

const char* TypeName(int type)
{
    return type == 1 ? "Information" : type == 2 ? "Warning" : "Error";
}

bool Passes(int threshold, int type)
{
    return threshold != 0 && threshold <= type;
}

// One line of a TraceHost worker, its prefixes checked against what the host put in its message.
struct HostLine
{
    std::string pid;
    int thread = -1;
    int line = -1;
    std::string type;
};

::testing::AssertionResult ParseHostLines(const std::vector<std::string>& lines,
                                          std::vector<HostLine>& out)
{
    out.clear();
    for (const std::string& text : lines)
    {
        Prefixed prefixed;
        const ::testing::AssertionResult parsed = ParsePrefixes(text, prefixed);
        if (!parsed)
        {
            return parsed;
        }
        HostLine line;
        line.pid = prefixed.pid;
        line.type = prefixed.type;
        char rest[16] = {};
        const int fields = std::sscanf(prefixed.message.c_str(), "thread %d line %d %15s",
                                       &line.thread, &line.line, rest);
        const std::string expected = "thread " + std::to_string(line.thread) + " line " +
                                     std::to_string(line.line) + " pid " + prefixed.pid + " tid " +
                                     prefixed.tid;
        if (fields != 3 || prefixed.message != expected)
        {
            return ::testing::AssertionFailure()
                   << "message does not match its prefixes in \"" << text << "\"";
        }
        out.push_back(line);
    }
    return ::testing::AssertionSuccess();
}

// Lines grouped by the process id in their prefix.
std::map<std::string, std::vector<HostLine>> ByProcess(const std::vector<HostLine>& lines)
{
    std::map<std::string, std::vector<HostLine>> groups;
    for (const HostLine& line : lines)
    {
        groups[line.pid].push_back(line);
    }
    return groups;
}

// The lines of one process are exactly the plan's lines whose type passes the threshold, each
// once, and each thread's in the order it wrote them. With atLeast, a thread may have gone on
// tracing beyond the plan until the process ended, but leaves no gap up to its last line.
void ExpectPlan(const std::vector<HostLine>& lines, const HostPlan& plan, int threshold,
                bool atLeast = false)
{
    std::vector<std::vector<int>> seen(static_cast<size_t>(plan.threads));
    for (const HostLine& line : lines)
    {
        ASSERT_TRUE(line.thread >= 0 && line.thread < plan.threads) << line.thread;
        const int type = TypeOf(plan.levels[static_cast<size_t>(line.line) % plan.levels.size()]);
        EXPECT_EQ(TypeName(type), line.type) << "thread " << line.thread << " line " << line.line;
        seen[static_cast<size_t>(line.thread)].push_back(line.line);
    }
    for (int thread = 0; thread < plan.threads; ++thread)
    {
        const std::vector<int>& got = seen[static_cast<size_t>(thread)];
        const int last = got.empty() ? -1 : *std::max_element(got.begin(), got.end());
        std::vector<int> expected;
        for (int line = 0; line < plan.lines || (atLeast && line <= last); ++line)
        {
            if (Passes(threshold,
                       TypeOf(plan.levels[static_cast<size_t>(line) % plan.levels.size()])))
            {
                expected.push_back(line);
            }
        }
        EXPECT_EQ(expected, got) << "thread " << thread;
    }
}

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---- Running the host under the monitor -----------------------------------------------------

struct HostRun
{
    DWORD exitCode = 0;
    std::vector<std::string> debugger; // the lines DebugMonitor printed
    std::string errors;                // what the monitor and the host wrote to stderr
};

// One DebugMonitor process running one command, its standard output and error in files.
class CMonitorRun
{
public:
    // The monitor is the one in buildDir: DebugMonitor, or another program of that build that
    // runs the host under the debugger API (orvlog.exe with arguments starting "run").
    CMonitorRun(const WideText& arguments, const WideText& captureDir, int index,
                const WideText& buildDir = ProgramDirectory(),
                const WideText& monitor = L"DebugMonitor.exe")
        : m_outPath(captureDir + L"\\run" + std::to_wstring(index) + L".out"),
          m_errPath(captureDir + L"\\run" + std::to_wstring(index) + L".err"),
          m_monitor(buildDir + L"\\" + monitor, arguments, {m_outPath, m_errPath}, kHangGuardMs)
    {
    }

    HANDLE Process() const { return m_monitor.Process(); }

    // Waits for the monitor to end and collects what it printed.
    HostRun Finish()
    {
        HostRun run;
        EXPECT_TRUE(m_monitor.Started()) << "DebugMonitor did not start";
        if (!m_monitor.Started())
        {
            return run;
        }
        EXPECT_TRUE(m_monitor.Wait(run.exitCode)) << "the monitored program did not end";
        run.debugger = SplitLines(ReadText(m_outPath));
        run.errors = ReadText(m_errPath);
        return run;
    }

private:
    WideText m_outPath;
    WideText m_errPath;
    qzTest::CChildProcess m_monitor;
};

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearConfiguration();
        m_hostDir = qzTest::MakeTestDirectory();
        m_captureDir = qzTest::MakeTestDirectory();
        m_host = m_hostDir + L"\\TraceHost.exe";
        ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"\\orvadlog_trace_host.exe").c_str(),
                              m_host.c_str(), FALSE));
    }

    void TearDown() override
    {
        ClearConfiguration();
        qzTest::RemoveTree(m_hostDir);
        qzTest::RemoveTree(m_captureDir);
    }

    void Configure(const std::vector<RegValue>& values, REGSAM view = kConfigView)
    {
        for (const RegValue& value : values)
        {
            WriteValue(value, m_hostDir, view);
        }
    }

    // The common configuration of the file cases: everything, to OrvAddIn.log beside the host.
    void ConfigureFile(DWORD appendProcessId = 0)
    {
        Configure({Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1),
                   Number(kOutputKey, L"AppendProcessIdToFile", appendProcessId)});
    }

    std::unique_ptr<CMonitorRun> Start(const WideText& hostArguments)
    {
        const WideText dll = ProgramDirectory() + L"\\OrvAdLog.dll";
        return std::make_unique<CMonitorRun>(
            L"\"" + m_host + L"\" --dll=\"" + dll + L"\" " + hostArguments, m_captureDir, m_runs++);
    }

    HostRun Run(const WideText& hostArguments) { return Start(hostArguments)->Finish(); }

    WideText PlainLog() const { return m_hostDir + L"\\OrvAddIn.log"; }

    WideText m_hostDir;
    WideText m_captureDir;
    WideText m_host;
    int m_runs = 0;
};

// ---- The configuration table ----------------------------------------------------------------

enum class LogFile
{
    None,          // no log file anywhere
    Plain,         // OrvAddIn.log beside the host
    WithProcessId, // OrvAddIn-0xPPPP.log beside the host
    Configured,    // OrvAddIn.log in {host}\%TEMP%, taken literally from the registry
};

struct ConfigRow
{
    const char* name;
    std::vector<RegValue> values;
    REGSAM view;   // kConfigView, the view the DLLs read, or KEY_WOW64_64KEY, the other one
    int threshold; // of the configured logger: 0 writes nothing, 3 errors only, 1 everything
    LogFile file;
    const wchar_t* hostOptions = L""; // added to the plan's TraceHost arguments
};

const ConfigRow kConfigRows[] = {
    /* 0 */ {"NoConfiguration", {}, kConfigView, 0, LogFile::None},
    /* 1 */
    {"ErrorsOnly",
     {Number(kOutputKey, L"DebugType", 3), Number(kOutputKey, L"OutputToFile", 1),
      Number(kOutputKey, L"AppendProcessIdToFile", 0)},
     kConfigView,
     3,
     LogFile::Plain},
    /* 2 */
    {"FileWithoutProcessId",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1),
      Number(kOutputKey, L"AppendProcessIdToFile", 0)},
     kConfigView,
     1,
     LogFile::Plain},
    /* 3 */
    {"FileWithProcessIdByDefault",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1)},
     kConfigView,
     1,
     LogFile::WithProcessId},
    /* 4 */
    {"ExpandSzDirectoryTakenLiterally",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1),
      Number(kOutputKey, L"AppendProcessIdToFile", 0),
      Text(kOutputKey, L"Directory", REG_EXPAND_SZ, L"{host}\\%TEMP%\\\\")},
     kConfigView,
     1,
     LogFile::Configured},
    /* 5 */
    {"ExclusiveWithoutOwnEntry",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"ExclusiveModules", 1),
      Number(kModulesKey, L"OtherAddIn", 1)},
     kConfigView,
     0,
     LogFile::None},
    /* 6 */
    {"ExclusiveWithOwnEntryLowerCase",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"ExclusiveModules", 1),
      Number(kModulesKey, L"OtherAddIn", 1), Number(kModulesKey, L"orvaddin", 1)},
     kConfigView,
     1,
     LogFile::None},
    /* 7 */
    {"ExclusiveWithOwnEntryUpperCase",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"ExclusiveModules", 1),
      Number(kModulesKey, L"ORVADDIN", 2)},
     kConfigView,
     1,
     LogFile::None},
    /* 8 */
    {"OwnEntrySwitchedOff",
     {Number(kOutputKey, L"DebugType", 1), Number(kModulesKey, L"OrvAddIn", 0)},
     kConfigView,
     0,
     LogFile::None},
    /* 9 */
    {"StringUnderModulesSilencesAll",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1),
      Text(kModulesKey, L"OtherAddIn", REG_SZ, L"1")},
     kConfigView,
     0,
     LogFile::None},
    /* 10 */
    {"DebugTypeAsString",
     {Text(kOutputKey, L"DebugType", REG_SZ, L"1"), Number(kOutputKey, L"OutputToFile", 1)},
     kConfigView,
     0,
     LogFile::None},
    /* 11 */
    {"Only64BitView",
     {Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1)},
     KEY_WOW64_64KEY,
     0,
     LogFile::None},
    /* 12 */
    {"Advapi32BoundOnFirstUse",
     {Number(kOutputKey, L"DebugType", 1)},
     kConfigView,
     1,
     LogFile::None,
     L" --advapi32-on-first-use"},
};

// Names the row in gtest's messages instead of dumping its bytes.
void PrintTo(const ConfigRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConfigTable : public EndToEnd, public ::testing::WithParamInterface<ConfigRow>
{
};

TEST_P(ConfigTable, DebuggerLinesAndLogFile)
{
    const ConfigRow& row = GetParam();
    Configure(row.values, row.view);
    if (row.view == KEY_WOW64_64KEY)
    {
        ASSERT_TRUE(KeyExists(kOutputKey, KEY_WOW64_64KEY));
        ASSERT_FALSE(KeyExists(kDebugKey, kConfigView));
    }
    const WideText configuredDir = m_hostDir + L"\\%TEMP%";
    if (row.file == LogFile::Configured)
    {
        ASSERT_TRUE(CreateDirectoryW(configuredDir.c_str(), nullptr));
    }

    const HostPlan plan = {3, 6, "IWE"};
    const HostRun run = Run(plan.Arguments() + row.hostOptions);
    ASSERT_EQ(0u, run.exitCode) << run.errors;

    std::vector<HostLine> debugger;
    ASSERT_TRUE(ParseHostLines(run.debugger, debugger));
    const auto processes = ByProcess(debugger);
    ASSERT_EQ(row.threshold == 0 ? 0u : 1u, processes.size());
    if (row.threshold != 0)
    {
        ExpectPlan(debugger, plan, row.threshold);
    }

    const std::vector<WideText> besideHost = LogFilesIn(m_hostDir);
    WideText logPath;
    switch (row.file)
    {
    case LogFile::None:
        EXPECT_TRUE(besideHost.empty()) << qzTest::Narrow(besideHost.front());
        return;
    case LogFile::Plain:
        logPath = PlainLog();
        break;
    case LogFile::WithProcessId:
        logPath = m_hostDir + L"\\OrvAddIn-" +
                  WideText(processes.begin()->first.begin(), processes.begin()->first.end()) +
                  L".log";
        break;
    case LogFile::Configured:
        logPath = configuredDir + L"\\OrvAddIn.log";
        break;
    }
    ASSERT_EQ(row.file == LogFile::Configured ? 0u : 1u, besideHost.size());
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(logPath, records));
    std::vector<HostLine> recorded;
    ASSERT_TRUE(ParseHostLines(records, recorded));
    ExpectPlan(recorded, plan, row.threshold);
    // Both sinks got the same text; only the order between threads may differ.
    EXPECT_EQ(Sorted(run.debugger), Sorted(records));
}

INSTANTIATE_TEST_SUITE_P(Registry, ConfigTable, ::testing::ValuesIn(kConfigRows),
                         [](const ::testing::TestParamInfo<ConfigRow>& row)
                         { return std::string(row.param.name); });

// ---- Hosts of both bitnesses ------------------------------------------------------------------

// One configuration for every host: the values, written once, make a host of this build and one
// of the other bitness's write, each through its own DLL, under its own monitor, into its own
// log file beside both hosts.
TEST_F(EndToEnd, HostsOfBothBitnessesFollowOneConfiguration)
{
    const WideText other = qzTest::OtherBuild();
    if (other.empty())
    {
        GTEST_SKIP() << "QZ_OTHER_BUILD names no build of the other bitness";
    }
    const WideText otherHost = m_hostDir + L"\\TraceHostOther.exe";
    ASSERT_TRUE(CopyFileW((other + L"\\orvadlog_trace_host.exe").c_str(), otherHost.c_str(), FALSE))
        << qzTest::Narrow(other);
    struct Build
    {
        WideText dir;
        WideText host;
    };
    const Build builds[] = {{ProgramDirectory(), m_host}, {other, otherHost}};
    std::vector<unsigned> machines;
    for (const Build& build : builds)
    {
        machines.push_back(qzTest::MachineOf(build.dir + L"\\OrvAdLog.dll"));
        EXPECT_EQ(machines.back(), qzTest::MachineOf(build.host)) << qzTest::Narrow(build.host);
        EXPECT_EQ(machines.back(), qzTest::MachineOf(build.dir + L"\\DebugMonitor.exe"));
    }
    std::sort(machines.begin(), machines.end());
    ASSERT_EQ((std::vector<unsigned>{0x14C, 0x8664}), machines);

    Configure({Number(kOutputKey, L"DebugType", 1), Number(kOutputKey, L"OutputToFile", 1)});
    const HostPlan plan = {2, 4, "IWE"};
    std::vector<WideText> expectedFiles;
    for (const Build& build : builds)
    {
        const WideText arguments = L"\"" + build.host + L"\" --dll=\"" + build.dir +
                                   L"\\OrvAdLog.dll\" " + plan.Arguments();
        const HostRun run = CMonitorRun(arguments, m_captureDir, m_runs++, build.dir).Finish();
        ASSERT_EQ(0u, run.exitCode) << qzTest::Narrow(build.dir) << run.errors;
        std::vector<HostLine> lines;
        ASSERT_TRUE(ParseHostLines(run.debugger, lines));
        ASSERT_EQ(1u, ByProcess(lines).size()) << qzTest::Narrow(build.dir);
        ExpectPlan(lines, plan, 1);

        const WideText name = L"OrvAddIn-" + qzTest::Widen(lines.front().pid.c_str()) + L".log";
        std::vector<std::string> records;
        ASSERT_TRUE(ReadRecords(m_hostDir + L"\\" + name, records));
        EXPECT_EQ(Sorted(run.debugger), Sorted(records)) << qzTest::Narrow(name);
        expectedFiles.push_back(name);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(expectedFiles, LogFilesIn(m_hostDir));
}

// A 32-bit process on a 64-bit system reports its loader's and an attach's breakpoint to a 64-bit
// debugger as STATUS_WX86_BREAKPOINT (Wine reports EXCEPTION_BREAKPOINT, so the host raises it
// itself). Both debuggers of each build pass it to a host of either bitness: handed back, it
// would end the host as an unhandled exception.
TEST_F(EndToEnd, TheWow64BreakpointIsPassedToHostsOfEitherBitness)
{
    const WideText other = qzTest::OtherBuild();
    std::vector<WideText> hostBuilds = {ProgramDirectory()};
    if (!other.empty())
    {
        hostBuilds.push_back(other);
    }
    const WideText otherHost = m_hostDir + L"\\TraceHostOther.exe";
    ASSERT_TRUE(other.empty() ||
                CopyFileW((other + L"\\orvadlog_trace_host.exe").c_str(), otherHost.c_str(), FALSE))
        << qzTest::Narrow(other);
    Configure({Number(kOutputKey, L"DebugType", 1)});
    const HostPlan plan = {1, 3, "IWE"};
    for (const WideText& hostBuild : hostBuilds)
    {
        const WideText host = hostBuild == other ? otherHost : m_host;
        const WideText hostArguments = L"\"" + host + L"\" --dll=\"" + hostBuild +
                                       L"\\OrvAdLog.dll\" --wow64-breakpoint " + plan.Arguments();
        const std::string where = "host of " + qzTest::Narrow(hostBuild);

        const HostRun monitor =
            CMonitorRun(hostArguments, m_captureDir, m_runs++, ProgramDirectory()).Finish();
        ASSERT_EQ(0u, monitor.exitCode) << where << monitor.errors;
        std::vector<HostLine> lines;
        ASSERT_TRUE(ParseHostLines(monitor.debugger, lines)) << where;
        ExpectPlan(lines, plan, 1);

        const HostRun run = CMonitorRun(L"run " + hostArguments, m_captureDir, m_runs++,
                                        ProgramDirectory(), L"orvlog.exe")
                                .Finish();
        ASSERT_EQ(0u, run.exitCode) << where << run.errors;
        // orvlog puts the capture time and the sender's id before each string.
        std::vector<std::string> strings;
        for (const std::string& line : run.debugger)
        {
            const size_t date = line.find(' ');
            const size_t time = line.find(' ', date + 1);
            const size_t pid = line.find(' ', time + 1);
            strings.push_back(pid == std::string::npos ? line : line.substr(pid + 1));
        }
        ASSERT_TRUE(ParseHostLines(strings, lines)) << where;
        ExpectPlan(lines, plan, 1);
    }
}

// ---- Processes, sharing and the ends of a host's life ---------------------------------------

class TwoHosts : public EndToEnd, public ::testing::WithParamInterface<DWORD>
{
};

// The first host holds the file while the second one traces; without the process id in the
// name the second cannot open the file and loses its records, with it each host has its own.
TEST_P(TwoHosts, SameDirectory)
{
    const DWORD appendProcessId = GetParam();
    ConfigureFile(appendProcessId);
    const HostPlan plan = {2, 5, "IWE"};
    CPause pause;
    auto first = Start(plan.Arguments() + pause.Argument());
    ASSERT_TRUE(pause.WaitUntilHeld(first->Process(), kHangGuardMs));
    const HostRun second = Run(plan.Arguments());
    pause.Release();
    const HostRun firstRun = first->Finish();
    ASSERT_EQ(0u, firstRun.exitCode) << firstRun.errors;
    ASSERT_EQ(0u, second.exitCode) << second.errors;

    std::vector<HostLine> firstLines;
    std::vector<HostLine> secondLines;
    ASSERT_TRUE(ParseHostLines(firstRun.debugger, firstLines));
    ASSERT_TRUE(ParseHostLines(second.debugger, secondLines));
    ExpectPlan(firstLines, plan, 1);
    ExpectPlan(secondLines, plan, 1);
    ASSERT_FALSE(firstLines.empty());
    ASSERT_FALSE(secondLines.empty());
    const std::string firstPid = firstLines.front().pid;
    const std::string secondPid = secondLines.front().pid;
    ASSERT_NE(firstPid, secondPid);

    std::map<WideText, std::string> files; // log file name -> process whose lines it must hold
    if (appendProcessId)
    {
        files[L"OrvAddIn-" + WideText(firstPid.begin(), firstPid.end()) + L".log"] = firstPid;
        files[L"OrvAddIn-" + WideText(secondPid.begin(), secondPid.end()) + L".log"] = secondPid;
    }
    else
    {
        files[L"OrvAddIn.log"] = firstPid;
    }
    std::vector<WideText> expectedNames;
    for (const auto& file : files)
    {
        expectedNames.push_back(file.first);
    }
    ASSERT_EQ(expectedNames, LogFilesIn(m_hostDir));
    for (const auto& file : files)
    {
        std::vector<std::string> records;
        std::vector<HostLine> recorded;
        ASSERT_TRUE(ReadRecords(m_hostDir + L"\\" + file.first, records));
        ASSERT_TRUE(ParseHostLines(records, recorded));
        const auto processes = ByProcess(recorded);
        ASSERT_EQ(1u, processes.size()) << qzTest::Narrow(file.first);
        EXPECT_EQ(file.second, processes.begin()->first);
        ExpectPlan(recorded, plan, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessIdOption, TwoHosts, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<DWORD>& option) {
                             return std::string(option.param ? "WithProcessId"
                                                             : "WithoutProcessId");
                         });

// While the logger holds its file, others may read it, provided they let it write, but nobody
// else may write it.
TEST_F(EndToEnd, HeldFileCanBeReadButNotWritten)
{
    ConfigureFile();
    const HostPlan plan = {2, 5, "IWE"};
    CPause pause;
    auto host = Start(plan.Arguments() + pause.Argument());
    ASSERT_TRUE(pause.WaitUntilHeld(host->Process(), kHangGuardMs));

    struct OpenCase
    {
        DWORD access;
        DWORD share;
        DWORD error; // 0 when the open succeeds
    };
    const OpenCase cases[] = {
        /* 0 */ {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        /* 1 */ {GENERIC_READ, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        /* 2 */ {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SetLastError(0xdeadbeef);
        const HANDLE file = CreateFileW(PlainLog().c_str(), cases[i].access, cases[i].share,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        EXPECT_EQ(cases[i].error, error) << "case " << i;
        if (file != INVALID_HANDLE_VALUE)
        {
            CloseHandle(file);
        }
    }
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(PlainLog(), records));
    std::vector<HostLine> recorded;
    ASSERT_TRUE(ParseHostLines(records, recorded));
    ExpectPlan(recorded, plan, 1);

    pause.Release();
    const HostRun run = host->Finish();
    EXPECT_EQ(0u, run.exitCode) << run.errors;
}

// Far beyond the 4 KiB that shared-buffer viewers see: the monitor and the file get it whole.
TEST_F(EndToEnd, LongLineArrivesWhole)
{
    ConfigureFile();
    const int length = 10000;
    const HostRun run = Run(L"--threads=1 --lines=0 --long=" + std::to_wstring(length));
    ASSERT_EQ(0u, run.exitCode) << run.errors;
    std::string letters;
    for (int i = 0; i < length; ++i)
    {
        letters += static_cast<char>('a' + i % 26);
    }
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(PlainLog(), records));
    for (const auto& lines : {run.debugger, records})
    {
        ASSERT_EQ(1u, lines.size());
        Prefixed prefixed;
        ASSERT_TRUE(ParsePrefixes(lines[0], prefixed));
        EXPECT_EQ("Error", prefixed.type);
        EXPECT_EQ(letters, prefixed.message);
    }
}

// The host returns from main while its threads are inside trace calls: the process still ends
// with its own exit code, and the file holds whole records only.
TEST_F(EndToEnd, ReturnFromMainWhileThreadsTrace)
{
    ConfigureFile();
    const HostPlan plan = {4, 20, "IWE"};
    const HostRun run = Run(plan.Arguments() + L" --keep-tracing --exit-code=7");
    EXPECT_EQ(7u, run.exitCode) << run.errors;

    std::vector<HostLine> debugger;
    ASSERT_TRUE(ParseHostLines(run.debugger, debugger));
    ExpectPlan(debugger, plan, 1, true);
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(PlainLog(), records));
    std::vector<HostLine> recorded;
    ASSERT_TRUE(ParseHostLines(records, recorded));
    ExpectPlan(recorded, plan, 1, true);
}

// Unloading the DLL once the threads have stopped closes the file (the host checks that it can
// open it exclusively) and leaves every line in it.
TEST_F(EndToEnd, FreeLibraryClosesTheFile)
{
    ConfigureFile();
    const HostPlan plan = {4, 50, "IWE"};
    const HostRun run = Run(plan.Arguments() + L" --free-library=\"" + PlainLog() + L"\"");
    ASSERT_EQ(0u, run.exitCode) << run.errors;
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(PlainLog(), records));
    std::vector<HostLine> recorded;
    ASSERT_TRUE(ParseHostLines(records, recorded));
    ExpectPlan(recorded, plan, 1);
}

// TraceHost sets the last error to 0xdeadbeef before every call and fails when a call changed
// it. Here the one call is a TraceE that reads the registry and creates the file.
TEST_F(EndToEnd, LastErrorKeptWhenTraceEOpensTheFile)
{
    ConfigureFile();
    const HostRun run = Run(L"--threads=1 --lines=1 --levels=E");
    EXPECT_EQ(0u, run.exitCode) << run.errors;
    std::vector<std::string> records;
    ASSERT_TRUE(ReadRecords(PlainLog(), records));
    EXPECT_EQ(1u, records.size());
}

TEST_F(EndToEnd, MonitorReportsItsOwnFailures)
{
    struct MonitorCase
    {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* message;
    };
    const MonitorCase cases[] = {
        /* 0 */ {L"", 2, "usage: DebugMonitor program"},
        /* 1 */ {L"\"C:\\no such directory\\host.exe\"", 1, "cannot start"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const HostRun run = CMonitorRun(cases[i].arguments, m_captureDir, m_runs++).Finish();
        EXPECT_EQ(cases[i].exitCode, run.exitCode) << "case " << i;
        EXPECT_NE(std::string::npos, run.errors.find(cases[i].message)) << "case " << i;
        EXPECT_TRUE(run.debugger.empty()) << "case " << i;
    }
}

} // namespace
