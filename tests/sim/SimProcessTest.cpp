// The simulated process: its executable path as GetModuleFileNameW reports it, clock, ids, the
// threads that OpenThread finds and the lock's takeover when an id is used again, and the debugger
// channel.
#include "platform/sim/SimControl.h"
#include "tests/support/LoggerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

namespace
{

using qzSim::WideText;

class SimProcess : public ::testing::Test
{
protected:
    void SetUp() override { qzSim::Reset(); }
    void TearDown() override { qzSim::Reset(); }
};

// "C:\" and a name, length characters in all.
WideText PathOfLength(size_t length)
{
    return QZ_T("C:\\") + WideText(length - 7, QZ_T('p')) + QZ_T(".exe");
}

TEST_F(SimProcess, ModuleFileNameReportsAPathThatDoesNotFit)
{
    struct Row
    {
        size_t length;
        DWORD capacity, result, error;
    };
    const Row rows[] = {
        {258, 259, 258, ERROR_SUCCESS},             // 0: the longest path the library uses
        {259, 259, 259, ERROR_INSUFFICIENT_BUFFER}, // 1: no room for the terminator
        {300, 259, 259, ERROR_INSUFFICIENT_BUFFER}, // 2
        {30, 260, 30, ERROR_SUCCESS},               // 3
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const WideText path = PathOfLength(rows[i].length);
        qzSim::SetExecutablePath(path);
        WCHAR buffer[MAX_PATH + 1];
        std::fill(std::begin(buffer), std::end(buffer), WCHAR{'#'});
        SetLastError(0xDEADBEEF);
        EXPECT_EQ(rows[i].result, GetModuleFileNameW(nullptr, buffer, rows[i].capacity))
            << "row " << i;
        EXPECT_EQ(rows[i].error, GetLastError()) << "row " << i;
        const size_t stored = std::min<size_t>(rows[i].length, rows[i].capacity);
        EXPECT_EQ(path.substr(0, stored), WideText(buffer, stored)) << "row " << i;
        EXPECT_EQ(WCHAR{'#'}, buffer[rows[i].capacity]) << "row " << i << ": past the capacity";
    }
}

TEST_F(SimProcess, ClockIsFixedOrReal)
{
    SYSTEMTIME fixed = {2024, 2, 4, 29, 23, 59, 58, 7};
    qzSim::SetLocalTime(fixed);
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    EXPECT_EQ(0, std::memcmp(&fixed, &now, sizeof(now)));

    qzSim::UseRealClock();
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wSecond, 59);
    EXPECT_LE(now.wMilliseconds, 999);
}

// The fixed clock is one UTC instant; the bias moves only its local time, and a local time set
// gives the instant under the bias in force.
TEST_F(SimProcess, FixedClockIsOneInstantSeenThroughTheBias)
{
    constexpr uint64_t kNoonUtc = 133536816002500000; // 2024-02-29 12:00:00.250 UTC
    struct Row
    {
        LONG bias;
        SYSTEMTIME local;
    };
    const Row rows[] = {
        /* 0 */ {0, {2024, 2, 4, 29, 12, 0, 0, 250}},
        /* 1 */ {-60, {2024, 2, 4, 29, 13, 0, 0, 250}},
        /* 2 */ {720, {2024, 2, 4, 29, 0, 0, 0, 250}},
        /* 3 */ {-780, {2024, 3, 5, 1, 1, 0, 0, 250}},
        /* 4 */ {-330, {2024, 2, 4, 29, 17, 30, 0, 250}},
    };
    const auto utc = []
    {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    };
    qzSim::SetUtcClock(kNoonUtc);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        qzSim::SetTimeZoneBias(rows[i].bias);
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        EXPECT_EQ(0, std::memcmp(&rows[i].local, &now, sizeof(now))) << "row " << i;
        EXPECT_EQ(kNoonUtc, utc()) << "row " << i;
        qzSim::SetUtcClock(0);
        qzSim::SetLocalTime(rows[i].local);
        EXPECT_EQ(kNoonUtc, utc()) << "row " << i << ": the instant of that local time";
    }

    qzSim::SetTimeZoneBias(0);
    qzSim::SetUtcClock(0);
    SYSTEMTIME epoch = {};
    GetLocalTime(&epoch);
    const SYSTEMTIME monday = {1601, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&monday, &epoch, sizeof(epoch)));

    qzSim::Reset();
    EXPECT_GT(utc(), kNoonUtc) << "Reset goes back to the real clock";
}

TEST_F(SimProcess, IdsAreRealPerThreadOrFixedForAll)
{
    auto idsOfThreads = []()
    {
        std::set<DWORD> ids{GetCurrentThreadId()};
        for (int t = 0; t < 3; ++t)
        {
            std::thread([&ids]() { ids.insert(GetCurrentThreadId()); }).join();
        }
        return ids;
    };
    EXPECT_EQ(4u, idsOfThreads().size()) << "one id per live thread";
    qzSim::SetThreadId(0x9D8);
    EXPECT_EQ((std::set<DWORD>{0x9D8}), idsOfThreads());
    qzSim::SetThreadId(0);
    EXPECT_EQ(4u, idsOfThreads().size());

    const DWORD real = GetCurrentProcessId();
    qzSim::SetProcessId(4);
    EXPECT_EQ(4u, GetCurrentProcessId());
    qzSim::SetProcessId(0);
    EXPECT_EQ(real, GetCurrentProcessId());
}

constexpr DWORD kThreadAccess = SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION;

