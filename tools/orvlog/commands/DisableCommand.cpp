#include "tools/orvlog/commands/DisableCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog disable

Removes HKLM\Software\Orvane\Quazel\Debug and everything below it from the view the library
reads; hosts started from then on write nothing. Removing a configuration that is not there is
not an error. Copies in the other view or under HKEY_CURRENT_USER are named, not removed.
It also removes the Event Log source OrvAdLog
(HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\OrvAdLog) and the message file
that orvlog enable --event-log installed, %ProgramData%\OrvAdLog\OrvAdLog.dll.
)";

const char kExitCodes[] = "Exit codes: 0 removed or not there; 1 not removed (access denied: run "
                          "elevated); 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    if (!Operands(parsed, 0, 0, "", error))
    {
        return nullptr;
    }
    // Nothing needs storing, but the result must not be null, because null is how Parse reports a
    // usage error.
    return std::make_unique<CommandOptions>();
}

} // namespace

const CommandDescriptor& DisableCommand()
{
    static const CommandDescriptor command = {
        "disable", "remove the configuration", {}, kHelp, kExitCodes, Parse};
    return command;
}

} // namespace orvlog
