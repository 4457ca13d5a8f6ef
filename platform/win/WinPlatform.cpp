// Windows bodies of the qzPlatform operations.
#include "platform/Platform.h"

#include <delayimp.h>

namespace qzPlatform
{

bool CreateLock(CRITICAL_SECTION& cs)
{
    // The top bit makes systems before Vista allocate the lock's event now, where a failure is
    // reported, instead of in EnterCriticalSection, where it would be raised.
    return InitializeCriticalSectionAndSpinCount(&cs, 0x80000000UL) != FALSE;
}

// The registry entry points come from a delay-load import of advapi32 in the shipped DLL. Where
// they are imported the usual way (the test programs) there is nothing to bind and this fails
// harmlessly.
void BindRegistry()
{
    __HrLoadAllImportsForDll("ADVAPI32.dll");
}

// With the event allocated up front, entering cannot fail on any Windows version.
bool EnterLock(CRITICAL_SECTION& cs)
{
    EnterCriticalSection(&cs);
    return true;
}

} // namespace qzPlatform
