// Operating-system information: the WOW64 answers, the system directory, the loaded-library
// wrapper and the kernel32 wrapper with its optional entry points, the version snapshot.
#include "support/OSInfo.h"
#include "dll/ProcessObjects.h"
#include "support/StringConvert.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/TraceCapture.h"

#include <cstdio>
#include <optional>

namespace
{

using qzLib::CKernel;
using qzLib::CModule;
using qzLib::COSInfo;
using qzLib::CWideString;
using qzTest::Hex8;
using qzTest::TraceRecords;
using qzTest::Widen;
using qzTest::WideText;

// The Windows builds run in a win64 prefix, where a 32-bit process is a WOW64 process and a
// 64-bit one is not; the simulation starts as a 32-bit Windows.
bool HostIsWow64()
{
#if defined(_WIN32)
    return !qzPlatform::Is64BitProcess();
#else
    return false;
#endif
}

// Builds the full warning text of a failed lookup, so a case compares the whole record and not a
// part. 0x0000007F is ERROR_PROC_NOT_FOUND, 127. The 142 is the place in GetProc that reports a
// name the module lacks; a null name is reported from 134.
WideText MissingEntryPoint(const char* name)
{
    return QZ_T("qzLib::CModule::GetProc(142) : GetProcAddress() == NULL, ") + Widen(name) +
           QZ_T(", 0x0000007F\n");
}

// Every case starts with the process-wide kernel wrapper empty, as after load, and leaves it so.
// The logger's first use loads its configuration, which asks IsWin64 and so loads the wrapper:
// that happens here, before the wrapper is emptied, and not inside a case.
class OSInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_DebugOutput.GetModuleName();
        // Must follow the logger call above. In the other order the wrapper could still be loaded
        // when the case begins, and the cases that expect warnings from the first load would see
        // none.
        COSInfo::m_Kernel.Free();
    }
    void TearDown() override { COSInfo::m_Kernel.Free(); }
};

TEST_F(OSInfo, TheHostAnswersWow64BothWays)
{
    qzTest::CTraceCapture capture;
    EXPECT_EQ(HostIsWow64(), qzLib::IsWow64());
    EXPECT_EQ(HostIsWow64(), COSInfo::IsWin64());
    EXPECT_TRUE(COSInfo::m_Kernel.IsLoaded());
    // Asked a second time because the first IsWin64 loaded the wrapper: the path that loads and
    // the path that finds it loaded must agree.
    EXPECT_EQ(HostIsWow64(), COSInfo::IsWin64());
    EXPECT_EQ(TraceRecords(), capture.Records());
}

// The flag says WOW64 throughout, so only the bitness of the process can make the answers false.
// Going back to 32 bits at the end turns IsWin64 true again, which shows that the flag had been in
// force.
QZ_SIM_TEST_F(OSInfo, A64BitProcessIsNoWow64Process)
{
    qzSim::SetWow64(true);
    qzSim::SetProcess64Bit(true);
    qzTest::CTraceCapture capture;
    EXPECT_TRUE(qzPlatform::Is64BitProcess());
    EXPECT_FALSE(qzLib::IsWow64());
    EXPECT_FALSE(COSInfo::IsWin64());
    EXPECT_EQ(TraceRecords(), capture.Records());
    qzSim::SetProcess64Bit(false);
    EXPECT_FALSE(qzPlatform::Is64BitProcess());
    EXPECT_TRUE(COSInfo::IsWin64());
}

