// orvlog live: shows or changes the logging of one running process through its control block.
// The descriptor and the parse; the body is win/LiveCommands.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

#include <cstdint>

namespace orvlog
{

struct LiveOptions : CommandOptions
{
    uint32_t processId = 0;
    bool reset = false;
    bool hasLevel = false;
    int32_t level = 0; // 0 off, 1 information, 2 warning, 3 error
    bool hasDebugger = false;
    bool debugger = false;
    bool hasFile = false;
    bool file = false;
    uint64_t forSeconds = 0; // 0: no lease

    bool Changes() const { return hasLevel || hasDebugger || hasFile; }
};

const CommandDescriptor& LiveCommand();

} // namespace orvlog
