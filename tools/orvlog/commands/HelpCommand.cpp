#include "tools/orvlog/commands/HelpCommand.h"

namespace orvlog
{

const CommandDescriptor& HelpCommand()
{
    // Not in the overview, which it prints; its topic is the invocation's.
    static const CommandDescriptor command = {"help", nullptr, {}, "", "", nullptr};
    return command;
}

} // namespace orvlog
