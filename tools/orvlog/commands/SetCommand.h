// orvlog set: writes one value with its type. The descriptor and the parse; the body is
// win/SetCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/machine/Configuration.h"

namespace orvlog
{

// set and unset: the value to write or remove.
struct SetOptions : CommandOptions
{
    Setting setting;
};

const CommandDescriptor& SetCommand();

} // namespace orvlog
