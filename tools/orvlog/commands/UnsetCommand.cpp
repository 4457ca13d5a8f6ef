/*
 * Turns the one operand of unset into a SetOptions whose setting ParseUnsetting marks for removal,
 * so that RunSet can carry out set and unset alike; nothing here touches the registry.
 */
#include "tools/orvlog/commands/UnsetCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog unset NAME

Removes one value below DebugOutput (NAME as for orvlog set, Modules\MODULE included) from the
view the library reads; the library then uses its default. Removing a missing value is not an
error. Then prints, as set does, the problems and notes of the configuration it leaves.
)";

const char kExitCodes[] = "Exit codes: 0 removed or not there; 1 not removed (access denied: run "
                          "elevated); 2 usage error.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<SetOptions>();
    // The count is checked first, because operands[0] may be read only once Operands has accepted
    // exactly one. A null result means failure, with the message in error.
    if (!Operands(parsed, 1, 1, "NAME", error) ||
        !ParseUnsetting(parsed.operands[0], options->setting, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& UnsetCommand()
{
    static const CommandDescriptor command = {"unset", "remove one value", {},
                                              kHelp,   kExitCodes,         Parse};
    return command;
}

} // namespace orvlog
