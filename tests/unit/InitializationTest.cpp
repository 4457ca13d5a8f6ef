// Lazy initialisation of the base logger, the default names from the host executable, and the
// exported calls' care for the caller's last-error code.
#include "dll/ProcessObjects.h"
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"

#include "OrvAdLog.h"

#include <atomic>
#include <thread>

namespace
{

using qzTest::CRecordingOutput;
using qzTest::WideText;

QZ_SIM_TEST(DefaultNames, AreSplitFromTheExecutablePath)
{
    // This is 3 + 240 + 1 = 244 units long. Row 4 adds a name of 258 - 244 - 4 = 10 units and
    // ".exe", which makes a path of 258, one less than the length that a later test expects to
    // fail.
    const WideText longDir = QZ_T("C:\\") + WideText(240, QZ_T('d')) + QZ_T("\\");
    const struct
    {
        WideText path;
        const WCHAR* moduleName;
        WideText directory;
    } rows[] = {
        /* 0 */ {QZ_T("C:\\Program Files\\Host\\host.exe"), QZ_T("host"),
                 QZ_T("C:\\Program Files\\Host\\")},
        /* 1 */ {QZ_T("C:\\x\\a.b.exe"), QZ_T("a.b"), QZ_T("C:\\x\\")},
        /* 2 */ {QZ_T("C:\\x\\noext"), QZ_T("noext"), QZ_T("C:\\x\\")},
        /* 3 */ {QZ_T("\\\\server\\share\\h.exe"), QZ_T("h"), QZ_T("\\\\server\\share\\")},
        /* 4 */
        {longDir + WideText(258 - longDir.size() - 4, QZ_T('n')) + QZ_T(".exe"), nullptr, longDir},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        // The path has to be in place before the logger initialises, since the default names are
        // taken from it then and not looked up again.
        qzSim::SetExecutablePath(rows[i].path);
        CRecordingOutput log(QZ_T(""));
        EXPECT_TRUE(log.Initialize()) << "row " << i;
        // Row 4 gives no name and checks only that Initialize succeeds and the directory is right.
        if (rows[i].moduleName != nullptr)
        {
            EXPECT_EQ(WideText(rows[i].moduleName), log.ModuleName()) << "row " << i;
        }
        EXPECT_EQ(rows[i].directory, log.Directory()) << "row " << i;
    }
    // Guards the arithmetic of row 4: an edit that shortened the path would leave the longest
    // accepted length untested.
    EXPECT_EQ(258u, rows[4].path.size());
}

QZ_SIM_TEST(DefaultNames, FillOnlyWhatIsMissing)
{
    qzSim::SetExecutablePath(QZ_T("C:\\Apps\\tool.exe"));
    CRecordingOutput named(QZ_T("Given"));
    // The two defaults are independent: a given name stays, and the directory still comes from the
    // executable.
    named.Initialize();
    EXPECT_EQ(WideText(QZ_T("Given")), named.ModuleName());
    EXPECT_EQ(WideText(QZ_T("C:\\Apps\\")), named.Directory());

    // A directory set before initialisation is kept; only the name is filled in. The setter
    // itself initialises first, so the order is arranged with a logger that is already set up.
    CRecordingOutput unnamed(QZ_T(""));
    qzSim::FailNth(qzSim::Fault::LockEnter, 1); // the setter's initialisation cannot run
    // The directory is stored although the initialisation inside the setter failed. That failure
    // is not final either: once the fault is cleared, Initialize runs and finds only the name
    // missing.
    unnamed.SetDirectory(QZ_T("D:\\Logs"));
    qzSim::ClearFaults();
    EXPECT_TRUE(unnamed.Initialize());
    EXPECT_EQ(WideText(QZ_T("tool")), unnamed.ModuleName());
    EXPECT_EQ(WideText(QZ_T("D:\\Logs")), unnamed.Directory());
}

QZ_SIM_TEST(DefaultNames, PathThatDidNotFitIsUnavailableAndNotAskedAgain)
{
    qzSim::SetExecutablePath(QZ_T("C:\\") + WideText(252, QZ_T('p')) + QZ_T(".exe")); // 259
    CRecordingOutput log(QZ_T(""));
    // This first call reports the failure but still counts as the one attempt. The second call
    // below therefore returns true while both names stay empty, even though the new path would
    // fit.
    EXPECT_FALSE(log.Initialize());
    EXPECT_EQ(WideText(), log.ModuleName());
    EXPECT_EQ(WideText(), log.Directory());

    qzSim::SetExecutablePath(QZ_T("C:\\short\\s.exe"));
    EXPECT_TRUE(log.Initialize()); // initialised all the same; nothing is tried again
    EXPECT_EQ(WideText(), log.ModuleName());
}

TEST(DefaultNames, RealExecutableGivesANameAndADirectoryWithItsBackslash)
{
    CRecordingOutput log(QZ_T(""));
    EXPECT_TRUE(log.Initialize());
    const WideText name = log.ModuleName();
    const WideText dir = log.Directory();
    EXPECT_FALSE(name.empty());
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(QZ_T('\\'), dir.back());
    // Only the last extension is cut, as "a.b.exe" gives "a.b" in the table above, so this check
    // needs a test executable with a single dot in its name.
    EXPECT_EQ(WideText::npos, name.find(QZ_T('.'))) << qzTest::Narrow(name);
}

QZ_SIM_TEST(Initialization, RunsOnceWhenManyThreadsStartTogether)
{
    qzSim::SetExecutablePath(QZ_T("C:\\Apps\\tool.exe"));
    CRecordingOutput log(QZ_T(""));
    // Reset after the logger is constructed, so that only what initialisation allocates is
    // counted.
    qzSim::ResetCounters();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&]
            {
                // Each thread spins until the flag is set, so the first calls on the uninitialised
                // logger come as close together as possible. Without the wait, the first thread
                // could finish initialising before the others exist.
                while (!go.load())
                {
                }
                // The call is made for its side effect: it is the first use, which triggers the
                // lazy initialisation.
                log.IsEnabled(1);
            });
    }
    go = true;
    for (auto& thread : threads)
    {
        thread.join();
    }
    // The name was stored once: one allocation for the name, one for the directory.
    EXPECT_EQ(2u, qzSim::GetCounters().allocations);
    EXPECT_EQ(WideText(QZ_T("tool")), log.ModuleName());
}

