/*
 * Parses report and also holds the option list and window parse that bundle shares. ParseWindow
 * copies the operands and the output path and turns --since and --until into a checked TimeWindow;
 * Parse then adds the operand count, which ParseWindow leaves to its caller. WindowOptions lists
 * the names that ParseWindow looks up, so an option added to one belongs in the other as well.
 */
#include "tools/orvlog/commands/ReportCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog report [--since T] [--until T] [-o FILE] FILE|DIR...

Writes one self-contained HTML page of the log files (a directory: its *.log files; patterns as
in tail), which opens from disk in any current browser and makes no request of its own:
  - a timeline with one lane per process and thread, each record a mark coloured by its type,
    with zoom (wheel, buttons) and pan (drag);
  - the records per time bucket by type, as a histogram on the same time axis;
  - the errors and warnings as a list; choosing one shows the records around it in its thread
    and in its process;
  - a summary: files, processes, threads, time span, records per type, lines that did not parse.
The page filters all of them together by type, process, thread and text. Log text is shown as
text only, and the page's content security policy runs no script but its own.

Options:
  --since T, --until T  only records of that window of local time: YYYY-MM-DD, optionally with
                        hh:mm, hh:mm:ss or hh:mm:ss.mmm (--until takes the whole of what it
                        names); a line without a date goes with the record before it
  -o FILE               the page's file (default report.html)
)";

const char kExitCodes[] =
    "Exit codes: 0 every file read; 1 a file could not be read, a pattern matched none, or\n"
    "the page could not be written; 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<ReportOptions>();
    // At least one operand is required. The maximum is the number given, which means no upper
    // limit.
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
    // A local static, so the list is ready even when ReportCommand asks for it while building its
    // own descriptor.
    static const std::vector<OptionSyntax> options = {
        {"since", 0, Arity::Value, false},
        {"until", 0, Arity::Value, false},
        {"output", 'o', Arity::Value, false},
    };
    return options;
}

bool ParseWindow(const Parsed& parsed, ReportOptions& options, std::string& error)
{
    options.files = parsed.operands;
    // Without -o, outputFile is left as the caller had it; the default page name is not filled in
    // here.
    if (parsed.Has("output"))
    {
        options.outputFile = parsed.Value("output");
    }
    TimeWindow& window = options.window;
    // The first pass handles --since and the second --until, so when both are malformed the
    // message names --since.
    for (const bool upper : {false, true})
    {
        const std::string name = upper ? "until" : "since";
        if (!parsed.Has(name))
        {
            continue;
        }
        // The upper flag makes a bound cover the whole of what it names: --until with 10:15
        // reaches to the end of that minute, --since with 10:15 starts at its beginning. The
        // has-flag is set only after this succeeds, so a bound counts only together with its flag.
        if (!ParseTimeBound(parsed.Value(name), upper, upper ? window.until : window.since))
        {
            error = "'--" + name + "' takes a local time, YYYY-MM-DD[ hh:mm[:ss[.mmm]]], not '" +
                    parsed.Value(name) + "'";
            return false;
        }
        (upper ? window.hasUntil : window.hasSince) = true;
    }
    // Compared only when both are present, since an absent bound holds no real time. Equal bounds
    // pass, which leaves a window of a single instant.
    if (window.hasSince && window.hasUntil && window.since > window.until)
    {
        error = "'--since' is after '--until'";
        return false;
    }
    return true;
}

const CommandDescriptor& ReportCommand()
{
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
