/*
 * Describes the attach command and turns its parsed arguments into AttachOptions. The descriptor
 * carries the texts, the accepted options and Parse, which returns null as soon as one of its
 * checks refuses the arguments.
 */
#include "tools/orvlog/commands/AttachCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog attach [filters] [--for DURATION] PID

Attaches the debugger API to the running process PID and prints every string it sends, whole,
until Ctrl+C, --for DURATION, the end of the process, or the reader of the output going away;
then detaches and leaves the process running.
)";

const char kExitCodes[] =
    "Exit codes: 0 detached, or the process ended, or the output's reader went away (detached);\n"
    "1 cannot attach (no such process, access denied, another debugger) or detach, or a write\n"
    "failed (detached); 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<AttachOptions>();
    // The order matters: Operands insists on exactly one operand before operands[0] is read, and
    // || stops at the first failure.
    if (!ParseOutputOptions(parsed, *options, error) || !Operands(parsed, 1, 1, "PID", error) ||
        !ParseId("PID", parsed.operands[0], options->pid, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& AttachCommand()
{
    // Static, so the returned reference stays valid after the call.
    static const CommandDescriptor command = {
        "attach",
        "capture the strings of a running process, then leave it running",
        {{{"for", 0, Arity::Value, false}}, true, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
