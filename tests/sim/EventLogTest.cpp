// The Event Log output in the simulation, which records every event call with what the caller
// held: which lines become events of which type and ID with which strings, the cut of a long
// message, the rate and its report of the lines left out, failures counted in the control block
// and kept from the host, one report at a time, no call under the logger's lock or from the DLL's
// own DllMain, live control unable to turn it on, and the output off costing nothing.
#include "dll/ProcessObjects.h"
#include "options/RegDebugOutput.h"
#include "support/OSInfo.h"
#include "tests/support/SimResources.h"
#include "tests/support/base/TestLoggers.h"
#include "tests/support/base/TestText.h"
#include "tests/unit/ConfigKeys.h"
#include "tools/orvlog/machine/Live.h"
#include "trace/EventLogMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using qzSim::EventLogCall;
using qzTest::WideText;
using Strings = std::vector<WideText>;

const WCHAR kConfigKey[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
constexpr DWORD kProcessId = 0x2A2A;
const WCHAR kProcessIdText[] = QZ_T("10794");
// What the simulation's GetProcessTimes reports.
constexpr uint64_t kCreated = 133485408000000000ULL;
constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kNow = 133500000000000000ULL;
constexpr int kMaxChars = 31839;

// A registry-configured logger whose lock a test can hold.
class CEventLogger : public CRegDebugOutput
{
public:
    CEventLogger() : CRegDebugOutput(QZ_T("OrvAddIn")) {}
    bool TakeLock() { return Lock() != FALSE; }
    void GiveLock() { Unlock(); }
};

class EventLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qzSim::Reset();
        qzSim::ClearFiles();
        // The library's own messages go to the process-wide logger, which would take the block's
        // name first if this were its first use.
        qzSim::SetProcessId(kProcessId + 1);
        g_DebugOutput.GetModuleName();
        qzLib::COSInfo::m_Kernel.Free();
        qzSim::SetProcessId(kProcessId);
        qzSim::SetUtcClock(kNow);
        m_before = qzTest::SimResources::Now();
        m_keys = std::make_unique<qzTest::CConfigKeys>(kConfigKey);
        Set(QZ_T("DebugType"), 1);
        Set(QZ_T("OutputToDebugger"), 1);
        Set(QZ_T("PrependDateTime"), 0);
    }

    void TearDown() override
    {
        m_logger.reset();
        m_keys.reset();
        qzLib::COSInfo::m_Kernel.Free();
        for (const EventLogCall& call : qzSim::EventLogCalls())
        {
            EXPECT_FALSE(call.libraryLockHeld) << "an event call under the logger's lock";
        }
        EXPECT_EQ("", qzTest::DescribeChange(m_before, qzTest::SimResources::Now()));
        qzSim::Reset();
        qzSim::ClearFiles();
    }

    void Set(const WCHAR* name, DWORD value)
    {
        m_keys->SetNumber(QZ_T("DebugOutput"), name, value);
    }

    CEventLogger& Logger()
    {
        if (!m_logger)
        {
            m_logger = std::make_unique<CEventLogger>();
        }
        return *m_logger;
    }

    void Trace(LONG type, const WideText& message)
    {
        qzTest::Trace(Logger(), type, QZ_T("%s"), message.c_str());
    }

    static std::vector<EventLogCall> Reports()
    {
        std::vector<EventLogCall> reports;
        for (const EventLogCall& call : qzSim::EventLogCalls())
        {
            if (call.kind == EventLogCall::Kind::Report)
            {
                reports.push_back(call);
            }
        }
        return reports;
    }

    static Strings LineStrings(const WCHAR* message)
    {
        return {QZ_T("OrvAddIn"), kProcessIdText, message};
    }

    orvlog::LiveState State()
    {
        const HANDLE section =
            OpenFileMappingW(FILE_MAP_READ, FALSE, orvlog::LiveBlockName(kProcessId).c_str());
        EXPECT_NE(nullptr, section);
        orvlog::LiveState state;
        if (section == nullptr)
        {
            return state;
        }
        const auto* block = static_cast<const qzLive::CBlock*>(
            MapViewOfFile(section, FILE_MAP_READ, 0, 0, qzLive::kSectionBytes));
        EXPECT_EQ(orvlog::BlockCheck::Trusted, orvlog::ReadLiveBlock(*block, qzLive::kSectionBytes,
                                                                     kProcessId, kCreated, state));
        UnmapViewOfFile(block);
        CloseHandle(section);
        return state;
    }

    std::unique_ptr<CEventLogger> m_logger;
    std::unique_ptr<qzTest::CConfigKeys> m_keys;

