// orvlog watch: captures every process's debugger output through the shared buffer. The descriptor
// and the parse; the body is win/WatchCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

const CommandDescriptor& WatchCommand();

} // namespace orvlog
