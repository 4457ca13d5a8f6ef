// The commands of the Windows program that need Windows itself: the captures, tail, export, report
// and bundle. The configuration commands are portable (ConfigCommands.h). Each returns its exit
// code.
#pragma once

#include "tools/orvlog/CommandLine.h"
#include "tools/orvlog/ConfigCommands.h"
#include "tools/orvlog/Output.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

int RunWatch(const Invocation& invocation, const ConfigContext& context);
int RunProgram(const Invocation& invocation, const ConfigContext& context);
int RunAttach(const Invocation& invocation, const ConfigContext& context);
int RunTail(const Invocation& invocation, const ConfigContext& context);
int RunExport(const Invocation& invocation, const ConfigContext& context);
int RunReport(const Invocation& invocation, const ConfigContext& context);
int RunBundle(const Invocation& invocation, const ConfigContext& context);

// What a report held: the files read and how many records of each it shows.
struct ReportTally
{
    std::vector<std::string> paths;
    std::vector<uint64_t> kept;
};

// The report of invocation.files (files, patterns, directories) within invocation.window, to
// -o (report.html when it is empty), for report and bundle; the exit code of report.
int WriteReport(const Invocation& invocation, const ConfigContext& context, ReportTally& tally);

} // namespace orvlog