// The process-wide logger, configured through its setters to write a file.
class ExportedCalls : public ::testing::Test
{
protected:
    // The logger lives as long as the process and keeps what earlier tests set. Each option that
    // shapes the expected text is therefore set here, even where the value may equal the default.
    void SetUp() override
    {
        m_dir = qzTest::MakeTestDirectory();
        g_DebugOutput.SetDebugType(1);
        g_DebugOutput.SetOutputToDebugger(0);
        g_DebugOutput.SetOutputToFile(1);
        g_DebugOutput.SetAppendProcessIdToFile(0);
        g_DebugOutput.SetPrependDateTime(0);
        g_DebugOutput.SetPrependModuleName(1);
        g_DebugOutput.SetPrependProcessId(0);
        g_DebugOutput.SetPrependThreadId(0);
        g_DebugOutput.SetPrependType(1);
        g_DebugOutput.SetAppendNewLine(1);
        ASSERT_TRUE(g_DebugOutput.SetDirectory(m_dir.c_str()));
    }
    void TearDown() override
    {
        // A threshold of 0 rejects every type, so later tests in the same process add nothing to
        // this test's file.
        g_DebugOutput.SetDebugType(0);
        g_DebugOutput.SetOutputToFile(0);
    }
    WideText m_dir;
};

TEST_F(ExportedCalls, LeaveTheCallersLastErrorAsTheyFoundIt)
{
    // The marker value is set again before each call, so a failed check points to the one call
    // above it. The three calls take different paths: opening the file, writing to the open file,
    // and being rejected by the threshold.
    SetLastError(0xdeadbeef);
    TraceE(QZ_T("opens the file (%d)"), 1);
    EXPECT_EQ(0xdeadbeefu, GetLastError());
    SetLastError(0xdeadbeef);
    TraceW(QZ_T("written"));
    EXPECT_EQ(0xdeadbeefu, GetLastError());
    g_DebugOutput.SetDebugType(3);
    SetLastError(0xdeadbeef);
    TraceI(QZ_T("rejected"));
    EXPECT_EQ(0xdeadbeefu, GetLastError());
    // Lowering the threshold from 3 to 2 lets warnings through again, which shows that the
    // rejected call left the logger working.
    g_DebugOutput.SetDebugType(2);
    TraceW(QZ_T("passes again"));

    const auto bytes = qzTest::ReadFileBytes(m_dir + QZ_T("\\OrvAddIn.log"));
    // Decoding starts at byte 2, behind the byte-order mark. The rejected line must be absent, and
    // the others must stand in call order.
    EXPECT_EQ(WideText(QZ_T("OrvAddIn : Error : opens the file (1)\r\n"
                            "OrvAddIn : Warning : written\r\n"
                            "OrvAddIn : Warning : passes again\r\n")),
              qzTest::DecodeUtf16(bytes, 2));
}

} // namespace