private:
    qzTest::SimResources m_before{};
};

// Each row traces an information, a warning and an error line. A value other than 1 and 2, or of
// another type, leaves the output off; the threshold and the module filter still decide.
TEST_F(EventLog, TheSettingAndTheThresholdDecideWhichLinesBecomeEvents)
{
    struct Expected
    {
        WORD type;
        DWORD id;
        const WCHAR* message;
    };
    const Expected warning{EVENTLOG_WARNING_TYPE, qzEventLog::kWarningLine, QZ_T("warning")};
    const Expected error{EVENTLOG_ERROR_TYPE, qzEventLog::kErrorLine, QZ_T("error")};
    const struct
    {
        DWORD debugType;
        std::optional<DWORD> setting; // none: the value is missing
        bool filteredOut;             // the module switched off under "Modules"
        std::vector<Expected> events;
    } rows[] = {
        /* 0 */ {1, std::nullopt, false, {}},
        /* 1 */ {1, 0, false, {}},
        /* 2 */ {1, 1, false, {error}},
        /* 3 */ {1, 2, false, {warning, error}},
        /* 4 */ {3, 2, false, {error}},
        /* 5 */ {0, 2, false, {}},
        /* 6 */ {4, 1, false, {}},
        /* 7 */ {0xFFFFFFFF, 2, false, {warning, error}},
        /* 8 */ {1, 3, false, {}},
        /* 9 */ {1, 0xFFFFFFFF, false, {}},
        /* 10 */ {1, 2, true, {}},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE("row " + std::to_string(i));
        m_logger.reset();
        qzSim::ClearEventLog();
        qzSim::ClearDebugger();
        Set(QZ_T("DebugType"), rows[i].debugType);
        // The one row without the value comes before any row sets it.
        if (rows[i].setting)
        {
            Set(QZ_T("OutputToEventLog"), *rows[i].setting);
        }
        m_keys->SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"),
                          rows[i].filteredOut ? 0 : 1);
        Trace(1, QZ_T("information"));
        Trace(2, QZ_T("warning"));
        Trace(3, QZ_T("error\n"));

        const std::vector<EventLogCall> reports = Reports();
        ASSERT_EQ(rows[i].events.size(), reports.size());
        for (size_t e = 0; e < reports.size(); ++e)
        {
            EXPECT_EQ(rows[i].events[e].type, reports[e].type) << "event " << e;
            EXPECT_EQ(rows[i].events[e].id, reports[e].eventId) << "event " << e;
            EXPECT_EQ(LineStrings(rows[i].events[e].message), reports[e].strings) << "event " << e;
        }
        const std::vector<EventLogCall> calls = qzSim::EventLogCalls();
        if (!reports.empty())
        {
            // Registered on the first event, once, on the local machine.
            ASSERT_EQ(EventLogCall::Kind::Register, calls.front().kind);
            EXPECT_EQ(WideText(), calls.front().server);
            EXPECT_EQ(WideText(QZ_T("OrvAdLog")), calls.front().name);
            EXPECT_EQ(reports.size() + 1, calls.size());
        }
        else
        {
            EXPECT_TRUE(calls.empty());
        }
        // The debugger output is not changed by it.
        const size_t expectedLines =
            rows[i].filteredOut || rows[i].debugType == 0 || rows[i].debugType == 4 ? 0
            : rows[i].debugType == 3                                                ? 1
                                                                                    : 3;
        EXPECT_EQ(expectedLines, qzSim::DebuggerStrings().size());
    }
}

TEST_F(EventLog, TheSourceIsRegisteredOnFirstUseAndDeregisteredWithTheLogger)
{
    Set(QZ_T("OutputToEventLog"), 1);
    Trace(2, QZ_T("no event"));
    EXPECT_TRUE(qzSim::EventLogCalls().empty()) << "nothing before the first event";
    Trace(3, QZ_T("one"));
    Trace(3, QZ_T("two"));
    m_logger.reset();
    const std::vector<EventLogCall> calls = qzSim::EventLogCalls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(EventLogCall::Kind::Register, calls[0].kind);
    EXPECT_EQ(EventLogCall::Kind::Deregister, calls[3].kind);
    for (const EventLogCall& call : calls)
    {
        EXPECT_EQ(calls[0].source, call.source);
    }
}

