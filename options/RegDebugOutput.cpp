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
    // This thread's own initialisation calling back: a message of the support library or a
    // setter that Apply calls.
    if (IsInitializingHere())
    {
        return TRUE;
    }
    // Loading kernel32 (for the registry view), binding advapi32 and asking for the executable's
    // path all take the loader lock, so they are done here, before the lock, by every thread that
    // arrives before initialisation is done: one that waited for another to do them could be a
    // DllMain holding the loader lock, and would deadlock as a lock held here would. The second
    // load of a library only counts up its references; kernel32's wrapper is published by the
    // first thread to finish (see COSInfo::IsWin64). The registry reads themselves run under the
    // lock, once per process.
    if (!MarkInitializing())
    {
        return FALSE;
    }
    const BOOL result = InitializeMarked();
    UnmarkInitializing();
    return result;
}

BOOL CRegDebugOutput::InitializeMarked()
{
    const REGSAM view = qzOrv::CDebugOptions::View();
    qzPlatform::BindRegistry();
    CExecutablePath executable;
    GetExecutablePath(executable);

    if (!Lock())
    {
        return FALSE;
    }
    if (m_bInitializing || m_bInitialized.load(std::memory_order_relaxed))
    {
        Unlock();
        return TRUE;
    }
    m_bInitializing = TRUE;
    BOOL result = FALSE;
    {
        qzOrv::CDebugOptions options;
        // Names come last so that a configured directory wins over the executable's.
        result = options.LoadView(view) && options.Apply(this) && InitializeNames(executable)
                     ? TRUE
                     : FALSE;
    }
    // With the configuration in place: the block shows it from the start.
    CreateLiveBlock();
    m_bInitializing = FALSE;
    m_bInitialized.store(TRUE, std::memory_order_release);
    SettleGate();
    Unlock();
    return result;
}

void CRegDebugOutput::RepairAfterTakeover()
{
    CDebugOutput::RepairAfterTakeover();
    m_bInitializing = FALSE;
}
