// orvlog enable: writes a whole configuration that logs. The descriptor and the parse; the body is
// win/EnableCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/machine/Configuration.h"

namespace orvlog
{

struct EnableOptions : CommandOptions
{
    EnableSettings settings;
};

const CommandDescriptor& EnableCommand();

} // namespace orvlog
