// The one door from library code to the operating system and the C runtime.
//
// Library sources include this header and nothing platform-specific. On Windows it is the real
// Win32 API and msvcrt; elsewhere it is our own declarations of the same subset (Win32 names,
// Win32 sizes: 32-bit DWORD, LONG and BOOL), implemented by the host simulation in platform/sim.
//
// Adding a call: declare it in platform/sim/SimApi.h, give it a body in platform/sim, and, when
// it is not already part of <windows.h>, map it in platform/win.
//
// A few operations have no exact Win32 counterpart with the contract the library needs; they
// live in namespace qzPlatform below and have one body per platform.
#pragma once

#if defined(_WIN32)
#include "platform/win/WinApi.h"
#else
#include "platform/sim/SimApi.h"
#endif

#include "platform/ThreadLock.h"

#include <cstdint>

namespace qzPlatform
{

// The library's one lock (platform/ThreadLock.h); on Windows these call it directly, the
// simulation counts entries, fails them on request and notes the locks a thread holds.
//
// Creates the lock. False when it could not be made: no thread-local index was left, or the
// simulation was told to fail.
bool CreateLock(CThreadLock& lock);

// Enters the lock, recursively for its holder. Failed when the thread could not be marked as its
// holder (or the simulation was told to fail): the lock is then not held. TakenOver when it was
// taken from a thread that died holding it.
LockEntry EnterLock(CThreadLock& lock);

// Leaves it, once for each entry that did not fail.
void LeaveLock(CThreadLock& lock);

// Frees it; it must not be held by a live thread then.
void DeleteLock(CThreadLock& lock);

// True when the calling thread holds it.
bool HoldsLock(const CThreadLock& lock);

// True when this process runs 64-bit code. On Windows the build decides; the simulation can be
// told either way. A 64-bit process is never a WOW64 process.
bool Is64BitProcess();

// The processor's cycle counter (RDTSC): a count that only grows, at a rate the caller learns for
// itself. Inline on Windows, where it is one instruction and no call.
#if defined(_WIN32)
inline uint64_t ReadCycleCounter()
{
    return __rdtsc();
}
#else
uint64_t ReadCycleCounter();
#endif

// True when the counter keeps one rate whatever the processor's power state (CPUID's invariant
// counter): only then does a rate learned once bound the time passed.
#if defined(_WIN32)
inline bool CycleCounterIsSteady()
{
    int info[4] = {};
    __cpuid(info, static_cast<int>(0x80000000U));
    if (static_cast<unsigned>(info[0]) < 0x80000007U)
    {
        return false;
    }
    __cpuid(info, static_cast<int>(0x80000007U));
    return (static_cast<unsigned>(info[3]) & (1U << 8)) != 0;
}
#else
bool CycleCounterIsSteady();
#endif

// Binds every registry entry point now, so that no later registry call binds one. Binding takes
// the loader lock; a caller that must not wait for it while holding a lock of its own binds first.
// Binding twice costs nothing more; a failure shows later as a failing registry call.
void BindRegistry();

} // namespace qzPlatform
