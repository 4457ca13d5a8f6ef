// The DLL under Wine against the loader lock and process exit, with LoaderHost (see there):
// a first trace racing a DllMain that traces, a first trace from a DllMain alone, and a module
// that traces from its detach after the library was destroyed. Each host run has a time limit;
// its log file must hold exactly the expected records, whole.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using qzTest::ProgramDirectory;
using qzTest::WideText;

constexpr DWORD kRunLimitMs = 30000;
constexpr int kRaceRuns = 50;

struct HostResult
{
    bool ended = false;
    DWORD exitCode = 0;
    std::vector<WideText> debugger; // with the monitor: the strings the debugger received
    std::vector<WideText> records;  // the log file's records, each without its CR LF
    ::testing::AssertionResult whole = ::testing::AssertionFailure(); // see ReadLogRecords
};

class LoaderLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = qzTest::MakeTestDirectory();
        qzTest::DeleteConfiguration(KEY_WOW64_32KEY);
        qzTest::ConfigureFileOnly(m_dir, 1, KEY_WOW64_32KEY);
    }

    void TearDown() override { qzTest::DeleteConfiguration(KEY_WOW64_32KEY); }

    // Runs the host, under the debugger-output monitor when monitored, whose output then goes
    // to a file. The log file is then the only one in the directory.
    HostResult Run(const wchar_t* mode, bool monitored = false) const
    {
        HostResult result;
        const WideText host = ProgramDirectory() + L"\\orvadlog_loader_host.exe";
        const WideText monitor = ProgramDirectory() + L"\\DebugMonitor.exe";
        const WideText capture = m_dir + L"\\debugger.txt";
        DWORD pid = 0;
        {
            const qzTest::CChildProcess child(monitored ? monitor : host,
                                              (monitored ? L"\"" + host + L"\" " : L"") + mode,
                                              {capture, L""}, kRunLimitMs);
            if (!child.Started())
            {
                ADD_FAILURE() << "cannot start the host, error " << child.StartError();
                return result;
            }
            result.ended = child.Wait(result.exitCode);
            pid = child.Pid();
        }

        const std::vector<uint8_t> printed = qzTest::ReadFileBytes(capture);
        const std::string lines(printed.begin(), printed.end());
        for (size_t start = 0, end = 0; start < lines.size(); start = end + 1)
        {
            end = std::min(lines.find('\n', start), lines.size());
            result.debugger.emplace_back(lines.begin() + static_cast<long>(start),
                                         lines.begin() + static_cast<long>(end));
        }

        WideText name = qzTest::LogFileName(pid);
        if (monitored)
        {
            const std::vector<WideText> found = qzTest::LogFilesIn(m_dir, L"OrvAddIn-*.log");
            if (!found.empty())
            {
                name = found.front();
            }
        }
        result.whole = qzTest::ReadLogRecords(m_dir + L"\\" + name, result.records);
        return result;
    }

    static void EnableDebugger()
    {
        qzTest::WriteNumber(qzTest::kOutputKey, L"OutputToDebugger", 1, KEY_WOW64_32KEY);
    }

    WideText m_dir;
};

// The message of a record: what follows the type prefix.
WideText Message(const WideText& record)
{
    const WideText prefix = L" : Information : ";
    const size_t at = record.find(prefix);
    return at == WideText::npos ? record : record.substr(at + prefix.size());
}

bool StartsWith(const WideText& text, const WideText& start)
{
    return text.compare(0, start.size(), start) == 0;
}

TEST_F(LoaderLock, AFirstTraceRacingADllMainThatTracesNeverDeadlocks)
{
    for (int run = 0; run < kRaceRuns; ++run)
    {
        const HostResult result = Run(L"--race");
        ASSERT_TRUE(result.ended) << "run " << run << ": the host hung";
        ASSERT_EQ(0u, result.exitCode) << "run " << run << " (13: the two threads deadlocked)";
        EXPECT_TRUE(result.whole) << "run " << run;
        std::vector<WideText> messages;
        for (const WideText& record : result.records)
        {
            messages.push_back(Message(record).substr(0, 20));
        }
        std::sort(messages.begin(), messages.end());
        ASSERT_EQ((std::vector<WideText>{L"attach tracer: from ", L"loader host: first t"}),
                  messages)
            << "run " << run;
    }
}

TEST_F(LoaderLock, AFirstTraceFromADllMainAloneIsWritten)
{
    const HostResult result = Run(L"--dllmain");
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_TRUE(result.whole);
    ASSERT_EQ(1u, result.records.size());
    EXPECT_TRUE(StartsWith(Message(result.records[0]), L"attach tracer: from DllMain, thread 0x"));
}

// The file is closed by then; the debugger channel shows what a late trace composed.
TEST_F(LoaderLock, TracingFromADetachAfterTheLibraryIsGoneWritesNothing)
{
    EnableDebugger();
    const HostResult result = Run(L"--detach", true);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_TRUE(result.whole);
    ASSERT_EQ(1u, result.records.size());
    EXPECT_EQ(L"detach tracer: armed", Message(result.records[0]));
    ASSERT_EQ(1u, result.debugger.size());
    EXPECT_EQ(L"detach tracer: armed", Message(result.debugger[0]));
}

} // namespace
