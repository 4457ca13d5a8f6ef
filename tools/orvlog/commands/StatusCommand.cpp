/*
 * Defines the status command: its descriptor, and a Parse that accepts an optional host path and
 * no operands. The path is only stored as text at this point; nothing in Parse looks at whether
 * the file exists.
 */
#include "tools/orvlog/commands/StatusCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog status [--host PATH]

Reads the configuration below HKLM\Software\Orvane\Quazel\Debug the way OrvAdLog.dll reads it
(the 32-bit view on a 64-bit system), with the library's own code, and prints the settings the
library will apply. It also looks into the 64-bit view and HKEY_CURRENT_USER, and names every
reason why nothing, or nothing in the log file, would be written, each with its fix: a value of
the wrong type among them where it turns off the log file asked for (OutputToFile as REG_SZ "1",
or beside a Directory). A fault of the Directory (missing, a file, not writable, relative, too
long for a host's path) is a problem while the log file is on, a note while it is off.
With OutputToEventLog on, it checks the Event Log source OrvAdLog: registered, its message file
there, loadable as a data file and holding the message of every event the library reports.

Options:
  --host PATH  the host executable: the log file's directory when Directory is not set, checked
               for writing; the report gives the log file's exact path (<pid> for the process id)
               and the OrvAdLog.dll the host would load, beside it or by the DLL search order,
               judged from its headers without loading it (none, the other bitness's, or one the
               loader refuses is a problem)
)";

const char kExitCodes[] = "Exit codes: 0 traces reach every enabled output; 1 some enabled output, "
                          "or all of them, would\n"
                          "receive nothing, or the host cannot load its DLL (each cause is "
                          "named); 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<StatusOptions>();
    // StatusOptions has no has-flag beside host, unlike the members of LiveOptions: without --host
    // the string simply stays as constructed, empty.
    if (parsed.Has("host"))
    {
        options->host = parsed.Value("host");
    }
    // No operand is allowed, so a path given without its option, as in "status C:\App\Host.exe",
    // is a usage error and not silently ignored. The check comes after --host is read, but the
    // order does not matter: a failure drops the options.
    if (!Operands(parsed, 0, 0, "", error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& StatusCommand()
{
    // The host entry has Arity::Value, which is why Parse can ask for its value as soon as Has
    // says it is present. It has no short letter, hence the 0.
    static const CommandDescriptor command = {
        "status",
        "what the library makes of the configuration, and every reason it would write nothing",
        {{{"host", 0, Arity::Value, false}}, false, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
