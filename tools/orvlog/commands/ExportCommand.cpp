/*
 * Defines the export command: a function-local descriptor holding the option list, the help texts
 * and the Parse function that turns a parsed command line into ReadOptions. Parse handles the
 * output options first, then the format, then the reading rules it shares with tail through
 * ParseReading. The first fault ends the parse with a null result and a message in error, so
 * half-filled options never reach a caller.
 */
#include "tools/orvlog/commands/ExportCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] =
    R"(usage: orvlog export [--format jsonl|csv|trace-event] [-f] [filters] [--since T] [--until T]
                     [--for DURATION] FILE|DIR...

Reads log files as tail does (the same files, directories, patterns, order, -f, -o rule and text
that is not UTF-16) and writes each record as one line of JSON (the default) or CSV, in UTF-8,
with the fields
  time     ISO 8601 with milliseconds and this machine's UTC offset for that local time
  module, pid, tid, level, message (pid and tid numbers in JSON, 0x%04X in CSV)
  file     the file the record came from
A field whose prefix is off in the configuration is left out (empty in CSV). A record with a
line break in its message is one record, its message holding the CR LF. A line before a file's
first record that is not the library's layout is kept whole as the message, marked "parsed":
false (CSV: a column parsed, true or false, after a header line). A record holds at most 1 MiB
of text: the rest goes on in records of its own, marked "continuation": true (CSV: a last
column continuation), whose messages continue the one before exactly.

trace-event writes one JSON document for the browser's trace viewers: {"traceEvents": [...]}
with one instant event per record (ts in microseconds since the Unix epoch, from the local time
and this machine's UTC offset; pid and tid as numbers; the level as the category; message,
module and file in args) and the names of the processes and threads. A line without a date
joins the record before it in its file, up to 1 MiB; a continuation is an event of its own
with "continuation": true in args. A record dated before 1970 or after 2255-06-05 (UTC), which
ts cannot hold exactly, is left out and counted on standard error. It cannot follow (-f).

Options:
  --format F     jsonl, csv or trace-event
  -f, --follow   then export records appended while it runs
  --since T, --until T  only the records of that window, as for tail
  --for DURATION with -f, end after that long (90, 15m, 2h, 1d)
)";

const char kExitCodes[] =
    "Exit codes: 0 every file read, or the output's reader went away; 1 a file could not be read\n"
    "or a pattern matched none (the others are exported), or a write failed; 2 usage error, or\n"
    "the output is one of the files.\n";

// Returns the filled options, or null after the first check that fails. The order matters:
// ParseReading tests options->forSeconds without setting it, so ParseOutputOptions has to come
// before it.
std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<ReadOptions>();
    if (!ParseOutputOptions(parsed, *options, error))
    {
        return nullptr;
    }
    // ParseExportFormat gets no error string, so the message is made here. Without --format the
    // default of ReadOptions stands.
    if (parsed.Has("format") && !ParseExportFormat(parsed.Value("format"), options->format))
    {
        error = "'--format' takes jsonl, csv or trace-event, not '" + parsed.Value("format") + "'";
        return nullptr;
    }
    // Asks parsed, not options->follow, because ParseReading sets that member only further down.
    // As -f is refused here, trace-event cannot have a duration either: "--format trace-event
    // --for 15m" passes this test and then fails in ParseReading, which wants -f with --for.
    if (parsed.Has("follow") && options->format == ExportFormat::TraceEvent)
    {
        error = "'--format trace-event' writes one document, which '-f' cannot add to";
        return nullptr;
    }
    if (!ParseReading(parsed, *options, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& ExportCommand()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The flags after the option list are the same as in tail, whose Parse also calls
    // ParseOutputOptions.
    static const CommandDescriptor command = {
        "export",
        "the log files' records as JSON Lines, CSV or trace-event JSON, for other tools",
        {WithTimeWindow({{"format", 0, Arity::Value, false},
                         {"follow", 'f', Arity::Flag, false},
                         {"for", 0, Arity::Value, false}}),
         true, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
