// orvlog bundle: one zip of the log files of a time window, their report and the status. The
// descriptor and the parse (the directories as the files of its ReportOptions); the body is
// win/BundleCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/ReportCommand.h"

namespace orvlog
{

struct BundleOptions : ReportOptions
{
    std::string host; // --host: the host's executable, or a directory holding it; empty for none
};

const CommandDescriptor& BundleCommand();

} // namespace orvlog
