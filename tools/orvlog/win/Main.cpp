// orvlog.exe: the command line in UTF-8, then one command. The configuration commands and the
// pieces of the others are portable (tools/orvlog); this folder holds what needs Windows.
#include "tools/orvlog/CommandLine.h"
#include "tools/orvlog/ConfigCommands.h"
#include "tools/orvlog/Help.h"
#include "tools/orvlog/Text.h"
#include "tools/orvlog/win/Commands.h"
#include "tools/orvlog/win/Console.h"
#include "tools/orvlog/win/WinFileSystem.h"

#include <string>
#include <vector>

namespace
{

constexpr int kUsageError = 2;

} // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    using namespace orvlog;
    CStreamOutput out(STD_OUTPUT_HANDLE);
    CStreamOutput err(STD_ERROR_HANDLE);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        args.push_back(ToUtf8(std::wstring(argv[i])));
    }
    Invocation invocation;
    std::string error;
    if (!ParseInvocation(args, invocation, error))
    {
        err.Write(error + "\n");
        return kUsageError;
    }
    CRegistryAccess registry;
    CWinFileSystem files;
    const ConfigContext context{registry, files, out, err, DefaultBasePath()};
    switch (invocation.command)
    {
    case Command::Help:
        out.Write(HelpText(invocation.topic));
        return 0;
    case Command::Status:
        return RunStatus(context, invocation.host);
    case Command::Enable:
        return RunEnable(context, invocation.enable);
    case Command::Disable:
        return RunDisable(context);
    case Command::Set:
    case Command::Unset:
        return RunSet(context, invocation.setting);
    case Command::Watch:
        return RunWatch(invocation, context);
    case Command::Run:
        return RunProgram(invocation, context);
    case Command::Attach:
        return RunAttach(invocation, context);
    case Command::Tail:
        return RunTail(invocation, context);
    case Command::Export:
        return RunExport(invocation, context);
    case Command::Report:
        return RunReport(invocation, context);
    case Command::Bundle:
        return RunBundle(invocation, context);
    }
    return kUsageError;
}
