/*
 * Defines the report command and the window parsing that bundle uses as well. WindowOptions gives
 * the option list and ParseWindow reads those same options into ReportOptions, so the two must
 * change together. Parse adds the one check ParseWindow leaves out, that at least one operand was
 * given.
 */
#include "tools/orvlog/commands/ReportCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog report [--since T] [--until T] [-o FILE] FILE|DIR...

Writes one self-contained HTML page of the log files (a directory: its *.log files, as in tail;
patterns as in tail), which opens from disk in any current browser and makes no request of its own:
  - a timeline with one lane per process and thread, each record a mark coloured by its type,
    with zoom (wheel, buttons) and pan (drag);
  - the records per time bucket by type, as a histogram on the same time axis;
  - the errors and warnings as a list; choosing one shows the records around it in its thread
    and in its process;
  - a summary: files, processes, threads, time span, records per type, lines that did not parse.
The page filters all of them together by type, process, thread and text. Log text is shown as
text only, and the page's content security policy runs no script but its own.

Options:
  --since T, --until T  only records of that window of local time, both ends included:
                        YYYY-MM-DD, optionally with hh:mm, hh:mm:ss or hh:mm:ss.mmm after a blank
                        or T, or the log's own stamp (2026-12-24-16-04-20-105); today, yesterday,
                        or a time of today (14:05, 14:05:30); --until takes the whole of what it
                        names; or a time before now,
                        15m, 2h, 1d (SECONDS, or a number with s, m, h or d); a line without a
                        date goes with the record before it
  -o FILE               the page's file (default report.html)
)";

const char kExitCodes[] =
    "Exit codes: 0 every file read; 1 a file could not be read, a pattern matched none, or\n"
    "the page could not be written; 2 usage error, or the page's file is one of the files.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<ReportOptions>();
    // The window is parsed first, so a bad --since is reported even when no file is named. The
    // operand count is passed as its own maximum, which leaves the minimum of 1 as the only bound
    // that can fail.
    if (!ParseWindow(parsed, *options, error) ||
        !Operands(parsed, 1, parsed.operands.size(), "FILE or DIR", error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const std::vector<OptionSyntax>& WindowOptions()
{
    // The lambda runs once, on the first call; later calls return the same list, which lives until
    // the program ends.
    static const std::vector<OptionSyntax> options = []
    {
        // A list of its own, so adding -o below does not reach the other commands that use
        // TimeWindowOptions.
        std::vector<OptionSyntax> window = TimeWindowOptions();
        window.push_back({"output", 'o', Arity::Value, false});
        return window;
    }();
    return options;
}

// Does not check how many operands there are; a caller that needs some must test that itself, as
// Parse does.
bool ParseWindow(const Parsed& parsed, ReportOptions& options, std::string& error)
{
    options.files = parsed.operands;
    // Without -o, outputFile keeps its default; the report.html named in the help is not filled in
    // here.
    if (parsed.Has("output"))
    {
        options.outputFile = parsed.Value("output");
    }
    return ParseTimeWindow(parsed, options.window, error);
}

const CommandDescriptor& ReportCommand()
{
    // Both flags are false, unlike in tail and export: -o comes from WindowOptions here, and Parse
    // does not call ParseOutputOptions.
    static const CommandDescriptor command = {
        "report",
        "one HTML page of the log files: lanes per thread, histogram, errors, summary",
        {WindowOptions(), false, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
