// The registry-configured logger: its one-time initialisation from the configuration key, the
// module filter as the registry sets it, the re-entrancy guard, first use from several threads,
// a lock that cannot be had, and a thread that dies initialising.
//
// These cases write the real configuration key. Natively that is the test process's own
// simulated registry; under Wine it would be the prefix's, so they run natively only, and the
// fixture touches the key only natively.
#include "options/RegDebugOutput.h"
#include "dll/ProcessObjects.h"
#include "options/DebugOptions.h"
#include "support/OSInfo.h"
#include "tests/support/LoggerFixtures.h"
#include "tests/unit/ConfigKeys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using qzTest::CConfigKeys;
using qzTest::Trace;
using qzTest::WideText;
using Lines = std::vector<WideText>;

const WCHAR kConfigKey[] = QZ_T("Software\\Orvane\\Quazel\\Debug");

// Keeps the lines it is given instead of writing them.
class CRecordingRegOutput : public CRegDebugOutput
{
public:
    explicit CRecordingRegOutput(const WCHAR* moduleName) : CRegDebugOutput(moduleName) {}

    void Output(const WCHAR* line, int length, const qzLive::CRecord&) override
    {
        std::lock_guard<std::mutex> hold(m_linesLock);
        m_lines.emplace_back(line, static_cast<size_t>(length));
    }

    Lines GetLines()
    {
        std::lock_guard<std::mutex> hold(m_linesLock);
        return m_lines;
    }
    WideText ModuleName() const { return m_strModuleName.GetString(); }
    WideText Directory() const { return m_strDirectory.GetString(); }

private:
    std::mutex m_linesLock;
    Lines m_lines;
};

// One trace of each type, Information, Warning, Error, with texts i, w, e.
Lines TraceEach(CRecordingRegOutput& log)
{
    Trace(log, 1, QZ_T("i"));
    Trace(log, 2, QZ_T("w"));
    Trace(log, 3, QZ_T("e"));
    return log.GetLines();
}

class RegLogger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library's own messages go to the process-wide logger: it must have read its
        // configuration before a case writes one, so that it reads nothing during the case.
        g_DebugOutput.GetModuleName();
        // Under Wine the key is the prefix's real configuration: it is neither made nor removed.
        if (qzTest::kSimulatedHost)
        {
            m_config.emplace(kConfigKey);
        }
    }

    // The prefixes and the line end off, so that lines are the bare texts.
    static void PlainLines(CConfigKeys& config)
    {
        const WCHAR* const names[] = {QZ_T("PrependDateTime"), QZ_T("PrependProcessId"),
                                      QZ_T("PrependThreadId"), QZ_T("PrependModuleName"),
                                      QZ_T("PrependType"),     QZ_T("AppendNewLine")};
        for (const WCHAR* name : names)
        {
            config.SetNumber(QZ_T("DebugOutput"), name, 0);
        }
    }

    // Registry calls of one load of the configuration as it stands.
    static uint64_t RegistryCallsOfOneLoad()
    {
        qzOrv::CDebugOptions options;
        qzSim::ResetCounters();
        options.Load();
        return qzSim::GetCounters().registryCalls;
    }

    std::optional<CConfigKeys> m_config;
};

TEST(RegLoggerIdentity, ProcessLoggerIsNamedOrvAddIn)
{
    EXPECT_EQ(WideText(QZ_T("OrvAddIn")), WideText(g_DebugOutput.GetModuleName()));
}

QZ_SIM_TEST_F(RegLogger, NoConfigurationIsReadOnceAndWritesNothing)
{
    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    qzSim::ResetCounters();
    EXPECT_EQ(Lines(), TraceEach(log));
    EXPECT_NE(0u, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(WideText(QZ_T("OrvAddIn")), log.ModuleName());
    EXPECT_EQ(WideText(QZ_T("C:\\Program Files\\Host\\")), log.Directory());

    // Initialised: later calls neither read the registry nor take the lock.
    qzSim::ResetCounters();
    EXPECT_TRUE(log.Initialize());
    EXPECT_EQ(Lines(), TraceEach(log));
    EXPECT_EQ(0u, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(0u, qzSim::GetCounters().lockEntries);
}

QZ_SIM_TEST_F(RegLogger, ErrorsOnlyWithAllFivePrefixesByDefault)
{
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 3);
    qzSim::SetLocalTime({2024, 2, 4, 29, 13, 5, 9, 7});
    qzSim::SetProcessId(0x1A2B);
    qzSim::SetThreadId(0x3C);
    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    EXPECT_EQ(Lines({QZ_T("2024-02-29-13-05-09-007 : OrvAddIn : 0x1A2B : 0x003C : Error : e\r\n")}),
              TraceEach(log));
}

QZ_SIM_TEST_F(RegLogger, ConfiguredDirectoryWinsOverTheExecutables)
{
    m_config->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("D:\\Logs"));
    CRecordingRegOutput log(QZ_T(""));
    EXPECT_TRUE(log.Initialize());
    EXPECT_EQ(WideText(QZ_T("D:\\Logs")), log.Directory());
    EXPECT_EQ(WideText(QZ_T("host")), log.ModuleName());
}

