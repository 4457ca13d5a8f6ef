// Host simulation: the process-wide core. Counters, counted faults and Reset(); the thread's last
// error; the process heap; the qzPlatform lock operations; the process's bitness.
#include "platform/sim/SimState.h"

#include <atomic>
#include <cstdlib>

namespace qzSim
{

namespace
{

// Separate atomics let any thread count without a lock. A reading of the whole set is therefore
// one load after another, not a snapshot of a single moment.
struct CounterSet
{
    std::atomic<uint64_t> lockEntries{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> fileOpens{0};
    std::atomic<uint64_t> fileWrites{0};
    std::atomic<uint64_t> registryCalls{0};
    std::atomic<uint64_t> libraryLoads{0};
    std::atomic<uint64_t> directoryCallsUnderLock{0};
};

CounterSet g_counters;

// nth 0 means disarmed, so an unarmed call costs one atomic load.
struct FaultSlot
{
    // The number of the call that fails, counted from 1 at arming.
    std::atomic<uint64_t> nth{0};
    std::atomic<bool> persistent{false};
    // Advances only while the slot is armed, so earlier calls of the kind never shift the count.
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> hits{0};
};

// Count stands last in the enum, so its value is the number of kinds and sizes the array.
constexpr size_t kFaultKinds = static_cast<size_t>(Fault::Count);
FaultSlot g_faults[kFaultKinds];

// The kind must be a real one: Fault::Count would index one past the end.
FaultSlot& SlotOf(Fault fault)
{
    return g_faults[static_cast<size_t>(fault)];
}

std::atomic<bool> g_wow64{false};
std::atomic<BOOL> g_wow64Flag{TRUE};
std::atomic<bool> g_process64{false};

// One per thread, as on Windows, so a failure on one thread cannot change the code another is
// about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Never dereferenced: HeapAlloc and friends go to malloc whatever heap they are given.
char g_processHeap;
// Blocks handed out and not yet freed; Reset() keeps the count, as it keeps open handles.
std::atomic<size_t> g_liveHeapBlocks{0};

// Relaxed order is enough because only the total matters; no other data is published through a
// counter.
void Bump(std::atomic<uint64_t>& counter)
{
    counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// The areas are reset one after another under no common lock, so a thread still using the
// simulation could meet a mix of old and default values.
void Reset()
{
    ClearFaults();
    // ClearFaults() leaves the hits readable, so they need their own clearing here.
    for (FaultSlot& slot : g_faults)
    {
        slot.hits.store(0);
    }
    ResetCounters();
    g_wow64.store(false);
    g_wow64Flag.store(TRUE);
    g_process64.store(false);
    detail::ResetFileArea();
    detail::ResetProcessArea();
    detail::ResetModuleArea();
    detail::ResetRegistry();
    detail::ResetLoaderArea();
    detail::ResetSectionArea();
    detail::ResetEventLogArea();
}

Counters GetCounters()
{
    // The values are matched to the fields of Counters by position. All are uint64_t, so a swapped
    // pair would compile and report under the wrong names.
    return Counters{g_counters.lockEntries.load(),
                    g_counters.allocations.load(),
                    g_counters.fileOpens.load(),
                    g_counters.fileWrites.load(),
                    g_counters.registryCalls.load(),
                    g_counters.libraryLoads.load(),
                    g_counters.directoryCallsUnderLock.load()};
}

void ResetCounters()
{
    g_counters.lockEntries.store(0);
    g_counters.allocations.store(0);
    g_counters.fileOpens.store(0);
    g_counters.fileWrites.store(0);
    g_counters.registryCalls.store(0);
    g_counters.libraryLoads.store(0);
    g_counters.directoryCallsUnderLock.store(0);
}

void FailNth(Fault fault, uint64_t nth, bool persistent)
{
    FaultSlot& slot = SlotOf(fault);
    // Disarmed first, so that calls starting meanwhile do not count against a half-changed slot.
    slot.nth.store(0);
    slot.calls.store(0);
    slot.hits.store(0);
    slot.persistent.store(persistent);
    // Stored last: a thread that reads the new number in FaultFires() also sees the cleared counts
    // and the new persistent flag. An nth of 0 leaves the kind disarmed.
    slot.nth.store(nth);
}

// Hits stay readable after disarming, so a test can clear the faults before it looks.
void ClearFaults()
{
    for (FaultSlot& slot : g_faults)
    {
        slot.nth.store(0);
        slot.calls.store(0);
    }
}

uint64_t FaultsHit(Fault fault)
{
    return SlotOf(fault).hits.load();
}

// A switch without default, so that a kind added without a name fails the build here.
const char* FaultName(Fault fault)
{
    switch (fault)
    {
    case Fault::LockCreate:
        return "LockCreate";
    case Fault::LockEnter:
        return "LockEnter";
    case Fault::Alloc:
        return "Alloc";
    case Fault::Write:
        return "Write";
    case Fault::WriteShort:
        return "WriteShort";
    case Fault::Open:
        return "Open";
    case Fault::GetVersion:
        return "GetVersion";
    case Fault::IsWow64:
        return "IsWow64";
    case Fault::RegQuery:
        return "RegQuery";
    case Fault::ThreadLocal:
        return "ThreadLocal";
    case Fault::WriteOdd:
        return "WriteOdd";
    case Fault::Seek:
        return "Seek";
    case Fault::Truncate:
        return "Truncate";
    case Fault::Section:
        return "Section";
    case Fault::MapView:
        return "MapView";
    case Fault::Token:
        return "Token";
    case Fault::FileInfo:
        return "FileInfo";
    case Fault::Find:
        return "Find";
    case Fault::Delete:
        return "Delete";
    case Fault::EventSource:
        return "EventSource";
    case Fault::ReportEvent:
        return "ReportEvent";
    // Not a kind, but listed to keep the switch complete. It shares the "?" below with values
    // outside the enum.
    case Fault::Count:
        break;
    }
    return "?";
}

size_t LiveHeapBlocks()
{
    return g_liveHeapBlocks.load();
}

size_t OpenKeyHandles()
{
    return detail::RegistryOpenHandles();
}

void SetWow64(bool wow64)
{
    g_wow64.store(wow64);
}

void SetWow64Flag(BOOL flag)
{
    g_wow64Flag.store(flag);
}

void SetProcess64Bit(bool is64Bit)
{
    g_process64.store(is64Bit);
}

namespace detail
{

// Ask once per simulated call and kind: each question to an armed slot uses up one number, whether
// or not it fires.
bool FaultFires(Fault fault)
{
    FaultSlot& slot = SlotOf(fault);
    const uint64_t nth = slot.nth.load(std::memory_order_acquire);
    if (nth == 0)
    {
        return false;
    }
    // fetch_add returns the count before the addition, hence the + 1. Threads calling at once get
    // different numbers, so exactly one of them can be the nth.
    const uint64_t call = slot.calls.fetch_add(1) + 1;
    // With nth 3, calls 1 and 2 pass and call 3 fails. Calls 4 and 5 fail too if persistent;
    // otherwise they pass, though the slot stays armed and keeps counting.
    const bool fires = call == nth || (call > nth && slot.persistent.load());
    if (fires)
    {
        slot.hits.fetch_add(1);
    }
    return fires;
}

void CountLockEntry()
{
    Bump(g_counters.lockEntries);
}

void CountAllocation()
{
    Bump(g_counters.allocations);
}

void CountFileOpen()
{
    Bump(g_counters.fileOpens);
}

void CountFileWrite()
{
    Bump(g_counters.fileWrites);
}

void CountRegistryCall()
{
    Bump(g_counters.registryCalls);
}

void CountLibraryLoad()
{
    Bump(g_counters.libraryLoads);
}

void NoteDirectoryCall()
{
    if (HoldsLibraryLock())
    {
        Bump(g_counters.directoryCallsUnderLock);
    }
}

bool Wow64()
{
    // The 64-bit setting wins without erasing the other: after SetWow64(true) and
    // SetProcess64Bit(true) this is false, and SetProcess64Bit(false) makes it true again.
    return g_wow64.load() && !g_process64.load();
}

bool Process64Bit()
{
    return g_process64.load();
}

BOOL Wow64Flag()
{
    // The flag goes out unchanged, so a 2 set by SetWow64Flag() arrives as 2. Outside WOW64 it has
    // no effect.
    return Wow64() ? g_wow64Flag.load() : FALSE;
}

} // namespace detail

} // namespace qzSim

using qzSim::Fault;
namespace detail = qzSim::detail;

DWORD GetLastError()
{
    return qzSim::t_lastError;
}

void SetLastError(DWORD code)
{
    qzSim::t_lastError = code;
}

HANDLE GetProcessHeap()
{
    return &qzSim::g_processHeap;
}

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes)
{
    // Counted before the fault check, so a refused allocation is in the total as well.
    detail::CountAllocation();
    if (detail::FaultFires(Fault::Alloc))
    {
        return nullptr;
    }
    // malloc(0) may give null, HeapAlloc(0) gives a block.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
    {
        qzSim::g_liveHeapBlocks.fetch_add(1);
    }
    return block;
}

// On failure the old block stays valid and still belongs to the caller. Success replaces one block
// by one, so the live count does not move. Null memory is refused because realloc would then
// create a block that the count misses.
LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID memory, SIZE_T bytes)
{
    detail::CountAllocation();
    if (detail::FaultFires(Fault::Alloc) || memory == nullptr)
    {
        return nullptr;
    }
    return std::realloc(memory, bytes == 0 ? 1 : bytes);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID memory)
{
    // Freeing null succeeds but must not lower the count, since no allocation raised it.
    if (memory != nullptr)
    {
        qzSim::g_liveHeapBlocks.fetch_sub(1);
    }
    std::free(memory);
    return TRUE;
}

namespace qzPlatform
{

bool CreateLock(CThreadLock& lock)
{
    // An injected failure returns before the lock object is touched.
    if (detail::FaultFires(Fault::LockCreate))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return lock.Create();
}

LockEntry EnterLock(CThreadLock& lock)
{
    detail::CountLockEntry();
    if (detail::FaultFires(Fault::LockEnter))
    {
        return LockEntry::Failed;
    }
    const LockEntry entry = lock.Enter();
    // Any result but Failed means that the lock is held. Noting a failed entry would mark the
    // thread as a holder with no LeaveLock() to undo it.
    if (entry != LockEntry::Failed)
    {
        detail::NoteLockEntered();
    }
    return entry;
}

void LeaveLock(CThreadLock& lock)
{
    // The reverse of the order in EnterLock(), so the note never says held once the lock is free.
    detail::NoteLockLeft();
    lock.Leave();
}

void DeleteLock(CThreadLock& lock)
{
    lock.Delete();
}

bool HoldsLock(const CThreadLock& lock)
{
    return lock.HeldHere();
}

bool Is64BitProcess()
{
    return detail::Process64Bit();
}

} // namespace qzPlatform
