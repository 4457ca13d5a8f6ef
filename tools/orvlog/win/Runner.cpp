#include "tools/orvlog/win/Runner.h"

#include <map>

namespace orvlog
{

namespace
{

// Filled while the program's statics are made, before wmain; a function's static, so that it is
// there for the first registration whatever the order of the files.
std::map<const CommandDescriptor*, RunFunction>& Runners()
{
    static std::map<const CommandDescriptor*, RunFunction> runners;
    return runners;
}

} // namespace

CCommandRunner::CCommandRunner(const CommandDescriptor& command, RunFunction run)
{
    Runners()[&command] = run;
}

RunFunction RunnerOf(const CommandDescriptor& command)
{
    const auto found = Runners().find(&command);
    return found == Runners().end() ? nullptr : found->second;
}

} // namespace orvlog