// Each row is a fresh configuration and a fresh logger, with "DebugType" 1 and the executable
// C:\Program Files\Host\host.exe.
QZ_SIM_TEST_F(RegLogger, ModuleFilterAsTheRegistrySetsIt)
{
    struct Module
    {
        const WCHAR* name;
        DWORD value;
        bool asText;
    };
    const Lines all = {QZ_T("i"), QZ_T("w"), QZ_T("e")};
    const struct
    {
        const WCHAR* loggerName;
        DWORD exclusive;
        std::vector<Module> modules;
        bool written;
        bool namesFilled;
    } rows[] = {
        /* 0 */ {QZ_T("OrvAddIn"), 1, {{QZ_T("Other"), 1, false}}, false, true},
        /* 1 */
        {QZ_T("OrvAddIn"),
         1,
         {{QZ_T("Other"), 1, false}, {QZ_T("oRVaDDiN"), 1, false}},
         true,
         true},
        /* 2 */ {QZ_T("OrvAddIn"), 0, {{QZ_T("OrvAddIn"), 0, false}}, false, true},
        /* 3 */ {QZ_T("OrvAddIn"), 1, {}, true, true},
        // Not a number under "Modules": nothing is applied, names are not filled in.
        /* 4 */ {QZ_T("OrvAddIn"), 0, {{QZ_T("Other"), 1, true}}, false, false},
        // An empty name is filled in only after the filter ran, so only the empty name matches.
        /* 5 */ {QZ_T(""), 1, {{QZ_T(""), 1, false}}, true, true},
        /* 6 */ {QZ_T(""), 1, {{QZ_T("host"), 1, false}}, false, true},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        CConfigKeys config(kConfigKey);
        PlainLines(config);
        config.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
        config.SetNumber(QZ_T("DebugOutput"), QZ_T("ExclusiveModules"), rows[i].exclusive);
        config.CreateKey(QZ_T("DebugOutput\\Modules"));
        for (const Module& module : rows[i].modules)
        {
            if (module.asText)
            {
                config.SetText(QZ_T("DebugOutput\\Modules"), module.name, REG_SZ, QZ_T("1"));
            }
            else
            {
                config.SetNumber(QZ_T("DebugOutput\\Modules"), module.name, module.value);
            }
        }
        CRecordingRegOutput log(rows[i].loggerName);
        EXPECT_EQ(rows[i].written ? all : Lines(), TraceEach(log)) << "row " << i;
        EXPECT_EQ(rows[i].namesFilled, !log.Directory().empty()) << "row " << i;
    }
}

// Counts its Initialize calls; the second one, made by the first setter of Apply from within
// the initialisation, traces on this logger and initialises it again.
class CNestingOutput : public CRecordingRegOutput
{
public:
    CNestingOutput() : CRecordingRegOutput(QZ_T("OrvAddIn")) {}

    BOOL Initialize() override
    {
        if (++calls == 2)
        {
            Trace(*this, 3, QZ_T("nested"));
            nestedResult = CRecordingRegOutput::Initialize();
        }
        return CRecordingRegOutput::Initialize();
    }

    int calls = 0;
    BOOL nestedResult = FALSE;
};

QZ_SIM_TEST_F(RegLogger, CallsFromWithinTheInitialisationReturnAtOnce)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    const uint64_t oneLoad = RegistryCallsOfOneLoad();

    CNestingOutput log;
    qzSim::ResetCounters();
    EXPECT_TRUE(log.Initialize());
    EXPECT_GT(log.calls, 2);
    EXPECT_TRUE(log.nestedResult);
    EXPECT_EQ(oneLoad, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(Lines(), log.GetLines()); // the nested trace met a threshold still 0
    Trace(log, 1, QZ_T("after"));
    EXPECT_EQ(Lines({QZ_T("after")}), log.GetLines());
}

QZ_SIM_TEST_F(RegLogger, ThreadsThatStartTogetherReadTheRegistryOnce)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 2);
    const uint64_t oneLoad = RegistryCallsOfOneLoad();

    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    qzSim::ResetCounters();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                while (!go.load())
                {
                }
                Trace(log, 1, QZ_T("i")); // judged by the configured threshold
                Trace(log, 2, QZ_T("w"));
            });
    }
    go = true;
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(oneLoad, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(Lines(4, QZ_T("w")), log.GetLines());
}

