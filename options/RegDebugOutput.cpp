// One-time initialisation of the registry-configured logger.
#include "options/RegDebugOutput.h"

#include "options/DebugOptions.h"

CRegDebugOutput::CRegDebugOutput(const WCHAR* moduleName)
    : CDebugOutput(moduleName), m_bInitializing(FALSE)
{
}

BOOL CRegDebugOutput::Initialize()
{
    if (m_bInitialized.load(std::memory_order_acquire))
    {
        return TRUE;
    }
    if (!Lock())
    {
        return FALSE;
    }
    if (m_bInitializing || m_bInitialized.load(std::memory_order_relaxed))
    {
        Unlock();
        return TRUE;
    }
    // Loading kernel32 and binding advapi32 here take the loader lock while this lock is held: a
    // first trace made from inside another module's DllMain waits for any initialisation in
    // progress on another thread, which then waits for the loader lock.
    m_bInitializing = TRUE;
    BOOL result = FALSE;
    {
        qzOrv::CDebugOptions options;
        // Names come last so that a configured directory wins over the executable's.
        result = options.Load() && options.Apply(this) && InitializeNames() ? TRUE : FALSE;
    }
    m_bInitializing = FALSE;
    m_bInitialized.store(TRUE, std::memory_order_release);
    Unlock();
    return result;
}
