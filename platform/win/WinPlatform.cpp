// Windows bodies of the qzPlatform operations.
#include "platform/Platform.h"

#include <delayimp.h>

namespace qzPlatform
{

namespace
{

constexpr DWORD kSpinCount = 4000;
constexpr int kPauseAttempts = 100;
constexpr int kEnterAttempts = 1000;

} // namespace

bool CreateLock(CRITICAL_SECTION& cs)
{
    // The top bit makes systems before Vista allocate the lock's event now, where a failure is
    // reported, instead of in EnterCriticalSection, where it would be raised. The lock is held for
    // one WriteFile: a thread that finds it taken spins briefly before it sleeps.
    return InitializeCriticalSectionAndSpinCount(&cs, 0x80000000UL | kSpinCount) != FALSE;
}

// The registry entry points come from a delay-load import of advapi32 in the shipped DLL. Where
// they are imported the usual way (the test programs) there is nothing to bind and this fails
// harmlessly.
void BindRegistry()
{
    __HrLoadAllImportsForDll("ADVAPI32.dll");
}

bool Is64BitProcess()
{
    return sizeof(void*) == 8;
}

// With the event allocated up front, entering cannot fail on any Windows version.
//
// Wine's EnterCriticalSection spins only while no other thread waits, and once one sleeps in it
// every release hands the lock to a sleeper, a kernel wake-up per line; eight threads tracing
// into one file lost two thirds of their lines per second that way. So a taken lock is tried
// again here, first with the processor's pause, then yielding the processor to the thread that
// holds it, before EnterCriticalSection may sleep.
bool EnterLock(CRITICAL_SECTION& cs)
{
    for (int attempt = 0; attempt < kEnterAttempts; ++attempt)
    {
        if (TryEnterCriticalSection(&cs))
        {
            return true;
        }
        if (attempt < kPauseAttempts)
        {
            YieldProcessor();
        }
        else
        {
            SwitchToThread();
        }
    }
    EnterCriticalSection(&cs);
    return true;
}

} // namespace qzPlatform
