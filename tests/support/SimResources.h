// What the host simulation has handed out and not yet taken back, for leak checks in
// simulation-only tests: take a snapshot before an operation, another once everything it made
// is destroyed, and compare. Header-only for the same reason as FaultSweep.h.
#pragma once

#include "platform/sim/SimControl.h"

#include <string>

namespace qzTest
{

struct SimResources
{
    size_t fileHandles;
    size_t keyHandles;
    size_t heapBlocks;
    size_t moduleReferences;
    size_t threadLocalIndexes;
    size_t sectionHandles;
    size_t eventSources;

    static SimResources Now()
    {
        return SimResources{qzSim::OpenFileHandles(),    qzSim::OpenKeyHandles(),
                            qzSim::LiveHeapBlocks(),     qzSim::ModuleReferences(),
                            qzSim::ThreadLocalIndexes(), qzSim::OpenSectionHandles(),
                            qzSim::OpenEventSources()};
    }
};

// Empty when nothing differs, else "file handles 0 -> 1, heap blocks 12 -> 13".
inline std::string DescribeChange(const SimResources& before, const SimResources& after)
{
    std::string change;
    const auto compare = [&](const char* what, size_t from, size_t to)
    {
        if (from == to)
        {
            return;
        }
        change += (change.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(from) +
                  " -> " + std::to_string(to);
    };
    compare("file handles", before.fileHandles, after.fileHandles);
    compare("key handles", before.keyHandles, after.keyHandles);
    compare("heap blocks", before.heapBlocks, after.heapBlocks);
    compare("module references", before.moduleReferences, after.moduleReferences);
    compare("thread-local indexes", before.threadLocalIndexes, after.threadLocalIndexes);
    compare("section handles", before.sectionHandles, after.sectionHandles);
    compare("event sources", before.eventSources, after.eventSources);
    return change;
}

} // namespace qzTest
