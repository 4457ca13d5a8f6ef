// A simulation-only case's hold on the host simulation: it starts from the defaults and puts them
// back when the case ends, however it ends. Header-only, like every helper that only such cases
// call, so that the Windows build needs no definition of the simulation's controls.
#pragma once

#include "platform/sim/SimControl.h"

namespace qzTest
{

class CSimulationScope
{
public:
    CSimulationScope() { qzSim::Reset(); }
    ~CSimulationScope() { qzSim::Reset(); }
    CSimulationScope(const CSimulationScope&) = delete;
    CSimulationScope& operator=(const CSimulationScope&) = delete;
};

} // namespace qzTest
