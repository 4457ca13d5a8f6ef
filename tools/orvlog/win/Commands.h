// The commands of the Windows program that need Windows itself: the captures, tail and export. The
// configuration commands are portable (ConfigCommands.h). Each returns its exit code.
#pragma once

#include "tools/orvlog/CommandLine.h"
#include "tools/orvlog/ConfigCommands.h"
#include "tools/orvlog/Output.h"

namespace orvlog
{

int RunWatch(const Invocation& invocation, const ConfigContext& context);
int RunProgram(const Invocation& invocation, const ConfigContext& context);
int RunAttach(const Invocation& invocation, const ConfigContext& context);
int RunTail(const Invocation& invocation, const ConfigContext& context);
int RunExport(const Invocation& invocation, const ConfigContext& context);

} // namespace orvlog
