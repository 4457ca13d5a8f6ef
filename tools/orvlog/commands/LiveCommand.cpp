/*
 * Defines the live command: its descriptor, and a Parse that turns a process id and the requested
 * changes into LiveOptions. Each change is stored as a value plus a has-flag, so what the user did
 * not name can be told from a value that equals the default. Once the single options are read, two
 * checks on their combination refuse --reset beside anything else and --for without a change. A
 * process id alone passes, with Changes() false and reset false, and means show the state.
 */
#include "tools/orvlog/commands/LiveCommand.h"

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/machine/Live.h"
#include "tools/orvlog/records/LogRecord.h"
#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

// The 30d in this text repeats kMaxLease by hand; changing one means changing the other.
const char kHelp[] =
    R"(usage: orvlog live PID [--level LEVEL] [--debugger on|off] [--file on|off] [--for DURATION]
       orvlog live PID --reset

Shows or changes the logging of the running process PID without restarting it, through the
control block its logger made on its first trace. Alone, it shows the state. A change holds from
the process's next trace on and replaces any earlier one; what it does not name stays as it is
in effect. The log file's directory and name stay those of the configuration: turning the file
on opens that file under the rules it would have at start. A change ends with the process, with
--reset, or, with --for, when its lease is over: the process ends the lease itself at its first
trace past the end that either the change or the registry configuration accepts. One change
is taken at a time: while another orvlog's request is pending, live waits for it as long as it
waits for its own (2 s), then fails and names that orvlog's process.

Options:
  --level LEVEL      off, information (info), warning (warn) or error (err): the least severe
                     type written
  --debugger on|off  the debugger output
  --file on|off      the log file
  --for DURATION     a lease: seconds, or a number with s, m, h or d (90, 15m, 2h, 1d), up to 30d
  --reset            back to the registry configuration, any lease ended
)";

const char kExitCodes[] =
    "Exit codes: 0 done (the state left is printed); 1 no such process, no live block (it has not "
    "traced yet, its name was taken by someone else, or orvlog cannot tell that the process made "
    "it) or no rights, the cause named, or another orvlog's request still pending after this "
    "one's wait; 2 usage error.\n";

// In seconds, the unit of forSeconds: 30 * 86400 = 2592000, the 30d of the help.
constexpr uint64_t kMaxLease = 30 * 86400;

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<LiveOptions>();
    // Operands requires exactly one operand and comes first, so that operands[0] exists when
    // ParseId reads it; swapping the two would index an empty list when no PID is given.
    if (!Operands(parsed, 1, 1, "PID", error) ||
        !ParseId("PID", parsed.operands[0], options->processId, error))
    {
        return nullptr;
    }
    options->reset = parsed.Has("reset");
    if (parsed.Has("level"))
    {
        const std::string& text = parsed.Value("level");
        const int level = LevelNumber(text);
        // A negative number means the name is unknown. Zero is a valid result, off, so the test
        // must be >= 0 and not > 0.
        if (level >= 0)
        {
            options->level = level;
        }
        else
        {
            error = "'--level' takes off, information, warning or error, not '" + text + "'";
            return nullptr;
        }
        // Needed because level 0 is both off and the default: "--level off" leaves level at 0, and
        // only this flag makes Changes() true.
        options->hasLevel = true;
    }
    if (parsed.Has("debugger"))
    {
        // Setting the flag before the value is checked does no harm: on a bad value the whole
        // options object is dropped. "--debugger off" counts as a change just as "on" does.
        options->hasDebugger = true;
        if (!ParseOnOff("--debugger", parsed.Value("debugger"), options->debugger, error))
        {
            return nullptr;
        }
    }
    if (parsed.Has("file"))
    {
        options->hasFile = true;
        if (!ParseOnOff("--file", parsed.Value("file"), options->file, error))
        {
            return nullptr;
        }
    }
    // Checks the form and the limit alone; whether a lease makes sense here is decided below, once
    // all the changes are known.
    if (parsed.Has("for") &&
        !ParseDuration("--for", parsed.Value("for"), kMaxLease, options->forSeconds, error))
    {
        return nullptr;
    }
    // Stands before the --for test so that "--reset --for 15m" is told that --reset takes no other
    // option, not that --for needs a change.
    if (options->reset && (options->Changes() || parsed.Has("for")))
    {
        error = "'--reset' takes no other option";
        return nullptr;
    }
    // A lease limits how long a change holds, so it needs at least one: "live 336 --for 90" is
    // refused, "live 336 --file on --for 90" passes with forSeconds 90.
    if (parsed.Has("for") && !options->Changes())
    {
        error = "'--for' needs a change: --level, --debugger or --file";
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& LiveCommand()
{
    // The names in this list are the keys Parse gives to Has and Value, so renaming one here means
    // renaming it there too.
    static const CommandDescriptor command = {"live",
                                              "show or change the logging of a running process",
                                              {{{"level", 0, Arity::Value, false},
                                                {"debugger", 0, Arity::Value, false},
                                                {"file", 0, Arity::Value, false},
                                                {"for", 0, Arity::Value, false},
                                                {"reset", 0, Arity::Flag, false}},
                                               false,
                                               false},
                                              kHelp,
                                              kExitCodes,
                                              Parse};
    return command;
}

} // namespace orvlog
