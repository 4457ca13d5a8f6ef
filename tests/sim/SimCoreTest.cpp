// The simulation's core: counted faults, counters, the thread's last error, locks under faults,
// and what Reset() puts back.
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using qzSim::Fault;

// Checks the simulated Win32 calls and the qzPlatform locks from the caller's side, by arming or
// changing something through qzSim, making a call and comparing the result, the last error and the
// counts with literal values. The simulation is reached through free functions, so its state
// outlives a single test, and the fixture resets it on both sides of each one. Counts of held
// resources are compared with a baseline taken at the start of the test, while fault hits and call
// counters are compared directly, because arming or resetting restarts them.
class SimCore : public ::testing::Test
{
protected:
    // Resetting beforehand drops what code outside this fixture may have left in the same process.
    void SetUp() override { qzSim::Reset(); }
    // Needed even after a passing test: row 4 of the first test makes five calls with the fault
    // set for the sixth, so without this the next allocation elsewhere would fail.
    void TearDown() override { qzSim::Reset(); }
};

// One character per call: '.' succeeded, 'x' failed by injection.
std::string AllocationPattern(size_t calls)
{
    std::string pattern;
    for (size_t i = 0; i < calls; ++i)
    {
        // One HeapAlloc per round is what makes a position in the pattern equal to a call number
        // of Fault::Alloc. The HeapFree below does not advance that number.
        void* block = HeapAlloc(GetProcessHeap(), 0, 8);
        pattern += block == nullptr ? 'x' : '.';
        // A failed round passes null here, which the heap takes without effect.
        HeapFree(GetProcessHeap(), 0, block);
    }
    return pattern;
}

TEST_F(SimCore, FaultsFireOnTheNthCallOnceOrFromThenOn)
{
    struct Row
    {
        // Counted from one, starting at the moment of arming.
        uint64_t nth;
        bool persistent;
        const char* pattern;
        // Failures injected, not calls made: in row 2 five calls pass and the third, fourth and
        // fifth fail, which gives 3.
        uint64_t hits;
    };
    const Row rows[] = {
        {1, false, "x....", 1}, // 0
        {3, false, "..x..", 1}, // 1
        {3, true, "..xxx", 3},  // 2
        {1, true, "xxxxx", 5},  // 3
        {6, false, ".....", 0}, // 4: not reached
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        // Arming again replaces the earlier fault of this kind and restarts its hits. Row 4
        // depends on both, since row 3 leaves a persistent fault with 5 hits and row 4 expects no
        // failure and 0.
        qzSim::FailNth(Fault::Alloc, rows[i].nth, rows[i].persistent);
        EXPECT_EQ(rows[i].pattern, AllocationPattern(5)) << "row " << i;
        EXPECT_EQ(rows[i].hits, qzSim::FaultsHit(Fault::Alloc)) << "row " << i;
    }
}

TEST_F(SimCore, ArmingCountsFromNowAndClearingKeepsTheHits)
{
    // If these four calls counted, the second would already be past when the fault is armed, and
    // the pattern below would be "..." instead of ".x.".
    AllocationPattern(4);
    qzSim::FailNth(Fault::Alloc, 2);
    EXPECT_EQ(".x.", AllocationPattern(3)) << "calls before arming do not count";
    // Drops the single hit of the previous arming, so the 2 expected at the end comes from the
    // "xx" calls alone.
    qzSim::FailNth(Fault::Alloc, 1, true);
    EXPECT_EQ("xx", AllocationPattern(2));
    qzSim::ClearFaults();
    EXPECT_EQ("..", AllocationPattern(2));
    EXPECT_EQ(2u, qzSim::FaultsHit(Fault::Alloc));
    EXPECT_EQ(0u, qzSim::FaultsHit(Fault::Write)) << "kinds are counted apart";
}

