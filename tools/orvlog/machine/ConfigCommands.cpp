// status, enable, disable, set and unset.
#include "tools/orvlog/machine/ConfigCommands.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

constexpr LONG kAccessDenied = 5;

// A directory the library could use for its log file; false, with the reason on standard error,
// for one it could not.
bool UsableDirectory(const ConfigContext& context, const std::string& command,
                     const std::string& directory)
{
    const std::string prefix = "orvlog " + command + ": Directory \"" + directory + "\" ";
    if (HasEnvironmentReference(directory))
    {
        context.err.Write(prefix +
                          "holds an environment reference, which the library does not "
                          "expand. Give the path itself: \"" +
                          context.files.Expand(directory) + "\".\n");
        return false;
    }
    const PathState state = context.files.State(directory);
    if (state != PathState::Directory)
    {
        context.err.Write(prefix +
                          (state == PathState::Missing
                               ? "does not exist, and the library does not create it. Create it "
                                 "first, or choose another.\n"
                               : "is a file, not a directory. Choose a directory.\n"));
        return false;
    }
    const uint32_t error = context.files.WriteError(directory);
    if (error != 0)
    {
        context.err.Write(prefix + "cannot be written (error " + std::to_string(error) +
                          "). Choose a directory the host's account may write.\n");
        return false;
    }
    return true;
}

// False, with the failure on standard error, when a write failed.
bool Written(const ConfigContext& context, const std::string& command, const WriteOutcome& outcome)
{
    if (outcome.error == ERROR_SUCCESS)
    {
        return true;
    }
    if (outcome.error == kAccessDenied)
    {
        context.err.Write("orvlog " + command + ": writing " + outcome.key +
                          " was refused (error 5, access denied). Run orvlog from an elevated "
                          "command prompt (Run as administrator).\n");
    }
    else
    {
        context.err.Write("orvlog " + command + ": writing " + outcome.key + " failed (error " +
                          std::to_string(outcome.error) + ").\n");
    }
    return false;
}

std::string LibraryKey(const ConfigContext& context, const std::string& below)
{
    return KeyName("HKLM", ToUtf8(context.basePath) + below, LibraryView());
}

// The copies the library does not read, which disable leaves alone.
void OtherCopies(const ConfigContext& context, const Snapshot& snapshot)
{
    const std::string base = ToUtf8(context.basePath);
    if (snapshot.wow64 && snapshot.otherView.debugOutput.Present())
    {
        context.out.Write("note: " + KeyName("HKLM", base, KEY_WOW64_64KEY) +
                              " still holds a configuration, which the library does not read; "
                              "reg delete \"HKLM\\" +
                              base + "\" /f /reg:64 removes it.\n",
                          Style::Warning);
    }
    if (snapshot.currentUser.debugOutput.Present())
    {
        context.out.Write("note: HKCU\\" + base +
                              " still holds a configuration, which the library does not read; "
                              "reg delete \"HKCU\\" +
                              base + "\" /f removes it.\n",
                          Style::Warning);
    }
}

} // namespace

Diagnosis CurrentDiagnosis(const ConfigContext& context)
{
    return Diagnose(ReadSnapshot(context.registry, context.basePath), context.files, "");
}

int RunStatus(const ConfigContext& context, const std::string& host)
{
    const Diagnosis diagnosis =
        Diagnose(ReadSnapshot(context.registry, context.basePath), context.files, host);
    Report(diagnosis, context.out);
    return diagnosis.ExitCode();
}

int RunEnable(const ConfigContext& context, const EnableSettings& settings)
{
    if (settings.file && !settings.directory.empty() &&
        !UsableDirectory(context, "enable", settings.directory))
    {
        return 1;
    }
    if (!Written(context, "enable", WriteEnable(context.registry, context.basePath, settings)))
    {
        return 1;
    }
    context.out.Write((settings.merge
                           ? "Changed the values given in " + LibraryKey(context, "\\DebugOutput") +
                                 ", the others kept"
                           : "Replaced " + LibraryKey(context, "\\DebugOutput") +
                                 " with this configuration, defaults for what was not given "
                                 "(--merge changes only the values given)") +
                      "; hosts started from now on log.\n");
    return RunStatus(context, "");
}

int RunDisable(const ConfigContext& context)
{
    const Snapshot before = ReadSnapshot(context.registry, context.basePath);
    if (!Written(context, "disable", WriteDisable(context.registry, context.basePath)))
    {
        return 1;
    }
    const std::string key = LibraryKey(context, "");
    context.out.Write(before.library.debugOutput.Present()
                          ? "Removed " + key + "; hosts started from now on write nothing.\n"
                          : "There is no configuration at " + key + "; nothing to remove.\n");
    OtherCopies(context, before);
    return 0;
}

int RunSet(const ConfigContext& context, const Setting& setting)
{
    const std::string command = setting.remove ? "unset" : "set";
    if (setting.kind == ValueKind::Directory && !setting.remove &&
        !UsableDirectory(context, command, setting.text))
    {
        return 1;
    }
    if (!Written(context, command, WriteSetting(context.registry, context.basePath, setting)))
    {
        return 1;
    }
    const std::string key = LibraryKey(
        context, setting.kind == ValueKind::Module ? "\\DebugOutput\\Modules" : "\\DebugOutput");
    if (setting.remove)
    {
        context.out.Write("Removed " + setting.name + " from " + key + ".\n");
    }
    else
    {
        const std::string shown = setting.type != REG_DWORD ? "\"" + setting.text + "\""
                                  : setting.kind == ValueKind::Threshold
                                      ? std::to_string(static_cast<int32_t>(setting.number))
                                      : std::to_string(setting.number);
        context.out.Write("Set " + setting.name + " = " + shown + " (" + TypeName(setting.type) +
                          ") in " + key + ".\n");
    }
    ReportFindings(CurrentDiagnosis(context), context.out);
    return 0;
}

} // namespace orvlog
