/*
 * Defines the run command: its descriptor, and a Parse that keeps the operands as the program to
 * start and its arguments. The output options and filters are those that tail and export take too,
 * read by ParseOutputOptions.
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
output goes away, or a write fails, orvlog ends the program (TerminateProcess, exit code 1);
whatever else ends orvlog first, the program goes on running, detached.

Ctrl+C reaches the program as well as orvlog, which goes on capturing until the program ends and
then exits with the program's code: a console program that Ctrl+C ends has 0xC000013A; under Wine
a terminal's Ctrl+C is a SIGINT that ends the program, with the code Wine gives it (0). A crash,
an exception that no handler of the program took, is named on standard error with its code and
address, in the module that holds it (exception 0xC0000005 (access violation) at
SampleHost.exe+0x1234 (0x00401234)), and so is an exit code that is an exception's.
)";

const char kExitCodes[] =
    "Exit codes: the program's exit code; 0 the output's reader went away and the program was\n"
    "ended; 1 a write failed and the program was ended; 2 usage error; 127 the program cannot be\n"
    "started.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<RunOptions>();
    // Takes the whole operand list in order: for "run App.exe -f x", program holds App.exe, -f and
    // x. The copy is made before the checks, which is harmless, as a failure drops the object.
    options->program = parsed.operands;
    // At least one operand is required, so program[0] exists in any options returned; there is no
    // upper limit on arguments.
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
    // No options of its own, hence the empty list. The last flag is true here and false in tail
    // and export: what follows PROGRAM belongs to the program, even where it looks like an option.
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