// ReportEventW takes at most 31,839 characters in a string; the file keeps the whole line.
TEST_F(EventLog, AMessagePastTheLimitIsCutWithAMark)
{
    Set(QZ_T("OutputToEventLog"), 1);
    Set(QZ_T("OutputToFile"), 1);
    Set(QZ_T("AppendProcessIdToFile"), 0);
    m_keys->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs"));
    CreateDirectoryW(QZ_T("C:\\Logs"), nullptr);
    const WideText mark = QZ_T(" [cut]");
    const WideText cutAt(kMaxChars - mark.size(), QZ_T('a'));
    // A pair whose high half would be the last character kept.
    const WideText pair = WideText(kMaxChars - mark.size() - 1, QZ_T('p')) + QZ_T("\xD83D\xDE00");
    const struct
    {
        WideText message;
        WideText expected;
    } rows[] = {
        /* 0 */ {WideText(kMaxChars, QZ_T('a')), WideText(kMaxChars, QZ_T('a'))},
        /* 1 */ {WideText(kMaxChars + 1, QZ_T('a')), cutAt + mark},
        /* 2 */ {WideText(100000, QZ_T('a')), cutAt + mark},
        /* 3 */ {pair + WideText(10, QZ_T('q')), pair.substr(0, pair.size() - 2) + mark},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        qzSim::ClearEventLog();
        Trace(3, rows[i].message);
        const std::vector<EventLogCall> reports = Reports();
        ASSERT_EQ(1u, reports.size()) << "row " << i;
        ASSERT_EQ(3u, reports[0].strings.size()) << "row " << i;
        EXPECT_LE(reports[0].strings[2].size(), static_cast<size_t>(kMaxChars)) << "row " << i;
        EXPECT_TRUE(reports[0].strings[2] == rows[i].expected)
            << "row " << i << ": " << reports[0].strings[2].size() << " characters, ending "
            << qzTest::Narrow(reports[0].strings[2].substr(reports[0].strings[2].size() - 8));
    }
    const WideText file = qzTest::DecodeUtf16(qzSim::FileBytes(QZ_T("C:\\Logs\\OrvAddIn.log")), 2);
    EXPECT_NE(WideText::npos, file.find(WideText(100000, QZ_T('a')) + QZ_T("\r\n")));
}

// 30 events in a minute from its first; the first line of a later minute brings the report of
// those left out before it, and counts it among its minute's 30.
TEST_F(EventLog, AtMostThirtyEventsAMinuteThenOneReportOfTheLinesLeftOut)
{
    Set(QZ_T("OutputToEventLog"), 1);
    for (int i = 0; i < 45; ++i)
    {
        Trace(3, QZ_T("flood ") + qzTest::Widen(std::to_string(i).c_str()));
    }
    std::vector<EventLogCall> reports = Reports();
    ASSERT_EQ(30u, reports.size());
    EXPECT_EQ(LineStrings(QZ_T("flood 29")), reports.back().strings);
    EXPECT_EQ(45u, qzSim::DebuggerStrings().size()) << "the debugger has every line";

    qzSim::SetUtcClock(kNow + 59 * kSecond);
    Trace(3, QZ_T("still the first minute"));
    EXPECT_EQ(30u, Reports().size());

    qzSim::SetUtcClock(kNow + 60 * kSecond);
    qzSim::ClearEventLog();
    Trace(3, QZ_T("next minute"));
    reports = Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, reports[0].type);
    EXPECT_EQ(qzEventLog::kLinesLeftOut, reports[0].eventId);
    EXPECT_EQ(LineStrings(QZ_T("16")), reports[0].strings);
    EXPECT_EQ(LineStrings(QZ_T("next minute")), reports[1].strings);
    for (int i = 0; i < 40; ++i)
    {
        Trace(3, QZ_T("second flood"));
    }
    EXPECT_EQ(30u, Reports().size()) << "the report counts among the minute's events";

    // A clock set back starts a minute.
    qzSim::SetUtcClock(kNow);
    qzSim::ClearEventLog();
    Trace(3, QZ_T("after the clock went back"));
    reports = Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(LineStrings(QZ_T("12")), reports[0].strings);

    const orvlog::LiveState state = State();
    EXPECT_TRUE(state.hasEventLog);
    EXPECT_EQ(1u, state.eventLogLevel);
    EXPECT_EQ(30u + 30u + 2u, state.eventsReported);
    EXPECT_EQ(16u + 12u, state.eventsLeftOut);
    EXPECT_EQ(0u, state.eventsFailed);
}

