// What tail and export share: the log files read, merged by time and followed, each record
// handed to the command's writer. Windows only.
#pragma once

#include "tools/orvlog/ConfigCommands.h"
#include "tools/orvlog/LogRecord.h"
#include "tools/orvlog/Output.h"
#include "tools/orvlog/commands/TailCommand.h"

#include <functional>
#include <string>

namespace orvlog
{

// Writes one record to the output as a command shows it.
using LineWriter =
    std::function<void(COutput& out, const LogRecord& record, const std::string& path)>;

// Reads the files as the options say, header first where it is not empty; the exit code.
int ReadLogs(const ReadOptions& options, const ConfigContext& context, const char* command,
             const std::string& header, const LineWriter& writer);

} // namespace orvlog
