// A cleanup of the log files whose listing never returns, as under Wine after TerminateThread
// ended a thread inside one: the other threads go on tracing and rolling, none lists or waits
// for it, and the control block shows the stalled cleanup to orvlog ps.
#include "dll/ProcessObjects.h"
#include "options/RegDebugOutput.h"
#include "support/OSInfo.h"
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/unit/ConfigKeys.h"
#include "tools/orvlog/machine/Live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using qzTest::WideText;

const WCHAR kConfigKey[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
const WCHAR kLogs[] = QZ_T("C:\\Logs");
constexpr DWORD kProcessId = 0x2B2B;
// What the simulation's GetProcessTimes reports.
constexpr uint64_t kCreated = 133485408000000000ULL;
constexpr uint64_t kSecond = 10000000;
constexpr int kOldFiles = 20;

uint64_t UtcNow()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

WideText OldName(int i)
{
    return QZ_T("OrvAddIn-0x") + qzTest::Widen(std::to_string(0x1000 + i).c_str()) + QZ_T(".log");
}

// Every name in C:\Logs and every worker line the files hold.
struct Directory
{
    std::vector<WideText> names;
    int workerLines = 0;
};

// Read on the host's side: a listing would wait with a hung one.
Directory ReadDirectory()
{
    Directory directory;
    for (const auto& item : std::filesystem::directory_iterator(qzSim::HostPath(kLogs)))
    {
        directory.names.push_back(qzTest::Widen(item.path().filename().string().c_str()));
    }
    for (const WideText& name : directory.names)
    {
        const std::vector<uint8_t> bytes = qzSim::FileBytes(WideText(kLogs) + QZ_T("\\") + name);
        const WideText text = bytes.size() >= 2 ? qzTest::DecodeUtf16(bytes, 2) : WideText();
        for (size_t at = text.find(QZ_T("worker")); at != WideText::npos;
             at = text.find(QZ_T("worker"), at + 1))
        {
            ++directory.workerLines;
        }
    }
    return directory;
}

class CleanupStall : public ::testing::Test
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
        m_keys = std::make_unique<qzTest::CConfigKeys>(kConfigKey);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToDebugger"), 0);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToFile"), 1);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("MaxFileSize"), 1);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("MaxFiles"), 3);
        m_keys->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, kLogs);
        ASSERT_TRUE(CreateDirectoryW(kLogs, nullptr));
        for (int i = 0; i < kOldFiles; ++i)
        {
            const WideText path = WideText(kLogs) + QZ_T("\\") + OldName(i);
            qzTest::WriteFileBytes(path, {0xFF, 0xFE, 'o', 0});
            std::filesystem::last_write_time(qzSim::HostPath(path),
                                             std::filesystem::file_time_type::clock::now() -
                                                 std::chrono::minutes(100 - i));
        }
        m_logger = std::make_unique<CRegDebugOutput>(QZ_T("OrvAddIn"));
    }

    void TearDown() override
    {
        qzSim::ReleaseListings();
        m_logger.reset();
        m_keys.reset();
        qzLib::COSInfo::m_Kernel.Free();
        qzSim::Reset();
        qzSim::ClearFiles();
    }

    void TraceWorker(int worker, int line)
    {
        qzTest::Trace(*m_logger, 1 + line % 3,
                      QZ_T("worker %d line %d ------------------------\r\n"), worker, line);
    }

    orvlog::LiveState State() const
    {
        orvlog::LiveState state;
        const HANDLE section =
            OpenFileMappingW(FILE_MAP_READ, FALSE, orvlog::LiveBlockName(kProcessId).c_str());
        EXPECT_NE(nullptr, section);
        if (section == nullptr)
        {
            return state;
        }
        const auto* const block = static_cast<const qzLive::CBlock*>(
            MapViewOfFile(section, FILE_MAP_READ, 0, 0, qzLive::kSectionBytes));
        EXPECT_NE(nullptr, block);
        if (block != nullptr)
        {
            EXPECT_EQ(
                orvlog::BlockCheck::Trusted,
                orvlog::ReadLiveBlock(*block, qzLive::kSectionBytes, kProcessId, kCreated, state));
            UnmapViewOfFile(block);
        }
        CloseHandle(section);
        return state;
    }

    std::unique_ptr<qzTest::CConfigKeys> m_keys;
    std::unique_ptr<CRegDebugOutput> m_logger;
};

// The first line creates the file and its cleanup's listing hangs. Three other threads then write
// thirty lines each, rolling to a new file every few lines: each returns, none lists (a listing
// would wait with the hung one), every line is in a file, and no file was deleted. The block
// shows the cleanup's start, which ps calls stalled once it is old. Released, the cleanup ends,
// the block says so, and the next file's cleanup deletes again.
TEST_F(CleanupStall, AListingThatNeverReturnsLeavesEveryOtherThreadTracing)
{
    qzSim::HangNextListing();
    const uint64_t before = UtcNow();
    std::thread first([this] { TraceWorker(0, 0); });
    for (int wait = 0; wait < 10000 && qzSim::ListingsWaiting() == 0; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1u, qzSim::ListingsWaiting());
    constexpr int kWorkers = 3;
    constexpr int kLines = 30;
    std::future<void> others = std::async(std::launch::async,
                                          [this]
                                          {
                                              std::vector<std::thread> workers;
                                              for (int w = 1; w <= kWorkers; ++w)
                                              {
                                                  workers.emplace_back(
                                                      [this, w]
                                                      {
                                                          for (int line = 0; line < kLines; ++line)
                                                          {
                                                              TraceWorker(w, line);
                                                          }
                                                      });
                                              }
                                              for (std::thread& worker : workers)
                                              {
                                                  worker.join();
                                              }
                                          });
    const bool returned = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const size_t waiting = qzSim::ListingsWaiting();
    const Directory during = ReadDirectory();
    const orvlog::LiveState stalled = State();
    qzSim::ReleaseListings();
    others.get();
    first.join();
    ASSERT_TRUE(returned) << "the other threads waited for the hung cleanup";
    EXPECT_EQ(1u, waiting) << "a thread listed while a cleanup ran";
    EXPECT_EQ(1 + kWorkers * kLines, during.workerLines);
    EXPECT_GT(during.names.size(), static_cast<size_t>(kOldFiles + 3)) << "rolled, deleted none";
    EXPECT_GE(stalled.cleanupStart, before);
    EXPECT_LE(stalled.cleanupStart, UtcNow());
    const std::string shown = orvlog::DescribeLiveState(
        stalled, stalled.cleanupStart + orvlog::kCleanupStalledAfterSeconds * kSecond);
    EXPECT_NE(std::string::npos, shown.find("cleanup stalled since ")) << shown;
    EXPECT_NE(std::string::npos, orvlog::DescribeLiveState(stalled, stalled.cleanupStart + kSecond)
                                     .find("cleanup running since "));

    EXPECT_EQ(0u, State().cleanupStart);
    EXPECT_EQ(std::string::npos, orvlog::DescribeLiveState(State(), UtcNow()).find("cleanup"));
    const Directory released = ReadDirectory();
    EXPECT_LT(released.names.size(), during.names.size()) << "the released cleanup deleted";
    for (int line = 0; line < 20; ++line)
    {
        TraceWorker(9, line);
    }
    EXPECT_LT(ReadDirectory().names.size(), released.names.size()) << "and so do later ones";
    EXPECT_EQ(0u, qzSim::GetCounters().directoryCallsUnderLock);
}

} // namespace