// The host sees nothing of a failure: its last error stays, its other outputs go on. The control
// block counts it, and the next event tries again.
TEST_F(EventLog, FailuresAreCountedAndKeptFromTheHost)
{
    Set(QZ_T("OutputToEventLog"), 1);
    qzSim::FailNth(qzSim::Fault::EventSource, 1);
    SetLastError(0xDEADBEEF);
    Trace(3, QZ_T("not registered"));
    EXPECT_EQ(0xDEADBEEFu, GetLastError());
    EXPECT_TRUE(Reports().empty());
    Trace(3, QZ_T("registered now"));
    ASSERT_EQ(1u, Reports().size());

    qzSim::SetUtcClock(kNow + 5 * kSecond);
    qzSim::FailNth(qzSim::Fault::ReportEvent, 1, true);
    SetLastError(0xDEADBEEF);
    Trace(3, QZ_T("not reported"));
    Trace(3, QZ_T("nor this"));
    EXPECT_EQ(0xDEADBEEFu, GetLastError());
    EXPECT_EQ(4u, qzSim::DebuggerStrings().size());
    qzSim::ClearFaults();
    Trace(3, QZ_T("reported again"));
    ASSERT_EQ(2u, Reports().size());
    EXPECT_EQ(LineStrings(QZ_T("reported again")), Reports().back().strings);

    const orvlog::LiveState state = State();
    EXPECT_EQ(2u, state.eventsReported);
    EXPECT_EQ(3u, state.eventsFailed);
    EXPECT_EQ(0u, state.eventsLeftOut) << "a failed line is not reported again as left out";
    EXPECT_EQ(static_cast<uint32_t>(RPC_S_SERVER_UNAVAILABLE), state.lastEventError);
    EXPECT_EQ(kNow + 5 * kSecond, state.lastEventErrorTime);
    const std::string shown = orvlog::DescribeLiveState(state, kNow);
    EXPECT_NE(std::string::npos, shown.find("event log: errors, 2 reported, 0 left out, 3 failed"))
        << shown;
    EXPECT_NE(std::string::npos, shown.find("last event log error: 1722 at ")) << shown;
}

// A line that finds a report under way is left out at once: a stalled service holds one thread.
TEST_F(EventLog, OneReportAtATimeAndAnotherThreadDoesNotWait)
{
    Set(QZ_T("OutputToEventLog"), 1);
    Logger().GetModuleName();
    bool returned = false;
    qzSim::BeforeNextReportEvent(
        [&]
        { returned = qzTest::ReturnsInTime([&] { Trace(3, QZ_T("while one is reported")); }); });
    Trace(3, QZ_T("being reported"));
    EXPECT_TRUE(returned);
    ASSERT_EQ(1u, Reports().size());
    EXPECT_EQ(2u, qzSim::DebuggerStrings().size());
    Trace(3, QZ_T("after"));
    const std::vector<EventLogCall> reports = Reports();
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(LineStrings(QZ_T("1")), reports[1].strings);
    EXPECT_EQ(qzEventLog::kLinesLeftOut, reports[1].eventId);
}

// A trace made with the logger's lock held, or while this DLL's own DllMain runs, is left out,
// and the logger destroyed from that DllMain leaves the source to the process's end. Another
// module's DllMain is not known: the call is made under its loader lock (docs/using.md).
TEST_F(EventLog, NoCallUnderTheLockOrFromTheDllsOwnDllMain)
{
    Set(QZ_T("OutputToEventLog"), 1);
    ASSERT_TRUE(Logger().TakeLock());
    Trace(3, QZ_T("under the lock"));
    Logger().GiveLock();
    EXPECT_TRUE(qzSim::EventLogCalls().empty());
    EXPECT_EQ(1u, qzSim::DebuggerStrings().size());

    Logger().SetInsideOwnDllMain(true);
    Trace(3, QZ_T("in DllMain"));
    EXPECT_TRUE(qzSim::EventLogCalls().empty());
    Logger().SetInsideOwnDllMain(false);

    qzSim::HoldLoaderLock();
    Trace(3, QZ_T("from another module's DllMain"));
    qzSim::ReleaseLoaderLock();
    std::vector<EventLogCall> reports = Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(LineStrings(QZ_T("2")), reports[0].strings);
    EXPECT_TRUE(reports[1].loaderLockHeld);
    EXPECT_EQ(2u, State().eventsLeftOut);

    Logger().SetInsideOwnDllMain(true);
    const HANDLE source = reports[0].source;
    m_logger.reset();
    EXPECT_EQ(EventLogCall::Kind::Report, qzSim::EventLogCalls().back().kind);
    EXPECT_EQ(1u, qzSim::OpenEventSources());
    DeregisterEventSource(source);
}

