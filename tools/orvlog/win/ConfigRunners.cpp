// The bodies of help and of the configuration commands, which are portable (ConfigCommands.h).
#include "tools/orvlog/commands/DisableCommand.h"
#include "tools/orvlog/commands/EnableCommand.h"
#include "tools/orvlog/commands/HelpCommand.h"
#include "tools/orvlog/commands/SetCommand.h"
#include "tools/orvlog/commands/StatusCommand.h"
#include "tools/orvlog/commands/UnsetCommand.h"
#include "tools/orvlog/win/Runner.h"
#include "tools/orvlog/win/Versions.h"

namespace orvlog
{

namespace
{

int RunHelp(const Invocation& invocation, const ConfigContext& context)
{
    context.out.Write(invocation.version ? VersionText() : HelpText(invocation.topic));
    return 0;
}

int Status(const Invocation& invocation, const ConfigContext& context)
{
    const std::string& host = invocation.Get<StatusOptions>().host;
    const int code = RunStatus(context, host);
    if (!host.empty())
    {
        const size_t slash = host.find_last_of("\\/");
        const std::string directory = slash == std::string::npos ? "." : host.substr(0, slash);
        const std::string line = DllVersionLine(directory);
        context.out.Write(line.empty() ? "No OrvAdLog.dll beside the host in " + directory + ".\n"
                                       : "Beside the host: " + line);
    }
    return code;
}

int Enable(const Invocation& invocation, const ConfigContext& context)
{
    return RunEnable(context, invocation.Get<EnableOptions>().settings);
}

int Disable(const Invocation&, const ConfigContext& context)
{
    return RunDisable(context);
}

int Set(const Invocation& invocation, const ConfigContext& context)
{
    return RunSet(context, invocation.Get<SetOptions>().setting);
}

} // namespace

const CCommandRunner kHelpRunner(HelpCommand(), RunHelp);
const CCommandRunner kStatusRunner(StatusCommand(), Status);
const CCommandRunner kEnableRunner(EnableCommand(), Enable);
const CCommandRunner kDisableRunner(DisableCommand(), Disable);
const CCommandRunner kSetRunner(SetCommand(), Set);
const CCommandRunner kUnsetRunner(UnsetCommand(), Set);

} // namespace orvlog
