// orvlog attach: captures the strings of a running process. The descriptor and the parse; the body
// is win/AttachCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

struct AttachOptions : OutputOptions
{
    uint32_t pid = 0;
};

const CommandDescriptor& AttachCommand();

} // namespace orvlog