// Live control changes the threshold and outputs of the other two only: a change that accepts
// more sends no more events, and one that accepts nothing stops none.
TEST_F(EventLog, LiveControlNeitherTurnsItOnNorOff)
{
    Set(QZ_T("DebugType"), 3);
    Set(QZ_T("OutputToEventLog"), 1);
    Trace(3, QZ_T("before"));
    const HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                            orvlog::LiveBlockName(kProcessId).c_str());
    ASSERT_NE(nullptr, section);
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qzLive::kSectionBytes));
    const struct
    {
        int32_t level;
        size_t events; // of a warning and an error
        size_t debuggerLines;
    } rows[] = {
        /* 0 */ {1, 1, 2},
        /* 1 */ {0, 1, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        orvlog::LiveRequest change;
        change.level = rows[i].level;
        change.toDebugger = true;
        const uint32_t sequence = orvlog::WriteLiveRequest(*block, change);
        Trace(1, QZ_T("takes the change"));
        ASSERT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(*block, sequence))
            << "row " << i;
        qzSim::ClearEventLog();
        qzSim::ClearDebugger();
        Trace(2, QZ_T("warning"));
        Trace(3, QZ_T("error"));
        EXPECT_EQ(rows[i].events, Reports().size()) << "row " << i;
        EXPECT_EQ(rows[i].debuggerLines, qzSim::DebuggerStrings().size()) << "row " << i;
        const orvlog::LiveState state = State();
        EXPECT_EQ(state.hostGate, state.gate) << "row " << i << ": orvlog knows the host's gate";
    }
    UnmapViewOfFile(block);
    CloseHandle(section);
}

// Off, an accepted line makes no event call, reads no clock and takes no lock beyond the file's.
TEST_F(EventLog, OffItCostsNothing)
{
    Set(QZ_T("OutputToFile"), 1);
    m_keys->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs"));
    CreateDirectoryW(QZ_T("C:\\Logs"), nullptr);
    Trace(3, QZ_T("opens the file"));
    qzSim::ResetCounters();
    const uint64_t clockReads = qzSim::ClockReads();
    for (int i = 0; i < 10; ++i)
    {
        Trace(3, QZ_T("error"));
    }
    const qzSim::Counters counters = qzSim::GetCounters();
    EXPECT_TRUE(qzSim::EventLogCalls().empty());
    EXPECT_EQ(clockReads, qzSim::ClockReads());
    EXPECT_EQ(10u, counters.lockEntries);
    EXPECT_EQ(0u, counters.allocations);
    EXPECT_EQ(10u, counters.fileWrites);
    EXPECT_EQ(0u, State().eventsLeftOut);
}

// A host from before the output has a block that ends before its fields: orvlog reads the rest
// and shows no Event Log line, and a block too short for the fields before is still refused.
TEST_F(EventLog, ABlockWithoutTheOutputsFieldsIsReadWithoutThem)
{
    Set(QZ_T("OutputToEventLog"), 1);
    Trace(3, QZ_T("makes the block"));
    const HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                            orvlog::LiveBlockName(kProcessId).c_str());
    ASSERT_NE(nullptr, section);
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qzLive::kSectionBytes));
    const struct
    {
        uint32_t size;
        orvlog::BlockCheck check;
        bool hasEventLog;
    } rows[] = {
        /* 0 */ {sizeof(qzLive::CBlock), orvlog::BlockCheck::Trusted, true},
        /* 1 */ {qzLive::kBlockBytesBeforeEventLog, orvlog::BlockCheck::Trusted, false},
        /* 2 */ {qzLive::kBlockBytesBeforeEventLog - 4, orvlog::BlockCheck::Foreign, false},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        block->header.size.store(rows[i].size);
        orvlog::LiveState state;
        EXPECT_EQ(rows[i].check,
                  orvlog::ReadLiveBlock(*block, qzLive::kSectionBytes, kProcessId, kCreated, state))
            << "row " << i;
        EXPECT_EQ(rows[i].hasEventLog, state.hasEventLog) << "row " << i;
        if (rows[i].check == orvlog::BlockCheck::Trusted)
        {
            EXPECT_EQ(rows[i].hasEventLog,
                      orvlog::DescribeLiveState(state, kNow).find("event log:") !=
                          std::string::npos)
                << "row " << i;
        }
    }
    UnmapViewOfFile(block);
    CloseHandle(section);
}

} // namespace
