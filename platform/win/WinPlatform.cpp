// Windows bodies of the qzPlatform operations.
#include "platform/Platform.h"

namespace qzPlatform
{

bool CreateLock(CRITICAL_SECTION& cs)
{
    return InitializeCriticalSectionAndSpinCount(&cs, 0) != FALSE;
}

bool EnterLock(CRITICAL_SECTION& cs)
{
    EnterCriticalSection(&cs);
    return true;
}

} // namespace qzPlatform
