// orvlog help [COMMAND]: the overview, or one command's page. The command line handles it
// (Commands.cpp); the body is win/ConfigRunners.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

const CommandDescriptor& HelpCommand();

} // namespace orvlog