// Whether OpenThread finds a thread of that id, and whether its handle is signalled.
struct ThreadState
{
    bool found;
    bool ended;

    bool operator==(const ThreadState& other) const
    {
        return found == other.found && ended == other.ended;
    }
};

ThreadState StateOf(DWORD id)
{
    HANDLE thread = OpenThread(kThreadAccess, FALSE, id);
    if (thread == nullptr)
    {
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        return {false, false};
    }
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(CloseHandle(thread));
    return {true, ended};
}

// Added threads live until removed or Reset(); a fixed id is a live thread; every handle closes.
TEST_F(SimProcess, ThreadsAreAddedRemovedAndFixed)
{
    constexpr DWORD kId = 0x7FF0;
    EXPECT_EQ((ThreadState{false, false}), StateOf(kId));
    qzSim::AddThread(kId);
    EXPECT_EQ((ThreadState{true, false}), StateOf(kId));
    HANDLE held = OpenThread(kThreadAccess, FALSE, kId);
    qzSim::RemoveThread(kId);
    EXPECT_EQ((ThreadState{true, true}), StateOf(kId)) << "kept by the handle held";
    EXPECT_EQ(1u, qzSim::OpenThreadHandles());
    EXPECT_TRUE(CloseHandle(held));
    EXPECT_EQ((ThreadState{false, false}), StateOf(kId));
    qzSim::AddThread(kId);
    qzSim::Reset();
    EXPECT_EQ((ThreadState{false, false}), StateOf(kId));

    qzSim::SetThreadId(kId);
    EXPECT_EQ((ThreadState{true, false}), StateOf(kId));
    qzSim::SetThreadId(0);
    EXPECT_EQ((ThreadState{false, false}), StateOf(kId));
    EXPECT_EQ(0u, qzSim::OpenThreadHandles());
}

// Windows gives a dead thread's id to new threads. Whether the new thread is a waiter itself
// (here: a fixed id shared by all) or another live thread created after the lock was taken, the
// dead holder's lock is taken over, recursion then works, and the lock's checks leave no handle.
TEST_F(SimProcess, LockIsTakenOverWhenTheDeadHoldersIdIsUsedAgain)
{
    enum class Reuse
    {
        ByTheWaiter,
        ByAnotherThread,
    };
    for (const Reuse reuse : {Reuse::ByTheWaiter, Reuse::ByAnotherThread})
    {
        SCOPED_TRACE(reuse == Reuse::ByTheWaiter ? "by the waiter" : "by another thread");
        if (reuse == Reuse::ByTheWaiter)
        {
            qzSim::SetThreadId(0x4D4);
        }
        auto lock = std::make_unique<qzPlatform::CThreadLock>();
        ASSERT_TRUE(qzPlatform::CreateLock(*lock));
        qzPlatform::CThreadLock& shared = *lock;
        DWORD deadId = 0;
        std::thread(
            [&]()
            {
                deadId = GetCurrentThreadId();
                qzPlatform::EnterLock(shared);
            })
            .join();
        if (reuse == Reuse::ByAnotherThread)
        {
            // Past the margin within which a new thread counts as the holder itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            qzSim::AddThread(deadId);
        }
        qzPlatform::LockEntry first = qzPlatform::LockEntry::Failed;
        qzPlatform::LockEntry second = qzPlatform::LockEntry::Failed;
        if (!qzTest::ReturnsInTime(
                [&]()
                {
                    first = qzPlatform::EnterLock(shared);
                    second = qzPlatform::EnterLock(shared);
                    qzPlatform::LeaveLock(shared);
                    qzPlatform::LeaveLock(shared);
                }))
        {
            lock.release(); // still in use by the hung thread
            FAIL() << "a dead holder whose id was used again keeps the lock";
        }
        EXPECT_EQ(qzPlatform::LockEntry::TakenOver, first);
        EXPECT_EQ(qzPlatform::LockEntry::Entered, second);
        EXPECT_EQ(0u, qzSim::OpenThreadHandles());
        qzPlatform::DeleteLock(shared);
        qzSim::Reset();
    }
}

TEST_F(SimProcess, DebuggerChannelKeepsEveryStringInOrder)
{
    OutputDebugStringW(QZ_T("first"));
    OutputDebugStringW(QZ_T(""));
    OutputDebugStringW(QZ_T("third\r\n"));
    EXPECT_EQ((std::vector<WideText>{QZ_T("first"), QZ_T(""), QZ_T("third\r\n")}),
              qzSim::DebuggerStrings());
    qzSim::ClearDebugger();
    EXPECT_TRUE(qzSim::DebuggerStrings().empty());

    // Wine gives a debugger at most 32,766 characters of one string.
    const WideText longLine(40000, QZ_T('x'));
    OutputDebugStringW(longLine.c_str());
    EXPECT_EQ(longLine.substr(0, 32766), qzSim::DebuggerStrings().at(0));
}

TEST_F(SimProcess, DebuggerChannelTakesConcurrentStrings)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [t]()
            {
                const WideText line(1, static_cast<WCHAR>(u'a' + t));
                for (int i = 0; i < 500; ++i)
                {
                    OutputDebugStringW(line.c_str());
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    const std::vector<WideText> strings = qzSim::DebuggerStrings();
    ASSERT_EQ(2000u, strings.size());
    for (int t = 0; t < 4; ++t)
    {
        const WideText line(1, static_cast<WCHAR>(u'a' + t));
        EXPECT_EQ(500, std::count(strings.begin(), strings.end(), line)) << t;
    }
}

} // namespace
