// orvlog disable: removes the configuration. The descriptor and the parse; the body is
// win/DisableCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

const CommandDescriptor& DisableCommand();

} // namespace orvlog
