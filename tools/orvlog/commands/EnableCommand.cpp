#include "tools/orvlog/commands/EnableCommand.h"

#include "tools/orvlog/machine/EventLogSource.h"
#include "tools/orvlog/records/LogRecord.h"
#include "tools/orvlog/text/Text.h"

#include <algorithm>

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog enable [--level LEVEL] [--debugger on|off] [--file [DIR]]
                     [--pid-in-name on|off] [--prefix LIST|none] [--module NAME=on|off]...
                     [--exclusive] [--max-file-size KIB] [--max-files N] [--max-total-size MIB]
                     [--event-log errors|warnings [--host PATH]] [--merge]

Replaces DebugOutput below HKLM\Software\Orvane\Quazel\Debug, in the view the library reads, with
a configuration that logs, every value written with its correct type; then prints the status.
What an option does not give takes its default: enable --file D then enable --level warning
turns the file off again. With --merge only the values of the options given are written, the
others kept as they are. Running the same command again gives the same state. Hosts read the
configuration when they start; running ones keep theirs.

Options:
  --level LEVEL        information (default; info), warning (warn) or error (err): the least
                       severe type written
  --debugger on|off    send each line to the debugger output (default on)
  --file [DIR]         also write the log file, in DIR (which must exist) or beside the host
  --pid-in-name on|off the process id in the log file's name (default on)
  --prefix LIST|none   the line prefixes, a list of date, module, pid, tid, type (default all)
  --module NAME=on|off a per-module switch below Modules (repeatable)
  --exclusive          only the modules listed with on write (needs --module OrvAddIn=on)
  --max-file-size KIB  past this size a process goes on in its next file (default 10240)
  --max-files N        the most log files kept in the directory, of every process (default 20)
  --max-total-size MIB the most bytes those files take together (default 200)
  --event-log errors|warnings
                       also report errors (or warnings and errors) to the Application log as
                       source OrvAdLog: writes OutputToEventLog, installs OrvAdLog.dll as the
                       message file %ProgramData%\OrvAdLog\OrvAdLog.dll and registers the
                       source there, for hosts of both bitnesses (elevated)
  --host PATH          with --event-log, install the OrvAdLog.dll this host loads rather than
                       the one beside orvlog; status then checks that host
  --merge              change only the values given (--prefix: all five), keep the others

The limits bound the disk a forgotten configuration can fill: the oldest files of the logger are
deleted when a file is created. 0 means no limit; all three 0 is the library's behaviour without
limits, one file per process that grows without end.
)";

const char kExitCodes[] = "Exit codes: 0 written, and traces reach every enabled output; 1 not "
                          "written (access denied: run\n"
                          "elevated; a directory that cannot be used), or written but status names "
                          "a problem; 2 usage error.\n";

// Reads a comma-separated list into the five prefix switches. Names must match exactly, without
// blanks or capitals; naming one twice does no harm.
bool ParsePrefixes(const std::string& text, EnableSettings& settings, std::string& error)
{
    // The list replaces the defaults instead of adding to them, so everything is switched off
    // first; none then has nothing more to do.
    settings.prefixDate = settings.prefixModule = settings.prefixPid = settings.prefixTid =
        settings.prefixType = false;
    if (text == "none")
    {
        return true;
    }
    const std::pair<const char*, bool EnableSettings::*> names[] = {
        {"date", &EnableSettings::prefixDate}, {"module", &EnableSettings::prefixModule},
        {"pid", &EnableSettings::prefixPid},   {"tid", &EnableSettings::prefixTid},
        {"type", &EnableSettings::prefixType},
    };
    size_t start = 0;
    // The <= lets an empty item at the end be seen and refused: for date, with a trailing comma,
    // start is 5 and so is the size. For date,pid the items end at 4 and 8, and start becomes 9,
    // which ends the loop.
    while (start <= text.size())
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const auto found = std::find_if(std::begin(names), std::end(names),
                                        [&](const auto& name) { return item == name.first; });
        if (found == std::end(names))
        {
            error = "'--prefix' takes a list of date, module, pid, tid and type, or none; not '" +
                    item + "'";
            return false;
        }
        settings.*(found->second) = true;
        start = comma + 1;
    }
    return true;
}

bool ParseModule(const std::string& text, EnableSettings& settings, std::string& error)
{
    // The last equals sign separates the state, so a name may contain one itself: a=b=on switches
    // a=b on.
    const size_t equals = text.rfind('=');
    const std::string name = equals == std::string::npos ? text : text.substr(0, equals);
    const std::string state = equals == std::string::npos ? "" : text.substr(equals + 1);
    // Text without an equals sign has an empty state and is refused here too.
    if (name.empty() || (state != "on" && state != "off"))
    {
        error = "'--module' takes NAME=on or NAME=off, not '" + text + "'";
        return false;
    }
    // The message spells out 259, so it has to change together with kMaxModuleName.
    if (name.size() > kMaxModuleName)
    {
        error = "a module name may have at most 259 characters";
        return false;
    }
    // Names are compared without case, so Foo=on followed by foo=off is an error rather than two
    // entries for one module.
    for (const auto& module : settings.modules)
    {
        if (EqualsIgnoringCase(module.first, name))
        {
            error = "'--module' names " + name + " twice";
            return false;
        }
    }
    settings.modules.emplace_back(name, state == "on");
    return true;
}

