// orvlog.exe: the command line in UTF-8, then the body of one command. The descriptors and the
// configuration commands are portable (tools/orvlog); this folder holds what needs Windows.
#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/records/Filter.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/win/Console.h"
#include "tools/orvlog/win/Runner.h"
#include "tools/orvlog/win/WinEventLogFiles.h"
#include "tools/orvlog/win/WinFileSystem.h"

#include <exception>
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
    const RunFunction run = RunnerOf(*invocation.command);
    if (run == nullptr)
    {
        err.Write(std::string("orvlog ") + invocation.command->name +
                  ": this build has no body for the command\n");
        return kUsageError;
    }
    CRegistryAccess registry;
    CWinFileSystem files;
    CWinEventLogFiles eventLogFiles;
    const EventLogSetup eventLog{eventLogFiles, DefaultSourceKey(), kMessageFile};
    const ConfigContext context{registry, files, out, err, DefaultBasePath(), eventLog};
    const std::string prefix = std::string("orvlog ") + invocation.command->name + ": ";
    // Every exception ends the command here, after the stack unwound: run and attach detach from
    // their program on the way.
    try
    {
        return run(invocation, context);
    }
    catch (const PatternLimitError& problem)
    {
        err.Write(prefix + problem.what() + ".\n");
    }
    catch (const std::exception& problem)
    {
        err.Write(prefix + "stopped: " + problem.what() + ".\n");
    }
    return 1;
}
