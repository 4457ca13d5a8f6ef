// The bodies of orvlog's commands: each win/ file of a command registers its body for the
// command's descriptor with one CCommandRunner at namespace scope. Windows only.
#pragma once

#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/machine/ConfigCommands.h"

namespace orvlog
{

// Runs the command; its exit code (see its --help).
using RunFunction = int (*)(const Invocation& invocation, const ConfigContext& context);

class CCommandRunner
{
public:
    CCommandRunner(const CommandDescriptor& command, RunFunction run);
};

// The body registered for the command; null for none.
RunFunction RunnerOf(const CommandDescriptor& command);

} // namespace orvlog