// Every option, a directory and a module entry: the first use goes down every path that loads or
// binds something.
void EverythingOn(CConfigKeys& config)
{
    const WCHAR* const names[] = {QZ_T("DebugType"),        QZ_T("OutputToDebugger"),
                                  QZ_T("PrependDateTime"),  QZ_T("PrependProcessId"),
                                  QZ_T("PrependThreadId"),  QZ_T("PrependModuleName"),
                                  QZ_T("PrependType"),      QZ_T("AppendNewLine"),
                                  QZ_T("ExclusiveModules"), QZ_T("AppendProcessIdToFile")};
    for (const WCHAR* name : names)
    {
        config.SetNumber(QZ_T("DebugOutput"), name, 1);
    }
    config.SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs"));
    config.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"), 1);
}

QZ_SIM_TEST_F(RegLogger, FirstUseNeverAsksForTheLoaderLockWhileHoldingALock)
{
    // The view is found out before the lock, for a 32-bit process with and without WOW64 and for
    // a 64-bit one: 0, 1 and 2.
    for (const int process : {0, 1, 2})
    {
        m_config.reset();
        qzSim::SetWow64(process == 1);
        qzSim::SetProcess64Bit(process == 2);
        m_config.emplace(kConfigKey);
        EverythingOn(*m_config);
        qzLib::COSInfo::m_Kernel.Free();
        const uint64_t before = qzSim::LoaderLockTakenUnderLock();
        {
            CRecordingRegOutput log(QZ_T("OrvAddIn"));
            Trace(log, 2, QZ_T("first"));
            EXPECT_EQ(1u, log.GetLines().size()) << "process " << process;
        }
        {
            qzTest::CRecordingOutput log(QZ_T(""));
            Trace(log, 2, QZ_T("first"));
        }
        EXPECT_EQ(before, qzSim::LoaderLockTakenUnderLock()) << "process " << process;
    }
}

// The deadlock this guards against: a thread makes the first trace while another is inside a
// DllMain, holding the loader lock, that traces too.
QZ_SIM_TEST_F(RegLogger, ADllMainTracingOnAnotherThreadDoesNotDeadlockTheFirstUse)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    qzLib::COSInfo::m_Kernel.Free();
    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    std::promise<void> held;
    std::thread dllMain(
        [&]
        {
            qzSim::HoldLoaderLock();
            held.set_value();
            // Long enough for the first trace to be waiting for the loader lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Trace(log, 1, QZ_T("DllMain"));
            qzSim::ReleaseLoaderLock();
        });
    held.get_future().wait();
    auto first = std::async(std::launch::async, [&] { Trace(log, 1, QZ_T("first")); });
    if (first.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        // Both threads are stuck for good; nothing can be unwound.
        std::fprintf(stderr, "deadlock: the first trace and the DllMain wait for each other\n");
        std::_Exit(1);
    }
    dllMain.join();
    Lines lines = log.GetLines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(Lines({QZ_T("DllMain"), QZ_T("first")}), lines);
}

QZ_SIM_TEST_F(RegLogger, LockThatCannotBeCreatedKeepsTheLoggerSilentForever)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    qzSim::FailNth(qzSim::Fault::LockCreate, 1);
    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    qzSim::ClearFaults();
    qzSim::ResetCounters();
    EXPECT_FALSE(log.Initialize());
    EXPECT_FALSE(log.Initialize());
    EXPECT_EQ(Lines(), TraceEach(log));
    EXPECT_EQ(0u, qzSim::GetCounters().registryCalls);
}

QZ_SIM_TEST_F(RegLogger, LockThatFailsOnceIsTriedAgain)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    CRecordingRegOutput log(QZ_T("OrvAddIn"));
    qzSim::ResetCounters();
    qzSim::FailNth(qzSim::Fault::LockEnter, 1);
    EXPECT_FALSE(log.Initialize());
    EXPECT_EQ(0u, qzSim::GetCounters().registryCalls);
    qzSim::ClearFaults();
    EXPECT_EQ(Lines({QZ_T("i"), QZ_T("w"), QZ_T("e")}), TraceEach(log));
}

// Its initialising thread can die in the middle of the initialisation, holding the lock, as a
// thread that TerminateThread ends while the options are applied.
class CDyingInitialiser : public CRecordingRegOutput
{
public:
    CDyingInitialiser() : CRecordingRegOutput(QZ_T("OrvAddIn")) {}

    void DieInitialising()
    {
        std::thread(
            [this]()
            {
                if (Lock())
                {
                    m_bInitializing = TRUE;
                }
            })
            .join();
    }
};

QZ_SIM_TEST_F(RegLogger, ThreadThatDiesInitialisingLeavesItToTheNext)
{
    PlainLines(*m_config);
    m_config->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    auto log = std::make_unique<CDyingInitialiser>();
    log->DieInitialising();
    Lines lines;
    CDyingInitialiser& shared = *log;
    if (!qzTest::ReturnsInTime([&shared, &lines]() { lines = TraceEach(shared); }))
    {
        log.release(); // still in use by the hung thread
        FAIL() << "the first trace after the death hangs";
    }
    EXPECT_EQ(Lines({QZ_T("i"), QZ_T("w"), QZ_T("e")}), lines);
}

} // namespace
