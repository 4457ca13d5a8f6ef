#include "tools/orvlog/commands/BundleCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog bundle [--since T] [--until T] [-o FILE.zip] [DIR...]

Makes one zip to send back: the logger's files (*.log) of each DIR, or of the configured
Directory when none is given, that hold a record of the time window, unchanged, under logs/;
report.html, the report of those records; and status.txt, what orvlog status says with the
versions of Windows, orvlog and the OrvAdLog.dll files found beside orvlog and in the
directories. The entries are compressed (deflate); each file goes in as far as it was when
listed. A link named like a log, or a file with a second name (a hard link), is left out. A
window that holds no record is an error that names the newest record's time; no zip is written.

Options:
  --since T, --until T  the time window, as for report
  -o FILE.zip           the archive (default orvlog-bundle.zip)
)";

const char kExitCodes[] =
    "Exit codes: 0 written; 1 no directory is configured or given, the window holds no record,\n"
    "a file could not be read, or the archive could not be written; 2 usage error, or the\n"
    "archive or standard output is one of the logs.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<ReportOptions>();
    // The time window and the directories both travel in ReportOptions, so a change to ParseWindow
    // changes what bundle accepts too.
    if (!ParseWindow(parsed, *options, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& BundleCommand()
{
    // Built on the first call and then reused, so WindowOptions runs once and the returned
    // reference stays valid.
    static const CommandDescriptor command = {
        "bundle",
        "one zip to send back: the log files of a time window, their report, the status",
        {WindowOptions(), false, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