// Each kind fails its own calls, and only those, the documented way.
TEST_F(SimCore, EachFaultFailsItsCall)
{
    struct Outcome
    {
        // A row's call reports through this pair, so the error has to be captured inside the call,
        // before later calls can change it.
        bool succeeded;
        DWORD error;
    };
    struct Row
    {
        Fault fault;
        uint64_t nth; // the kind's call that the row's call makes fail
        std::function<Outcome()> call;
        DWORD error; // the last error after the injected failure; 0: not set by the call
    };
    const auto lockCreate = []()
    {
        qzPlatform::CThreadLock lock;
        // Clears the thread's last error, so that a code left by an earlier row cannot pass for
        // the one this call sets.
        SetLastError(0);
        const bool created = qzPlatform::CreateLock(lock);
        // Deletion is skipped on failure, so in the case whose error is compared nothing runs
        // between CreateLock and GetLastError.
        if (created)
        {
            qzPlatform::DeleteLock(lock);
        }
        return Outcome{created, GetLastError()};
    };
    const auto version = []()
    {
        OSVERSIONINFOW info = {};
        // GetVersionExW uses this size to tell which structure it was given, so it must be filled
        // in before the call.
        info.dwOSVersionInfoSize = sizeof(info);
        SetLastError(0);
        // The order inside the braces matters: a braced list is evaluated left to right, so the
        // error is read after the call. The wow64 call below relies on the same rule.
        return Outcome{GetVersionExW(&info) != FALSE, GetLastError()};
    };
    const auto wow64 = []()
    {
        BOOL flag = FALSE;
        SetLastError(0);
        return Outcome{IsWow64Process(GetCurrentProcess(), &flag) != FALSE, GetLastError()};
    };
    const auto open = []()
    {
        SetLastError(0);
        // OPEN_ALWAYS lets the call be repeated: the first run creates the file and later runs
        // open the existing one.
        HANDLE file = CreateFileW(QZ_T("C:\\Work\\fault.log"), GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Taken before CloseHandle, which could replace the last error.
        const Outcome outcome{file != INVALID_HANDLE_VALUE, GetLastError()};
        CloseHandle(file);
        return outcome;
    };
    const auto reallocate = []()
    {
        // This is the first Alloc call of the row and HeapReAlloc the second, hence nth 2 in row
        // 4. With nth 1 this one would fail instead.
        void* block = HeapAlloc(GetProcessHeap(), 0, 4);
        void* grown = HeapReAlloc(GetProcessHeap(), 0, block, 64);
        // A failed HeapReAlloc leaves the old block valid and still owned by the caller. After
        // success the old pointer is dead and the new one is freed.
        HeapFree(GetProcessHeap(), 0, grown == nullptr ? block : grown);
        return Outcome{grown != nullptr, 0};
    };
    const Row rows[] = {
        {Fault::LockCreate, 1, lockCreate, ERROR_NOT_ENOUGH_MEMORY}, // 0
        {Fault::GetVersion, 1, version, ERROR_INVALID_PARAMETER},    // 1
        {Fault::IsWow64, 1, wow64, ERROR_ACCESS_DENIED},             // 2
        {Fault::Open, 1, open, ERROR_ACCESS_DENIED},                 // 3
        {Fault::Alloc, 2, reallocate, 0},                            // 4: HeapReAlloc
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        EXPECT_TRUE(row.call().succeeded) << "row " << i << ": unarmed";
        // Stays armed during the row's own fault below, which also shows that two kinds can be
        // armed together.
        qzSim::FailNth(Fault::Write, 1, true); // another kind: no effect here
        EXPECT_TRUE(row.call().succeeded) << "row " << i << ": other kind armed";
        qzSim::FailNth(row.fault, row.nth);
        const Outcome failed = row.call();
        EXPECT_FALSE(failed.succeeded) << "row " << i;
        EXPECT_EQ(row.error, failed.error) << "row " << i;
        // FailNth was called without its third argument, so the fault fires once and the same call
        // works again without clearing.
        EXPECT_TRUE(row.call().succeeded) << "row " << i << ": once only";
        // Removes the persistent Write fault too, so that the next row's first call really runs
        // unarmed.
        qzSim::ClearFaults();
    }
}

TEST_F(SimCore, FailedEnterLockLeavesTheLockFree)
{
    qzPlatform::CThreadLock lock;
    ASSERT_TRUE(qzPlatform::CreateLock(lock));
    qzSim::FailNth(Fault::LockEnter, 1);
    EXPECT_EQ(qzPlatform::LockEntry::Failed, qzPlatform::EnterLock(lock));
    qzPlatform::LockEntry otherThreadEntry = qzPlatform::LockEntry::Failed;
    // The check needs another thread, because the owner of a re-entrant lock could enter again
    // even if the failed entry had kept it.
    std::thread other(
        [&]()
        {
            otherThreadEntry = qzPlatform::EnterLock(lock);
            qzPlatform::LeaveLock(lock);
        });
    // Joining first makes the other thread's write to otherThreadEntry visible here. If the failed
    // entry had kept the lock, the test would hang at this point.
    other.join();
    EXPECT_EQ(qzPlatform::LockEntry::Entered, otherThreadEntry);
    EXPECT_EQ(2u, qzSim::GetCounters().lockEntries) << "a failed entry still counts";
    qzPlatform::DeleteLock(lock);
}

TEST_F(SimCore, CountersCountTheirCalls)
{
    struct Row
    {
        std::function<void()> call;
        // Pointer to the member that the row's call must raise, so one loop can check different
        // counters.
        uint64_t qzSim::Counters::*counter;
    };
    qzPlatform::CThreadLock lock;
    ASSERT_TRUE(qzPlatform::CreateLock(lock));
    // Opened ahead of the loop, whose ResetCounters keeps this open out of row 3's total.
    HANDLE file = CreateFileW(QZ_T("C:\\Work\\count.log"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const Row rows[] = {
        {[&]()
         {
             qzPlatform::EnterLock(lock);
             qzPlatform::LeaveLock(lock);
         },
         &qzSim::Counters::lockEntries}, // 0
        {[]() { HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 1)); },
         &qzSim::Counters::allocations}, // 1
        {[]()
         {
             CloseHandle(CreateFileW(QZ_T("C:\\no\\such\\file"), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
         },
         &qzSim::Counters::fileOpens}, // 2: failed opens too
        {[&]()
         {
             DWORD written = 0;
             WriteFile(file, "a", 1, &written, nullptr);
         },
         &qzSim::Counters::fileWrites}, // 3
        {[]() { LoadLibraryExW(QZ_T("user32.dll"), nullptr, 0); },
         &qzSim::Counters::libraryLoads}, // 4
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        qzSim::ResetCounters();
        rows[i].call();
        // The second call shows that the counter adds up rather than just being set to 1.
        rows[i].call();
        const qzSim::Counters counters = qzSim::GetCounters();
        EXPECT_EQ(2u, counters.*rows[i].counter) << "row " << i;
        // The row's own counter is already known to be 2, so a sum of 2 leaves 0 for the other
        // five.
        const uint64_t total = counters.lockEntries + counters.allocations + counters.fileOpens +
                               counters.fileWrites + counters.registryCalls + counters.libraryLoads;
        EXPECT_EQ(2u, total) << "row " << i << ": no other counter moved";
    }
    CloseHandle(file);
    qzPlatform::DeleteLock(lock);
}

// What leak checks count: each goes up with what is handed out and back down with what is given
// back; refused requests and refused returns change nothing.
TEST_F(SimCore, HeldResourcesAreCountedUntilGivenBack)
{
    HANDLE heap = GetProcessHeap();
    // A baseline rather than zero, since objects outside this test may hold blocks.
    const size_t blocks = qzSim::LiveHeapBlocks();
    void* block = HeapAlloc(heap, 0, 8);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(blocks + 1, qzSim::LiveHeapBlocks());
    block = HeapReAlloc(heap, 0, block, 4096);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(blocks + 1, qzSim::LiveHeapBlocks()) << "a grown block is still one";
    // Persistent, because the HeapAlloc and the HeapReAlloc below must both be refused.
    qzSim::FailNth(Fault::Alloc, 1, true);
    EXPECT_EQ(nullptr, HeapAlloc(heap, 0, 8));
    // The result is not stored in block: the refused call leaves the 4096-byte block in place, and
    // it is still needed for the HeapFree below.
    EXPECT_EQ(nullptr, HeapReAlloc(heap, 0, block, 8192));
    qzSim::ClearFaults();
    EXPECT_EQ(blocks + 1, qzSim::LiveHeapBlocks()) << "refused requests hold nothing";
    HeapFree(heap, 0, block);
    HeapFree(heap, 0, nullptr);
    EXPECT_EQ(blocks, qzSim::LiveHeapBlocks());

    const size_t references = qzSim::ModuleReferences();
    HMODULE kernel = LoadLibraryExW(QZ_T("kernel32.dll"), nullptr, 0);
    ASSERT_NE(nullptr, kernel);
    // Another case and a missing extension still name the same module, so the handle is equal and
    // a second reference is taken.
    EXPECT_EQ(kernel, LoadLibraryExW(QZ_T("KERNEL32"), nullptr, 0));
    // This module is not loadable here and its null result adds no reference, so three requests
    // raise the count by 2.
    EXPECT_EQ(nullptr, LoadLibraryExW(QZ_T("user32.dll"), nullptr, 0));
    EXPECT_EQ(references + 2, qzSim::ModuleReferences()) << "each load is a reference";
    EXPECT_TRUE(FreeLibrary(kernel));
    EXPECT_TRUE(FreeLibrary(kernel));
    EXPECT_EQ(references, qzSim::ModuleReferences());

    const size_t indexes = qzSim::ThreadLocalIndexes();
    const DWORD index = TlsAlloc();
    ASSERT_NE(TLS_OUT_OF_INDEXES, index);
    qzSim::FailNth(Fault::ThreadLocal, 1);
    EXPECT_EQ(TLS_OUT_OF_INDEXES, TlsAlloc());
    EXPECT_EQ(indexes + 1, qzSim::ThreadLocalIndexes());
    EXPECT_TRUE(TlsFree(index));
    // A second free of the same index is refused and must not lower the count again, or the
    // comparison below would be off by one.
    EXPECT_FALSE(TlsFree(index));
    EXPECT_EQ(indexes, qzSim::ThreadLocalIndexes());
}

// Sweeps walk the kinds by number up to Count and print them by name.
TEST_F(SimCore, EveryFaultKindHasANameOfItsOwn)
{
    std::set<std::string> names;
    // Count is one past the last kind, so the loop covers 0 to Count - 1, and a kind added before
    // it is checked without changing this test.
    for (size_t kind = 0; kind < static_cast<size_t>(Fault::Count); ++kind)
    {
        const std::string name = qzSim::FaultName(static_cast<Fault>(kind));
        EXPECT_NE("?", name) << "kind " << kind;
        // insert() reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
    }
    // Wrapped in std::string so that the characters are compared and not two pointers.
    EXPECT_EQ(std::string("Alloc"), qzSim::FaultName(Fault::Alloc));
    EXPECT_EQ(std::string("?"), qzSim::FaultName(Fault::Count));
}

TEST_F(SimCore, LastErrorBelongsToTheThread)
{
    SetLastError(11);
    DWORD seenByOther = 0;
    std::thread other(
        [&]()
        {
            seenByOther = GetLastError();
            SetLastError(22);
        });
    // After the join both reads are settled: the new thread began with 0 rather than 11, and its
    // 22 did not reach this thread.
    other.join();
    EXPECT_EQ(0u, seenByOther);
    EXPECT_EQ(11u, GetLastError());
}

TEST_F(SimCore, ResetPutsEveryDefaultBack)
{
    // Everything up to Reset() moves a setting away from its default, and the checks after it
    // would notice a setting that stayed.
    SYSTEMTIME fixed = {};
    fixed.wYear = 1999;
    qzSim::SetLocalTime(fixed);
    qzSim::SetProcessId(7);
    qzSim::SetThreadId(9);
    qzSim::SetExecutablePath(QZ_T("D:\\x.exe"));
    qzSim::SetCurrentDirectory(QZ_T("D:\\Elsewhere"));
    OutputDebugStringW(QZ_T("line"));
    // Left armed on purpose: if it survived Reset(), the HeapAlloc below would return null.
    qzSim::FailNth(Fault::Alloc, 1, true);
    qzSim::SetWow64(true);
    qzSim::RemoveKernelExport("IsWow64Process");
    qzSim::SetKernelLoadable(false);
    qzSim::SetKernelHandlePresent(false);
    qzSim::SetSystemDirectory(QZ_T("D:\\Sys"));

    qzSim::Reset();

    SYSTEMTIME now = {};
    GetLocalTime(&now);
    // The clock runs again, as the fixed time would still give 1999.
    EXPECT_GE(now.wYear, 2024);
    EXPECT_EQ(static_cast<DWORD>(getpid()), GetCurrentProcessId());
    EXPECT_NE(9u, GetCurrentThreadId());
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(qzSim::WideText(QZ_T("C:\\Program Files\\Host\\host.exe")), path);
    // A relative name resolves against the current directory, so equal host paths mean that
    // C:\Work is current again.
    EXPECT_EQ(qzSim::HostPath(QZ_T("C:\\Work\\a")), qzSim::HostPath(QZ_T("a")));
    EXPECT_TRUE(qzSim::DebuggerStrings().empty());
    void* block = HeapAlloc(GetProcessHeap(), 0, 1);
    EXPECT_NE(nullptr, block);
    HeapFree(GetProcessHeap(), 0, block);
    EXPECT_EQ(0u, qzSim::FaultsHit(Fault::Alloc));
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    HMODULE kernel = LoadLibraryExW(QZ_T("C:\\Windows\\system32\\KERNEL32.DLL"), nullptr, 0);
    ASSERT_NE(nullptr, kernel);
    // A full path in capitals and the bare lower-case name must lead to the same module, both
    // through loading and through the handle lookup.
    EXPECT_EQ(kernel, GetModuleHandleW(QZ_T("kernel32.dll")));
    EXPECT_NE(nullptr, GetProcAddress(kernel, "IsWow64Process"));
    FreeLibrary(kernel);
    const qzSim::Counters counters = qzSim::GetCounters();
    // The one allocation is the HeapAlloc made after Reset(). Freeing it and loading the library
    // add nothing.
    EXPECT_EQ(1u, counters.allocations) << "counters restart at Reset()";
}

} // namespace
