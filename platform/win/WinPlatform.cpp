// Windows bodies of the qzPlatform operations.
#include "platform/Platform.h"

#include <delayimp.h>

namespace qzPlatform
{

bool CreateLock(CThreadLock& lock)
{
    return lock.Create();
}

LockEntry EnterLock(CThreadLock& lock)
{
    return lock.Enter();
}

void LeaveLock(CThreadLock& lock)
{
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

} // namespace qzPlatform
