// The process-wide logger's class: a logger that configures itself from the registry on first
// use, once per process, before it fills in the default names.
#pragma once

#include "trace/DebugOutput.h"

class CRegDebugOutput : public CDebugOutput
{
public:
    explicit CRegDebugOutput(const WCHAR* moduleName);
    ~CRegDebugOutput() override = default;

    // True when initialised already, when called from within the initialisation, or when this
    // call loaded, applied and named everything; false when the lock failed or a step did. After
    // the first run that got the lock the logger counts as initialised, whatever the result.
    BOOL Initialize() override;

protected:
    // The work of Initialize on a thread that carries the initialising mark.
    BOOL InitializeMarked();
    // A thread that died initialising leaves the flag set: cleared, a later call initialises.
    void RepairAfterTakeover() override;

    // Set while the initialising thread holds the lock: the library's own messages and the
    // setters that Apply calls come back into Initialize on that thread and must return at once.
    BOOL m_bInitializing;
};