TEST_F(OSInfo, SystemDirectoryHasNoTrailingBackslashAndHoldsKernel32)
{
    qzTest::CTraceCapture capture;
    // Starts non-empty so that a function that appended to the string, instead of replacing it,
    // would give a path that fails to load below.
    CWideString path(QZ_T("replaced"));
    ASSERT_TRUE(qzLib::CSplitPath::GetSystemDirectoryW(path));
    const WideText directory = path.GetString();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(QZ_T('\\'), directory.back()) << qzTest::Narrow(directory);
    // The left side counts up to the terminator, the right side is the length the string keeps
    // itself; they differ if the length is not updated after the buffer is filled.
    EXPECT_EQ(static_cast<int>(directory.size()), path.GetLength());
    ASSERT_TRUE(qzLib::CStringConvert::AppendPath(path, QZ_T("KERNEL32.DLL")));
    EXPECT_EQ(directory + QZ_T("\\KERNEL32.DLL"), WideText(path.GetString()));
    CModule kernel;
    // LOAD_WITH_ALTERED_SEARCH_PATH is defined only for an absolute path, which the joined
    // directory provides.
    EXPECT_TRUE(kernel.Load(path.GetString(), LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_NE(nullptr, kernel.GetProc("IsWow64Process"));
    EXPECT_EQ(TraceRecords(), capture.Records());
}

TEST_F(OSInfo, ModuleLoadOfAMissingFileReleasesWhatItHeld)
{
    CWideString kernelPath;
    ASSERT_TRUE(qzLib::CSplitPath::GetSystemDirectoryW(kernelPath));
    ASSERT_TRUE(qzLib::CStringConvert::AppendPath(kernelPath, QZ_T("kernel32.dll")));
    CModule module;
    // The module has to hold something first; otherwise the IsLoaded check after the failed Load
    // would pass without anything having been released.
    ASSERT_TRUE(module.Load(kernelPath.GetString(), 0));
    qzTest::CTraceCapture capture;
    const WideText missing = capture.Directory() + QZ_T("\\missing.dll");
    EXPECT_FALSE(module.Load(missing.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_FALSE(module.IsLoaded());
    // The first member of a record is its level: 3 for an error, 2 for a warning.
    // ERROR_MOD_NOT_FOUND is 126, so the text ends in 0x0000007E.
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CModule::Load(115) : LoadLibraryEx() == NULL, ") + missing + QZ_T(", ") +
                Hex8(ERROR_MOD_NOT_FOUND) + QZ_T("\n")}};
    EXPECT_EQ(expected, capture.Records());
}

// Both calls return null but are reported differently. A null name is the caller's mistake, an
// error without a system code; an absent entry point is only a warning and carries the code, since
// callers may look for optional functions.
TEST_F(OSInfo, GetProcReportsANullNameAndAMissingEntryPoint)
{
    CWideString kernelPath;
    ASSERT_TRUE(qzLib::CSplitPath::GetSystemDirectoryW(kernelPath));
    ASSERT_TRUE(qzLib::CStringConvert::AppendPath(kernelPath, QZ_T("kernel32.dll")));
    CModule module;
    ASSERT_TRUE(module.Load(kernelPath.GetString(), 0));
    qzTest::CTraceCapture capture;
    EXPECT_EQ(nullptr, module.GetProc(nullptr));
    EXPECT_EQ(nullptr, module.GetProc("NoSuchEntryPoint"));
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CModule::GetProc(134) : szProcName == NULL\n")},
        {2, MissingEntryPoint("NoSuchEntryPoint")},
    };
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, MissingEntryPointsWarnInResolutionOrderAndCreateStillSucceeds)
{
    // Needed for the three Wow64 redirection functions to be looked up at all; without it the two
    // removed here would go unnoticed.
    qzSim::SetWow64(true);
    // Named here in field order; the warnings must come in resolution order.
    for (const char* name :
         {"VerifyVersionInfoW", "Wow64EnableWow64FsRedirection", "ProcessIdToSessionId",
          "GetSystemWow64DirectoryA", "Wow64RevertWow64FsRedirection"})
    {
        qzSim::RemoveKernelExport(name);
    }
    qzTest::CTraceCapture capture;
    CKernel kernel;
    EXPECT_TRUE(kernel.Create());
    EXPECT_TRUE(kernel.IsLoaded());
    // IsWow64Process was not removed, so its slot must be filled although lookups of other names
    // failed.
    EXPECT_TRUE(kernel.HasIsWow64Process());
    // The comparison covers order and number, so a warning too many fails as well.
    // Wow64DisableWow64FsRedirection was left in place and therefore must not appear between the
    // others.
    const TraceRecords expected = {
        {2, MissingEntryPoint("VerifyVersionInfoW")},
        {2, MissingEntryPoint("ProcessIdToSessionId")},
        {2, MissingEntryPoint("GetSystemWow64DirectoryA")},
        {2, MissingEntryPoint("Wow64EnableWow64FsRedirection")},
        {2, MissingEntryPoint("Wow64RevertWow64FsRedirection")},
    };
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, OnlyAWow64ProcessResolvesTheRedirectionEntryPoints)
{
    qzSim::RemoveKernelExport("Wow64DisableWow64FsRedirection");
    qzTest::CTraceCapture capture;
    CKernel kernel;
    EXPECT_TRUE(kernel.Create());
    // Nothing may be recorded yet: outside WOW64 the removed function is not looked up. An empty
    // capture here also proves that the single warning expected below comes from the second
    // Create.
    EXPECT_EQ(TraceRecords(), capture.Records());
    qzSim::SetWow64(true);
    // Create runs again on the wrapper that is already loaded and resolves its entry points anew,
    // now under the changed WOW64 answer.
    EXPECT_TRUE(kernel.Create());
    const TraceRecords expected = {{2, MissingEntryPoint("Wow64DisableWow64FsRedirection")}};
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, WithoutIsWow64ProcessTheAnswerIsFalseWithoutAnError)
{
    qzSim::SetWow64(true);
    qzSim::RemoveKernelExport("IsWow64Process");
    qzTest::CTraceCapture capture;
    EXPECT_FALSE(qzLib::IsWow64());
    EXPECT_FALSE(COSInfo::IsWin64());
    EXPECT_TRUE(COSInfo::m_Kernel.IsLoaded());
    // Two questions leave one record between them, the warning about the absent export. Neither
    // IsWow64 nor IsWin64 adds an error, because a system without this function simply has no
    // WOW64 to report.
    const TraceRecords expected = {{2, MissingEntryPoint("IsWow64Process")}};
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, ASecondIsWin64LoadsNothingAndAsksAgain)
{
    qzSim::SetWow64(true);
    // Serves as a marker: each load of the wrapper warns about this absent export, so a second
    // load would show up as a second warning.
    qzSim::RemoveKernelExport("AttachConsole");
    qzTest::CTraceCapture capture;
    EXPECT_TRUE(COSInfo::IsWin64());
    const TraceRecords expected = {{2, MissingEntryPoint("AttachConsole")}};
    EXPECT_EQ(expected, capture.Records());
    capture.Clear();
    // Reset after the first call, whose own load would otherwise be counted. The flag is then
    // flipped, so a false answer with zero loads means the wrapper was kept but the answer was not
    // cached.
    qzSim::ResetCounters();
    qzSim::SetWow64(false);
    EXPECT_FALSE(COSInfo::IsWin64());
    EXPECT_EQ(0U, qzSim::GetCounters().libraryLoads);
    EXPECT_EQ(TraceRecords(), capture.Records());
}

// IsWow64 wants the call to succeed and the flag to be exactly 1; IsWin64 takes any non-zero flag.
QZ_SIM_TEST_F(OSInfo, IsWow64IsSilentlyFalseUnlessTheFlagIsExactlyOne)
{
    qzSim::SetWow64(true);
    qzTest::CTraceCapture capture;
    qzSim::FailNth(qzSim::Fault::IsWow64, 1);
    EXPECT_FALSE(qzLib::IsWow64());
    // Confirms that the injected failure was really met, so the false above came from the failed
    // call and not from some other cause.
    EXPECT_EQ(1U, qzSim::FaultsHit(qzSim::Fault::IsWow64));
    // With a flag of 2 the two functions part: IsWow64 compares with 1 and says false, IsWin64
    // tests for non-zero and says true.
    qzSim::SetWow64Flag(2);
    EXPECT_FALSE(qzLib::IsWow64());
    EXPECT_TRUE(COSInfo::IsWin64());
    qzSim::SetWow64Flag(TRUE);
    EXPECT_TRUE(qzLib::IsWow64());
    EXPECT_EQ(TraceRecords(), capture.Records());
}

QZ_SIM_TEST_F(OSInfo, IsWin64ReportsAFailedQuery)
{
    qzSim::SetWow64(true);
    // Loads the wrapper ahead of time, so that the call under test consists of the query alone and
    // the injected failure meets that query. The capture starts afterwards for the same reason.
    EXPECT_TRUE(COSInfo::IsWin64());
    qzTest::CTraceCapture capture;
    qzSim::FailNth(qzSim::Fault::IsWow64, 1);
    EXPECT_FALSE(COSInfo::IsWin64());
    // ERROR_ACCESS_DENIED is 5, so the record ends in 0x00000005. Unlike IsWow64, which stays
    // silent when the call fails, IsWin64 reports it.
    const TraceRecords expected = {
        {3, QZ_T("qzLib::COSInfo::IsWin64(126) : m_Kernel.IsWow64Process() == FALSE, ") +
                Hex8(ERROR_ACCESS_DENIED) + QZ_T("\n")}};
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, AKernelThatCannotLoadFailsIsWin64UntilItCan)
{
    qzSim::SetWow64(true);
    qzSim::SetKernelLoadable(false);
    qzTest::CTraceCapture capture;
    EXPECT_FALSE(COSInfo::IsWin64());
    EXPECT_FALSE(COSInfo::m_Kernel.IsLoaded());
    // Each layer adds its own line as the failure travels outwards: Load, then Create, then
    // IsWin64. A change in any of them that drops or repeats a report changes this list.
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CModule::Load(115) : LoadLibraryEx() == NULL, ")
                QZ_T("C:\\Windows\\system32\\KERNEL32.DLL, 0x0000007E\n")},
        {3, QZ_T("qzLib::CKernel::Create(117) : Load(_T(\"KERNEL32.DLL\")) == false\n")},
        {3, QZ_T("qzLib::COSInfo::IsWin64(117) : m_Kernel.Create() == false\n")},
    };
    EXPECT_EQ(expected, capture.Records());
    // The failure must not be remembered. The wrapper stayed empty, so the next question tries the
    // load again and succeeds.
    qzSim::SetKernelLoadable(true);
    EXPECT_TRUE(COSInfo::IsWin64());
}

