// orvlog tail: the records as they are.
#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/win/Runner.h"

namespace orvlog
{

namespace
{

int RunTail(const Invocation& invocation, const ConfigContext& context)
{
    // Shares the reading with the other commands and supplies just the writer; the header is
    // empty, so the records start the output.
    return ReadLogs(invocation.Get<ReadOptions>(), context, "tail", "",
                    [](COutput& out, const LogRecord& record, const std::string&)
                    {
                        out.Write(record.text, StyleOf(record));
                        // Written separately, so the line end is not given the record's style.
                        out.Write("\n");
                    });
}

} // namespace

const CCommandRunner kRunner(TailCommand(), RunTail);

} // namespace orvlog
