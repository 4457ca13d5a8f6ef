// orvlog tail: decodes, follows and merges log files. The descriptor and the parse; the body is
// win/TailCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/writers/Export.h"

namespace orvlog
{

// tail and export: the files and how they are read.
struct ReadOptions : OutputOptions
{
    bool follow = false;                           // -f
    int64_t lines = -1;                            // tail -n; -1 for every record
    std::vector<std::string> files;                // the operands
    ExportFormat format = ExportFormat::JsonLines; // export --format
};

// The records tail -f shows of what is there when no -n is given.
constexpr int64_t kFollowLines = 10;

// -f, the files and the check that --for comes with -f, as tail and export take them.
bool ParseReading(const Parsed& parsed, ReadOptions& options, std::string& error);

const CommandDescriptor& TailCommand();

} // namespace orvlog