bool ParseEnable(const Parsed& parsed, EnableSettings& settings, std::string& error)
{
    if (parsed.Has("level"))
    {
        Level level = Level::None;
        if (!ParseLevel(parsed.Value("level"), level))
        {
            error = "'--level' takes information, warning or error (info, warn, err), not '" +
                    parsed.Value("level") + "'";
            return false;
        }
        settings.level = static_cast<int32_t>(level);
    }
    if ((parsed.Has("debugger") &&
         !ParseOnOff("debugger", parsed.Value("debugger"), settings.debugger, error)) ||
        (parsed.Has("pid-in-name") &&
         !ParseOnOff("pid-in-name", parsed.Value("pid-in-name"), settings.pidInName, error)) ||
        (parsed.Has("prefix") && !ParsePrefixes(parsed.Value("prefix"), settings, error)))
    {
        return false;
    }
    const std::pair<const char*, uint32_t EnableSettings::*> limits[] = {
        {"max-file-size", &EnableSettings::maxFileSize},
        {"max-files", &EnableSettings::maxFiles},
        {"max-total-size", &EnableSettings::maxTotalSize},
    };
    for (const auto& limit : limits)
    {
        int64_t value = 0;
        if (parsed.Has(limit.first))
        {
            if (!ParseCount(std::string("--") + limit.first, parsed.Value(limit.first), 0,
                            0xFFFFFFFF, value, error))
            {
                return false;
            }
            settings.*(limit.second) = static_cast<uint32_t>(value);
        }
    }
    settings.file = parsed.Has("file");
    if (settings.file)
    {
        settings.directory = parsed.Value("file");
    }
    settings.exclusive = parsed.Has("exclusive");
    if (parsed.Has("module"))
    {
        for (const std::string& module : parsed.options.at("module"))
        {
            if (!ParseModule(module, settings, error))
            {
                return false;
            }
        }
    }
    if (parsed.Has("event-log"))
    {
        const std::string& level = parsed.Value("event-log");
        if (level != "errors" && level != "warnings")
        {
            error = "'--event-log' takes errors or warnings, not '" + level + "'";
            return false;
        }
        settings.eventLog = level == "errors" ? kEventLogErrors : kEventLogWarnings;
    }
    if (parsed.Has("host"))
    {
        if (settings.eventLog == 0)
        {
            error = "'--host' names the DLL of '--event-log'; give that too";
            return false;
        }
        settings.host = parsed.Value("host");
    }
    settings.merge = parsed.Has("merge");
    for (const auto& option : parsed.options)
    {
        settings.given.insert(option.first);
    }
    // What --merge leaves alone decides whether these hold; status says so after the write.
    if (!settings.merge && !settings.debugger && !settings.file && settings.eventLog == 0)
    {
        error = "'--debugger off' without '--file' leaves no output, so nothing would be written";
        return false;
    }
    const auto library = std::find_if(settings.modules.begin(), settings.modules.end(),
                                      [](const auto& module)
                                      { return EqualsIgnoringCase(module.first, kLibraryModule); });
    if (library != settings.modules.end() && !library->second)
    {
        error = std::string("'--module ") + library->first +
                "=off' silences the library's logger; to turn logging off, use orvlog disable";
        return false;
    }
    if (!settings.merge && settings.exclusive && library == settings.modules.end())
    {
        error = std::string("'--exclusive' without '--module ") + kLibraryModule +
                "=on' silences the library's logger";
        return false;
    }
    return true;
}

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<EnableOptions>();
    // Operands runs first, so a stray operand is reported before any fault in the options.
    if (!Operands(parsed, 0, 0, "", error) || !ParseEnable(parsed, options->settings, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& EnableCommand()
{
    static const CommandDescriptor command = {
        "enable",
        "write a whole configuration that logs, in the view the library reads",
        {{{"level", 0, Arity::Value, false},
          {"debugger", 0, Arity::Value, false},
          {"merge", 0, Arity::Flag, false},
          {"file", 0, Arity::OptionalValue, false},
          {"pid-in-name", 0, Arity::Value, false},
          {"prefix", 0, Arity::Value, false},
          {"module", 0, Arity::Value, true},
          {"exclusive", 0, Arity::Flag, false},
          {"max-file-size", 0, Arity::Value, false},
          {"max-files", 0, Arity::Value, false},
          {"max-total-size", 0, Arity::Value, false},
          {"event-log", 0, Arity::Value, false},
          {"host", 0, Arity::Value, false}},
         false,
         false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
