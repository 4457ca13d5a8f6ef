// orvlog unset: removes one value. The descriptor and the parse; the body is win/UnsetCommand.cpp.
// Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/SetCommand.h"

namespace orvlog
{

const CommandDescriptor& UnsetCommand();

} // namespace orvlog
