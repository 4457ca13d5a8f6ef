// Definitions of the process-wide objects, in one translation unit so that their order of
// construction at load (and reverse destruction at unload) is the order written here. They run
// under the loader lock, so none of them reads the registry or opens a file. The one exception
// cannot happen on a supported system: if both version queries failed, the snapshot's trace
// would initialise the logger here.
#include "dll/ProcessObjects.h"

#include "support/OSInfo.h"

CRegDebugOutput g_DebugOutput(QZ_T("OrvAddIn"));

namespace
{

// Built right after the logger and so destroyed right before it.
struct CDebugOutputLive
{
    CDebugOutputLive()
    {
        g_DebugOutput.SetInsideOwnDllMain(true);
        g_DebugOutput.PublishGate(&g_debugOutputGates);
    }
    ~CDebugOutputLive()
    {
        g_DebugOutput.PublishGate(nullptr);
        g_debugOutputGates.own.store(qzLive::kGateClosed, std::memory_order_relaxed);
        g_debugOutputGates.shared.store(&g_debugOutputClosedGate, std::memory_order_release);
    }
    CDebugOutputLive(const CDebugOutputLive&) = delete;
    CDebugOutputLive& operator=(const CDebugOutputLive&) = delete;
};

CDebugOutputLive g_debugOutputLive;

} // namespace

#include "support/OSInfoObjects.inl"

namespace
{

// Built last and destroyed first: between the two, this DLL's DllMain is not running.
struct CDllMainDone
{
    CDllMainDone() { g_DebugOutput.SetInsideOwnDllMain(false); }
    ~CDllMainDone() { g_DebugOutput.SetInsideOwnDllMain(true); }
    CDllMainDone(const CDllMainDone&) = delete;
    CDllMainDone& operator=(const CDllMainDone&) = delete;
};

CDllMainDone g_dllMainDone;

} // namespace
