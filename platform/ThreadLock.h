// The library's recursive lock, made of the seam's own calls so that both builds run the same
// code. A critical section cannot be taken over: a thread that TerminateThread ends while it holds
// one leaves it held for good. This lock is taken over by a waiter that finds its holder gone.
//
// Included by platform/Platform.h after the platform's declarations; used through the qzPlatform
// lock operations there.
#pragma once

#include <atomic>
#include <cstdint>

namespace qzPlatform
{

enum class LockEntry
{
    Failed,    // not held: the thread could not be marked as its holder
    Entered,   // held, afresh or once more by its holder
    TakenOver, // held, taken from a thread that died holding it: what it guarded may be half done
};

class CThreadLock
{
public:
    CThreadLock() = default;
    CThreadLock(const CThreadLock&) = delete;
    CThreadLock& operator=(const CThreadLock&) = delete;

    // False when no thread-local index was left; the lock is then unusable.
    bool Create();
    void Delete();
    LockEntry Enter();
    // Only by the holder, once per successful Enter.
    void Leave();
    // True when the calling thread holds the lock.
    bool HeldHere() const;

private:
    LockEntry Acquired(uint64_t state, bool takenOver);
    LockEntry Wait(DWORD self);
    bool HolderGone(DWORD holder, DWORD sinceTick) const;

    // The holder's thread id (0: free) in the low half, the number of the acquisition in the high
    // half. Windows hands a dead thread's id to a new thread soon, so the id alone does not tell
    // one holder from the next: the number does, and each fresh holder keeps it in its
    // thread-local slot, which is how recursion is told from a dead holder of the same id.
    std::atomic<uint64_t> m_state{0};
    // GetTickCount when the holder took the lock; 0 while unknown (the lock free, or its holder
    // not yet this far).
    std::atomic<DWORD> m_acquiredTick{0};
    DWORD m_depth = 0;
    DWORD m_index = TLS_OUT_OF_INDEXES;
    // Taken over, but the taker could not mark itself and let go: the next holder is told.
    bool m_takeoverPending = false;
};

} // namespace qzPlatform
