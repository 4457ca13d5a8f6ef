// What tail, export and report share: the log files read, merged by time and followed, each
// record handed to the command's writer. Windows only.
#pragma once

#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/machine/ConfigCommands.h"
#include "tools/orvlog/records/LogRecord.h"
#include "tools/orvlog/text/Output.h"

#include <functional>
#include <string>
#include <vector>

namespace orvlog
{

// Writes one record to the output as a command shows it.
using LineWriter =
    std::function<void(COutput& out, const LogRecord& record, const std::string& path)>;

// A command whose output is one document around the records (trace events, the report): begin
// comes before the first record, with the files' paths, end after the last.
struct Document
{
    std::function<void(COutput& out, const std::vector<std::string>& paths)> begin;
    std::function<void(COutput& out)> end;
    // Between two groups of context records that do not touch (grep's --); none where unset.
    std::function<void(COutput& out)> separator;
};

// Reads the files as the options say, header first where it is not empty; the exit code. With -c
// the one line is the number of matches, without header or document.
int ReadLogs(const ReadOptions& options, const ConfigContext& context, const char* command,
             const std::string& header, const LineWriter& writer,
             const Document& document = Document());

} // namespace orvlog
