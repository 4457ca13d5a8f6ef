/*
 * Defines the ps command, which takes no operands and no options of its own. Its Parse therefore
 * only checks that nothing extra was given and hands back a plain CommandOptions.
 */
#include "tools/orvlog/commands/PsCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog ps

Lists the processes of this session whose OrvAdLog logger is live: each has traced at least once
and holds its control block "Local\OrvAdLog.<pid>". For each: the process id, in decimal and in
hex as the log writes it (336 (0x0150)), and executable, the threshold and outputs in effect, the
log file, the lines accepted, written to the debugger output and to the file, and lost, the last
file error, and whether a live change (orvlog live) is in force. A block is shown only when orvlog
can tell that the process made it; any other is named for what it is: not made by this process
(its name was taken before the process first traced; it runs on its registry configuration),
squatted (an object that is not a section holds the name), damaged (the process's own block,
written by someone else: it mends it on its next trace), or unverified, with the fix (the 64-bit
orvlog for a 64-bit process; its user or an elevated prompt for a process closed to this one).
)";

const char kExitCodes[] = "Exit codes: 0 listed at least one; 1 found none; 2 usage error.\n";

// The object returned carries no data of its own, but it must still be there: a null result is how
// the Parse functions report a usage error.
std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    // Minimum and maximum are both 0, so "orvlog ps 336" is refused instead of being taken as a
    // filter on one process.
    if (!Operands(parsed, 0, 0, "", error))
    {
        return nullptr;
    }
    return std::make_unique<CommandOptions>();
}

} // namespace

const CommandDescriptor& PsCommand()
{
    // The empty braces stand for the syntax part of the descriptor: no options to list.
    static const CommandDescriptor command = {
        "ps", "list the running processes whose logger is live", {}, kHelp, kExitCodes, Parse};
    return command;
}

} // namespace orvlog
