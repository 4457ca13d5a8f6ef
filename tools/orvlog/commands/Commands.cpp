// The registry of orvlog's commands, and the command line and help made from their descriptors.
#include "tools/orvlog/cli/Command.h"

#include "tools/orvlog/commands/AttachCommand.h"
#include "tools/orvlog/commands/BundleCommand.h"
#include "tools/orvlog/commands/DisableCommand.h"
#include "tools/orvlog/commands/EnableCommand.h"
#include "tools/orvlog/commands/ExportCommand.h"
#include "tools/orvlog/commands/HelpCommand.h"
#include "tools/orvlog/commands/LiveCommand.h"
#include "tools/orvlog/commands/PsCommand.h"
#include "tools/orvlog/commands/ReportCommand.h"
#include "tools/orvlog/commands/RunCommand.h"
#include "tools/orvlog/commands/SetCommand.h"
#include "tools/orvlog/commands/StatusCommand.h"
#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/commands/UnsetCommand.h"
#include "tools/orvlog/commands/WatchCommand.h"

// After the platform's declarations, whose character type the header takes.
#include "OrvAdLog.h"

namespace orvlog
{

namespace
{

const char kOverviewHead[] = R"(usage: orvlog COMMAND [options]

The support tool of OrvAdLog.dll: says why nothing is logged, turns logging on and off, watches
the debugger output, and reads, follows and merges the log files.

Commands:
)";

const char kOverviewTail[] = R"(
orvlog COMMAND --help tells more, orvlog --version the versions. Results go to standard output,
orvlog's own messages to standard error. Every command exits with 2 for a usage error.
)";

const char kFilters[] =
    R"(Filters (values of one option are alternatives, different options must all match):
  --level LEVEL  information (info), warning (warn) or error (err): that type and more severe
  --module NAME  the module prefix, letter case ignored (repeatable)
  --pid ID       the sending process (repeatable; decimal or 0x hexadecimal)
  --tid ID       the thread id prefix (repeatable)
  --grep REGEX   records that the regular expression (ECMAScript) finds, in any of their lines
                 (repeatable: any of them); a search past its bound of steps or memory (a
                 nested repeat such as (a|aa)+$ on a long run of a's) ends the command, exit 1
  -i, --ignore-case   --grep ignores letter case
  -v, --invert-match  the records that no --grep finds
  -o FILE        write the lines to FILE as UTF-8 instead of to standard output
  --color=WHEN   auto (the default): lines are coloured by type on a console, never when the
                 output is redirected or NO_COLOR is set; always: standard output is coloured
                 even then (ANSI escapes when redirected); never: no colour
When the reader of the output goes away (a closed pipe, as with | head), orvlog stops at its next
write, quietly; any other failed write (a full disk) is an error.
)";

// The overview's column of names.
constexpr size_t kNameWidth = 10;

bool IsHelpForm(const std::string& arg)
{
    return arg == "--help" || arg == "-h" || arg == "/?";
}

} // namespace

const std::vector<const CommandDescriptor*>& Commands()
{
    static const std::vector<const CommandDescriptor*> commands = {
        &HelpCommand(),   &StatusCommand(), &EnableCommand(), &DisableCommand(), &SetCommand(),
        &UnsetCommand(),  &WatchCommand(),  &RunCommand(),    &AttachCommand(),  &TailCommand(),
        &ExportCommand(), &ReportCommand(), &BundleCommand(), &PsCommand(),      &LiveCommand(),
    };
    return commands;
}

const CommandDescriptor* FindCommand(const std::string& name)
{
    for (const CommandDescriptor* command : Commands())
    {
        if (name == command->name)
        {
            return command;
        }
    }
    return nullptr;
}

bool ParseInvocation(const std::vector<std::string>& args, Invocation& invocation,
                     std::string& error)
{
    invocation = Invocation();
    invocation.command = &HelpCommand();
    if (!args.empty() && args[0] == "--version")
    {
        invocation.version = true;
        if (args.size() > 1)
        {
            error = "orvlog: unexpected operand '" + args[1] + "'; see orvlog --help";
            return false;
        }
        return true;
    }
    if (args.empty() || IsHelpForm(args[0]))
    {
        if (args.size() > 1)
        {
            error = "orvlog: unexpected operand '" + args[1] + "'; see orvlog --help";
            return false;
        }
        return true;
    }
    const CommandDescriptor* command = FindCommand(args[0]);
    if (command == nullptr)
    {
        error = "orvlog: unknown command '" + args[0] + "'; see orvlog --help";
        return false;
    }
    const std::string prefix = std::string("orvlog ") + command->name + ": ";
    const std::string hint = std::string("; see orvlog ") + command->name + " --help";
    Parsed parsed;
    std::string problem;
    if (!ParseArguments(command->syntax, args, 1, parsed, problem))
    {
        error = prefix + problem + hint;
        return false;
    }
    if (command == &HelpCommand())
    {
        if (parsed.operands.size() > 1 ||
            (parsed.operands.size() == 1 &&
             (invocation.topic = FindCommand(parsed.operands[0])) == nullptr))
        {
            error = "orvlog help: no command '" + parsed.operands.back() + "'; see orvlog --help";
            return false;
        }
        return true;
    }
    if (parsed.help)
    {
        invocation.topic = command;
        return true;
    }
    invocation.command = command;
    invocation.options = command->parse(parsed, problem);
    if (!invocation.options)
    {
        error = prefix + problem + hint;
        return false;
    }
    return true;
}

std::string VersionText()
{
    const std::string header = std::to_string(ORVADLOG_VERSION_MAJOR) + "." +
                               std::to_string(ORVADLOG_VERSION_MINOR) + "." +
                               std::to_string(ORVADLOG_VERSION_PATCH);
    return std::string("orvlog ") + ORVLOG_VERSION + "\nbuilt with OrvAdLog.h " + header +
           ", the version of OrvAdLog.dll it goes with\n";
}

std::string HelpText(const CommandDescriptor* command)
{
    if (command == nullptr || command == &HelpCommand())
    {
        std::string text = kOverviewHead;
        for (const CommandDescriptor* listed : Commands())
        {
            if (listed->summary != nullptr)
            {
                const std::string name = listed->name;
                text += "  " + name + std::string(kNameWidth - name.size(), ' ') + listed->summary +
                        "\n";
            }
        }
        return text + kOverviewTail;
    }
    return std::string(command->help) + "\n" +
           (command->syntax.filters ? std::string(kFilters) + "\n" : "") + command->exitCodes;
}

} // namespace orvlog
