/*
 * Defines the set command: Parse takes a name and a value and has ParseSetting turn the pair into
 * the typed Setting that SetOptions carries. A name or value that ParseSetting refuses is thus a
 * usage error, found before the command's body runs.
 */
#include "tools/orvlog/commands/SetCommand.h"

namespace orvlog
{

namespace
{

const char kHelp[] = R"(usage: orvlog set NAME VALUE

Writes one value below DebugOutput, in the view the library reads, with the type the library
reads it as; then prints the problems and notes of the configuration it leaves, as orvlog status
names them, each with its fix, and the status in one line. DebugType is a threshold, not a set of
bits: a trace is written when its type (1 Information, 2 Warning, 3 Error) is at least DebugType,
so 4 and above write nothing.

NAME is one of DebugType, Directory, OutputToDebugger, OutputToFile, AppendProcessIdToFile,
PrependDateTime, PrependModuleName, PrependProcessId, PrependThreadId, PrependType, AppendNewLine,
ExclusiveModules, MaxFileSize, MaxFiles, MaxTotalSize, OutputToEventLog (letter case ignored),
or Modules\MODULE for a per-module switch.
VALUE: for DebugType off, information (info), warning (warn), error (err) or a number
(REG_DWORD); for Directory an existing directory, literally, without environment references
(REG_SZ); for MaxFileSize (KiB), MaxFiles and MaxTotalSize (MiB) a number, 0 for no limit
(REG_DWORD); for OutputToEventLog off (0), errors (1) or warnings (2), the source being
registered by orvlog enable --event-log (REG_DWORD); for the others on, off or a number
(REG_DWORD).
)";

const char kExitCodes[] = "Exit codes: 0 written; 1 not written (access denied: run elevated; a "
                          "directory that cannot be\n"
                          "used); 2 usage error (unknown name, impossible value).\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<SetOptions>();
    // The count is checked first because both operands are indexed next. Exactly two are allowed,
    // so a directory with a blank in it must be quoted: unquoted, "set Directory C:\My Logs" has
    // three operands and is refused.
    if (!Operands(parsed, 2, 2, "NAME and VALUE", error) ||
        !ParseSetting(parsed.operands[0], parsed.operands[1], options->setting, error))
    {
        return nullptr;
    }
    return options;
}

} // namespace

const CommandDescriptor& SetCommand()
{
    // The empty braces mean that set has no options of its own; everything it needs comes from the
    // two operands.
    static const CommandDescriptor command = {
        "set", "write one value with its correct type", {}, kHelp, kExitCodes, Parse};
    return command;
}

} // namespace orvlog
