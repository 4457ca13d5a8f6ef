// orvlog export: writes the log files' records as JSON Lines, CSV or trace events. The descriptor
// and the parse; the body is win/ExportCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/TailCommand.h"

namespace orvlog
{

const CommandDescriptor& ExportCommand();

} // namespace orvlog
