// The library's registry configuration in memory: the debug-output settings that configure the
// logger, with the per-module switches, and the crash-handler settings, which are only carried.
//
// A record is a local of the logger's one-time initialisation: constructed with the defaults,
// loaded, applied when the load succeeded, destroyed. The registry is only ever read.
#pragma once

#include "platform/Platform.h"
#include "support/ProcessHeapAllocator.h"
#include "support/WideString.h"

#include <map>

class CDebugOutput;

namespace qzOrv
{

// Ordinal order of UTF-16 code units: upper-case ASCII sorts before lower-case.
struct CModuleNameLess
{
    bool operator()(const qzLib::CWideString& a, const qzLib::CWideString& b) const
    {
        return wcscmp(a.GetString(), b.GetString()) < 0;
    }
};

using CModuleMap = std::map<qzLib::CWideString, DWORD, CModuleNameLess,
                            CProcessHeapAllocator<std::pair<const qzLib::CWideString, DWORD>>>;

class CDebugOptions
{
public:
    struct CDebugOutputOptions
    {
        LONG DebugType;
        qzLib::CWideString Directory;
        BOOL OutputToDebugger;
        BOOL OutputToFile;
        // 1: error lines to the Application log, 2: warning and error lines; 0, a missing value
        // and any other number: none.
        DWORD OutputToEventLog;
        BOOL AppendProcessIdToFile;
        BOOL PrependThreadId;
        BOOL PrependProcessId;
        BOOL PrependDateTime;
        BOOL PrependModuleName;
        BOOL AppendNewLine;
        BOOL PrependType;
        BOOL ExclusiveModules;
        DWORD MaxFileSize;  // KiB, 0 for no limit
        DWORD MaxFiles;     // 0 for no limit
        DWORD MaxTotalSize; // MiB, 0 for no limit
        CModuleMap Modules;
    };

    struct CCrashHandlerOptions
    {
        BOOL DumpOnNew;
        BOOL TerminateOnNew;
        BOOL ThrowOnNew;
        BOOL DumpOnException;
        BOOL TerminateOnException;
        BOOL DumpOnPurecall;
        BOOL TerminateOnPurecall;
        BOOL DumpOnSecurity;
        BOOL TerminateOnSecurity;
        BOOL DumpOnInvalidParameter;
        BOOL TerminateOnInvalidParameter;
        qzLib::CWideString Directory;
        DWORD DumpType;
        BOOL AppendDateTimeToFile;
        BOOL AppendVersionToFile;
    };

    CDebugOptions();
    virtual ~CDebugOptions() = default;
    CDebugOptions(const CDebugOptions&) = delete;
    CDebugOptions& operator=(const CDebugOptions&) = delete;

    void Reset();
    // Reads below HKLM\Software\Orvane\Quazel\Debug.
    bool Load();
    // True when the configuration was read or is absent; false when a key path could not be
    // built or "Modules" could not be read whole. Every load starts from the defaults.
    bool Load(const WCHAR* basePath);
    // The same, reading below HKLM\Software\Orvane\Quazel\Debug in the registry view given,
    // so that the view can be found out beforehand (see View).
    bool LoadView(REGSAM view);
    // The access rights of the reads, with the view the configuration lives in. Finding it out
    // loads kernel32, which takes the loader lock.
    static REGSAM View();
    // Copies the debug-output settings into the logger and applies the module filter. False for
    // a null logger, or when the configured directory could not be set.
    bool Apply(CDebugOutput* logger) const;

    CDebugOutputOptions DebugOutput;
    CCrashHandlerOptions CrashHandler;

private:
    bool BuildRegPath(const WCHAR* basePath, qzLib::CWideString& crashHandlerPath,
                      qzLib::CWideString& debugOutputPath);
    // With a null view, the view is found out where the paths are built.
    bool Load(const WCHAR* basePath, const REGSAM* view);
};

} // namespace qzOrv
