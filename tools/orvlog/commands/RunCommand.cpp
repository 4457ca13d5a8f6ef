/*
 * Splits a run command line into output options and the program to start, and returns both in a
 * RunOptions. The operands are passed on as they are, so the program gets its arguments in the
 * order typed.
 */
#include "tools/orvlog/commands/RunCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog run [filters] [--] PROGRAM [ARGUMENTS...]

Starts PROGRAM under the debugger API (that process only, not the ones it starts) and prints
every string it sends to the debugger, whole, one line each with the capture time and its process
id. The program's own standard output and error go to orvlog's standard error, apart from the
capture. Arguments after PROGRAM are the program's, options included. When the reader of the
output goes away, or a write fails, orvlog ends the program (TerminateProcess, exit code 1).
)";

const char kExitCodes[] =
    "Exit codes: the program's exit code; 0 the output's reader went away and the program was\n"
    "ended; 1 a write failed and the program was ended; 2 usage error; 127 the program cannot be\n"
    "started.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<RunOptions>();
    // The first element is the program and the rest are its arguments. Copying before the count
    // check is harmless, as a failure discards the object.
    options->program = parsed.operands;
    // The minimum of one guarantees that program[0] exists for the code that starts it; the number
    // of arguments has no limit.
    if (!ParseOutputOptions(parsed, *options, error) ||
        !Operands(parsed, 1, parsed.operands.size(), "PROGRAM", error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& RunCommand()
{
    static const CommandDescriptor command = {
        "run",
        "start a program under the debugger API and capture its strings whole",
        {{}, true, true},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
