// orvlog bundle: one zip of the log files of a time window, their report and the status. The
// descriptor and the parse (into ReportOptions, the directories as its files); the body is
// win/BundleCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/ReportCommand.h"

namespace orvlog
{

const CommandDescriptor& BundleCommand();

} // namespace orvlog
