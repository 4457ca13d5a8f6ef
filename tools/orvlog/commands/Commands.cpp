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
#include "tools/orvlog/machine/Live.h"
#include "tools/orvlog/records/LogRecord.h"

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
  --level LEVEL  information, warning (or warn) or error: that type and the more severe ones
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

// A day: longer captures are for a service, not for a command left running.
constexpr uint64_t kMaxSeconds = 86400;

// The overview's column of names.
constexpr size_t kNameWidth = 10;

bool IsHelpForm(const std::string& arg)
{
    return arg == "--help" || arg == "-h" || arg == "/?";
}

bool ParseFilter(const Parsed& parsed, Filter& filter, std::string& error)
{
    if (parsed.Has("level") && !ParseLevel(parsed.Value("level"), filter.minLevel))
    {
        error = "'--level' takes information, warning (warn) or error, not '" +
                parsed.Value("level") + "'";
        return false;
    }
    const bool ignoreCase = parsed.Has("ignore-case");
    filter.invert = parsed.Has("invert-match");
    if ((ignoreCase || filter.invert) && !parsed.Has("grep"))
    {
        error = std::string("'") + (ignoreCase ? "-i" : "-v") + "' needs '--grep'";
        return false;
    }
    for (const auto& option : parsed.options)
    {
        for (const std::string& value : option.second)
        {
            uint32_t id = 0;
            if (option.first == "module")
            {
                filter.modules.push_back(value);
            }
            else if (option.first == "grep")
            {
                if (!filter.AddPattern(value, ignoreCase, error))
                {
                    return false;
                }
            }
            else if (option.first == "pid" || option.first == "tid")
            {
                if (!ParseId("--" + option.first, value, id, error))
                {
                    return false;
                }
                (option.first == "pid" ? filter.pids : filter.tids).push_back(id);
            }
        }
    }
    return true;
}

} // namespace

bool ParseOutputOptions(const Parsed& parsed, OutputOptions& options, std::string& error)
{
    if (parsed.Has("output"))
    {
        options.outputFile = parsed.Value("output");
    }
    if (parsed.Has("color"))
    {
        const std::string& mode = parsed.Value("color");
        if (mode == "auto" || mode == "always" || mode == "never")
        {
            options.color = mode == "auto"     ? ColorMode::Auto
                            : mode == "always" ? ColorMode::Always
                                               : ColorMode::Never;
        }
        else
        {
            error = "'--color' takes auto, always or never, not '" + mode + "'";
            return false;
        }
    }
    if (parsed.Has("for"))
    {
        uint64_t seconds = 0;
        if (!ParseDuration("--for", parsed.Value("for"), kMaxSeconds, seconds, error))
        {
            return false;
        }
        options.forSeconds = static_cast<uint32_t>(seconds);
    }
    return ParseTimeWindow(parsed, options.window, error) &&
           ParseFilter(parsed, options.filter, error);
}

const std::vector<OptionSyntax>& TimeWindowOptions()
{
    static const std::vector<OptionSyntax> options = {
        {"since", 0, Arity::Value, false},
        {"until", 0, Arity::Value, false},
    };
    return options;
}

std::vector<OptionSyntax> WithTimeWindow(std::vector<OptionSyntax> options)
{
    options.insert(options.end(), TimeWindowOptions().begin(), TimeWindowOptions().end());
    return options;
}

bool ParseTimeWindow(const Parsed& parsed, TimeWindow& window, std::string& error)
{
    const int64_t now = LocalNowMs();
    for (const bool upper : {false, true})
    {
        const std::string name = upper ? "until" : "since";
        if (!parsed.Has(name))
        {
            continue;
        }
        const std::string& value = parsed.Value(name);
        if (!ParseTimeBound(value, upper, now, upper ? window.until : window.since))
        {
            LogTime time;
            int64_t precision = 0;
            if (ReadLocalTime(value, time, precision))
            {
                const int days = DaysInMonth(time.year, time.month);
                error = "'--" + name + "' names a day or time that does not exist: '" + value + "'";
                if (days != 0 && time.day > days)
                {
                    error += " (" + value.substr(0, 7) + " has " + std::to_string(days) + " days)";
                }
                return false;
            }
            error = "'--" + name +
                    "' takes a local time, YYYY-MM-DD[ hh:mm[:ss[.mmm]]] (or with T), or a "
                    "time before now, 15m, 2h, 1d, not '" +
                    value + "'";
            return false;
        }
        (upper ? window.hasUntil : window.hasSince) = true;
    }
    if (window.hasSince && window.hasUntil && window.since > window.until)
    {
        error = "'--since' is after '--until'";
        return false;
    }
    return true;
}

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
