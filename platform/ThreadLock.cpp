// The lock that survives a holder's death.
//
// Uncontended it costs one compare-exchange to take and one store to let go, plus one
// TlsSetValue and one GetTickCount per fresh acquisition. A waiter pauses, then yields, then
// sleeps a millisecond at a time; it never waits on a kernel object: under Wine every wake-up of
// one is a round trip to the server, which made eight threads into one file slow.
//
// While it sleeps, a waiter asks now and then whether the holder still exists. It is gone when
// no thread has its id, when the thread of that id has ended, or when the thread of that id was
// created after the lock was taken, which makes it another thread that got the dead one's id.
// Thread creation times are wall-clock times: a clock set back by more than a live holder's age
// while it holds the lock longer than a check interval would make that holder look new. A thread
// that got a dead holder's id within the margin below of its taking the lock is not told from it
// by other threads until it ends or takes the lock itself.
#include "platform/Platform.h"

namespace qzPlatform
{

namespace
{

constexpr unsigned kPauseAttempts = 100;
constexpr unsigned kYieldAttempts = 1000;
// How long a waiter watches one holder before it asks whether it exists, and between two asks.
constexpr DWORD kCheckIntervalMs = 16;
// GetTickCount and the system time move in steps of up to 16 ms on Windows; creation times within
// this margin of the reference are taken for the holder's own.
constexpr uint64_t kCreationMarginTicks = 50 * uint64_t{10000};
constexpr uint64_t kOwnerMask = 0xFFFFFFFFULL;

DWORD OwnerOf(uint64_t state)
{
    return static_cast<DWORD>(state & kOwnerMask);
}

LPVOID NumberOf(uint64_t state)
{
    return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(state >> 32));
}

// The next acquisition's state; its number is never 0, which a slot that was never set reads as.
uint64_t Next(uint64_t state, DWORD self)
{
    uint64_t number = (state >> 32) + 1;
    if (number > kOwnerMask)
    {
        number = 1;
    }
    return number << 32 | self;
}

// 0 means unknown.
DWORD TickNow()
{
    const DWORD tick = GetTickCount();
    return tick != 0 ? tick : 1;
}

uint64_t TicksOf(const FILETIME& time)
{
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

} // namespace

bool CThreadLock::Create()
{
    m_state.store(0);
    m_acquiredTick.store(0);
    m_depth = 0;
    m_takeoverPending = false;
    m_index = TlsAlloc();
    return m_index != TLS_OUT_OF_INDEXES;
}

void CThreadLock::Delete()
{
    if (m_index != TLS_OUT_OF_INDEXES)
    {
        TlsFree(m_index);
        m_index = TLS_OUT_OF_INDEXES;
    }
}

LockEntry CThreadLock::Enter()
{
    const DWORD self = GetCurrentThreadId();
    uint64_t state = m_state.load(std::memory_order_relaxed);
    if (OwnerOf(state) == 0 &&
        m_state.compare_exchange_strong(state, Next(state, self), std::memory_order_acquire,
                                        std::memory_order_relaxed))
    {
        return Acquired(Next(state, self), false);
    }
    if (OwnerOf(state) == self && TlsGetValue(m_index) == NumberOf(state))
    {
        ++m_depth;
        return LockEntry::Entered;
    }
    return Wait(self);
}

void CThreadLock::Leave()
{
    if (--m_depth != 0)
    {
        return;
    }
    // Cleared before the lock is free, so a waiter never reads this holder's tick as the next's.
    m_acquiredTick.store(0, std::memory_order_relaxed);
    m_state.store(m_state.load(std::memory_order_relaxed) & ~kOwnerMask, std::memory_order_release);
}

bool CThreadLock::HeldHere() const
{
    const uint64_t state = m_state.load(std::memory_order_relaxed);
    return OwnerOf(state) == GetCurrentThreadId() && m_index != TLS_OUT_OF_INDEXES &&
           TlsGetValue(m_index) == NumberOf(state);
}

LockEntry CThreadLock::Acquired(uint64_t state, bool takenOver)
{
    m_depth = 1;
    m_acquiredTick.store(TickNow(), std::memory_order_relaxed);
    if (!TlsSetValue(m_index, NumberOf(state)))
    {
        // Unmarked, a second Enter of this thread would wait for itself.
        m_takeoverPending = m_takeoverPending || takenOver;
        Leave();
        return LockEntry::Failed;
    }
    if (m_takeoverPending)
    {
        m_takeoverPending = false;
        takenOver = true;
    }
    return takenOver ? LockEntry::TakenOver : LockEntry::Entered;
}

LockEntry CThreadLock::Wait(DWORD self)
{
    uint64_t watched = 0;
    DWORD watchedSince = 0;
    DWORD lastCheck = 0;
    for (unsigned attempt = 0;; ++attempt)
    {
        if (attempt < kPauseAttempts)
        {
            YieldProcessor();
        }
        else if (attempt < kYieldAttempts)
        {
            SwitchToThread();
        }
        else
        {
            Sleep(1);
        }
        uint64_t state = m_state.load(std::memory_order_acquire);
        const DWORD holder = OwnerOf(state);
        bool gone = false;
        if (holder == 0)
        {
            if (m_state.compare_exchange_strong(state, Next(state, self), std::memory_order_acquire,
                                                std::memory_order_relaxed))
            {
                return Acquired(Next(state, self), false);
            }
            continue;
        }
        if (holder == self)
        {
            // Not this thread, whose slot would match: a dead one that had its id.
            gone = true;
        }
        else if (state != watched)
        {
            watched = state;
            watchedSince = TickNow();
            lastCheck = watchedSince;
            continue;
        }
        else if (attempt >= kYieldAttempts && GetTickCount() - lastCheck >= kCheckIntervalMs)
        {
            lastCheck = GetTickCount();
            // The holder took the lock before this waiter first saw it taken.
            const DWORD acquired = m_acquiredTick.load(std::memory_order_relaxed);
            gone = HolderGone(holder, acquired != 0 ? acquired : watchedSince);
        }
        if (gone)
        {
            // A taker's own tick follows; until then none is better than the dead holder's.
            m_acquiredTick.store(0, std::memory_order_relaxed);
            if (m_state.compare_exchange_strong(state, Next(state, self), std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            {
                return Acquired(Next(state, self), true);
            }
        }
    }
}

// Any failure other than "no such thread" leaves the holder alive: waiting longer is safe, taking
// the lock from a live holder is not.
bool CThreadLock::HolderGone(DWORD holder, DWORD sinceTick) const
{
    const HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, holder);
    if (thread == nullptr)
    {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    bool gone = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!gone && GetThreadTimes(thread, &created, &exited, &kernel, &user))
    {
        FILETIME now = {};
        GetSystemTimeAsFileTime(&now);
        const uint64_t since =
            TicksOf(now) - static_cast<uint64_t>(GetTickCount() - sinceTick) * uint64_t{10000};
        gone = TicksOf(created) > since + kCreationMarginTicks;
    }
    CloseHandle(thread);
    return gone;
}

} // namespace qzPlatform
