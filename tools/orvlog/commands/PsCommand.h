// orvlog ps: the processes of the session whose logger is live. The descriptor and the parse;
// the body is win/LiveCommands.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

const CommandDescriptor& PsCommand();

} // namespace orvlog
