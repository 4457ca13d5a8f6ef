// orvlog report: one HTML page of the log files. The descriptor and the parse, and the time window
// that report and bundle take; the body is win/ReportCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/records/TimeWindow.h"

namespace orvlog
{

// report and bundle: files, patterns or directories (bundle: directories), -o and the window.
struct ReportOptions : ReadOptions
{
};

// --since, --until and -o, as report and bundle take them.
const std::vector<OptionSyntax>& WindowOptions();

// --since and --until into options.window, -o and the operands as they are.
bool ParseWindow(const Parsed& parsed, ReportOptions& options, std::string& error);

const CommandDescriptor& ReportCommand();

} // namespace orvlog
