// orvlog watch: captures every process's debugger output through the shared buffer. The descriptor
// and the parse; the body is win/WatchCommand.cpp. Portable.
#pragma once

#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

// The capture's own time and sender id before each string.
enum class CapturePrefix
{
    Always,
    UnlessStamped, // not before a string that carries its own (CarriesItsStamp)
    Never,         // --bare
};

struct WatchOptions : OutputOptions
{
    CapturePrefix prefix = CapturePrefix::UnlessStamped;
};

const CommandDescriptor& WatchCommand();

} // namespace orvlog
