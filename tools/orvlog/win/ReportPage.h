// The report's page, which report writes and bundle puts in its zip. Windows only.
#pragma once

#include "tools/orvlog/commands/ReportCommand.h"
#include "tools/orvlog/machine/ConfigCommands.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

// What a report held: the files read and how many records of each it shows; the page's file,
// and the time of its first and last record (as WallClockMs counts) when one has a time.
struct ReportTally
{
    std::vector<std::string> paths;
    std::vector<uint64_t> kept;
    std::string outputFile;
    uint64_t records = 0;
    bool hasTime = false;
    int64_t first = 0;
    int64_t last = 0;
};

// The report of options.files (files, patterns, directories) within options.window, to -o
// (report.html when it is empty); command names the command in its messages. The exit code of
// report.
int WriteReport(const ReportOptions& options, const ConfigContext& context, const char* command,
                ReportTally& tally);

} // namespace orvlog
