// orvlog status: what the library makes of the configuration, and why it would write nothing. The
// descriptor and the parse; the body is win/StatusCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

struct StatusOptions : CommandOptions
{
    std::string host; // --host
};

const CommandDescriptor& StatusCommand();

} // namespace orvlog