QZ_SIM_TEST_F(OSInfo, ASystemDirectoryThatDoesNotFitFailsCreate)
{
    // Three characters of root and 300 letters make 303, more than MAX_PATH, which is 260.
    qzSim::SetSystemDirectory(QZ_T("C:\\") + WideText(300, QZ_T('d')));
    qzTest::CTraceCapture capture;
    // For a buffer that is too small Windows returns the size needed and promises no last error.
    // The value is seeded because the first record quotes it: 122, shown as 0x0000007A.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(COSInfo::IsWin64());
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(532) : GetSystemDirectory() == 0, ") +
                Hex8(ERROR_INSUFFICIENT_BUFFER)},
        {3, QZ_T("qzLib::CKernel::Create(103) : CSplitPath::GetSystemDirectory() failed")},
        {3, QZ_T("qzLib::COSInfo::IsWin64(117) : m_Kernel.Create() == false\n")},
    };
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, SystemDirectorySurvivesEveryAllocationFailure)
{
    qzTest::CTraceCapture capture;
    std::optional<CWideString> path;
    // The sweep takes three callables: one prepares a run, one performs the operation, one checks
    // a run in which an allocation failed. The string is rebuilt and the capture cleared before
    // each run, so nothing from an earlier failure is judged again.
    qzTest::SweepAllocationFailures(
        [&]
        {
            path.emplace();
            capture.Clear();
        },
        [&] { return qzLib::CSplitPath::GetSystemDirectoryW(*path); },
        [&](const qzTest::SweepRun& run, bool result)
        {
            EXPECT_FALSE(result) << "allocation " << run.nth;
            qzTest::ExpectOutOfMemoryReported(
                capture, QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(536)"), run);
        });
    // Holds only if the sweep ended with a run that succeeded, whose result is still in the
    // string.
    EXPECT_EQ(WideText(QZ_T("C:\\Windows\\system32")), WideText(path->GetString()));
}

// The allocations of the system directory come first, then those of appending the file name;
// each failure is reported where it happened and then by Create.
QZ_SIM_TEST_F(OSInfo, CreateReportsAnAllocationFailureOfEitherStep)
{
    qzTest::CTraceCapture capture;
    {
        // A measuring pass without failures: the counters are reset after the string exists, so
        // they cover just the allocations made by the system directory call.
        CWideString path;
        qzSim::ResetCounters();
        ASSERT_TRUE(qzLib::CSplitPath::GetSystemDirectoryW(path));
    }
    const uint64_t directoryAllocations = qzSim::GetCounters().allocations;
    const auto outOfMemory = [](const WCHAR* location)
    { return WideText(location) + QZ_T(" : QZCATCH : CAtlException, 0x8007000E\n"); };
    const TraceRecords directoryFailed = {
        {3, outOfMemory(QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(536)"))},
        {3, QZ_T("qzLib::CKernel::Create(103) : CSplitPath::GetSystemDirectory() failed")}};
    // Both lists end with a line from Create, but from different places: 103 when the directory
    // could not be had, 109 when the file name could not be appended.
    const TraceRecords appendFailed = {
        {3, outOfMemory(QZ_T("qzLib::CStringConvert::AppendPath(282)"))},
        {3, QZ_T("qzLib::CKernel::Create(109) : qzLib::CStringConvert::AppendPath() == false\n")}};
    std::optional<CKernel> kernel;
    qzTest::SweepAllocationFailures(
        [&]
        {
            // A new wrapper for each run, so that IsLoaded being false after a failure says
            // something about this run alone.
            kernel.emplace();
            capture.Clear();
        },
        [&] { return kernel->Create(); },
        [&](const qzTest::SweepRun& run, bool result)
        {
            EXPECT_FALSE(result) << "allocation " << run.nth;
            EXPECT_FALSE(kernel->IsLoaded()) << "allocation " << run.nth;
            const TraceRecords records = capture.Records();
            // While the heap stays exhausted the logger cannot compose a line.
            if (run.persistent && records.empty())
            {
                return;
            }
            // The measured count is the boundary between the two steps. If the directory took 2
            // allocations, failing the 1st or 2nd must give directoryFailed, and failing the 3rd
            // appendFailed.
            EXPECT_EQ(run.nth <= directoryAllocations ? directoryFailed : appendFailed, records)
                << "allocation " << run.nth << (run.persistent ? ", persistent" : "");
        });
    EXPECT_TRUE(kernel->IsLoaded());
}

QZ_SIM_TEST_F(OSInfo, CreateOnALoadedWrapperReleasesItAndClearsTheSlots)
{
    CKernel kernel;
    ASSERT_TRUE(kernel.Create());
    ASSERT_TRUE(kernel.HasIsWow64Process());
    // Set only after the first Create succeeded, so the second one releases a loaded library and
    // then fails to load it again.
    qzSim::SetKernelLoadable(false);
    qzTest::CTraceCapture capture;
    EXPECT_FALSE(kernel.Create());
    EXPECT_FALSE(kernel.IsLoaded());
    // A slot left filled would point into a library that has been released. The two records
    // expected below are those of Load and Create; IsWin64 is not involved.
    EXPECT_FALSE(kernel.HasIsWow64Process());
    EXPECT_EQ(2U, capture.Records().size());
}

QZ_SIM_TEST_F(OSInfo, IsWow64WithoutAKernelHandleIsAnError)
{
    qzSim::SetWow64(true);
    // IsWow64 looks for kernel32 with GetModuleHandle and not through the shared wrapper. A
    // missing handle is reported as an error, whereas a missing IsWow64Process is not.
    qzSim::SetKernelHandlePresent(false);
    qzTest::CTraceCapture capture;
    EXPECT_FALSE(qzLib::IsWow64());
    const TraceRecords expected = {
        {3, QZ_T("qzLib::IsWow64(50) : GetModuleHandle(\"kernel32.dll\") (0x0000007E)")}};
    EXPECT_EQ(expected, capture.Records());
}

// The snapshot is taken at load; these cases take it again and put the load's back.
class CSnapshotScope
{
public:
    // Clearing the flag is what makes InitializeOSInfo take the snapshot again; while it is set,
    // the call returns without asking the system.
    CSnapshotScope() : m_version(COSInfo::m_VersionInfo) { COSInfo::m_bOSInfoInitialized = false; }
    // Restores the version and sets the flag, whatever the case left behind, so later code sees
    // the snapshot of the load. Only the version structure is kept here; m_SystemInfo is not.
    ~CSnapshotScope()
    {
        COSInfo::m_VersionInfo = m_version;
        COSInfo::m_bOSInfoInitialized = true;
    }
    CSnapshotScope(const CSnapshotScope&) = delete;
    CSnapshotScope& operator=(const CSnapshotScope&) = delete;

private:
    OSVERSIONINFOEXW m_version;
};

QZ_SIM_TEST_F(OSInfo, SnapshotFallsBackToTheShortFormAndReportsWhenBothFail)
{
    const CSnapshotScope snapshot;
    qzTest::CTraceCapture capture;
    qzSim::FailNth(qzSim::Fault::GetVersion, 1);
    EXPECT_TRUE(COSInfo::InitializeOSInfo());
    // The size tells which form was filled in. The short one has five 32-bit members and 128 wide
    // characters: 20 + 256 = 276 bytes. The extended one adds 8 bytes and gives 284.
    EXPECT_EQ(276U, COSInfo::m_VersionInfo.dwOSVersionInfoSize);
    EXPECT_EQ(10U, COSInfo::m_VersionInfo.dwMajorVersion);
    EXPECT_EQ(TraceRecords(), capture.Records());

    COSInfo::m_bOSInfoInitialized = false;
    // The last argument makes the failure persistent, so the short form fails too. The call still
    // returns true, sets the flag and fills m_SystemInfo; the only trace of the failure is one
    // error, not one for each form.
    qzSim::FailNth(qzSim::Fault::GetVersion, 1, true);
    EXPECT_TRUE(COSInfo::InitializeOSInfo());
    EXPECT_TRUE(COSInfo::m_bOSInfoInitialized);
    EXPECT_NE(0U, COSInfo::m_SystemInfo.dwPageSize);
    const TraceRecords expected = {
        {3, QZ_T("qzLib::COSInfo::InitializeOSInfo(910) : GetVersionEx() == FALSE, ") +
                Hex8(ERROR_INVALID_PARAMETER)}};
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(OSInfo, SnapshotASecondCallChangesNothing)
{
    const CSnapshotScope snapshot;
    EXPECT_TRUE(COSInfo::InitializeOSInfo());
    EXPECT_EQ(284U, COSInfo::m_VersionInfo.dwOSVersionInfoSize);
    qzSim::FailNth(qzSim::Fault::GetVersion, 1, true);
    EXPECT_TRUE(COSInfo::InitializeOSInfo());
    // With every version query set to fail, zero hits prove that the second call did not ask at
    // all, rather than asking and ignoring the failure.
    EXPECT_EQ(0U, qzSim::FaultsHit(qzSim::Fault::GetVersion));
    EXPECT_EQ(284U, COSInfo::m_VersionInfo.dwOSVersionInfoSize);
}

} // namespace
