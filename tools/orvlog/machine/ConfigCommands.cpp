// status, enable, disable, set and unset.
#include "tools/orvlog/machine/ConfigCommands.h"

#include "tools/orvlog/machine/EventLogDiagnosis.h"
#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

// ERROR_ACCESS_DENIED of Windows as a LONG, the type of the registry results; InstallMessageFile
// casts it to compare it with an unsigned error.
constexpr LONG kAccessDenied = 5;

// A directory the library could use for its log file; false, with the reason on standard error,
// for one it could not.
bool UsableDirectory(const ConfigContext& context, const std::string& command,
                     const std::string& directory)
{
    const std::string prefix = "orvlog " + command + ": Directory \"" + directory + "\" ";
    // Tested first, so that a path such as %TEMP%\logs gets the advice to give the expanded path
    // instead of being judged by State as it stands.
    if (HasEnvironmentReference(directory))
    {
        context.err.Write(prefix +
                          "holds an environment reference, which the library does not "
                          "expand. Give the path itself: \"" +
                          context.files.Expand(directory) + "\".\n");
        return false;
    }
    const PathState state = context.files.State(directory);
    // Two failures share this branch: Missing gets its own advice, and a state that is neither
    // Missing nor Directory is reported as a file.
    if (state != PathState::Directory)
    {
        context.err.Write(prefix +
                          (state == PathState::Missing
                               ? "does not exist, and the library does not create it. Create it "
                                 "first, or choose another.\n"
                               : "is a file, not a directory. Choose a directory.\n"));
        return false;
    }
    // Asked last, once the directory is known to exist. 0 means that it can be written; another
    // value is the error number the message shows.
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
    // Access denied gets a text of its own because its remedy is known, an elevated prompt. For
    // other errors the number is all there is to report.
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

// The key as messages show it, with the registry view the library reads added by KeyName. An empty
// below names the base key itself, which is what disable removes.
std::string LibraryKey(const ConfigContext& context, const std::string& below)
{
    return KeyName("HKLM", ToUtf8(context.basePath) + below, LibraryView());
}

// The copies the library does not read, which disable leaves alone.
void OtherCopies(const ConfigContext& context, const Snapshot& snapshot)
{
    const std::string base = ToUtf8(context.basePath);
    // ReadSnapshot fills otherView only under WOW64; elsewhere HKLM has no second copy to report.
    // The command printed needs /reg:64 because this copy lies in the 64-bit view.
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

// Reads the registry afresh on each call, so a command that has just written sees its own changes.
// DiagnoseEventLog is handed the diagnosis that Diagnose made, so it has to come second.
Diagnosis FullDiagnosis(const ConfigContext& context, const std::string& host)
{
    const Snapshot snapshot = ReadSnapshot(context.registry, context.basePath);
    Diagnosis diagnosis = Diagnose(snapshot, context.files, host);
    DiagnoseEventLog(snapshot, ReadSource(context.registry, context.eventLog.sourceKey),
                     context.eventLog.sourceKey, context.files, context.eventLog.files, diagnosis);
    return diagnosis;
}

// Installs the message file for enable --event-log: the DLL of the host, or of orvlog's package,
// once it holds every event's message; installed says what was done. False, with the reason on
// standard error, when not.
bool InstallMessageFile(const ConfigContext& context, const EnableSettings& settings,
                        std::string& installed)
{
    const std::string prefix = "orvlog enable: ";
    std::string from = context.eventLog.files.PackageLibrary();
    // With --host the DLL is the one Diagnose finds for that host, otherwise the package's own. An
    // empty library means that none was found; nothing has been copied by then.
    if (!settings.host.empty())
    {
        from =
            Diagnose(ReadSnapshot(context.registry, context.basePath), context.files, settings.host)
                .library;
        if (from.empty())
        {
            context.err.Write(prefix + "orvlog status --host " + settings.host +
                              " finds no OrvAdLog.dll that the host loads, to install as the "
                              "Event Log's message file.\n");
            return false;
        }
    }
    const MessageFile file = context.eventLog.files.ReadMessageFile(from);
    // A file that loads but lacks the message of even one event is refused like one that does not
    // exist, before Install can replace the copy already in place.
    if (file.state != MessageFileState::Loaded || !MissingEvents(file).empty())
    {
        context.err.Write(prefix + from +
                          (file.state == MessageFileState::Missing
                               ? " does not exist"
                               : " holds no message for every event the library reports (one "
                                 "older than this orvlog?)") +
                          ", so it cannot be the Event Log's message file. Give a host whose "
                          "OrvAdLog.dll is this version's: --host PATH.\n");
        return false;
    }
    // The copy needs a real path, so any environment reference in messageFile is expanded here,
    // while RunEnable hands WriteSource the same string unexpanded.
    const std::string to = context.files.Expand(context.eventLog.messageFile);
    const uint32_t error = context.eventLog.files.Install(from, to);
    // Making a directory owned by the administrators is refused with ERROR_INVALID_OWNER (1307)
    // to one who is not elevated, where %ProgramData% itself lets anyone create it.
    if (error == static_cast<uint32_t>(kAccessDenied) || error == 1307)
    {
        context.err.Write(prefix + "copying " + from + " to " + to + " was refused (error " +
                          std::to_string(error) +
                          "). Run orvlog from an elevated command prompt (Run as "
                          "administrator).\n");
        return false;
    }
    if (error != 0)
    {
        context.err.Write(prefix + "copying " + from + " to " + to + " failed (error " +
                          std::to_string(error) +
                          "). If the Event Log holds the old copy open, restart the Windows Event "
                          "Log service (or close the Event Viewer) and run enable again.\n");
        return false;
    }
    // Handed back rather than printed, because RunEnable prints it only after the configuration
    // has been written.
    installed = "Installed " + from + " as the Event Log's message file " + to + ".\n";
    return true;
}

// A view of 0 makes KeyName add no suffix: the one registration serves hosts of both bitnesses.
std::string SourceKeyName(const ConfigContext& context)
{
    return KeyName("HKLM", ToUtf8(context.eventLog.sourceKey), 0);
}

} // namespace

Diagnosis CurrentDiagnosis(const ConfigContext& context, const std::string& host)
{
    return FullDiagnosis(context, host);
}

int RunStatus(const ConfigContext& context, const std::string& host)
{
    const Diagnosis diagnosis = FullDiagnosis(context, host);
    Report(diagnosis, context.out);
    // RunEnable ends in this function too, so enable can return the diagnosis's code even though
    // all its writes succeeded.
    return diagnosis.ExitCode();
}

int RunEnable(const ConfigContext& context, const EnableSettings& settings)
{
    // The checks come before the registry writes, so an unusable directory leaves the
    // configuration as it was. It matters only with file output, and an empty one needs no check
    // because WriteEnable then writes no Directory value.
    if (settings.file && !settings.directory.empty() &&
        !UsableDirectory(context, "enable", settings.directory))
    {
        return 1;
    }
    const bool eventLog = settings.eventLog != 0;
    std::string installed;
    // The message file goes in before the configuration is written, so a refused copy changes
    // neither the configuration nor the registration.
    if (eventLog && !InstallMessageFile(context, settings, installed))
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
    if (eventLog)
    {
        context.out.Write(installed);
        // The registration is the last write. If it fails, the command returns 1 with the new
        // configuration and the message file already in place.
        const LONG error =
            WriteSource(context.registry, context.eventLog.sourceKey, context.eventLog.messageFile);
        if (!Written(context, "enable", {error, SourceKeyName(context)}))
        {
            return 1;
        }
        context.out.Write(std::string("Registered the Event Log source ") + kEventSource + " at " +
                          SourceKeyName(context) + ", for hosts of both bitnesses.\n");
    }
    return RunStatus(context, settings.host);
}

namespace
{

// disable's second half: the registration, and the message file enable installed. Another
// message file that a registration names is not orvlog's to remove.
int RemoveEventLogSource(const ConfigContext& context)
{
    // Read before RemoveSource, since afterwards nothing tells whether there was a registration.
    // The answer decides only the message; the removal is tried either way.
    const bool registered = ReadSource(context.registry, context.eventLog.sourceKey).Present();
    if (!Written(
            context, "disable",
            {RemoveSource(context.registry, context.eventLog.sourceKey), SourceKeyName(context)}))
    {
        return 1;
    }
    if (registered)
    {
        context.out.Write(std::string("Removed the Event Log source ") + kEventSource + " (" +
                          SourceKeyName(context) + ").\n");
    }
    const std::string file = context.files.Expand(context.eventLog.messageFile);
    // The registration is gone by now, so a message file that is absent or cannot be deleted still
    // ends in 0; the second case only adds a note.
    if (context.files.State(file) == PathState::Missing)
    {
        return 0;
    }
    const uint32_t error = context.eventLog.files.Uninstall(file);
    if (error != 0)
    {
        context.out.Write("note: The message file " + file + " could not be removed (error " +
                              std::to_string(error) +
                              "); the Event Log may still hold it open. Delete it after "
                              "restarting the Windows Event Log service.\n",
                          Style::Warning);
        return 0;
    }
    context.out.Write("Removed the message file " + file + ".\n");
    return 0;
}

} // namespace

int RunDisable(const ConfigContext& context)
{
    // Has to be taken before WriteDisable: it decides between "Removed" and "nothing to remove",
    // and tells OtherCopies what else exists.
    const Snapshot before = ReadSnapshot(context.registry, context.basePath);
    if (!Written(context, "disable", WriteDisable(context.registry, context.basePath)))
    {
        return 1;
    }
    // The suffix is empty because WriteDisable deletes the base key with everything below it, not
    // just DebugOutput.
    const std::string key = LibraryKey(context, "");
    context.out.Write(before.library.debugOutput.Present()
                          ? "Removed " + key + "; hosts started from now on write nothing.\n"
                          : "There is no configuration at " + key + "; nothing to remove.\n");
    OtherCopies(context, before);
    // Runs even when no configuration was found, so that a registration left on its own is still
    // removed. Its result becomes the exit code of disable.
    return RemoveEventLogSource(context);
}

int RunSet(const ConfigContext& context, const Setting& setting)
{
    // One function serves both commands; this name is used only in messages, while setting.remove
    // decides what is done.
    const std::string command = setting.remove ? "unset" : "set";
    // Only a Directory about to be written is checked, since an unset carries no path.
    if (setting.kind == ValueKind::Directory && !setting.remove &&
        !UsableDirectory(context, command, setting.text))
    {
        return 1;
    }
    if (!Written(context, command, WriteSetting(context.registry, context.basePath, setting)))
    {
        return 1;
    }
    // Has to name the same subkey that WriteSetting picks for this kind, or the message would
    // point to the wrong key.
    const std::string key = LibraryKey(
        context, setting.kind == ValueKind::Module ? "\\DebugOutput\\Modules" : "\\DebugOutput");
    if (setting.remove)
    {
        context.out.Write("Removed " + setting.name + " from " + key + ".\n");
    }
    else
    {
        // Text is shown in quotes. A threshold is stored unsigned but shown signed, so 4294967295
        // reads -1; other numbers are shown as stored.
        const std::string shown = setting.type != REG_DWORD ? "\"" + setting.text + "\""
                                  : setting.kind == ValueKind::Threshold
                                      ? std::to_string(static_cast<int32_t>(setting.number))
                                      : std::to_string(setting.number);
        context.out.Write("Set " + setting.name + " = " + shown + " (" + TypeName(setting.type) +
                          ") in " + key + ".\n");
    }
    // The findings only inform: the value has been written by now, and the command returns 0
    // whatever they say.
    ReportFindings(CurrentDiagnosis(context), context.out);
    return 0;
}

} // namespace orvlog
