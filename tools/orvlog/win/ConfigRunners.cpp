// The bodies of help and of the configuration commands, which are portable (ConfigCommands.h).
#include "tools/orvlog/commands/DisableCommand.h"
#include "tools/orvlog/commands/EnableCommand.h"
#include "tools/orvlog/commands/HelpCommand.h"
#include "tools/orvlog/commands/SetCommand.h"
#include "tools/orvlog/commands/StatusCommand.h"
#include "tools/orvlog/commands/UnsetCommand.h"
#include "tools/orvlog/win/Runner.h"

namespace orvlog
{

namespace
{

int RunHelp(const Invocation& invocation, const ConfigContext& context)
{
    // A request for the version wins over a topic, so a topic given with it is ignored.
    context.out.Write(invocation.version ? VersionText() : HelpText(invocation.topic));
    return 0;
}

int Status(const Invocation& invocation, const ConfigContext& context)
{
    // Each wrapper gives its command's body the shape CCommandRunner takes, picking out of the
    // invocation the one option the body needs.
    return RunStatus(context, invocation.Get<StatusOptions>().host);
}

int Enable(const Invocation& invocation, const ConfigContext& context)
{
    return RunEnable(context, invocation.Get<EnableOptions>().settings);
}

// The command has nothing to read from its invocation, hence the unnamed parameter.
int Disable(const Invocation&, const ConfigContext& context)
{
    return RunDisable(context);
}

int Set(const Invocation& invocation, const ConfigContext& context)
{
    return RunSet(context, invocation.Get<SetOptions>().setting);
}

} // namespace

// Each runner pairs a command's description with the body to run for it. The options type that a
// body asks for has to be the one its command fills in.
const CCommandRunner kHelpRunner(HelpCommand(), RunHelp);
const CCommandRunner kStatusRunner(StatusCommand(), Status);
const CCommandRunner kEnableRunner(EnableCommand(), Enable);
const CCommandRunner kDisableRunner(DisableCommand(), Disable);
const CCommandRunner kSetRunner(SetCommand(), Set);
// Shares its body with set, so an invocation of unset must carry SetOptions as well.
const CCommandRunner kUnsetRunner(UnsetCommand(), Set);

} // namespace orvlog
