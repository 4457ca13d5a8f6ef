// orvlog run: starts a program under the debugger API and captures its strings. The descriptor and
// the parse; the body is win/RunCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

struct RunOptions : OutputOptions
{
    std::vector<std::string> program; // the program and its arguments
};

const CommandDescriptor& RunCommand();

} // namespace orvlog
