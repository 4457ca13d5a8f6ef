// Why a host would write nothing, or not everything: the findings of `orvlog status`, each with
// its cause and its fix in one sentence, from a snapshot of the configuration and the state of
// the log directory. Portable.
#pragma once

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/machine/FileSystem.h"
#include "tools/orvlog/text/Output.h"

#include <string>
#include <vector>

namespace orvlog
{

enum class Cause
{
    NoConfiguration,
    Unreadable,
    Only64BitView,
    OnlyCurrentUser,
    Also64BitView,
    AlsoCurrentUser,
    UnknownValue,
    ModuleNotNumber,
    ModuleNameTooLong,
    Rejected,
    ThresholdNotNumber,
    ThresholdZero,
    ThresholdTooHigh,
    SwitchNotNumber,
    DirectoryNotText,
    ModuleSilenced,
    ModuleNotListed,
    NoOutput,
    DirectoryUnexpanded,
    DirectoryMissing,
    DirectoryNotDirectory,
    DirectoryNotWritable,
    DirectoryRelative,
    DirectoryTooLong,
    HostDirectoryUnknown,
    HostMissing,
    HostNotProgram,
    LibraryMissing,
    LibraryOtherBitness,
    LibraryNotLoadable,
    LibraryElsewhere,
    FileHeld,
    FileNameHeld,
    LimitNotNumber,
    GrowthUnbounded,
    EventLogValueInvalid,
    EventLogNotRegistered,
    EventLogNoMessageFile,
    EventLogMessageFileMissing,
    EventLogMessageFileNotLoadable,
    EventLogEventsMissing,
    EventLogOff,
    EventLogWarningsFiltered,
};

// What a finding costs: every output, the log file only, the Event Log only, or nothing (a note).
enum class Scope
{
    Everything,
    File,
    EventLog,
    Note,
};

struct Finding
{
    Cause cause;
    Scope scope;
    std::string because; // the cause, one sentence
    std::string fix;     // the fix, one sentence
};

struct Diagnosis
{
    std::string key;                   // the key the library reads, for the report
    std::vector<std::string> settings; // the effective settings, one line each
    std::string logFile;               // the log file's path, "<pid>" for the id; empty when off
    bool debugger = false;             // the debugger output is on
    bool file = false;                 // the log file is on
    bool eventLog = false;             // the Event Log output is on
    bool counted = false;              // the directory in force was listed: the two below hold
    size_t logFiles = 0;               // the files of the logger's pattern there
    uint64_t logBytes = 0;             // their bytes together
    std::string library;        // with a host, the OrvAdLog.dll it would load; empty when none
    bool libraryBeside = false; // that one lies beside the host
    std::string libraryVersion; // its file version; empty when it has none
    std::string libraryBitness; // "32-bit" or "64-bit"; empty when its headers do not say
    std::string hostBitness;    // the host's, likewise
    std::vector<Finding> findings;

    bool HasProblem() const;
    // True when traces that pass the threshold reach the debugger output.
    bool DebuggerReceives() const;
    // 0 when every enabled output receives the traces, 1 when one of them or all receive nothing.
    int ExitCode() const { return HasProblem() ? 1 : 0; }
    bool Has(Cause cause) const;
};

// host: the path of the host executable (`--host`), or empty.
Diagnosis Diagnose(const Snapshot& snapshot, CFileSystem& files, const std::string& host);

// The report of `orvlog status`: the key, the settings, each finding, and a closing result.
void Report(const Diagnosis& diagnosis, COutput& out);

// What set, unset and enable print of the configuration they leave: its problems and the notes
// about it (not the one that asks for a host, which they cannot name), then one line of status.
void ReportFindings(const Diagnosis& diagnosis, COutput& out);

} // namespace orvlog
