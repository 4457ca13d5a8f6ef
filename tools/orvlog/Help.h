// The text of `orvlog --help` and of each command's --help. Portable.
#pragma once

#include "tools/orvlog/CommandLine.h"

#include <string>

namespace orvlog
{

// Help itself gives the overview of every command.
std::string HelpText(Command command);

} // namespace orvlog
