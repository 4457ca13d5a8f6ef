/*
 * Checks the arguments of watch and turns them into a WatchOptions, without starting a capture.
 * The descriptor lists the options the command takes and carries Parse, which fills the shared
 * output options first and then settles how strings are prefixed.
 */
#include "tools/orvlog/commands/WatchCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog watch [filters] [--since T] [--until T] [--for DURATION]

Captures the debugger output of every process of this session without attaching to any, through
the shared buffer DBWIN_BUFFER and its events, as debugger-output viewers do. Prints one line per
string: the capture time, the sender's process id and the string; a string that carries its own
date-time prefix and its sender's process id, as the library's lines do, comes as it is. Strings
are cut there at about
4 KiB (4091 bytes); orvlog run and orvlog attach receive them whole. Only one such viewer can run
at a time. Ctrl+C ends the capture.

Options:
  --since T      only strings captured from then on (a local time, as for tail)
  --until T      end at that local time
  --for DURATION end after that long (90, 15m, 2h, 1d)
  --bare         every string as it is, without the capture time and process id
)";

const char kExitCodes[] =
    "Exit codes: 0 ended by Ctrl+C, --for or the output's reader going away; 1 another viewer\n"
    "holds the buffer, or it cannot be made, or a write failed; 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<WatchOptions>();
    // Watch takes no operands, so a stray word fails the parse just as a bad option value does.
    if (!ParseOutputOptions(parsed, *options, error) || !Operands(parsed, 0, 0, "", error))
    {
        return nullptr;
    }
    // Without --bare the prefix keeps its default, UnlessStamped; nothing here chooses Always.
    if (parsed.Has("bare"))
    {
        options->prefix = CapturePrefix::Never;
    }
    return options;
}

} // namespace

const CommandDescriptor& WatchCommand()
{
    // Built on the first call and shared by later ones, so the reference returned stays valid
    // until the program ends.
    static const CommandDescriptor command = {
        "watch",
        "capture the debugger output of every process, without attaching",
        {WithTimeWindow({{"for", 0, Arity::Value, false}, {"bare", 0, Arity::Flag, false}}), true,
         false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
